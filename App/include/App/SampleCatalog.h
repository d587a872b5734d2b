// The reference app's sample world: profiles with their proxy groups, tailnet accounts with their
// devices. Fixed, built once on first use, the same in every process.
//
// Thread safety: the catalog is immutable once built; its functions may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexl::app::sample {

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

}  // namespace wexl::app::sample
