/*
 * Reports the system version that the program is to assume, taken from an environment variable at
 * each call, and compares it with a required one.
 */
#include "Foundation/ProcessInfo.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace fnd {

OperatingSystemVersion operatingSystemVersion() {
  OperatingSystemVersion v{kDefaultSystemMajorVersion, 0, 0};
  const char* text = std::getenv("SYSTEM_VERSION_MAJOR");
  if (text == nullptr) return v;
  const char* end = text + std::strlen(text);
  int major = 0;
  auto [stop, error] = std::from_chars(text, end, major);
  // Only a whole number and nothing else; anything else leaves the default.
  if (error == std::errc() && stop == end && stop != text && major >= 1 && major <= 999) v.majorVersion = major;
  return v;
}

bool isOperatingSystemAtLeast(const OperatingSystemVersion& version) {
  OperatingSystemVersion running = operatingSystemVersion();
  // Compares major, then minor, then patch. As the last two are 0 here, major 15 satisfies 14.9
  // but not 15.1.
  return std::tie(running.majorVersion, running.minorVersion, running.patchVersion) >=
         std::tie(version.majorVersion, version.minorVersion, version.patchVersion);
}

}  // namespace fnd
