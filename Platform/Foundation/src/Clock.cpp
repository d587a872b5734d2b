#include "Foundation/Clock.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace fnd {

namespace {

constexpr char kFixedAt[] = "CLOCK_FIXED_AT";

class SystemClock final : public Clock {
 public:
  Date now() const override {
    // Read on every call: a test or a host may set the variable after the clock was first used.
    const char* fixed = std::getenv(kFixedAt);
    if (fixed == nullptr || fixed[0] == '\0') return Date::now();
    if (const std::optional<Date> moment = momentNamed(fixed)) return *moment;
    if (!warned_.exchange(true)) {
      std::fprintf(stderr, "%s=\"%s\" is no moment (seconds since 2001-01-01T00:00:00Z or YYYY-MM-DDTHH:MM:SSZ); "
                           "the wall clock is used\n", kFixedAt, fixed);
    }
    return Date::now();
  }

 private:
  mutable std::atomic<bool> warned_{false};
};

}  // namespace

std::optional<Date> Clock::momentNamed(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  char* end = nullptr;
  const double seconds = std::strtod(s.c_str(), &end);
  const bool numeric = s.find_first_not_of("0123456789.-+eE") == std::string::npos;
  if (numeric && end == s.c_str() + s.size() && std::isfinite(seconds)) return Date{seconds};
  std::tm tm{};
  const char* rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  double fraction = 0;
  if (*rest == '.') {
    if (rest[1] < '0' || rest[1] > '9') return std::nullopt;
    char* fractionEnd = nullptr;
    fraction = std::strtod(rest, &fractionEnd);
    rest = fractionEnd;
  }
  if (std::string_view(rest) != "Z") return std::nullopt;
  return Date::sinceUnixEpoch(static_cast<double>(timegm(&tm)) + fraction);
}

Clock& Clock::system() {
  // Built on first use and never destroyed, so it can be read during the exit of other statics.
  static SystemClock* const clock = new SystemClock();
  return *clock;
}

}  // namespace fnd
