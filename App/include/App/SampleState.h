// What the user changes in the reference app's sample world: profile ids, the profile in use, the
// picked proxies, the routing mode, which accounts are on, Tailscale DNS, the exit node and the
// connection. Stored as one JSON object (see SampleStore.h) in which every collection is an object keyed
// by a catalog name, so a file written by an older or newer app still reads: unknown keys are ignored,
// missing ones take their defaults.
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <Foundation/Date.h>
#include <Foundation/JSON.h>
#include <Foundation/UUID.h>

#include "App/SampleCatalog.h"
#include "Shared/TunnelStatus.h"
#include "WexlIntents/WexlMode.h"

namespace wexl::app {

// What the app refuses to do, with a one-line message meant for the user.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The persisted part of the sample world.
struct SampleState {
  static constexpr std::uint64_t kVersion = 1;
  // Leaves room to count every write of a session without ever wrapping to 0.
  static constexpr std::uint64_t kMaxRevision = std::uint64_t{1} << 62;

  struct ProfileState {
    fnd::UUID id{};
    std::map<std::string, std::string> picks{};  // group name → picked proxy name
  };
  struct AccountState {
    bool on = false;
    bool dns = true;  // Tailscale DNS
  };
  struct ExitChoice {
    std::string account;
    std::string peer;
    bool on = false;  // in use
  };
  struct Connection {
    TunnelStatus::Phase phase = TunnelStatus::Phase::off;
    fnd::UUID session{};
    fnd::Date began{};           // start of the session
    fnd::Date phaseSince{};      // when the current phase began
    std::uint64_t revision = 0;  // of the last status record written for the session
    bool stopped = false;        // off because the session ended by itself
  };

  std::map<std::string, ProfileState> profiles{};  // by catalog key; every catalog profile present
  std::string profileInUse;
  WexlMode mode = WexlMode::rule;
  std::map<std::string, AccountState> accounts{};  // by account id; every catalog account present
  std::optional<ExitChoice> exitNode = std::nullopt;
  Connection connection{};

  // A new world: fresh profile ids, the first profile in use, the first proxy of each group picked.
  static SampleState fresh(fnd::Date now);

  const sample::Profile& profileInUseRecord() const;
  // The picked member of `group` in `profile`: the stored pick, else the group's first member.
  const sample::Proxy* picked(const sample::Profile& profile, const sample::Group& group) const;

  // The first rule the state breaks (unknown profile in use, a pick that is no member, dates not
  // finite, ...), or none. Applied to every state read from disk.
  std::optional<std::string> invalidity() const;
};

// The stored JSON form; decoding throws fnd::DecodingError and does not apply `invalidity()`.
fnd::Data encodeState(const SampleState& state);
SampleState decodeState(std::string_view json);

}  // namespace wexl::app
