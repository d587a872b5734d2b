// The entity queries a program offers, by name, so that they can be run on their own the way the system
// runs them: the suggestions of a picker, identifiers resolved, a text search, and the "find" action of a
// property query (comparators, sorts, a limit).
//
// Thread safety: register everything at start-up; a registered query is made afresh for every call.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "AppIntents/Attributes.h"
#include "AppIntents/PropertyQuery.h"
#include "AppIntents/Query.h"
#include "AppIntents/Values.h"

namespace ai {

// One entity as a query gives it: its identifier as text, how it shows, its displayed properties.
struct FoundEntity {
  std::string id = {};
  DisplayRepresentation display = {};
  std::vector<std::pair<std::string, std::string>> properties = {};  // title, value as shown
};

// What a "find" action asks a property query: comparator texts ("name contains mac"), how they combine,
// the sorts and the limit.
struct FindRequest {
  std::vector<std::string> comparators = {};
  ComparatorMode mode = ComparatorMode::all;
  std::vector<SortDescriptor> sortedBy = {};
  std::optional<int> limit = std::nullopt;
};

// Where and how a query may run, declared as an intent declares its own: the modes it supports, who may
// run it and the processes it runs in (none: the default).
struct QueryAttributes {
  std::set<IntentMode> supportedModes = {IntentMode::foreground};
  AuthenticationPolicy authenticationPolicy = AuthenticationPolicy::alwaysAllowed;
  std::optional<std::set<ExecutionTarget>> allowedExecutionTargets = std::nullopt;
};

struct QueryInfo {
  std::string typeName = {};        // "TailnetDeviceQuery"
  std::string entityTypeName = {};  // "TailnetDeviceEntity"
  TypeDisplayRepresentation entityType = {};
  QueryAttributes attributes = {};
  // Property queries only: what can be compared and sorted on, and the find action's description.
  std::vector<std::pair<std::string, std::string>> properties = {};  // key, title
  std::vector<std::string> sortingOptions = {};
  std::optional<IntentDescription> findIntentDescription = std::nullopt;

  std::function<std::vector<FoundEntity>()> suggested = {};
  std::function<std::vector<FoundEntity>(const std::vector<std::string>& identifiers)> forIdentifiers = {};
  std::function<std::vector<FoundEntity>(std::string_view text)> matching = {};  // empty: no text search
  // Empty: not a property query. Throws ParameterError for a comparator or a sort the query does not
  // declare.
  std::function<std::vector<FoundEntity>(const FindRequest& request)> find = {};
};

namespace detail {

// Throws ParameterError unless `key` is one of `sortable`.
void checkSortable(std::string_view key, const std::vector<std::string>& sortable);

template <class E>
concept HasDisplayedProperties = requires(const E& e) {
  { AppEntity<E>::properties(e) } -> std::convertible_to<std::vector<std::pair<std::string, std::string>>>;
};

template <class E>
std::vector<FoundEntity> foundEntities(const std::vector<E>& entities) {
  std::vector<FoundEntity> found;
  found.reserve(entities.size());
  for (const E& e : entities) {
    FoundEntity f{.id = AppEntity<E>::idText(AppEntity<E>::id(e)), .display = AppEntity<E>::displayRepresentation(e)};
    if constexpr (HasDisplayedProperties<E>) f.properties = AppEntity<E>::properties(e);
    found.push_back(std::move(f));
  }
  return found;
}

}  // namespace detail

class QueryRegistry {
 public:
  // Adds the query type Q (built with no arguments) under `typeName`, declared with `attributes`.
  template <class Q>
  void add(std::string typeName, QueryAttributes attributes = {}) {
    using E = typename Q::Entity;
    makers_.push_back([typeName, attributes] {
      QueryInfo info{.typeName = typeName,
                     .entityTypeName = AppEntity<E>::typeName,
                     .entityType = AppEntity<E>::typeDisplayRepresentation(),
                     .attributes = attributes};
      info.suggested = [] { return detail::foundEntities(Q().suggestedEntities()); };
      info.forIdentifiers = [](const std::vector<std::string>& identifiers) {
        std::vector<typename AppEntity<E>::ID> ids;
        for (const std::string& text : identifiers) {
          if (auto id = AppEntity<E>::idFromText(text)) ids.push_back(std::move(*id));
        }
        return detail::foundEntities(Q().entitiesFor(ids));
      };
      if constexpr (std::is_base_of_v<EntityStringQuery<E>, Q>) {
        info.matching = [](std::string_view text) { return detail::foundEntities(Q().entitiesMatching(text)); };
      }
      if constexpr (IsEntityPropertyQuery<Q>) {
        const PropertyQueryDeclarations<E> d = declarationsOf<Q>();
        for (const QueryProperty<E>& p : d.properties) info.properties.emplace_back(p.key, p.title);
        info.sortingOptions = d.sortingOptions;
        info.findIntentDescription = d.findIntentDescription;
        info.find = [d](const FindRequest& request) {
          std::vector<PropertyComparator<E>> comparators;
          for (const std::string& text : request.comparators) comparators.push_back(d.parse(text));
          for (const SortDescriptor& sort : request.sortedBy) detail::checkSortable(sort.key, d.sortingOptions);
          Q query;
          return detail::foundEntities(
              query.entitiesMatching(comparators, request.mode, request.sortedBy, request.limit));
        };
      }
      return info;
    });
  }

  // Every registered query, in the order of registration, its texts in the current locale.
  std::vector<QueryInfo> all() const;
  // The query registered as `name`, or else the first one whose entity type is `name`.
  std::optional<QueryInfo> find(std::string_view name) const;

 private:
  std::vector<std::function<QueryInfo()>> makers_;
};

// Reads "key", "key:ascending" or "key:descending" (also "asc", "desc"); throws ParameterError otherwise.
SortDescriptor parseSortDescriptor(std::string_view text);

// The entities as a terminal shows them: title — subtitle, the identifier, then each property.
std::string describe(const std::vector<FoundEntity>& entities);
// As one JSON object: {"entities": [{"id", "title", "subtitle", "properties"}...]}.
std::string describeJSON(const std::vector<FoundEntity>& entities);
// The queries as a terminal shows them.
std::string describe(const std::vector<QueryInfo>& queries);
// As one JSON object: {"queries": [{"typeName", "entityType", "entityTypeName", "textSearch",
// "supportedModes", "authenticationPolicy", "executionTargets" (when declared)}...]}, a
// property query's entry with its "properties" [{"key", "title"}], "sortingOptions" and "find"
// {"description", "category", "searchKeywords"} as well.
std::string describeJSON(const std::vector<QueryInfo>& queries);

}  // namespace ai
