#include "Foundation/Unicode.h"

#include <algorithm>
#include <cstdint>

#include <simdjson.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fnd {

bool isValidUTF8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

namespace {

bool isWhitespaceOrNewline(UChar32 c) {
  if (c < 0) return false;  // an ill-formed sequence
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const std::int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!isWhitespaceOrNewline(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, previous, c);
    if (!isWhitespaceOrNewline(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace fnd
