/*
 * Derives toggling from the current status and turns an error's message into text.
 */
#include "WexlIntents/WexlControl.h"

#include <Foundation/LocalizedString.h>

namespace wexl {

ConnectionGlance WexlControl::toggle() {
  const ConnectionGlance now = status();
  if (now.switchedOn()) return disconnect();
  return connect();
}

std::string WexlIntentError::localizedStringResource() const {
  // Passed as an argument, not as the format, so a percent sign in the message stays literal.
  const fnd::FormatArgument values[] = {message_};
  return fnd::formatString("%@", values);
}

}  // namespace wexl
