// Entity queries: how the system finds entities of a type, by identifier, by suggestion and by text.
//
// Queries keep no state between calls: each call asks the app again. Thread safety: a query instance is
// used by one thread at a time.
#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "AppIntents/Attributes.h"

namespace ai {

template <class E>
struct AppEntity;

template <class E>
class EntityQuery {
 public:
  using Entity = E;
  using ID = typename AppEntity<E>::ID;
  virtual ~EntityQuery() = default;
  // The entities with these identifiers that exist now; unknown identifiers are dropped.
  virtual std::vector<E> entitiesFor(const std::vector<ID>& identifiers) = 0;
  // The entities offered when the user picks one.
  virtual std::vector<E> suggestedEntities() = 0;
  // Where the query may run; none: wherever the runtime runs it.
  virtual std::optional<std::set<ExecutionTarget>> allowedExecutionTargets() const { return std::nullopt; }
};

// A query that can also search by text. (Inheritance is virtual, so that one query can be both a string
// and a property query.)
template <class E>
class EntityStringQuery : public virtual EntityQuery<E> {
 public:
  virtual std::vector<E> entitiesMatching(std::string_view text) = 0;
};

}  // namespace ai
