// The in-process locale and time zone set for an object's life, for tests whose words, numbers and
// dates must not depend on the machine's settings. When the object goes, the setting goes back to the
// environment's (LC_ALL, LANG, TZ, ...), not to what was set before.
//
// Not thread-safe as a whole: make and end it on the test's thread while nothing else reads the setting.
#pragma once

#include <Foundation/Locale.h>
#include <Foundation/TimeZone.h>

namespace wexl::testing {

class ScopedLocale {
 public:
  explicit ScopedLocale(const fnd::Locale& locale) { fnd::Locale::setCurrent(locale); }
  ~ScopedLocale() { fnd::Locale::setCurrent(std::nullopt); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
};

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const fnd::TimeZone& zone) { fnd::TimeZone::setCurrent(zone); }
  ~ScopedTimeZone() { fnd::TimeZone::setCurrent(std::nullopt); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
};

}  // namespace wexl::testing
