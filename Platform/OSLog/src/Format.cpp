#include "Format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace oslog::detail {

namespace {

constexpr std::string_view kRedacted = "<private>";
// Widths and precisions beyond this are clamped: a message is short, and a format must not be able to
// ask for gigabytes of padding.
constexpr long kMaxFieldWidth = 1024;

enum class Privacy { unspecified, publicValue, privateValue };

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The comma-separated words between braces; unknown words (type decorations) are ignored.
Privacy privacyOf(std::string_view words) {
  Privacy privacy = Privacy::unspecified;
  while (!words.empty()) {
    const std::size_t comma = words.find(',');
    std::string_view word = words.substr(0, comma);
    words = comma == std::string_view::npos ? std::string_view() : words.substr(comma + 1);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (word == "public") privacy = Privacy::publicValue;
    if (word == "private" || word == "sensitive") privacy = Privacy::privateValue;
  }
  return privacy;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
std::string formatOne(const std::string& spec, T value) {
  const int size = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (size <= 0) return {};
  std::string piece(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(piece.data(), piece.size(), spec.c_str(), value);
  piece.resize(static_cast<std::size_t>(size));
  return piece;
}
#pragma GCC diagnostic pop

// Appends a width or precision, from the format's digits or from an `int` argument for `*`. False
// when a `*` precision is negative, which counts as no precision.
bool fieldNumber(const char*& p, std::va_list& arguments, std::string& spec) {
  long value = 0;
  if (*p == '*') {
    ++p;
    value = va_arg(arguments, int);
    if (value < 0 && spec.back() == '.') return false;
  } else {
    while (isDigit(*p)) {
      if (value <= kMaxFieldWidth) value = value * 10 + (*p - '0');
      ++p;
    }
  }
  if (value > kMaxFieldWidth) value = kMaxFieldWidth;
  if (value < -kMaxFieldWidth) value = -kMaxFieldWidth;
  spec += std::to_string(value);
  return true;
}

// Reads the argument of an integer conversion and formats it; none for a length it does not take (wide
// characters and the like).
std::optional<std::string> integer(const std::string& spec, std::string_view length, char conversion,
                                   std::va_list& arguments) {
  const bool isSigned = conversion == 'd' || conversion == 'i';
  const std::string as = spec + std::string(length == "q" ? "ll" : length) + conversion;
  if (length.empty() || length == "h" || length == "hh") {
    return isSigned ? formatOne(as, va_arg(arguments, int)) : formatOne(as, va_arg(arguments, unsigned));
  }
  if (length == "l") {
    return isSigned ? formatOne(as, va_arg(arguments, long)) : formatOne(as, va_arg(arguments, unsigned long));
  }
  if (length == "ll" || length == "q") {
    return isSigned ? formatOne(as, va_arg(arguments, long long))
                    : formatOne(as, va_arg(arguments, unsigned long long));
  }
  if (length == "j") {
    return isSigned ? formatOne(as, va_arg(arguments, std::intmax_t))
                    : formatOne(as, va_arg(arguments, std::uintmax_t));
  }
  if (length == "z") {
    return isSigned ? formatOne(as, va_arg(arguments, ssize_t)) : formatOne(as, va_arg(arguments, std::size_t));
  }
  if (length == "t") return formatOne(as, va_arg(arguments, std::ptrdiff_t));
  return std::nullopt;
}

}  // namespace

std::string formatMessage(const char* format, std::va_list arguments, bool showPrivate) {
  std::va_list args;
  va_copy(args, arguments);
  std::string out;
  const char* p = format == nullptr ? "" : format;
  while (*p != '\0' && out.size() < kMaxMessageLength) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    Privacy privacy = Privacy::unspecified;
    if (*p == '{') {
      const char* close = std::strchr(p, '}');
      if (close == nullptr) {
        out.append(start);
        break;
      }
      privacy = privacyOf(std::string_view(p + 1, static_cast<std::size_t>(close - p - 1)));
      p = close + 1;
    }

    std::string spec = "%";
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) spec.push_back(*p++);
    if (*p == '*' || isDigit(*p)) fieldNumber(p, args, spec);
    if (*p == '.') {
      spec.push_back(*p++);
      if (!fieldNumber(p, args, spec)) spec.pop_back();
    }
    std::string length;
    while (*p != '\0' && std::strchr("hljztLq", *p) != nullptr && length.size() < 2) length.push_back(*p++);
    const char conversion = *p;
    if (conversion != '\0') ++p;

    std::optional<std::string> piece;
    const bool isText = conversion == 's';
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': piece = integer(spec, length, conversion, args); break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length.empty() || length == "l") piece = formatOne(spec + conversion, va_arg(args, double));
        if (length == "L") piece = formatOne(spec + length + conversion, va_arg(args, long double));
        break;
      case 'c':
        if (length.empty()) piece = formatOne(spec + conversion, va_arg(args, int));
        break;
      case 's':
        if (length.empty()) {
          const char* text = va_arg(args, const char*);
          piece = formatOne(spec + conversion, text == nullptr ? "(null)" : text);
        }
        break;
      case 'p':
        if (length.empty()) piece = formatOne(spec + conversion, va_arg(args, void*));
        break;
      default: break;  // %n, %@, a format that ends inside a conversion
    }
    if (!piece) {
      out.append(start);
      break;
    }
    const bool hidden = privacy == Privacy::privateValue || (privacy == Privacy::unspecified && isText);
    if (hidden && !showPrivate) {
      out.append(kRedacted);
    } else {
      for (const char c : *piece) {
        if (c != '\0') out.push_back(c);
      }
    }
  }
  va_end(args);
  if (out.size() > kMaxMessageLength) {
    // Cut at the start of the character that the bound falls in, so no half UTF-8 sequence is left.
    std::size_t end = kMaxMessageLength;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  return out;
}

}  // namespace oslog::detail
