// Property queries: finding entities by comparing their properties, sorting by properties and limiting
// the count, as a picker or a "find" action asks for them.
//
// A query type Q derives from `EntityPropertyQuery<E>` and declares, as static functions:
//   static std::vector<QueryProperty<E>> properties();   // the comparable properties, in the order shown
//   static std::vector<std::string> sortingOptions();     // keys of properties it can sort on, in order
//   static std::optional<IntentDescription> findIntentDescription();  // optional; the base gives none
// `declarationsOf<Q>()` collects and checks them. The helpers below (`matches`, `sortEntities`,
// `clampLimit`, `findEntities`) do the work most `entitiesMatching` implementations need.
//
// Comparisons: `contains` is `fnd::localizedStandardContains` (case and diacritics ignored, current
// locale; an empty value is never found); `equalTo` and `notEqualTo` compare exactly (bytes for strings)
// unless the property supplies its own string equality.
//
// Thread safety: declarations and comparators are plain values.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "AppIntents/Intent.h"
#include "AppIntents/Query.h"
#include "AppIntents/Values.h"
#include "Foundation/StringComparison.h"

namespace ai {

enum class PropertyKind { string, boolean };
enum class ComparatorOp { contains, equalTo, notEqualTo };
enum class ComparatorMode { all, any };
enum class SortOrder { ascending, descending };

struct SortDescriptor {
  std::string key = {};
  SortOrder order = SortOrder::ascending;
};

using PropertyValue = std::variant<std::string, bool>;

// The operator as written in comparator text: "contains", "=", "!=".
std::string_view comparatorOpText(ComparatorOp op);

// One comparable property of E.
template <class E>
struct QueryProperty {
  std::string key = {};    // "name"
  std::string title = {};  // as shown, "Name"
  PropertyKind kind = PropertyKind::string;
  std::vector<ComparatorOp> comparators = {};             // the comparators it allows
  std::function<std::string(const E&)> stringValue = {};  // set for string properties
  std::function<bool(const E&)> booleanValue = {};        // set for Boolean properties
  // String equality for equalTo/notEqualTo; none: exact byte comparison.
  std::function<bool(std::string_view, std::string_view)> stringsEqual = {};

  bool allows(ComparatorOp op) const {
    return std::find(comparators.begin(), comparators.end(), op) != comparators.end();
  }
  PropertyValue value(const E& e) const {
    if (kind == PropertyKind::string) return stringValue(e);
    return booleanValue(e);
  }
};

// A string property read by `get` (a member pointer or any callable on const E&); by default it allows
// contains, equalTo and notEqualTo.
template <class E, class Get>
QueryProperty<E> stringProperty(std::string key, std::string title, Get get,
                                std::vector<ComparatorOp> comparators = {ComparatorOp::contains, ComparatorOp::equalTo,
                                                                         ComparatorOp::notEqualTo}) {
  return QueryProperty<E>{.key = std::move(key),
                          .title = std::move(title),
                          .kind = PropertyKind::string,
                          .comparators = std::move(comparators),
                          .stringValue = [get](const E& e) { return std::string(std::invoke(get, e)); },
                          .booleanValue = {},
                          .stringsEqual = {}};
}

// A Boolean property read by `get`; by default it allows equalTo.
template <class E, class Get>
QueryProperty<E> booleanProperty(std::string key, std::string title, Get get,
                                 std::vector<ComparatorOp> comparators = {ComparatorOp::equalTo}) {
  return QueryProperty<E>{.key = std::move(key),
                          .title = std::move(title),
                          .kind = PropertyKind::boolean,
                          .comparators = std::move(comparators),
                          .stringValue = {},
                          .booleanValue = [get](const E& e) { return static_cast<bool>(std::invoke(get, e)); },
                          .stringsEqual = {}};
}

template <class E>
const QueryProperty<E>* findProperty(const std::vector<QueryProperty<E>>& properties, std::string_view key) {
  for (const QueryProperty<E>& p : properties) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

namespace detail {
std::string quoted(std::string_view text);
std::string knownKeys(const std::vector<std::string>& keys);
[[noreturn]] void throwUnknownProperty(std::string_view key, const std::vector<std::string>& keys);
[[noreturn]] void throwOpNotAllowed(std::string_view key, ComparatorOp op, const std::vector<ComparatorOp>& allowed);
[[noreturn]] void throwWrongValueKind(std::string_view key, PropertyKind kind);

template <class E>
std::vector<std::string> keysOf(const std::vector<QueryProperty<E>>& properties) {
  std::vector<std::string> keys;
  for (const QueryProperty<E>& p : properties) keys.push_back(p.key);
  return keys;
}
}  // namespace detail

// A property, a comparator it allows and the value compared with; holds a copy of the declaration.
template <class E>
class PropertyComparator {
 public:
  // Throws ParameterError when `key` is no declared property, the property does not allow `op`, or
  // `value` is not of the property's kind.
  static PropertyComparator make(const std::vector<QueryProperty<E>>& properties, std::string_view key, ComparatorOp op,
                                 PropertyValue value) {
    const QueryProperty<E>* property = findProperty(properties, key);
    if (property == nullptr) detail::throwUnknownProperty(key, detail::keysOf(properties));
    if (!property->allows(op)) detail::throwOpNotAllowed(key, op, property->comparators);
    const bool isString = std::holds_alternative<std::string>(value);
    if (isString != (property->kind == PropertyKind::string)) detail::throwWrongValueKind(key, property->kind);
    return PropertyComparator(*property, op, std::move(value));
  }

  const QueryProperty<E>& property() const { return property_; }
  const std::string& key() const { return property_.key; }
  ComparatorOp op() const { return op_; }
  const PropertyValue& value() const { return value_; }

  // Whether `e` passes: see the header comment for how each comparator compares.
  bool matches(const E& e) const {
    if (property_.kind == PropertyKind::boolean) {
      const bool equal = property_.booleanValue(e) == std::get<bool>(value_);
      return op_ == ComparatorOp::notEqualTo ? !equal : equal;
    }
    const std::string actual = property_.stringValue(e);
    const std::string& wanted = std::get<std::string>(value_);
    if (op_ == ComparatorOp::contains) return fnd::localizedStandardContains(actual, wanted);
    const bool equal = property_.stringsEqual ? property_.stringsEqual(actual, wanted) : actual == wanted;
    return op_ == ComparatorOp::notEqualTo ? !equal : equal;
  }

  // "name contains mac", "online = true": the form `parseComparator` reads.
  std::string text() const {
    const std::string value = std::holds_alternative<bool>(value_) ? ValueTraits<bool>::toText(std::get<bool>(value_))
                                                                   : std::get<std::string>(value_);
    return property_.key + " " + std::string(comparatorOpText(op_)) + " " + value;
  }

 private:
  PropertyComparator(QueryProperty<E> property, ComparatorOp op, PropertyValue value)
      : property_(std::move(property)), op_(op), value_(std::move(value)) {}

  QueryProperty<E> property_;
  ComparatorOp op_;
  PropertyValue value_;
};

// Comparator text split into its parts, not yet checked against any property: a key (up to white space,
// "=" or "!"), an operator ("contains", "=", "==", "!=", or the words "equalTo", "notEqualTo") and the
// value (the rest, trimmed; may be empty). Throws ParameterError when the key or the operator is missing.
struct ComparatorText {
  std::string key = {};
  std::string opText = {};                        // as written
  std::optional<ComparatorOp> op = std::nullopt;  // none: no operator of that name
  std::string value = {};
};
ComparatorText splitComparatorText(std::string_view text);

// A comparator from text such as "name contains mac", "online = true", "name != x". Boolean values read
// as `ValueTraits<bool>` reads them. Throws ParameterError for malformed text, an unknown property, an
// unknown operator or one the property does not allow, and a value that is no Boolean.
template <class E>
PropertyComparator<E> parseComparator(std::string_view text, const std::vector<QueryProperty<E>>& properties) {
  ComparatorText parts = splitComparatorText(text);
  const QueryProperty<E>* property = findProperty(properties, parts.key);
  if (property == nullptr) detail::throwUnknownProperty(parts.key, detail::keysOf(properties));
  if (!parts.op) {
    std::string allowed;
    for (ComparatorOp op : property->comparators)
      allowed += (allowed.empty() ? "" : ", ") + std::string(comparatorOpText(op));
    throw ParameterError(detail::quoted(parts.opText) + " is not a comparator; " + detail::quoted(parts.key) +
                         " allows: " + allowed + ".");
  }
  // The comparator is checked before the value, so "online contains x" says what is wrong with it.
  if (!property->allows(*parts.op)) detail::throwOpNotAllowed(parts.key, *parts.op, property->comparators);
  PropertyValue value = std::move(parts.value);
  if (property->kind == PropertyKind::boolean) value = ValueTraits<bool>::fromText(std::get<std::string>(value));
  return PropertyComparator<E>::make(properties, parts.key, *parts.op, std::move(value));
}

// Whether `e` passes the comparators: every one (all; stops at the first failure) or at least one (any;
// stops at the first success). With no comparators everything passes.
template <class E>
bool matches(const E& e, const std::vector<PropertyComparator<E>>& comparators, ComparatorMode mode) {
  if (comparators.empty()) return true;
  auto passes = [&e](const PropertyComparator<E>& c) { return c.matches(e); };
  return mode == ComparatorMode::all ? std::all_of(comparators.begin(), comparators.end(), passes)
                                     : std::any_of(comparators.begin(), comparators.end(), passes);
}

// The entities that pass, in their order.
template <class E>
std::vector<E> filterEntities(std::vector<E> entities, const std::vector<PropertyComparator<E>>& comparators,
                              ComparatorMode mode) {
  std::erase_if(entities, [&](const E& e) { return !matches(e, comparators, mode); });
  return entities;
}

// -1, 0 or 1 as `a` orders before, with or after `b` by a property: strings by
// `fnd::localizedStandardCompare` (current locale), Booleans false before true.
template <class E>
int defaultCompare(const QueryProperty<E>& property, const E& a, const E& b) {
  if (property.kind == PropertyKind::string) {
    const int r = fnd::localizedStandardCompare(property.stringValue(a), property.stringValue(b));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return static_cast<int>(property.booleanValue(a)) - static_cast<int>(property.booleanValue(b));
}

// A comparison for one sort key: -1, 0 or 1 as `a` orders before, with or after `b` in ascending order.
template <class E>
using KeyCompare = std::function<int(const QueryProperty<E>& property, const E& a, const E& b)>;

// Sorts stably by the descriptors: the first key that tells two entities apart decides, reversed for a
// descending key; entities no key tells apart keep their order. `compare` (default: `defaultCompare`)
// compares by one key. Throws ParameterError for a key that is no declared property or not in
// `sortable` (the sorting options).
template <class E>
void sortEntities(std::vector<E>& entities, const std::vector<SortDescriptor>& sortedBy,
                  const std::vector<QueryProperty<E>>& properties, const std::vector<std::string>& sortable,
                  KeyCompare<E> compare = {}) {
  if (sortedBy.empty()) return;
  std::vector<std::pair<const QueryProperty<E>*, bool>> keys;  // property, ascending
  for (const SortDescriptor& d : sortedBy) {
    const QueryProperty<E>* property = findProperty(properties, d.key);
    if (property == nullptr || std::find(sortable.begin(), sortable.end(), d.key) == sortable.end()) {
      throw ParameterError("Cannot sort by " + detail::quoted(d.key) +
                           "; sort by one of: " + detail::knownKeys(sortable) + ".");
    }
    keys.emplace_back(property, d.order == SortOrder::ascending);
  }
  if (!compare) compare = [](const QueryProperty<E>& p, const E& a, const E& b) { return defaultCompare(p, a, b); };
  std::stable_sort(entities.begin(), entities.end(), [&](const E& a, const E& b) {
    for (const auto& [property, ascending] : keys) {
      const int r = compare(*property, a, b);
      if (r != 0) return ascending ? r < 0 : r > 0;
    }
    return false;
  });
}

// The number of entities a limit allows: `limit` clamped to lower...upper, or `upper` when absent.
// Throws std::invalid_argument unless 0 <= lower <= upper.
std::size_t clampLimit(std::optional<int> limit, int lower, int upper);

// Filter, then sort, then cut to the clamped limit: the body of most `entitiesMatching` implementations.
template <class E>
std::vector<E> findEntities(std::vector<E> entities, const std::vector<PropertyComparator<E>>& comparators,
                            ComparatorMode mode, const std::vector<SortDescriptor>& sortedBy, std::optional<int> limit,
                            const std::vector<QueryProperty<E>>& properties, const std::vector<std::string>& sortable,
                            int lowerLimit, int upperLimit, KeyCompare<E> compare = {}) {
  const std::size_t n = clampLimit(limit, lowerLimit, upperLimit);
  entities = filterEntities(std::move(entities), comparators, mode);
  sortEntities(entities, sortedBy, properties, sortable, std::move(compare));
  if (entities.size() > n) entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(n), entities.end());
  return entities;
}

// A query that can also find entities by comparing, sorting and limiting.
template <class E>
class EntityPropertyQuery : public virtual EntityQuery<E> {
 public:
  // The entities passing `comparators` (combined by `mode`), sorted by `sortedBy`, at most `limit` of them.
  virtual std::vector<E> entitiesMatching(const std::vector<PropertyComparator<E>>& comparators, ComparatorMode mode,
                                          const std::vector<SortDescriptor>& sortedBy, std::optional<int> limit) = 0;
  // Queries that offer a find intent hide this with their own.
  static std::optional<IntentDescription> findIntentDescription() { return std::nullopt; }
};

template <class Q>
concept IsEntityPropertyQuery = std::is_base_of_v<EntityPropertyQuery<typename Q::Entity>, Q> && requires {
  { Q::properties() } -> std::same_as<std::vector<QueryProperty<typename Q::Entity>>>;
  { Q::sortingOptions() } -> std::same_as<std::vector<std::string>>;
  { Q::findIntentDescription() } -> std::same_as<std::optional<IntentDescription>>;
};

// What a property query declares, gathered for a registry to show and for the helpers to use.
template <class E>
struct PropertyQueryDeclarations {
  std::vector<QueryProperty<E>> properties = {};
  std::vector<std::string> sortingOptions = {};
  std::optional<IntentDescription> findIntentDescription = std::nullopt;

  PropertyComparator<E> comparator(std::string_view key, ComparatorOp op, PropertyValue value) const {
    return PropertyComparator<E>::make(properties, key, op, std::move(value));
  }
  PropertyComparator<E> parse(std::string_view text) const { return parseComparator(text, properties); }
};

// Q's declarations. Throws std::logic_error when two properties share a key, a property has no accessor
// of its kind, or a sorting option names no property.
template <IsEntityPropertyQuery Q>
PropertyQueryDeclarations<typename Q::Entity> declarationsOf() {
  using E = typename Q::Entity;
  PropertyQueryDeclarations<E> d{.properties = Q::properties(),
                                 .sortingOptions = Q::sortingOptions(),
                                 .findIntentDescription = Q::findIntentDescription()};
  for (std::size_t i = 0; i < d.properties.size(); ++i) {
    const QueryProperty<E>& p = d.properties[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (d.properties[j].key == p.key)
        throw std::logic_error("Property " + detail::quoted(p.key) + " is declared twice.");
    }
    if (p.kind == PropertyKind::string ? !p.stringValue : !p.booleanValue)
      throw std::logic_error("Property " + detail::quoted(p.key) + " has no accessor of its kind.");
  }
  for (const std::string& key : d.sortingOptions) {
    if (findProperty(d.properties, key) == nullptr)
      throw std::logic_error("Sorting option " + detail::quoted(key) + " names no property.");
  }
  return d;
}

}  // namespace ai
