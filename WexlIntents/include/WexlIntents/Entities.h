// The records the Wexl app and the framework pass through `WexlControl`: profiles, proxy groups and
// proxies, tailnet accounts, devices and exit nodes, ping results and the tailnet status, and the
// three-way choice of the Tailscale DNS intent.
//
// Every record is an immutable value once built: its constructor sets (or computes) every field, reads
// go through accessors, and records compare by content. Identifiers that join two names put a line
// feed between them, so a proxy in two groups is two records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Foundation/EnumNames.h>
#include <Foundation/UUID.h>

namespace wexl {

// A profile of the Wexl app.
class ProfileEntity {
 public:
  ProfileEntity(fnd::UUID id, std::string name, bool inUse) : id_(id), name_(std::move(name)), inUse_(inUse) {}

  const fnd::UUID& id() const { return id_; }
  const std::string& name() const { return name_; }
  bool inUse() const { return inUse_; }  // the profile Wexl uses now

  friend bool operator==(const ProfileEntity&, const ProfileEntity&) = default;

 private:
  fnd::UUID id_;
  std::string name_;
  bool inUse_;
};

// One proxy as a member of one group.
class ProxyEntity {
 public:
  ProxyEntity(std::string group, std::string name, std::string title);

  // The group's name, a line feed, then the proxy's name.
  const std::string& id() const { return id_; }
  const std::string& group() const { return group_; }
  const std::string& name() const { return name_; }    // as in the profile, "🇯🇵 Tokyo"
  const std::string& title() const { return title_; }  // as shown, "Tokyo"

  friend bool operator==(const ProxyEntity&, const ProxyEntity&) = default;

 private:
  std::string id_;
  std::string group_;
  std::string name_;
  std::string title_;
};

// A proxy group of the profile in use.
class ProxyGroupEntity {
 public:
  ProxyGroupEntity(std::string id, std::optional<std::string> picked, std::vector<ProxyEntity> members)
      : id_(std::move(id)), picked_(std::move(picked)), members_(std::move(members)) {}

  const std::string& id() const { return id_; }  // the group's name
  // The display title of the proxy the group goes through now; none when none is picked.
  const std::optional<std::string>& picked() const { return picked_; }
  const std::vector<ProxyEntity>& members() const { return members_; }

  friend bool operator==(const ProxyGroupEntity&, const ProxyGroupEntity&) = default;

 private:
  std::string id_;
  std::optional<std::string> picked_;
  std::vector<ProxyEntity> members_;
};

// A tailnet account signed in to the Wexl app.
class TailnetAccountEntity {
 public:
  TailnetAccountEntity(std::string id, std::string displayName, std::string loginName, bool on)
      : id_(std::move(id)), displayName_(std::move(displayName)), loginName_(std::move(loginName)), on_(on) {}

  const std::string& id() const { return id_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& loginName() const { return loginName_; }
  bool on() const { return on_; }

  friend bool operator==(const TailnetAccountEntity&, const TailnetAccountEntity&) = default;

 private:
  std::string id_;
  std::string displayName_;
  std::string loginName_;
  bool on_;
};

// A device (peer) of a tailnet that is on.
class TailnetDeviceEntity {
 public:
  TailnetDeviceEntity(std::string account, std::string peer, std::string name, bool online, std::string tailnet,
                      std::string dnsName, std::vector<std::string> addresses, std::string system);

  // The account, a line feed, then the peer.
  const std::string& id() const { return id_; }
  const std::string& account() const { return account_; }
  const std::string& peer() const { return peer_; }
  const std::string& name() const { return name_; }
  bool online() const { return online_; }
  const std::string& tailnet() const { return tailnet_; }
  const std::string& dnsName() const { return dnsName_; }  // the MagicDNS name
  const std::vector<std::string>& addresses() const { return addresses_; }
  const std::string& system() const { return system_; }  // the operating system

  friend bool operator==(const TailnetDeviceEntity&, const TailnetDeviceEntity&) = default;

 private:
  std::string id_;
  std::string account_;
  std::string peer_;
  std::string name_;
  bool online_;
  std::string tailnet_;
  std::string dnsName_;
  std::vector<std::string> addresses_;
  std::string system_;
};

// A device that can serve as exit node.
class TailnetExitNodeEntity {
 public:
  // The addresses are not kept on their own; they only add to `names`.
  TailnetExitNodeEntity(std::string account, std::string peer, std::string name, std::string detail, bool online,
                        const std::vector<std::string>& addresses);

  // The account, a line feed, then the peer.
  const std::string& id() const { return id_; }
  const std::string& account() const { return account_; }
  const std::string& peer() const { return peer_; }
  const std::string& name() const { return name_; }
  const std::string& detail() const { return detail_; }  // a line about the node, as the app words it
  bool online() const { return online_; }
  // What the node can be found by: its name, its peer, then every address, in that order.
  const std::vector<std::string>& names() const { return names_; }

  friend bool operator==(const TailnetExitNodeEntity&, const TailnetExitNodeEntity&) = default;

 private:
  std::string id_;
  std::string account_;
  std::string peer_;
  std::string name_;
  std::string detail_;
  bool online_;
  std::vector<std::string> names_;
};

// The outcome of one ping. A ping answered is exactly one with a latency.
class TailnetPingEntity {
 public:
  TailnetPingEntity() = default;
  TailnetPingEntity(std::string device, std::optional<double> latency, std::string path)
      : device_(std::move(device)), answered_(latency.has_value()), latency_(latency), path_(std::move(path)) {}

  const std::string& device() const { return device_; }  // the device's name as sentences show it
  bool answered() const { return answered_; }
  const std::optional<double>& latency() const { return latency_; }  // milliseconds
  const std::string& path() const { return path_; }                  // "Direct", "Relay" and a city, or empty
  // "nas answered in 3.4 ms (Direct).", "nas didn't answer.", in the current locale.
  std::string sentence() const;

  friend bool operator==(const TailnetPingEntity&, const TailnetPingEntity&) = default;

 private:
  std::string device_;
  bool answered_ = false;
  std::optional<double> latency_;
  std::string path_;
};

// The tailnet status: which accounts are connected and which exit node is in use.
class TailnetStatusEntity {
 public:
  TailnetStatusEntity() = default;
  // `accountName` becomes the names as a list joined with the current locale's "and" ("Work and Home").
  TailnetStatusEntity(const std::vector<std::string>& accounts, const std::optional<std::string>& exitNode);

  bool connected() const { return connected_; }
  const std::string& accountName() const { return accountName_; }
  bool usingExitNode() const { return usingExitNode_; }
  const std::string& exitNodeName() const { return exitNodeName_; }
  // "Connected to Work and Home, through mac-mini.", "No tailnet is connected.", in the current locale.
  std::string sentence() const;

  friend bool operator==(const TailnetStatusEntity&, const TailnetStatusEntity&) = default;

 private:
  bool connected_ = false;
  std::string accountName_;
  bool usingExitNode_ = false;
  std::string exitNodeName_;
};

// The value of the Tailscale DNS intent.
enum class TailnetDNSChoice { on, off, toggle };

constexpr fnd::EnumNames<TailnetDNSChoice, 3> enumNames(TailnetDNSChoice) {
  return {{TailnetDNSChoice::on, "on"}, {TailnetDNSChoice::off, "off"}, {TailnetDNSChoice::toggle, "toggle"}};
}
static_assert(fnd::enumNamesCover(TailnetDNSChoice::on, TailnetDNSChoice::toggle));

inline constexpr TailnetDNSChoice kAllTailnetDNSChoices[] = {TailnetDNSChoice::on, TailnetDNSChoice::off,
                                                             TailnetDNSChoice::toggle};

}  // namespace wexl
