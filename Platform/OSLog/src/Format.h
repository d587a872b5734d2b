// The message of one log call: a printf format with privacy markers, filled from its arguments.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace oslog::detail {

inline constexpr std::size_t kMaxMessageLength = 16 * 1024;

// The formatted message, private values redacted unless `showPrivate`. At most kMaxMessageLength bytes;
// never holds a NUL.
std::string formatMessage(const char* format, std::va_list arguments, bool showPrivate);

}  // namespace oslog::detail
