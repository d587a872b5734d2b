// The reference app's sample world and the part of it that changes, kept in the app group container.
//
// The catalog (profiles with their proxy groups, tailnet accounts with their devices) is fixed and built
// once. What the user changes (profile ids, the profile in use, the picked proxies, the routing mode,
// which accounts are on, Tailscale DNS, the exit node and the connection) is one JSON object in
// `<container>/sample-wexl.json`. Every collection in it is an object keyed by a catalog name, so a
// file written by an older or newer app still reads: unknown keys are ignored, missing ones take their
// defaults.
//
// Writers serialise on an exclusive flock of `sample-wexl.json.lock` held across the whole
// read-modify-write, and replace the file by a temporary file and a rename, so a reader never sees a torn
// state and no change is lost between processes or threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <Foundation/Date.h>
#include <Foundation/JSON.h>
#include <Foundation/UUID.h>

#include "Shared/TunnelStatus.h"
#include "WexlIntents/WexlMode.h"

namespace wexl::app {

// What the app refuses to do, with a one-line message meant for the user.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace sample {

struct Proxy {
  std::string name;   // as in the profile, "🇯🇵 Tokyo"
  std::string title;  // as shown, "Tokyo"
};

struct Group {
  std::string name;
  std::vector<Proxy> members;

  const Proxy* member(std::string_view proxyName) const;
};

struct Profile {
  std::string key;  // stable key in the state file
  std::string name;
  std::vector<Group> groups;  // empty: the profile has no proxies

  const Group* group(std::string_view groupName) const;
  // The group whose pick the glance shows as the exit.
  const Group* featured() const { return group("Proxy"); }
};

struct Device {
  std::string peer = {};
  std::string name = {};  // the machine name, unique in its tailnet
  bool online = false;
  std::string system = {};
  std::string dnsName = {};
  std::vector<std::string> addresses = {};  // one IPv4, then one IPv6
  // One of the user's own devices that takes Taildrop files; shared servers and most others do not.
  bool acceptsFiles = false;
  // How a ping reaches it: "Direct", or "Relay, " and the relay's city when no direct path is found.
  std::string path = {};
  double latency = 0;  // the steady part of a ping's round trip, in milliseconds; 0 while offline
  std::optional<std::string> exitDetail = std::nullopt;  // set when the device offers itself as exit node
};

struct Account {
  std::string id = {};
  std::string displayName = {};
  std::string loginName = {};
  std::string tailnet = {};
  bool onAtFirst = false;
  std::vector<Device> devices = {};

  const Device* device(std::string_view peer) const;
};

const std::vector<Profile>& profiles();
const Profile* profile(std::string_view key);
const std::vector<Account>& accounts();
const Account* account(std::string_view id);

}  // namespace sample

// The persisted part of the sample world.
struct SampleState {
  static constexpr std::uint64_t kVersion = 1;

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

// The state file and its lock, in one container.
class SampleStore {
 public:
  static constexpr std::string_view kFileName = "sample-wexl.json";
  // Larger files are not read.
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  // Held exclusive lock on the state's lock file; released on destruction.
  class Lock {
   public:
    ~Lock();
    Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;

   private:
    friend class SampleStore;
    explicit Lock(int fd) : fd_(fd) {}
    int fd_;
  };

  struct Loaded {
    SampleState state;
    bool fresh = false;  // no usable state was on disk; this one has not been saved yet
  };

  // `warnings` receives a line whenever an unreadable state is set aside.
  SampleStore(std::string container, std::ostream& warnings);

  const std::string& container() const { return container_; }
  std::string path() const { return container_ + "/" + std::string(kFileName); }

  // Takes the exclusive lock, waiting up to ten seconds for another writer. Throws std::system_error.
  Lock lock() const;
  // Reads the state while `lock` is held. No file gives a fresh state; a file that cannot be read as a
  // state (too large, not JSON, not valid) is renamed to `sample-wexl.json.corrupt`, said so on the
  // warnings stream, and replaced by a fresh state. Throws std::system_error when the file cannot be
  // opened or set aside, so nothing is discarded unseen.
  Loaded load(const Lock& lock, fnd::Date now) const;
  // Replaces the state file atomically while `lock` is held. Throws std::system_error.
  void save(const Lock& lock, const SampleState& state) const;

 private:
  std::string container_;
  std::ostream* warnings_;
};

// The stored JSON form; decoding throws fnd::DecodingError and does not apply `invalidity()`.
fnd::Data encodeState(const SampleState& state);
SampleState decodeState(std::string_view json);

}  // namespace wexl::app
