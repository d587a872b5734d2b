// The adaptive colour: one colour with a value for the light appearance and one for the dark, resolved
// again each time it is drawn.
//
// The colour draws as `dark` when the appearance it is drawn in best matches the dark system appearance
// (darkAqua, asked before aqua), and as `dynamicLight` otherwise, including when the appearance matches
// neither. Thread safety: the result is an immutable value.
#pragma once

#include "AppKit/Color.h"
#include "UI/Color.h"

namespace wexl {

// The platform colour behind an adaptive colour: its provider applies the rule above.
ak::Color adaptivePlatformColor(ak::ColorComponents dynamicLight, ak::ColorComponents dark);

// The adaptive colour constructor (`Color(dynamicLight:dark:)`).
ui::Color dynamicColor(ak::ColorComponents dynamicLight, ak::ColorComponents dark);

}  // namespace wexl
