/*
 * Splits a duration into hours, minutes and seconds and writes it in a short form for a locale.
 * abbreviated does the arithmetic and collects the nonzero parts, then formatEnglish puts fixed
 * symbols after the locale's integers, or formatLocalized leaves the wording to ICU. Each of the
 * two keeps its ICU formatter in a per-thread cache keyed by locale identifier. An ICU failure
 * gives an empty string.
 */
#include "Foundation/DateComponentsFormatter.h"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "ICUSupport.h"

namespace fnd {

namespace {

using Unit = DateComponentsFormatter::Unit;

struct UnitInfo {
  Unit unit;
  double seconds;
  const char* englishSymbol;
};
// Must stay ordered from largest to smallest: abbreviated passes the remainder of each unit on to
// the next.
constexpr std::array<UnitInfo, 3> kUnits{{{Unit::hour, 3600, "h"}, {Unit::minute, 60, "m"}, {Unit::second, 1, "s"}}};

struct Part {
  const UnitInfo* info;
  double value;
};

// The caller owns the unit returned; formatLocalized hands it to an icu::Measure, which adopts it.
icu::MeasureUnit* createUnit(Unit unit, UErrorCode& status) {
  switch (unit) {
    case Unit::hour: return icu::MeasureUnit::createHour(status);
    case Unit::minute: return icu::MeasureUnit::createMinute(status);
    case Unit::second: return icu::MeasureUnit::createSecond(status);
  }
  return nullptr;
}

// English symbols after the locale's integers, joined by spaces. ICU's English narrow forms match them
// for most regions, but some (en_AU, en_CA) have "min" and "s." instead.
std::string formatEnglish(const std::vector<Part>& parts, const Locale& locale) {
  thread_local icusupport::ThreadCache<icu::number::LocalizedNumberFormatter> cache;
  icu::number::LocalizedNumberFormatter* numbers = cache.get(locale.identifier(), [&] {
    return std::make_unique<icu::number::LocalizedNumberFormatter>(
        icu::number::NumberFormatter::withLocale(icusupport::toICU(locale))
            .precision(icu::number::Precision::integer()));
  });
  std::string result;
  for (const Part& part : parts) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString number = numbers->formatDouble(part.value, status).toString(status);
    if (U_FAILURE(status)) return {};
    if (!result.empty()) result.push_back(' ');
    result += icusupport::toUTF8(number);
    result += part.info->englishSymbol;
  }
  return result;
}

std::string formatLocalized(const std::vector<Part>& parts, const Locale& locale) {
  thread_local icusupport::ThreadCache<icu::MeasureFormat> cache;
  icu::MeasureFormat* format = cache.get(locale.identifier(), [&]() -> std::unique_ptr<icu::MeasureFormat> {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::MeasureFormat>(icusupport::toICU(locale), UMEASFMT_WIDTH_NARROW, status);
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  });
  if (format == nullptr) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::vector<icu::Measure> measures;
  measures.reserve(parts.size());
  for (const Part& part : parts) {
    measures.emplace_back(icu::Formattable(part.value), createUnit(part.info->unit, status), status);
  }
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  icu::FieldPosition position;
  format->formatMeasures(measures.data(), static_cast<std::int32_t>(measures.size()), text, position, status);
  return U_SUCCESS(status) ? icusupport::toUTF8(text) : std::string();
}

}  // namespace

std::string DateComponentsFormatter::abbreviated(double seconds, Units allowed, int maximumUnitCount,
                                                 const Locale& locale) {
  // With no unit allowed, `smallest` would stay null and the zero part below would point at
  // nothing.
  if (allowed.empty() || !std::isfinite(seconds)) return {};
  // Split the whole seconds into the allowed units, largest first; fmod is exact, so nothing drifts.
  double rest = std::trunc(std::fabs(seconds));
  std::vector<Part> parts;
  const UnitInfo* smallest = nullptr;
  for (const UnitInfo& info : kUnits) {
    if (!allowed.contains(info.unit)) continue;
    // 3725 with all three units gives 1 hour, rest 125; then 2 minutes, rest 5; then 5 seconds:
    // "1h 2m 5s" in English.
    const double remainder = std::fmod(rest, info.seconds);
    const double value = std::trunc((rest - remainder) / info.seconds);
    rest = remainder;
    smallest = &info;
    // Zero units are skipped and do not count towards the maximum, so 3605 gives "1h 5s". Beyond
    // the maximum, smaller units are dropped without rounding: 3725 with a maximum of 2 gives "1h
    // 2m". A maximum below 1 means no limit.
    if (value != 0 && (maximumUnitCount < 1 || parts.size() < static_cast<std::size_t>(maximumUnitCount))) {
      parts.push_back({&info, value});
    }
  }
  // Nothing nonzero was found: show a zero of the smallest allowed unit, so 59 seconds in hours
  // and minutes gives "0m".
  if (parts.empty()) parts.push_back({smallest, 0.0});
  // Only the first part carries the sign: -90 gives "-1m 30s". The zero check avoids a negative
  // zero, so -0.5 gives "0s".
  if (seconds < 0 && parts.front().value != 0) parts.front().value = -parts.front().value;
  return locale.languageCode() == "en" ? formatEnglish(parts, locale) : formatLocalized(parts, locale);
}

}  // namespace fnd
