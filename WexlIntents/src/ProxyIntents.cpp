/*
 * Lets the system show, look up and search profiles, proxy groups and proxies, and defines the
 * intents that switch the profile and pick a proxy. The entity specialisations give the display
 * text and the query that fills a parameter; the queries ask the wexl control afresh on each call
 * and filter what it returns. A proxy query can be narrowed to the group already chosen in the
 * intent being filled. The intents then hand the chosen entities back to the control, and word
 * their dialog after it has acted.
 */
#include "WexlIntents/ProxyIntents.h"

#include "WexlIntents/InAppIntents.h"
#include "PublicIntent.h"

#include <set>

#include <Foundation/LocalizedString.h>
#include <Foundation/StringComparison.h>

using wexl::ProfileEntity;
using wexl::ProxyEntity;
using wexl::ProxyGroupEntity;

ai::TypeDisplayRepresentation ai::AppEntity<ProfileEntity>::typeDisplayRepresentation() {
  return {fnd::localized("Wexl Profile", "")};
}

ai::DisplayRepresentation ai::AppEntity<ProfileEntity>::displayRepresentation(const ProfileEntity& e) {
  // The name is the user's own and shows as written.
  return {.title = e.name(), .subtitle = e.inUse() ? std::optional(fnd::localized("In use", "")) : std::nullopt};
}

std::unique_ptr<ai::EntityQuery<ProfileEntity>> ai::AppEntity<ProfileEntity>::defaultQuery(const AnyIntent*) {
  return std::make_unique<wexl::ProfileQuery>();
}

ai::TypeDisplayRepresentation ai::AppEntity<ProxyGroupEntity>::typeDisplayRepresentation() {
  return {fnd::localized("Proxy Group", "")};
}

// The group's identifier doubles as its visible name, and the current pick, if there is one, goes
// underneath.
ai::DisplayRepresentation ai::AppEntity<ProxyGroupEntity>::displayRepresentation(const ProxyGroupEntity& e) {
  return {.title = e.id(), .subtitle = e.picked()};
}

std::unique_ptr<ai::EntityQuery<ProxyGroupEntity>> ai::AppEntity<ProxyGroupEntity>::defaultQuery(const AnyIntent*) {
  return std::make_unique<wexl::ProxyGroupQuery>();
}

ai::TypeDisplayRepresentation ai::AppEntity<ProxyEntity>::typeDisplayRepresentation() {
  return {fnd::localized("Proxy", "")};
}

// The group as subtitle tells apart entries for the same proxy when it belongs to several groups.
ai::DisplayRepresentation ai::AppEntity<ProxyEntity>::displayRepresentation(const ProxyEntity& e) {
  return {.title = e.title(), .subtitle = e.group()};
}

// The cast gives null when `filling` is null or another intent, which leaves `choosing` as it was
// made. A select intent whose group is still empty narrows nothing either, so all groups are
// offered.
std::unique_ptr<ai::EntityQuery<ProxyEntity>> ai::AppEntity<ProxyEntity>::defaultQuery(const AnyIntent* filling) {
  auto query = std::make_unique<wexl::ProxyQuery>();
  // Picking the proxy of a SelectProxyIntent (or its in-app twin) whose group is chosen offers that
  // group's members only.
  if (const auto* select = dynamic_cast<const wexl::SelectProxyIntent*>(filling)) query->choosing = select->group;
  if (const auto* select = dynamic_cast<const wexl::SelectProxyInAppIntent*>(filling)) query->choosing = select->group;
  return query;
}

namespace wexl {

namespace {

// The search follows the user's locale and ignores case and accents, so "zurich" finds "Zürich".
bool contains(std::string_view field, std::string_view text) {
  return fnd::localizedStandardContains(field, text, fnd::Locale::current());
}

}  // namespace

// The result follows the order of profiles(), not that of the identifiers. A repeated identifier
// gives one match, and one that no longer exists is simply absent, so the result can be shorter
// than the request.
std::vector<ProfileEntity> ProfileQuery::entitiesFor(const std::vector<fnd::UUID>& identifiers) {
  const std::set<fnd::UUID> wanted(identifiers.begin(), identifiers.end());
  std::vector<ProfileEntity> found;
  for (ProfileEntity& profile : wexl->profiles()) {
    // The identifier is read before the profile is moved out. Moving relies on profiles() handing
    // over a list of its own.
    if (wanted.contains(profile.id())) found.push_back(std::move(profile));
  }
  return found;
}

std::vector<ProfileEntity> ProfileQuery::entitiesMatching(std::string_view text) {
  std::vector<ProfileEntity> found;
  for (ProfileEntity& profile : wexl->profiles()) {
    if (contains(profile.name(), text)) found.push_back(std::move(profile));
  }
  return found;
}

std::vector<ProfileEntity> ProfileQuery::suggestedEntities() {
  return wexl->profiles();
}

std::vector<ProxyGroupEntity> ProxyGroupQuery::entitiesFor(const std::vector<std::string>& identifiers) {
  const std::set<std::string> wanted(identifiers.begin(), identifiers.end());
  std::vector<ProxyGroupEntity> found;
  for (ProxyGroupEntity& group : wexl->proxyGroups()) {
    if (wanted.contains(group.id())) found.push_back(std::move(group));
  }
  return found;
}

std::vector<ProxyGroupEntity> ProxyGroupQuery::entitiesMatching(std::string_view text) {
  std::vector<ProxyGroupEntity> found;
  for (ProxyGroupEntity& group : wexl->proxyGroups()) {
    // Tested before adding, so the result holds at most kQueryLimit groups. entitiesFor() has no
    // such limit, because it resolves entities already chosen.
    if (found.size() == kQueryLimit) break;
    if (contains(group.id(), text)) found.push_back(std::move(group));
  }
  return found;
}

std::vector<ProxyGroupEntity> ProxyGroupQuery::suggestedEntities() {
  std::vector<ProxyGroupEntity> groups = wexl->proxyGroups();
  if (groups.size() > kQueryLimit) groups.erase(groups.begin() + kQueryLimit, groups.end());
  return groups;
}

std::vector<ProxyEntity> ProxyQuery::entitiesFor(const std::vector<std::string>& identifiers) {
  // An identifier names its group, so every group is searched whatever `choosing` holds.
  const std::set<std::string> wanted(identifiers.begin(), identifiers.end());
  std::vector<ProxyEntity> found;
  for (const ProxyGroupEntity& group : wexl->proxyGroups()) {
    for (const ProxyEntity& member : group.members()) {
      // Identifiers join group and name, so a proxy in two groups has two of them and only the one
      // asked for matches. The members are const here and are copied.
      if (wanted.contains(member.id())) found.push_back(member);
    }
  }
  return found;
}

std::vector<ProxyEntity> ProxyQuery::entitiesMatching(std::string_view text) {
  const std::vector<ProxyGroupEntity> groups = wexl->proxyGroups();
  std::optional<std::string> group;
  // Only the group's identifier is taken from `choosing`; its members come from the fresh list, so
  // changes since the choice was made are seen.
  if (choosing) group = choosing->id();
  return offered(groups, group, std::string(text));
}

std::vector<ProxyEntity> ProxyQuery::suggestedEntities() {
  const std::vector<ProxyGroupEntity> groups = wexl->proxyGroups();
  std::optional<std::string> group;
  if (choosing) group = choosing->id();
  // No text means no filter, so members are offered in order up to the limit.
  return offered(groups, group, std::nullopt);
}

// Collects members in the order of the groups, with one limit shared across them: if it were 50,
// groups of 30 and 40 would give 30 and then 20. With a group given, only the first group of that
// identifier is used, and an unknown one gives an empty result. The text is compared with the
// member's name, not its title.
std::vector<ProxyEntity> ProxyQuery::offered(const std::vector<ProxyGroupEntity>& groups,
                                             const std::optional<std::string>& group,
                                             const std::optional<std::string>& text) {
  std::vector<ProxyEntity> found;
  // Adds the members of `pool` that fit until the limit is reached; false once it is.
  auto take = [&](const std::vector<ProxyEntity>& pool) {
    for (const ProxyEntity& member : pool) {
      if (found.size() == kQueryLimit) return false;
      if (!text || contains(member.name(), *text)) found.push_back(member);
    }
    return found.size() < kQueryLimit;
  };
  for (const ProxyGroupEntity& candidate : groups) {
    if (group) {
      if (candidate.id() == *group) {
        take(candidate.members());
        // The result of take() does not matter here, as the loop ends after this group either way.
        break;
      }
    } else if (!take(candidate.members())) {
      break;
    }
  }
  return found;
}

ai::IntentInfo UseProfileIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "UseProfileIntent", .title = fnd::localized("Switch Wexl Profile", "")};
  info.description = ai::IntentDescription{
      .text = fnd::localized("Makes a profile the one Wexl uses. A running Wexl switches at once.", ""),
      .categoryName = fnd::localized("Routing", ""),
      .searchKeywords = {fnd::localized("profile", ""), fnd::localized("configuration", "")},
  };
  asPublicIntent(info);
  // The placeholder has to match the parameter's name in the list below; the same goes for the two
  // in SelectProxyIntent.
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Use ${profile} in Wexl", "")};
  info.parameters = {ai::parameter("profile", fnd::localized("Profile", ""), &UseProfileIntent::profile)};
  info.make = [] { return std::make_unique<UseProfileIntent>(); };
  return info;
}

ai::IntentResult UseProfileIntent::perform() {
  const ProfileEntity& asked = ai::required(profile, fnd::localized("Profile", ""));
  // The app may fall back to another profile: the dialog names the one it reports.
  const ProfileEntity now = wexl->useProfile(asked.id());
  return ai::IntentResult{.dialog = fnd::localizedFormat("Wexl uses %@ now.", "", {now.name()})};
}

ai::IntentInfo SelectProxyIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SelectProxyIntent", .title = fnd::localized("Choose Wexl Proxy", "")};
  info.description = ai::IntentDescription{
      .text = fnd::localized("Picks the proxy a group in the profile in use goes through.", ""),
      .categoryName = fnd::localized("Routing", ""),
      .searchKeywords = {fnd::localized("proxy", ""), fnd::localized("group", ""), fnd::localized("server", "")},
  };
  asPublicIntent(info);
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Use ${proxy} in ${group}", "")};
  // The group comes first, so that the proxy is offered from the group chosen.
  info.parameters = {
      ai::parameter("group", fnd::localized("Group", ""), &SelectProxyIntent::group),
      ai::parameter("proxy", fnd::localized("Proxy", ""), &SelectProxyIntent::proxy),
  };
  info.make = [] { return std::make_unique<SelectProxyIntent>(); };
  return info;
}

// Shared by perform() and the in-app twin. Group and proxy are separate parameters, so they can
// disagree: a proxy taken from group "A" with group "B" chosen throws here, before the control is
// touched.
void SelectProxyIntent::apply(WexlControl& control) const {
  const ProxyGroupEntity& chosenGroup = ai::required(group, fnd::localized("Group", ""));
  const ProxyEntity& chosenProxy = ai::required(proxy, fnd::localized("Proxy", ""));
  if (chosenProxy.group() != chosenGroup.id()) {
    throw WexlIntentError(
        fnd::localizedFormat("%@ isn't one of %@'s proxies.", "", {chosenProxy.title(), chosenGroup.id()}));
  }
  // Passes the proxy's name, not its title or joined identifier, and the name comes before the
  // group.
  control.selectProxy(chosenProxy.name(), chosenGroup.id());
}

ai::IntentResult SelectProxyIntent::perform() {
  apply(*wexl);
  // Relies on apply() having run first, since it puts both parameters through ai::required before
  // they are dereferenced here. If it throws, no dialog is made.
  return ai::IntentResult{.dialog = fnd::localizedFormat("%@ uses %@ now.", "", {group->id(), proxy->title()})};
}

}  // namespace wexl
