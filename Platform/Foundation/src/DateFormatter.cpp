/*
 * Formats a date for a locale and time zone, either as the locale's short time or by a skeleton
 * that ICU turns into a pattern suited to the locale. Both entry points fetch a CachedFormat from
 * a per-thread cache, making it on first use, and pass it to format, which sets the zone and
 * writes the text. An empty string stands for input that cannot be formatted.
 */
#include "Foundation/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

#include "ICUSupport.h"

namespace fnd {

namespace {

// ICU's range of dates, in milliseconds around 1970.
constexpr double kMaxICUMillis = 183882168921600000.0;

// A formatter and the zone it is set to, so that a thread formatting in one zone sets it once.
struct CachedFormat {
  std::unique_ptr<icu::DateFormat> format;
  std::string zone;
};

std::string format(CachedFormat* cached, Date date, const TimeZone& zone) {
  const double millis = date.timeIntervalSince1970() * 1000.0;
  // `cached` is null when the formatter could not be made. NaN needs the isfinite test, because it
  // would pass the range comparison.
  if (cached == nullptr || !std::isfinite(millis) || std::fabs(millis) > kMaxICUMillis) return {};
  // The zone is not part of the cache key, so a formatter last used in another zone must be
  // switched before it formats. It takes ownership of the new zone object.
  if (cached->zone != zone.identifier()) {
    // Identifiers of TimeZone values are ICU's own, so this finds the same rules.
    cached->format->adoptTimeZone(icu::TimeZone::createTimeZone(icusupport::toUnicode(zone.identifier())));
    cached->zone = zone.identifier();
  }
  icu::UnicodeString text;
  cached->format->format(millis, text);
  return icusupport::toUTF8(text);
}

}  // namespace

std::string DateFormatter::shortTime(Date date, const Locale& locale, const TimeZone& zone) {
  thread_local icusupport::ThreadCache<CachedFormat> cache;
  CachedFormat* cached = cache.get(locale.identifier(), [&]() -> std::unique_ptr<CachedFormat> {
    std::unique_ptr<icu::DateFormat> made(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icusupport::toICU(locale)));
    if (!made) return nullptr;
    return std::make_unique<CachedFormat>(CachedFormat{std::move(made), {}});
  });
  return format(cached, date, zone);
}

std::string DateFormatter::string(Date date, std::string_view skeleton, const Locale& locale, const TimeZone& zone) {
  if (skeleton.empty() || skeleton.size() > kMaxSkeletonLength) return {};
  thread_local icusupport::ThreadCache<icu::DateTimePatternGenerator> generators;
  thread_local icusupport::ThreadCache<CachedFormat> cache;
  std::string key = locale.identifier();
  // The separator keeps pairs apart: without it, "de" with "sHm" and "des" with "Hm" would share a
  // key.
  key.push_back('\0');
  key.append(skeleton);
  CachedFormat* cached = cache.get(key, [&]() -> std::unique_ptr<CachedFormat> {
    const icu::Locale icuLocale = icusupport::toICU(locale);
    // Generators are cached by locale alone, so that several skeletons of one locale share one.
    icu::DateTimePatternGenerator* generator =
        generators.get(locale.identifier(), [&]() -> std::unique_ptr<icu::DateTimePatternGenerator> {
          UErrorCode status = U_ZERO_ERROR;
          std::unique_ptr<icu::DateTimePatternGenerator> made(
              icu::DateTimePatternGenerator::createInstance(icuLocale, status));
          return U_SUCCESS(status) ? std::move(made) : nullptr;
        });
    if (generator == nullptr) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern = generator->getBestPattern(icusupport::toUnicode(skeleton), status);
    // Returning null leaves the cache as it was, so the next call with this key tries again.
    if (U_FAILURE(status) || pattern.isEmpty()) return nullptr;
    auto made = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
    if (U_FAILURE(status)) return nullptr;
    return std::make_unique<CachedFormat>(CachedFormat{std::move(made), {}});
  });
  return format(cached, date, zone);
}

}  // namespace fnd
