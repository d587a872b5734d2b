/*
 * Describes how far a date lies from a reference, such as "2 hours ago", in a locale's words. It
 * picks the largest unit that fits the distance, counts whole units and lets ICU word the result;
 * a non-finite distance or an ICU error gives an empty string.
 */
#include "Foundation/RelativeDateTimeFormatter.h"

#include <unicode/reldatefmt.h>

#include <array>
#include <cmath>
#include <memory>

#include "ICUSupport.h"

namespace fnd {

namespace {

// Months and years have fixed lengths of 30 and 365 days, not calendar ones, so 364 days count as
// 12 months.
struct Step {
  double seconds;
  URelativeDateTimeUnit unit;
};
// Largest first.
constexpr std::array<Step, 7> kSteps{{{365 * 86400.0, UDAT_REL_UNIT_YEAR},
                                      {30 * 86400.0, UDAT_REL_UNIT_MONTH},
                                      {7 * 86400.0, UDAT_REL_UNIT_WEEK},
                                      {86400.0, UDAT_REL_UNIT_DAY},
                                      {3600.0, UDAT_REL_UNIT_HOUR},
                                      {60.0, UDAT_REL_UNIT_MINUTE},
                                      {1.0, UDAT_REL_UNIT_SECOND}}};

}  // namespace

std::string RelativeDateTimeFormatter::localizedString(Date date, Date reference, const Locale& locale) {
  const double offset = date.timeIntervalSince(reference);
  if (!std::isfinite(offset)) return {};
  thread_local icusupport::ThreadCache<icu::RelativeDateTimeFormatter> cache;
  icu::RelativeDateTimeFormatter* format =
      cache.get(locale.identifier(), [&]() -> std::unique_ptr<icu::RelativeDateTimeFormatter> {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icusupport::toICU(locale), status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
      });
  if (format == nullptr) return {};
  const double distance = std::fabs(offset);
  // Distances under one second match no step and stay with seconds.
  Step step = kSteps.back();
  // The first match is the largest unit because of the table's order. Example: an offset of -5400
  // skips days, matches hours, and 1.5 is cut to 1, giving -1 hour.
  for (const Step& candidate : kSteps) {
    if (distance >= candidate.seconds) {
      step = candidate;
      break;
    }
  }
  // Whole units, the sign kept: negative is in the past. Under a second counts as 0 seconds ago.
  const double count = std::copysign(std::floor(distance / step.seconds), offset < 0 ? -1.0 : 1.0);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  // ICU takes the direction from the sign, even that of zero, so -0.0 gives the past form where
  // 0.0 would give the future one.
  format->formatNumeric(count == 0 ? -0.0 : count, step.unit, text, status);
  if (U_FAILURE(status)) return {};
  return icusupport::toUTF8(text);
}

}  // namespace fnd
