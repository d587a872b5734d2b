/*
 * Words the current value of the connection, mode and exit node controls from a glance. The
 * functions keep no state; shownOn, the position the control is drawn in, is passed separately
 * from the glance and may differ from its phase.
 */
#include "WexlIntents/ControlValues.h"

#include <Foundation/LocalizedString.h>

#include "SharedWords.h"

namespace wexl::ControlValue {

namespace {
using Phase = ConnectionGlance::Phase;
}  // namespace

// The order of cases matters: an unknown phase and missing proxies win over shownOn. After that,
// shownOn without a connected phase reads as connecting, so phase off with shownOn true gives that
// word. An unset needsProxies or stopped counts as false.
std::string connection(const ConnectionGlance& glance, bool shownOn) {
  if (glance.phase == Phase::unknown) return glance.title();
  if (glance.phase == Phase::off && glance.needsProxies.value_or(false)) return ConnectionGlance::addProxiesFirst();
  if (shownOn && glance.phase == Phase::on) {
    if (glance.mode == WexlMode::direct) return title(WexlMode::direct);
    if (glance.exit) return glance.exit->title;
    return words::connected();
  }
  if (shownOn) return words::connecting();
  if (glance.stopped.value_or(false)) return glance.title();
  return words::off();
}

std::string mode(ControlMode /*choice*/, const ConnectionGlance& glance, bool shownOn) {
  if (glance.phase == Phase::unknown) return glance.title();
  if (shownOn && glance.phase == Phase::on) {
    return fnd::localizedKey("control.mode.on", "On", "The mode control's value while its mode is in use");
  }
  if (shownOn) {
    return fnd::localizedKey("control.mode.next", "Next start",
                             "The mode control's value while Wexl is off and will start in the control's mode");
  }
  return words::modeText(glance.mode);
}

// Looks at the mode alone, not the phase, so it can be true while Wexl is off; mode() has its
// "Next start" wording for that case.
bool modeIsOn(ControlMode choice, const ConnectionGlance& glance) {
  return glance.mode == wexl::mode(choice);
}

// Without a chosen exit node the answer is "None chosen", even when shownOn is true.
std::string exit(const ConnectionGlance& glance, bool shownOn) {
  if (!glance.tailnetExit) {
    return fnd::localizedKey("control.exit.none", "None chosen",
                             "The exit node control's value before an exit node was ever chosen in the app");
  }
  if (shownOn)
    return fnd::localizedKey("control.exit.on", "Exit node", "The exit node control's value while the node is in use");
  return fnd::localizedKey("control.exit.off", "Off", "The exit node control's value while the node is not in use");
}

}  // namespace wexl::ControlValue
