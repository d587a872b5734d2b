// Checks on Unicode text held as UTF-8 bytes. Thread safe.
#pragma once

#include <string_view>

namespace fnd {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUTF8(std::string_view text);

// `text` without the white space and line breaks at either end: the space and line and paragraph
// separators of Unicode (general categories Zs, Zl, Zp), tab to carriage return and next line (U+0085).
// Ill-formed bytes are not white space and stay.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace fnd
