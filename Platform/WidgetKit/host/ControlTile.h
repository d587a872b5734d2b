// A control's toggle drawn as a Control Center tile: a round symbol button on the leading side, filled
// with the toggle's tint while on and a grey well while off, the title and the value label beside it, on a
// rounded tile. At an accessibility text size the texts grow, on up to two lines each, and sit at the
// bottom of a larger tile with the button at its top.
//
// The tile is one accessibility element, a toggle with the traits button (and selected while on), labelled
// with the title and valued with the value label's text; the whole tile answers clicks, and its action is
// the intent the click runs (the toggle's set-value intent with its value set to the opposite of the state
// shown).
//
// Sizes are ours: 180 × 64 points with a 40-point button at a regular text size. The host knows nothing of
// what a control does; it draws what the toggle says.
//
// Main actor: the view's builders run where layout runs (`drawControl` lays out, so it runs there).
#pragma once

#include <filesystem>
#include <string>

#include "UI/Color.h"
#include "UI/Environment.h"
#include "UI/Layout.h"
#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "UI/View.h"
#include "WidgetKit/ControlConfiguration.h"

namespace wk::host {

struct ControlTileSettings {
  ui::ColorScheme appearance = ui::ColorScheme::light;
  ui::DynamicTypeSize textSize = ui::DynamicTypeSize::large;
  double scale = 2;  // device pixels per point
};

// The tile's size in points for a text size (the appearance and scale do not change it).
ui::Size controlTileSize(ui::DynamicTypeSize textSize);
inline ui::Size controlTileSize(const ControlTileSettings& settings) {
  return controlTileSize(settings.textSize);
}

// The tint an untinted toggle is drawn with while on.
ui::Color defaultControlTint();

// The tile as a view, framed to its size for the text size of the environment it is laid out in and
// coloured for that environment's appearance; to place a tile among other views (a board, a gallery).
ui::View controlTile(const ControlToggle& toggle);

// A tile as drawn: its laid-out tree (origin at the top-left) and how to render it.
struct DrawnControl {
  ui::PlacedView root;
  ui::RenderOptions renderOptions;  // the settings' scale, clipped to the tile's corner
  ui::Size size;
};

// Lays the tile out for `settings`.
DrawnControl drawControl(const ControlToggle& toggle, const ControlTileSettings& settings, ui::TextSystem& text);

// Writes the drawn tile as PNG and/or SVG (an empty path is skipped). Throws std::runtime_error naming
// the path on failure.
void writeControlImages(const DrawnControl& drawn, ui::TextSystem& text, const std::filesystem::path& png,
                        const std::filesystem::path& svg);

// The JSON object describing the control as drawn: kind, displayName, value ("preview" or "current"),
// isOn, title, symbol, valueLabel {text, symbol}, tint (#RRGGBB in the appearance), action {type,
// parameters} of the click, accessibility and actions (as `render --json` gives them), size and layout
// (the layout dump).
std::string controlJSON(const ControlConfiguration& control, const ControlToggle& toggle, const DrawnControl& drawn,
                        const ControlTileSettings& settings, bool preview);

}  // namespace wk::host
