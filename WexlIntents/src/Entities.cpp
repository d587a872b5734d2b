/*
 * Builds the entity values that proxies, tailnet devices, exit nodes and the tailnet status are
 * passed around as. The first three get an identifier joined from two parts, the owning group or
 * account and the name or peer inside it, so equal names under different owners stay distinct.
 */
#include "WexlIntents/Entities.h"

#include <Foundation/ListFormatter.h>

namespace wexl {

namespace {

// The newline marks where the first part ends: "ab" with "c" and "a" with "bc" would otherwise
// both give "abc". This holds as long as the first part has no newline itself.
std::string joinedId(std::string_view first, std::string_view second) {
  std::string id(first);
  id.push_back('\n');
  id.append(second);
  return id;
}

}  // namespace

// The identifier must be built before group and name are moved from. Members initialise in
// declaration order, not in the order written here, so id_ has to be declared ahead of them.
ProxyEntity::ProxyEntity(std::string group, std::string name, std::string title)
    : id_(joinedId(group, name)), group_(std::move(group)), name_(std::move(name)), title_(std::move(title)) {}

TailnetDeviceEntity::TailnetDeviceEntity(std::string account, std::string peer, std::string name, bool online,
                                         std::string tailnet, std::string dnsName, std::vector<std::string> addresses,
                                         std::string system)
    : id_(joinedId(account, peer)),
      account_(std::move(account)),
      peer_(std::move(peer)),
      name_(std::move(name)),
      online_(online),
      tailnet_(std::move(tailnet)),
      dnsName_(std::move(dnsName)),
      addresses_(std::move(addresses)),
      system_(std::move(system)) {}

TailnetExitNodeEntity::TailnetExitNodeEntity(std::string account, std::string peer, std::string name,
                                             std::string detail, bool online, const std::vector<std::string>& addresses)
    : id_(joinedId(account, peer)),
      account_(std::move(account)),
      peer_(std::move(peer)),
      name_(std::move(name)),
      detail_(std::move(detail)),
      online_(online) {
  names_.reserve(2 + addresses.size());
  // Reads the members, since the parameters of the same names have been moved from by now.
  names_.push_back(name_);
  names_.push_back(peer_);
  names_.insert(names_.end(), addresses.begin(), addresses.end());
}

// An absent exit node gives false and an empty name, so usingExitNode_ is what tells the two cases
// apart, not the name.
TailnetStatusEntity::TailnetStatusEntity(const std::vector<std::string>& accounts,
                                         const std::optional<std::string>& exitNode)
    : connected_(!accounts.empty()),
      accountName_(fnd::ListFormatter::conjunction(accounts)),
      usingExitNode_(exitNode.has_value()),
      exitNodeName_(exitNode.value_or("")) {}

}  // namespace wexl
