#include "ICUSupport.h"

namespace fnd::icusupport {

std::string_view bounded(std::string_view text) {
  if (text.size() <= kMaxTextLength) return text;
  std::size_t end = kMaxTextLength;
  // A UTF-8 character is at most four bytes: back up over at most three continuation bytes.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return text.substr(0, end);
}

icu::UnicodeString toUnicode(std::string_view utf8) {
  const std::string_view text = bounded(utf8);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

icu::Locale toICU(const Locale& locale) {
  icu::Locale result(locale.identifier().c_str());
  return result.isBogus() ? icu::Locale::getRoot() : result;
}

}  // namespace fnd::icusupport
