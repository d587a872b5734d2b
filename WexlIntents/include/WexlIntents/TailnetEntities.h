// Tailnet accounts, devices and exit nodes as entities, and the queries that list them, resolve stored
// identifiers, search them by name and find them by property.
//
// The framework keeps no tailnet state: every query call asks the app once through `WexlControl` and
// then only selects, orders and cuts its own copy of the list. Errors of the app pass through unchanged;
// a blank search text finds nothing. Searches, finds and the device, file target and exit node
// suggestions give at most 1000 entities; account suggestions and identifier lookups are not cut.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <AppIntents/Dependency.h>
#include <AppIntents/Intent.h>
#include <AppIntents/PropertyQuery.h>
#include <AppIntents/Query.h>

#include "WexlIntents/Entities.h"
#include "WexlIntents/WexlControl.h"

namespace wexl {

// An entity's displayed properties: (title, value as shown), in declaration order.
using DisplayedProperties = std::vector<std::pair<std::string, std::string>>;

}  // namespace wexl

template <>
struct ai::AppEntity<wexl::TailnetAccountEntity> {
  using ID = std::string;
  static constexpr const char* typeName = "TailnetAccountEntity";
  static TypeDisplayRepresentation typeDisplayRepresentation();
  // "%lld tailnet accounts" with the count in it.
  static std::string countText(long long count);
  static ID id(const wexl::TailnetAccountEntity& e) { return e.id(); }
  static std::string idText(const ID& id) { return id; }
  static std::optional<ID> idFromText(std::string_view text) { return std::string(text); }
  // The display name, with the login name as subtitle when there is one.
  static DisplayRepresentation displayRepresentation(const wexl::TailnetAccountEntity& e);
  static wexl::DisplayedProperties properties(const wexl::TailnetAccountEntity& e);
  static std::unique_ptr<EntityQuery<wexl::TailnetAccountEntity>> defaultQuery(const AnyIntent* filling);
};

template <>
struct ai::AppEntity<wexl::TailnetDeviceEntity> {
  using ID = std::string;
  static constexpr const char* typeName = "TailnetDeviceEntity";
  static TypeDisplayRepresentation typeDisplayRepresentation();
  static std::string countText(long long count);
  static ID id(const wexl::TailnetDeviceEntity& e) { return e.id(); }
  static std::string idText(const ID& id) { return id; }
  static std::optional<ID> idFromText(std::string_view text) { return std::string(text); }
  // The name; the subtitle joins "Offline" (when offline) and the system with " · ", "Offline · macOS".
  static DisplayRepresentation displayRepresentation(const wexl::TailnetDeviceEntity& e);
  static wexl::DisplayedProperties properties(const wexl::TailnetDeviceEntity& e);
  static std::unique_ptr<EntityQuery<wexl::TailnetDeviceEntity>> defaultQuery(const AnyIntent* filling);
};

template <>
struct ai::AppEntity<wexl::TailnetExitNodeEntity> {
  using ID = std::string;
  static constexpr const char* typeName = "TailnetExitNodeEntity";
  static TypeDisplayRepresentation typeDisplayRepresentation();
  static std::string countText(long long count);
  static ID id(const wexl::TailnetExitNodeEntity& e) { return e.id(); }
  static std::string idText(const ID& id) { return id; }
  static std::optional<ID> idFromText(std::string_view text) { return std::string(text); }
  // The name, with the detail as subtitle when there is one.
  static DisplayRepresentation displayRepresentation(const wexl::TailnetExitNodeEntity& e);
  static wexl::DisplayedProperties properties(const wexl::TailnetExitNodeEntity& e);
  static std::unique_ptr<EntityQuery<wexl::TailnetExitNodeEntity>> defaultQuery(const AnyIntent* filling);
};

namespace wexl {

// Where every tailnet query runs: in the app.
inline std::optional<std::set<ai::ExecutionTarget>> tailnetQueryTargets() {
  return std::set{ai::ExecutionTarget::main};
}

class TailnetAccountQuery : public ai::EntityStringQuery<TailnetAccountEntity>,
                            public ai::EntityPropertyQuery<TailnetAccountEntity> {
 public:
  std::vector<TailnetAccountEntity> entitiesFor(const std::vector<std::string>& identifiers) override;
  // By display name or login name.
  std::vector<TailnetAccountEntity> entitiesMatching(std::string_view text) override;
  std::vector<TailnetAccountEntity> entitiesMatching(
      const std::vector<ai::PropertyComparator<TailnetAccountEntity>>& comparators, ai::ComparatorMode mode,
      const std::vector<ai::SortDescriptor>& sortedBy, std::optional<int> limit) override;
  std::vector<TailnetAccountEntity> suggestedEntities() override;
  std::optional<std::set<ai::ExecutionTarget>> allowedExecutionTargets() const override {
    return tailnetQueryTargets();
  }

  // displayName and loginName, each compared by "equal to" (ignoring case) and "contains".
  static std::vector<ai::QueryProperty<TailnetAccountEntity>> properties();
  static std::vector<std::string> sortingOptions() { return {"displayName", "loginName"}; }
  static std::optional<ai::IntentDescription> findIntentDescription();
  // By login name for the loginName key, by display name for any other: the file browser's order.
  static int compare(std::string_view key, const TailnetAccountEntity& a, const TailnetAccountEntity& b);

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class TailnetDeviceQuery : public ai::EntityStringQuery<TailnetDeviceEntity>,
                           public ai::EntityPropertyQuery<TailnetDeviceEntity> {
 public:
  std::vector<TailnetDeviceEntity> entitiesFor(const std::vector<std::string>& identifiers) override;
  // By name, MagicDNS name, peer or any address.
  std::vector<TailnetDeviceEntity> entitiesMatching(std::string_view text) override;
  std::vector<TailnetDeviceEntity> entitiesMatching(
      const std::vector<ai::PropertyComparator<TailnetDeviceEntity>>& comparators, ai::ComparatorMode mode,
      const std::vector<ai::SortDescriptor>& sortedBy, std::optional<int> limit) override;
  std::vector<TailnetDeviceEntity> suggestedEntities() override;
  std::optional<std::set<ai::ExecutionTarget>> allowedExecutionTargets() const override {
    return tailnetQueryTargets();
  }

  // name ("equal to" ignoring case, "contains") and online ("equal to").
  static std::vector<ai::QueryProperty<TailnetDeviceEntity>> properties();
  static std::vector<std::string> sortingOptions() { return {"name", "online"}; }
  static std::optional<ai::IntentDescription> findIntentDescription();
  // For the online key, online devices first; for any other, the names in the file browser's order.
  static int compare(std::string_view key, const TailnetDeviceEntity& a, const TailnetDeviceEntity& b);
  // The names a device is found by: name, MagicDNS name, peer, then every address.
  static void names(const TailnetDeviceEntity& device, std::vector<std::string_view>& out);

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

// The devices that can receive files: the device parameter of the Taildrop intent.
class TailnetFileTargetQuery : public ai::EntityStringQuery<TailnetDeviceEntity> {
 public:
  // Resolved among all devices, so a stored device stays valid when it no longer takes files.
  std::vector<TailnetDeviceEntity> entitiesFor(const std::vector<std::string>& identifiers) override;
  std::vector<TailnetDeviceEntity> entitiesMatching(std::string_view text) override;
  std::vector<TailnetDeviceEntity> suggestedEntities() override;
  std::optional<std::set<ai::ExecutionTarget>> allowedExecutionTargets() const override {
    return tailnetQueryTargets();
  }

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class TailnetExitNodeQuery : public ai::EntityStringQuery<TailnetExitNodeEntity> {
 public:
  std::vector<TailnetExitNodeEntity> entitiesFor(const std::vector<std::string>& identifiers) override;
  // By the node's stored names: name, peer, addresses.
  std::vector<TailnetExitNodeEntity> entitiesMatching(std::string_view text) override;
  // The online nodes only.
  std::vector<TailnetExitNodeEntity> suggestedEntities() override;
  std::optional<std::set<ai::ExecutionTarget>> allowedExecutionTargets() const override {
    return tailnetQueryTargets();
  }

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

}  // namespace wexl
