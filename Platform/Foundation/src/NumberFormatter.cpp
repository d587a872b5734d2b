/*
 * Formats a number as a decimal in a locale's style through ICU, with a bounded number of fraction
 * digits; an ICU error gives an empty string.
 */
#include "Foundation/NumberFormatter.h"

#include <unicode/numberformatter.h>

#include <algorithm>
#include <memory>

#include "ICUSupport.h"

namespace fnd {

std::string NumberFormatter::decimal(double value, int minimumFractionDigits, int maximumFractionDigits,
                                     const Locale& locale) {
  const int minimum = std::clamp(minimumFractionDigits, 0, kMaxFractionDigits);
  // The lower bound is the clamped minimum, so the range is never reversed: 2 and 0 become 2 and
  // 2.
  const int maximum = std::clamp(maximumFractionDigits, minimum, kMaxFractionDigits);
  thread_local icusupport::ThreadCache<icu::number::LocalizedNumberFormatter> cache;
  // The separators keep digit pairs such as 1, 11 and 11, 1 from sharing a key.
  const std::string key = locale.identifier() + '\0' + std::to_string(minimum) + '\0' + std::to_string(maximum);
  icu::number::LocalizedNumberFormatter* format = cache.get(key, [&] {
    return std::make_unique<icu::number::LocalizedNumberFormatter>(
        icu::number::NumberFormatter::withLocale(icusupport::toICU(locale))
            .precision(icu::number::Precision::minMaxFraction(minimum, maximum))
            .roundingMode(UNUM_ROUND_HALFEVEN));
  });
  UErrorCode status = U_ZERO_ERROR;
  // Both calls share one status, so a failure in either is seen below.
  const icu::UnicodeString text = format->formatDouble(value, status).toString(status);
  return U_SUCCESS(status) ? icusupport::toUTF8(text) : std::string();
}

}  // namespace fnd
