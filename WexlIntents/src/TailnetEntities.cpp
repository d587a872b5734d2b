/*
 * Turns the tailnet accounts, devices and exit nodes held by `wexl` into what the intents
 * framework shows and searches: titles, property lists, count texts and queries. Each lookup asks
 * `wexl` for its list anew and then narrows it by identifier, typed text or property comparators;
 * the queries store nothing between calls. Text and property searches are handed to TailnetFind,
 * and the helpers at the top translate the framework's comparators and sorts for it. The sentences
 * for a ping and for the tailnet status are also built here, and the tailnet intents use them as
 * dialog.
 */
#include "WexlIntents/TailnetEntities.h"

#include <cmath>
#include <unordered_set>

#include <Foundation/LocalizedString.h>
#include <Foundation/NumberFormatter.h>
#include <Foundation/StringComparison.h>

#include "SharedWords.h"
#include "WexlIntents/TailnetFind.h"

using wexl::TailnetAccountEntity;
using wexl::TailnetDeviceEntity;
using wexl::TailnetExitNodeEntity;

namespace {

// The separator is added only once there is text, so empty parts at the front leave no stray
// separator, while an empty part after a filled one does. {"Offline", "iOS"} with " · " gives
// "Offline · iOS", and no parts give an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Shown offline, and its system; the parts of a device's subtitle.
std::string offlineWord() {
  return fnd::localized("Offline", "A tailnet device that is not connected now.");
}

// The key here is separate from the English default, so the default can be reworded without
// changing the key that translations are filed under. The same holds for systemTitle.
std::string addressesTitle() {
  return fnd::localizedKey("tailnet.device.addresses", "Addresses",
                           "Shortcuts property: a tailnet device's IP addresses");
}

std::string systemTitle() {
  return fnd::localizedKey("device.os", "System",
                           "Column / property: a device's operating system (e.g. iOS, macOS, Linux).");
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return fnd::caseInsensitiveCompare(a, b) == 0;
}

// A string property compared "equal to" ignoring case, or "contains" ignoring case and diacritics.
template <class E, class Get>
ai::QueryProperty<E> nameProperty(std::string key, std::string title, Get get) {
  ai::QueryProperty<E> p = ai::stringProperty<E>(std::move(key), std::move(title), get,
                                                 {ai::ComparatorOp::equalTo, ai::ComparatorOp::contains});
  // This replaces the test for "equal to" only, so "Alice" equals "alice"; "contains" stays as
  // ai::stringProperty sets it up.
  p.stringsEqual = sameIgnoringCase;
  return p;
}

// The comparators as the tests of a find, and the sorts as its keys.
template <class E>
std::vector<std::function<bool(const E&)>> testsOf(const std::vector<ai::PropertyComparator<E>>& comparators) {
  std::vector<std::function<bool(const E&)>> tests;
  // Each test captures its own copy of the comparator, so the returned functions stay valid after
  // the loop and after `comparators` is gone.
  for (const ai::PropertyComparator<E>& c : comparators) tests.emplace_back([c](const E& e) { return c.matches(e); });
  return tests;
}

// The sequence of the descriptors is kept, since the first key outranks the later ones. The flag
// is true for ascending.
std::vector<wexl::TailnetFind::SortKey> keysOf(const std::vector<ai::SortDescriptor>& sortedBy) {
  std::vector<wexl::TailnetFind::SortKey> keys;
  for (const ai::SortDescriptor& d : sortedBy) keys.emplace_back(d.key, d.order == ai::SortOrder::ascending);
  return keys;
}

// The entities whose identifier is among `identifiers`, in the app's order.
template <class E>
std::vector<E> withIdentifiers(std::vector<E> entities, const std::vector<std::string>& identifiers) {
  // The set absorbs repeated identifiers and spares a scan of the whole request for each entity.
  // An identifier that matches nothing is dropped without an error, so the result can be shorter
  // than the request.
  const std::unordered_set<std::string> wanted(identifiers.begin(), identifiers.end());
  std::erase_if(entities, [&](const E& e) { return !wanted.contains(e.id()); });
  return entities;
}

// Keeps at most kLimit entities from the front and returns a shorter list unchanged. Only
// suggestions are cut this way; entitiesFor works on the full list, so an entity cut here can
// still be found by its identifier.
template <class E>
std::vector<E> firstOf(std::vector<E> entities) {
  if (entities.size() > wexl::TailnetFind::kLimit)
    entities.erase(entities.begin() + wexl::TailnetFind::kLimit, entities.end());
  return entities;
}

// Below 10 ms one fraction digit; from 10 ms whole milliseconds, halves away from zero. None when the
// value cannot be shown as milliseconds (not finite, or beyond the 64-bit range once rounded).
std::optional<std::string> latencyText(double milliseconds) {
  // NaN has to be caught here: both range comparisons below are false for it, so it would
  // otherwise pass as in range.
  if (!std::isfinite(milliseconds)) return std::nullopt;
  const double rounded = std::round(milliseconds);
  // The signed 64-bit range is [-2^63, 2^63).
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
  // The unrounded value decides the branch. 3.14 goes this way and shows one digit, 3.1, while
  // 12.5 goes on to the next line, where `rounded` is already 13.
  if (milliseconds < 10) return fnd::NumberFormatter::decimal(milliseconds, 1, 1);
  return fnd::NumberFormatter::decimal(rounded, 0, 0);
}

}  // namespace

// Accounts.

ai::TypeDisplayRepresentation ai::AppEntity<TailnetAccountEntity>::typeDisplayRepresentation() {
  return {fnd::localized("Tailnet Account", "")};
}

std::string ai::AppEntity<TailnetAccountEntity>::countText(long long count) {
  return fnd::localizedFormat("%lld tailnet accounts", "", {count});
}

ai::DisplayRepresentation ai::AppEntity<TailnetAccountEntity>::displayRepresentation(const TailnetAccountEntity& e) {
  // An empty login name gives no subtitle at all rather than a blank one. The property list below
  // still carries the login name when it is empty.
  return {.title = e.displayName(), .subtitle = e.loginName().empty() ? std::nullopt : std::optional(e.loginName())};
}

wexl::DisplayedProperties ai::AppEntity<TailnetAccountEntity>::properties(const TailnetAccountEntity& e) {
  return {{fnd::localized("Display Name", ""), e.displayName()},
          {fnd::localized("Login Name", ""), e.loginName()},
          {fnd::localized("On", ""), wexl::words::yesNo(e.on())}};
}

// Each call makes a new query that the caller owns. The intent passed in is not consulted, so the
// choice of query does not depend on it; the other two entities do the same.
std::unique_ptr<ai::EntityQuery<TailnetAccountEntity>> ai::AppEntity<TailnetAccountEntity>::defaultQuery(
    const AnyIntent*) {
  return std::make_unique<wexl::TailnetAccountQuery>();
}

// Devices.

ai::TypeDisplayRepresentation ai::AppEntity<TailnetDeviceEntity>::typeDisplayRepresentation() {
  return {fnd::localized("Tailnet Device", "")};
}

std::string ai::AppEntity<TailnetDeviceEntity>::countText(long long count) {
  return fnd::localizedFormat("%lld tailnet devices", "", {count});
}

// Only the offline state is spelled out. An offline Linux device shows "Offline · Linux", an
// online one just "Linux", and an online device whose system is empty has no subtitle.
ai::DisplayRepresentation ai::AppEntity<TailnetDeviceEntity>::displayRepresentation(const TailnetDeviceEntity& e) {
  std::vector<std::string> parts;
  if (!e.online()) parts.push_back(offlineWord());
  if (!e.system().empty()) parts.push_back(e.system());
  return {.title = e.name(), .subtitle = parts.empty() ? std::nullopt : std::optional(joined(parts, " \u00B7 "))};
}

wexl::DisplayedProperties ai::AppEntity<TailnetDeviceEntity>::properties(const TailnetDeviceEntity& e) {
  // All addresses share one property, separated by commas; a device without addresses shows an
  // empty value there.
  return {
      {fnd::localized("Name", ""), e.name()},          {fnd::localized("Online", ""), wexl::words::yesNo(e.online())},
      {fnd::localized("Tailnet", ""), e.tailnet()},    {fnd::localized("MagicDNS Name", ""), e.dnsName()},
      {addressesTitle(), joined(e.addresses(), ", ")}, {systemTitle(), e.system()}};
}

// This query works on all of tailnetDevices(), not only on the file targets. A parameter that
// should offer file targets has to name TailnetFileTargetQuery itself, as SendTailnetFileIntent
// does.
std::unique_ptr<ai::EntityQuery<TailnetDeviceEntity>> ai::AppEntity<TailnetDeviceEntity>::defaultQuery(
    const AnyIntent*) {
  return std::make_unique<wexl::TailnetDeviceQuery>();
}

// Exit nodes.

ai::TypeDisplayRepresentation ai::AppEntity<TailnetExitNodeEntity>::typeDisplayRepresentation() {
  return {fnd::localized("Exit Node", "")};
}

std::string ai::AppEntity<TailnetExitNodeEntity>::countText(long long count) {
  return fnd::localizedFormat("%lld exit nodes", "", {count});
}

ai::DisplayRepresentation ai::AppEntity<TailnetExitNodeEntity>::displayRepresentation(const TailnetExitNodeEntity& e) {
  return {.title = e.name(), .subtitle = e.detail().empty() ? std::nullopt : std::optional(e.detail())};
}

wexl::DisplayedProperties ai::AppEntity<TailnetExitNodeEntity>::properties(const TailnetExitNodeEntity& e) {
  return {{fnd::localized("Name", ""), e.name()},
          {fnd::localized("Detail", ""), e.detail()},
          {fnd::localized("Online", ""), wexl::words::yesNo(e.online())}};
}

std::unique_ptr<ai::EntityQuery<TailnetExitNodeEntity>> ai::AppEntity<TailnetExitNodeEntity>::defaultQuery(
    const AnyIntent*) {
  return std::make_unique<wexl::TailnetExitNodeQuery>();
}

namespace wexl {

// The two result sentences.

std::string TailnetPingEntity::sentence() const {
  // A missing latency is what counts as no answer, and the path is then ignored. Past this line
  // the device did answer, and what varies is whether the time can be shown and whether there is a
  // path. A latency of 12.5 with the path "Direct" ends up as "answered in 13 ms (Direct)."
  if (!latency_) return fnd::localizedFormat("%@ didn't answer.", "A ping: the tailnet device.", {device_});
  const std::optional<std::string> time = latencyText(*latency_);
  if (!time) {
    // An answer whose time cannot be told: say that it answered, and by which path.
    if (path_.empty()) return fnd::localizedFormat("%@ answered.", "A ping: the tailnet device.", {device_});
    return fnd::localizedFormat("%@ answered (%@).", "A ping: the tailnet device, the path.", {device_, path_});
  }
  // Each combination has a whole sentence of its own as its format, so a translation can order the
  // words freely instead of being assembled from fragments.
  if (path_.empty()) {
    return fnd::localizedFormat("%@ answered in %@ ms.", "A ping: the tailnet device, the milliseconds.",
                                {device_, *time});
  }
  return fnd::localizedFormat("%@ answered in %@ ms (%@).",
                              "A ping: the tailnet device, the milliseconds, the path (Direct, or Relay and a city).",
                              {device_, *time, path_});
}

std::string TailnetStatusEntity::sentence() const {
  // The connection is checked first, so an exit node is not mentioned while no tailnet is
  // connected. The exit node's name is read only when one is in use.
  if (!connected_) return fnd::localized("No tailnet is connected.", "");
  if (usingExitNode_) {
    return fnd::localizedFormat("Connected to %@, through %@.", "Tailnet status: the accounts, the exit node.",
                                {accountName_, exitNodeName_});
  }
  return fnd::localizedFormat("Connected to %@.", "Tailnet status: the accounts.", {accountName_});
}

// Accounts.

std::vector<ai::QueryProperty<TailnetAccountEntity>> TailnetAccountQuery::properties() {
  // These two names are the only properties a find can filter on; whether an account is on is
  // displayed but cannot be filtered by.
  return {nameProperty<TailnetAccountEntity>("displayName", fnd::localized("Display Name", ""),
                                             &TailnetAccountEntity::displayName),
          nameProperty<TailnetAccountEntity>("loginName", fnd::localized("Login Name", ""),
                                             &TailnetAccountEntity::loginName)};
}

std::optional<ai::IntentDescription> TailnetAccountQuery::findIntentDescription() {
  return ai::IntentDescription{
      .text = fnd::localized("Finds the tailnet accounts signed in to Wexl, by display name or login name.", ""),
      .categoryName = fnd::localized("Tailscale", ""),
  };
}

// The keys are the ones given in properties(). Any key other than "loginName" falls back to the
// display name, so a sortable property added there needs a branch here. The direction is not
// applied here; it travels with the key in keysOf.
int TailnetAccountQuery::compare(std::string_view key, const TailnetAccountEntity& a, const TailnetAccountEntity& b) {
  if (key == "loginName") return fnd::localizedStandardCompare(a.loginName(), b.loginName());
  return fnd::localizedStandardCompare(a.displayName(), b.displayName());
}

std::vector<TailnetAccountEntity> TailnetAccountQuery::entitiesFor(const std::vector<std::string>& identifiers) {
  return withIdentifiers(wexl->tailnetAccounts(), identifiers);
}

std::vector<TailnetAccountEntity> TailnetAccountQuery::entitiesMatching(std::string_view text) {
  // Both names are offered for matching, so the typed text can hit either of them.
  return TailnetFind::named(text, wexl->tailnetAccounts(), [](const TailnetAccountEntity& a, TailnetFind::Names& out) {
    out.push_back(a.displayName());
    out.push_back(a.loginName());
  });
}

std::vector<TailnetAccountEntity> TailnetAccountQuery::entitiesMatching(
    const std::vector<ai::PropertyComparator<TailnetAccountEntity>>& comparators, ai::ComparatorMode mode,
    const std::vector<ai::SortDescriptor>& sortedBy, std::optional<int> limit) {
  // The framework's own types end here: TailnetFind receives plain test functions, a flag that is
  // true when all tests must hold, the sort keys and this class's compare. The limit is passed on
  // unchanged, also when there is none.
  return TailnetFind::found<TailnetAccountEntity>(wexl->tailnetAccounts(), testsOf(comparators),
                                                  mode == ai::ComparatorMode::all, keysOf(sortedBy), limit,
                                                  &TailnetAccountQuery::compare);
}

std::vector<TailnetAccountEntity> TailnetAccountQuery::suggestedEntities() {
  // Accounts are suggested in full, without the cap that firstOf puts on devices, file targets and
  // exit nodes.
  return wexl->tailnetAccounts();
}

// Devices.

std::vector<ai::QueryProperty<TailnetDeviceEntity>> TailnetDeviceQuery::properties() {
  // A find filters on the name and the online state only. MagicDNS names and addresses are reached
  // by typed text instead, through names().
  return {
      nameProperty<TailnetDeviceEntity>("name", fnd::localized("Name", ""), &TailnetDeviceEntity::name),
      ai::booleanProperty<TailnetDeviceEntity>("online", fnd::localized("Online", ""), &TailnetDeviceEntity::online)};
}

std::optional<ai::IntentDescription> TailnetDeviceQuery::findIntentDescription() {
  return ai::IntentDescription{
      .text =
          fnd::localized("Finds the devices of the tailnets that are on, by name or by whether they're online.", ""),
      .categoryName = fnd::localized("Tailscale", ""),
  };
}

int TailnetDeviceQuery::compare(std::string_view key, const TailnetDeviceEntity& a, const TailnetDeviceEntity& b) {
  // In ascending order online devices come before offline ones: online against offline gives -1,
  // the reverse 1. Two devices in the same state compare equal, and their names do not break the
  // tie here.
  if (key == "online") {
    if (a.online() == b.online()) return 0;
    return a.online() ? -1 : 1;
  }
  return fnd::localizedStandardCompare(a.name(), b.name());
}

// Collects everything a device can be found by in typed text; file targets are searched with it
// too. `out` receives views, not copies, so the device must stay alive while the names are read.
void TailnetDeviceQuery::names(const TailnetDeviceEntity& device, std::vector<std::string_view>& out) {
  out.push_back(device.name());
  out.push_back(device.dnsName());
  out.push_back(device.peer());
  for (const std::string& address : device.addresses()) out.push_back(address);
}

std::vector<TailnetDeviceEntity> TailnetDeviceQuery::entitiesFor(const std::vector<std::string>& identifiers) {
  return withIdentifiers(wexl->tailnetDevices(), identifiers);
}

std::vector<TailnetDeviceEntity> TailnetDeviceQuery::entitiesMatching(std::string_view text) {
  return TailnetFind::named(text, wexl->tailnetDevices(), &TailnetDeviceQuery::names);
}

std::vector<TailnetDeviceEntity> TailnetDeviceQuery::entitiesMatching(
    const std::vector<ai::PropertyComparator<TailnetDeviceEntity>>& comparators, ai::ComparatorMode mode,
    const std::vector<ai::SortDescriptor>& sortedBy, std::optional<int> limit) {
  return TailnetFind::found<TailnetDeviceEntity>(wexl->tailnetDevices(), testsOf(comparators),
                                                 mode == ai::ComparatorMode::all, keysOf(sortedBy), limit,
                                                 &TailnetDeviceQuery::compare);
}

std::vector<TailnetDeviceEntity> TailnetDeviceQuery::suggestedEntities() {
  return firstOf(wexl->tailnetDevices());
}

// File targets.

std::vector<TailnetDeviceEntity> TailnetFileTargetQuery::entitiesFor(const std::vector<std::string>& identifiers) {
  // Identifiers are resolved among all devices, whereas search and suggestions below use
  // fileTargets(). A device chosen earlier is therefore still found when it is no longer a file
  // target, for instance after it went offline.
  return withIdentifiers(wexl->tailnetDevices(), identifiers);
}

std::vector<TailnetDeviceEntity> TailnetFileTargetQuery::entitiesMatching(std::string_view text) {
  return TailnetFind::named(text, wexl->fileTargets(), &TailnetDeviceQuery::names);
}

std::vector<TailnetDeviceEntity> TailnetFileTargetQuery::suggestedEntities() {
  return firstOf(wexl->fileTargets());
}

// Exit nodes.

std::vector<TailnetExitNodeEntity> TailnetExitNodeQuery::entitiesFor(const std::vector<std::string>& identifiers) {
  return withIdentifiers(wexl->exitNodes(), identifiers);
}

std::vector<TailnetExitNodeEntity> TailnetExitNodeQuery::entitiesMatching(std::string_view text) {
  // An exit node brings its own list of names. The begin and end come from two separate calls, so
  // names() has to return a reference to one stored list.
  return TailnetFind::named(text, wexl->exitNodes(), [](const TailnetExitNodeEntity& node, TailnetFind::Names& out) {
    out.insert(out.end(), node.names().begin(), node.names().end());
  });
}

std::vector<TailnetExitNodeEntity> TailnetExitNodeQuery::suggestedEntities() {
  std::vector<TailnetExitNodeEntity> nodes = wexl->exitNodes();
  // Offline nodes are removed before the cap is applied, so they take no places from online ones.
  // They can still be found by text or identifier, which do not look at the online state.
  std::erase_if(nodes, [](const TailnetExitNodeEntity& node) { return !node.online(); });
  return firstOf(std::move(nodes));
}

}  // namespace wexl
