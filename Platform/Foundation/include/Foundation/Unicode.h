// Checks on Unicode text held as UTF-8 bytes. Thread safe.
#pragma once

#include <string_view>

namespace fnd {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUTF8(std::string_view text);

}  // namespace fnd
