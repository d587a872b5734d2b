// The value texts of the Control Center controls, computed from a glance and the position the control
// is shown in (which may already be the new one before the app has acted on a tap).
#pragma once

#include <string>

#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/WexlMode.h"

namespace wexl::ControlValue {

// The connection switch's value.
std::string connection(const ConnectionGlance& glance, bool shownOn);
// The value of the mode switch that stands for `choice`.
std::string mode(ControlMode choice, const ConnectionGlance& glance, bool shownOn);
// Whether the glance's mode is the one the switch stands for, whatever the phase.
bool modeIsOn(ControlMode choice, const ConnectionGlance& glance);
// The exit node switch's value.
std::string exit(const ConnectionGlance& glance, bool shownOn);

}  // namespace wexl::ControlValue
