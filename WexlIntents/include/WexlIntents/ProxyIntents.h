// Profiles, proxy groups and proxies as entities, their queries, and the two intents that change
// them: make a profile the one in use, pick the proxy a group goes through.
//
// Queries keep nothing: every call asks the app again through `WexlControl` and keeps the app's order.
// Text matching is localized standard containment (case and diacritics ignored, current locale).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <AppIntents/Dependency.h>
#include <AppIntents/Intent.h>
#include <AppIntents/Query.h>

#include "WexlIntents/Entities.h"
#include "WexlIntents/WexlControl.h"

template <>
struct ai::AppEntity<wexl::ProfileEntity> {
  using ID = fnd::UUID;
  static constexpr const char* typeName = "ProfileEntity";
  static TypeDisplayRepresentation typeDisplayRepresentation();
  static ID id(const wexl::ProfileEntity& e) { return e.id(); }
  static std::string idText(const ID& id) { return id.uuidString(); }
  static std::optional<ID> idFromText(std::string_view text) { return fnd::UUID::fromString(text); }
  static DisplayRepresentation displayRepresentation(const wexl::ProfileEntity& e);
  static std::unique_ptr<EntityQuery<wexl::ProfileEntity>> defaultQuery(const AnyIntent* filling);
};

template <>
struct ai::AppEntity<wexl::ProxyGroupEntity> {
  using ID = std::string;
  static constexpr const char* typeName = "ProxyGroupEntity";
  static TypeDisplayRepresentation typeDisplayRepresentation();
  static ID id(const wexl::ProxyGroupEntity& e) { return e.id(); }
  static std::string idText(const ID& id) { return id; }
  static std::optional<ID> idFromText(std::string_view text) { return std::string(text); }
  static DisplayRepresentation displayRepresentation(const wexl::ProxyGroupEntity& e);
  static std::unique_ptr<EntityQuery<wexl::ProxyGroupEntity>> defaultQuery(const AnyIntent* filling);
};

template <>
struct ai::AppEntity<wexl::ProxyEntity> {
  using ID = std::string;
  static constexpr const char* typeName = "ProxyEntity";
  static TypeDisplayRepresentation typeDisplayRepresentation();
  static ID id(const wexl::ProxyEntity& e) { return e.id(); }
  static std::string idText(const ID& id) { return id; }
  static std::optional<ID> idFromText(std::string_view text) { return std::string(text); }
  static DisplayRepresentation displayRepresentation(const wexl::ProxyEntity& e);
  // Fills `choosing` from the group of a SelectProxyIntent being filled.
  static std::unique_ptr<EntityQuery<wexl::ProxyEntity>> defaultQuery(const AnyIntent* filling);
};

namespace wexl {

// The most entities a group or proxy query gives.
inline constexpr std::size_t kQueryLimit = 1000;

class ProfileQuery : public ai::EntityStringQuery<ProfileEntity> {
 public:
  std::vector<ProfileEntity> entitiesFor(const std::vector<fnd::UUID>& identifiers) override;
  std::vector<ProfileEntity> entitiesMatching(std::string_view text) override;
  std::vector<ProfileEntity> suggestedEntities() override;
  // Queries run in the app, like the intents.
  std::optional<std::set<ai::ExecutionTarget>> allowedExecutionTargets() const override {
    return std::set{ai::ExecutionTarget::main};
  }

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class ProxyGroupQuery : public ai::EntityStringQuery<ProxyGroupEntity> {
 public:
  std::vector<ProxyGroupEntity> entitiesFor(const std::vector<std::string>& identifiers) override;
  std::vector<ProxyGroupEntity> entitiesMatching(std::string_view text) override;
  std::vector<ProxyGroupEntity> suggestedEntities() override;
  // Queries run in the app, like the intents.
  std::optional<std::set<ai::ExecutionTarget>> allowedExecutionTargets() const override {
    return std::set{ai::ExecutionTarget::main};
  }

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class ProxyQuery : public ai::EntityStringQuery<ProxyEntity> {
 public:
  std::vector<ProxyEntity> entitiesFor(const std::vector<std::string>& identifiers) override;
  std::vector<ProxyEntity> entitiesMatching(std::string_view text) override;
  std::vector<ProxyEntity> suggestedEntities() override;
  // Queries run in the app, like the intents.
  std::optional<std::set<ai::ExecutionTarget>> allowedExecutionTargets() const override {
    return std::set{ai::ExecutionTarget::main};
  }

  // The members offered: of the first group named `group` when given (none when no group has that
  // name), otherwise of every group in order; with `text`, only those whose name contains it; at most
  // 1000.
  static std::vector<ProxyEntity> offered(const std::vector<ProxyGroupEntity>& groups,
                                          const std::optional<std::string>& group,
                                          const std::optional<std::string>& text);

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
  // The group of the SelectProxyIntent this query fills the proxy of, when that group is chosen.
  std::optional<ProxyGroupEntity> choosing;
};

class UseProfileIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Asks the app to use the profile; the dialog names the profile the app reports in use.
  ai::IntentResult perform() override;

  std::optional<ProfileEntity> profile;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SelectProxyIntent : public ai::AnyIntent {
 public:
  SelectProxyIntent() = default;
  SelectProxyIntent(ProxyGroupEntity group, ProxyEntity proxy) : group(std::move(group)), proxy(std::move(proxy)) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // The whole effect of picking: refuses a proxy of another group (WexlIntentError, the app not
  // called), otherwise asks the app to route the group through the proxy.
  void apply(WexlControl& control) const;
  ai::IntentResult perform() override;

  std::optional<ProxyGroupEntity> group;
  std::optional<ProxyEntity> proxy;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

}  // namespace wexl
