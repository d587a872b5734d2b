#include "Foundation/TimeZone.h"

#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "Foundation/Mutex.h"
#include "ICUSupport.h"

namespace fnd {

struct TimeZone::Rules {
  std::unique_ptr<const icu::TimeZone> zone;
};

namespace {

// ICU's calendars cover about ±5.8 million years around 1970; its time zone code expects dates inside.
constexpr double kMaxICUMillis = 183882168921600000.0;

// A zone ICU knows by `identifier`, or none.
std::unique_ptr<const icu::TimeZone> makeZone(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > TimeZone::kMaxIdentifierLength) return nullptr;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icusupport::toUnicode(identifier)));
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return zone;
}

// The zone that a `TZ` value names: "Europe/Berlin", ":Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin".
std::string_view zoneNameInTZ(std::string_view value) {
  if (value.starts_with(':')) value.remove_prefix(1);
  if (value.starts_with('/')) {
    constexpr std::string_view kZoneinfo = "/zoneinfo/";
    const std::size_t at = value.rfind(kZoneinfo);
    return at == std::string_view::npos ? std::string_view() : value.substr(at + kZoneinfo.size());
  }
  return value;
}

// "GMT+05:30" for an offset of five and a half hours ahead of UTC.
std::string fixedOffsetIdentifier(std::int32_t millis) {
  const std::int32_t minutes = std::abs(millis) / 60000;
  char text[16];
  std::snprintf(text, sizeof text, "GMT%c%02d:%02d", millis < 0 ? '-' : '+', static_cast<int>(minutes / 60 % 100),
                static_cast<int>(minutes % 60));
  return text;
}

Mutex gMutex;
std::optional<TimeZone> gOverride GUARDED_BY(gMutex);
// The zone last derived from the environment and the `TZ` value it came from.
struct EnvironmentZone {
  std::optional<std::string> tz;
  TimeZone zone;
};
std::optional<EnvironmentZone> gEnvironment GUARDED_BY(gMutex);

}  // namespace

TimeZone::TimeZone(std::string identifier, std::shared_ptr<const Rules> rules)
    : identifier_(std::move(identifier)), rules_(std::move(rules)) {}

TimeZone::TimeZone(std::string_view identifier) {
  std::unique_ptr<const icu::TimeZone> zone = makeZone(identifier);
  if (!zone)
    throw std::invalid_argument("unknown time zone: " + std::string(identifier.substr(0, kMaxIdentifierLength)));
  icu::UnicodeString id;
  zone->getID(id);
  identifier_ = icusupport::toUTF8(id);
  rules_ = std::make_shared<const Rules>(Rules{std::move(zone)});
}

TimeZone TimeZone::fromEnvironment(const char* tz) {
  std::unique_ptr<const icu::TimeZone> zone;
  if (tz == nullptr) {
    std::unique_ptr<const icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (host && *host != icu::TimeZone::getUnknown()) {
      icu::UnicodeString id;
      host->getID(id);
      zone = makeZone(icusupport::toUTF8(id));
      // A host zone that ICU could only make up from the C library's offset has a name no one can look up
      // again; name it by that offset instead, so that the identifier always names the same rules.
      if (!zone) zone = makeZone(fixedOffsetIdentifier(host->getRawOffset()));
    }
  } else {
    zone = makeZone(zoneNameInTZ(tz));
  }
  if (!zone) return TimeZone("UTC");
  icu::UnicodeString id;
  zone->getID(id);
  return TimeZone(icusupport::toUTF8(id), std::make_shared<const Rules>(Rules{std::move(zone)}));
}

TimeZone TimeZone::current() {
  MutexLock lock(gMutex);
  if (gOverride) return *gOverride;
  const char* tz = std::getenv("TZ");
  std::optional<std::string> key = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
  if (!gEnvironment || gEnvironment->tz != key)
    gEnvironment.emplace(EnvironmentZone{std::move(key), fromEnvironment(tz)});
  return gEnvironment->zone;
}

void TimeZone::setCurrent(std::optional<TimeZone> zone) {
  MutexLock lock(gMutex);
  gOverride = std::move(zone);
}

int TimeZone::secondsFromGMT(Date date) const {
  const double millis = date.timeIntervalSince1970() * 1000.0;
  if (!std::isfinite(millis) || std::fabs(millis) > kMaxICUMillis) return rules_->zone->getRawOffset() / 1000;
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  rules_->zone->getOffset(millis, false, raw, dst, status);
  if (U_FAILURE(status)) return rules_->zone->getRawOffset() / 1000;
  return (raw + dst) / 1000;
}

}  // namespace fnd
