// The controls of systems before version 27: each the same control as its plain one, with the in-app
// intent as its action.
#include "WexlWidgets/ConnectionControl.h"

namespace wexl {

wk::ControlConfiguration ConnectionControlBefore27::configuration() {
  return ConnectionControl::configuration(ControlIntents::inApp);
}

wk::ControlConfiguration ModeControlBefore27::configuration() {
  return ModeControl::configuration(ControlIntents::inApp);
}

wk::ControlConfiguration ExitNodeControlBefore27::configuration() {
  return ExitNodeControl::configuration(ControlIntents::inApp);
}

}  // namespace wexl
