// What the running process learns about the system it runs on: the platform's version.
//
// The layer stands for a platform whose major version is 27 unless the environment variable
// SYSTEM_VERSION_MAJOR holds a whole number from 1 to 999, which is then the major version (so both the
// current and the earlier code paths can run and be tested). Minor and patch are 0. The variable is read
// on every call, never cached.
//
// Thread safety: safe to call from any thread while nothing changes the environment.
#pragma once

namespace fnd {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

// The major version when the environment says nothing usable.
inline constexpr int kDefaultSystemMajorVersion = 27;

OperatingSystemVersion operatingSystemVersion();

// Whether the running system's version is `version` or later (compared major, then minor, then patch).
bool isOperatingSystemAtLeast(const OperatingSystemVersion& version);

}  // namespace fnd
