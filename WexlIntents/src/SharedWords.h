// Words that more than one text of the framework uses, so that each has one key, default and comment.
#pragma once

#include <string>

#include "WexlIntents/WexlMode.h"

namespace wexl::words {

// "Off": the connection is off by choice.
std::string off();
// "Connected", "Connecting…".
std::string connected();
std::string connecting();
// The mode's title followed by " mode": "Global mode".
std::string modeText(WexlMode mode);
// "Yes" or "No": a Boolean property's value as shown.
std::string yesNo(bool value);

}  // namespace wexl::words
