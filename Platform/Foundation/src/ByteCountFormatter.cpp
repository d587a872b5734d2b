#include "Foundation/ByteCountFormatter.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

#include "ICUSupport.h"

namespace fnd {

namespace {

namespace number = icu::number;

constexpr std::array<const char*, 7> kSymbols{"", "KB", "MB", "GB", "TB", "PB", "EB"};
constexpr std::array<int, 7> kFractionDigits{0, 0, 1, 2, 2, 2, 2};

// The formatters for one locale: the byte count with its unit name, and a plain number for each count of
// fraction digits.
struct Formatters {
  number::LocalizedNumberFormatter bytes;
  std::array<number::LocalizedNumberFormatter, 3> scaled;
};

std::unique_ptr<Formatters> makeFormatters(const Locale& locale) {
  const number::LocalizedNumberFormatter base =
      number::NumberFormatter::withLocale(icusupport::toICU(locale)).roundingMode(UNUM_ROUND_HALFEVEN);
  return std::make_unique<Formatters>(Formatters{
      base.precision(number::Precision::integer())
          .unit(icu::MeasureUnit::getByte())
          .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME),
      {base.precision(number::Precision::maxFraction(0)), base.precision(number::Precision::maxFraction(1)),
       base.precision(number::Precision::maxFraction(2))},
  });
}

// No-break spaces (U+00A0, U+202F) outside the number become plain spaces. Some locales' unit patterns
// have them in one plural form and not in another ("1\u00A0Byte", "2 Byte" in German); the KB to EB texts
// always have a plain space.
std::string plainSpacesAroundNumber(const std::string& text, const std::string& number) {
  const std::size_t at = text.find(number);
  if (at == std::string::npos) return text;
  auto plain = [](std::string_view part) {
    std::string result;
    for (std::size_t i = 0; i < part.size();) {
      if (part.substr(i, 2) == "\u00A0") {
        result.push_back(' ');
        i += 2;
      } else if (part.substr(i, 3) == "\u202F") {
        result.push_back(' ');
        i += 3;
      } else {
        result.push_back(part[i++]);
      }
    }
    return result;
  };
  const std::string_view view(text);
  return plain(view.substr(0, at)) + number + plain(view.substr(at + number.size()));
}

std::string formatBytes(const Formatters& formatters, std::int64_t byteCount) {
  UErrorCode status = U_ZERO_ERROR;
  const auto value = static_cast<double>(byteCount);
  const std::string text = icusupport::toUTF8(formatters.bytes.formatDouble(value, status).toString(status));
  const std::string number = icusupport::toUTF8(formatters.scaled[0].formatDouble(value, status).toString(status));
  return U_SUCCESS(status) ? plainSpacesAroundNumber(text, number) : std::string();
}

}  // namespace

std::string ByteCountFormatter::string(std::int64_t byteCount, const Locale& locale) {
  thread_local icusupport::ThreadCache<Formatters> cache;
  const Formatters* formatters = cache.get(locale.identifier(), [&] { return makeFormatters(locale); });

  // The size without its sign, in unsigned arithmetic so that the most negative count has one too.
  const std::uint64_t size =
      byteCount < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(byteCount) : static_cast<std::uint64_t>(byteCount);
  std::size_t unit = 0;
  while (unit + 1 < kSymbols.size() && size >= std::uint64_t{1} << (10 * (unit + 1))) ++unit;
  if (unit == 0) return formatBytes(*formatters, byteCount);

  UErrorCode status = U_ZERO_ERROR;
  double value = std::ldexp(static_cast<double>(size), -10 * static_cast<int>(unit));
  if (unit + 1 < kSymbols.size()) {
    // What the count reads as after rounding decides: 1023.97 KB shows as 1024 KB, so it is 1 MB.
    const number::FormattedNumber rounded =
        formatters->scaled[static_cast<std::size_t>(kFractionDigits[unit])].formatDouble(value, status);
    const std::string digits = rounded.toDecimalNumber<std::string>(status);
    double shown = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), shown);
    if (U_SUCCESS(status) && shown >= 1024) {
      ++unit;
      value = std::ldexp(static_cast<double>(size), -10 * static_cast<int>(unit));
    }
  }
  const number::LocalizedNumberFormatter& format = formatters->scaled[static_cast<std::size_t>(kFractionDigits[unit])];
  const icu::UnicodeString text = format.formatDouble(byteCount < 0 ? -value : value, status).toString(status);
  if (U_FAILURE(status)) return {};
  return icusupport::toUTF8(text) + " " + kSymbols[unit];
}

}  // namespace fnd
