// The values intents take and give: Booleans, numbers, text, app enums and entities, and how each is
// read from text and shown.
//
// An app enum E specialises `AppEnum<E>`:
//   static constexpr const char* typeName; static TypeDisplayRepresentation typeDisplayRepresentation();
//   static std::vector<E> allCases(); static DisplayRepresentation caseDisplayRepresentation(E);
// Its values are written and read as the raw names of E's names table (Foundation/EnumNames.h); an enum
// without a table adds static std::string rawValue(E) and static std::optional<E> fromRawValue(std::string_view).
// An entity E specialises `AppEntity<E>`:
//   using ID; static constexpr const char* typeName; static TypeDisplayRepresentation
//   typeDisplayRepresentation(); static ID id(const E&); static std::string idText(const ID&);
//   static std::optional<ID> idFromText(std::string_view); static DisplayRepresentation
//   displayRepresentation(const E&); static std::unique_ptr<EntityQuery<E>> defaultQuery(const AnyIntent*
//   filling); (`filling` is the intent whose parameter the query fills, or null: a query that depends on
//   another parameter of that intent reads it from there).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <Foundation/EnumNames.h>

#include "AppIntents/DisplayRepresentation.h"
#include "AppIntents/IntentFile.h"
#include "AppIntents/Query.h"

namespace ai {

class AnyIntent;

enum class ValueKind { boolean, integer, decimal, string, enumeration, entity, file };

// The raw names, as intent listings show them.
constexpr fnd::EnumNames<ValueKind, 7> enumNames(ValueKind) {
  return {
      {ValueKind::boolean, "boolean"}, {ValueKind::integer, "integer"},  {ValueKind::decimal, "decimal"},
      {ValueKind::string, "string"},   {ValueKind::enumeration, "enum"}, {ValueKind::entity, "entity"},
      {ValueKind::file, "file"},
  };
}
static_assert(fnd::enumNamesCover(ValueKind::boolean, ValueKind::file));

// Text that is no value of a parameter's type, an entity that cannot be told apart, a required
// parameter without a value. Its message is meant for the user.
class ParameterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class E>
struct AppEnum;

template <class T>
concept IsAppEnum = requires {
  AppEnum<T>::typeName;
};
template <class T>
concept IsAppEntity = requires {
  typename AppEntity<T>::ID;
};

template <class T>
struct ValueTraits;

namespace detail {

// An app enum's raw name and its value back: the enum's own when `AppEnum<E>` gives them, else its
// names table's.
template <class E>
std::string appEnumRawValue(E value) {
  if constexpr (requires(E e) { AppEnum<E>::rawValue(e); }) {
    return AppEnum<E>::rawValue(value);
  } else {
    return std::string(fnd::rawValue(value));
  }
}
template <class E>
std::optional<E> appEnumFromRawValue(std::string_view text) {
  if constexpr (requires(std::string_view t) { AppEnum<E>::fromRawValue(t); }) {
    return AppEnum<E>::fromRawValue(text);
  } else {
    return fnd::fromRawValue<E>(text);
  }
}

}  // namespace detail

template <>
struct ValueTraits<bool> {
  static constexpr ValueKind kind = ValueKind::boolean;
  static std::string typeName() { return "Bool"; }
  static bool fromText(std::string_view text, const AnyIntent* = nullptr);  // true/false, yes/no, on/off, 1/0
  static std::string toText(bool value) { return value ? "true" : "false"; }
  static DisplayRepresentation display(bool value) { return {toText(value)}; }
  static std::vector<std::pair<std::string, DisplayRepresentation>> offered(const AnyIntent* = nullptr) {
    return {{"true", {"true"}}, {"false", {"false"}}};
  }
};

template <>
struct ValueTraits<std::string> {
  static constexpr ValueKind kind = ValueKind::string;
  static std::string typeName() { return "String"; }
  static std::string fromText(std::string_view text, const AnyIntent* = nullptr) { return std::string(text); }
  static std::string toText(const std::string& value) { return value; }
  static DisplayRepresentation display(const std::string& value) { return {value}; }
  static std::vector<std::pair<std::string, DisplayRepresentation>> offered(const AnyIntent* = nullptr) { return {}; }
};

template <IsAppEnum E>
struct ValueTraits<E> {
  static constexpr ValueKind kind = ValueKind::enumeration;
  static std::string typeName() { return AppEnum<E>::typeName; }
  static E fromText(std::string_view text, const AnyIntent* = nullptr) {
    if (std::optional<E> value = detail::appEnumFromRawValue<E>(text)) return *value;
    std::string known;
    for (E value : AppEnum<E>::allCases()) known += (known.empty() ? "" : ", ") + toText(value);
    throw ParameterError("\u201C" + std::string(text) + "\u201D is not a " + typeName() + "; one of: " + known);
  }
  static std::string toText(E value) { return detail::appEnumRawValue(value); }
  static DisplayRepresentation display(E value) { return AppEnum<E>::caseDisplayRepresentation(value); }
  static std::vector<std::pair<std::string, DisplayRepresentation>> offered(const AnyIntent* = nullptr) {
    std::vector<std::pair<std::string, DisplayRepresentation>> values;
    for (E value : AppEnum<E>::allCases()) values.emplace_back(toText(value), display(value));
    return values;
  }
};

template <IsAppEntity E>
struct ValueTraits<E> {
  using Entity = AppEntity<E>;
  static constexpr ValueKind kind = ValueKind::entity;
  static std::string typeName() { return Entity::typeName; }

  static E fromText(std::string_view text, const AnyIntent* filling = nullptr) {
    return resolve(text, *Entity::defaultQuery(filling));
  }
  // An identifier first; otherwise a name the query's string search finds exactly once.
  static E resolve(std::string_view text, EntityQuery<E>& query) {
    if (std::optional<typename Entity::ID> id = Entity::idFromText(text)) {
      std::vector<E> found = query.entitiesFor({*id});
      if (!found.empty()) return found.front();
    }
    auto* strings = dynamic_cast<EntityStringQuery<E>*>(&query);
    if (strings == nullptr)
      throw ParameterError("No " + typeName() + " has the identifier \u201C" + std::string(text) + "\u201D.");
    std::vector<E> matches = strings->entitiesMatching(text);
    // A name given exactly wins over names that merely contain it.
    std::vector<E> exact;
    for (const E& e : matches) {
      if (Entity::displayRepresentation(e).title == text) exact.push_back(e);
    }
    if (exact.size() == 1) return exact.front();
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) throw ParameterError("No " + typeName() + " matches \u201C" + std::string(text) + "\u201D.");
    std::string names;
    for (std::size_t i = 0; i < matches.size() && i < 5; ++i) {
      names += (i ? ", " : "") + Entity::displayRepresentation(matches[i]).title;
    }
    if (matches.size() > 5) names += ", \u2026";
    throw ParameterError("\u201C" + std::string(text) + "\u201D matches more than one " + typeName() + ": " + names +
                         ". Give its identifier.");
  }
  static std::optional<std::set<ExecutionTarget>> queryExecutionTargets() {
    return Entity::defaultQuery(nullptr)->allowedExecutionTargets();
  }
  static std::string toText(const E& value) { return Entity::idText(Entity::id(value)); }
  static DisplayRepresentation display(const E& value) { return Entity::displayRepresentation(value); }
  static std::vector<std::pair<std::string, DisplayRepresentation>> offered(const AnyIntent* filling = nullptr) {
    return offeredBy(*Entity::defaultQuery(filling));
  }
  // The query's suggestions: what a picker offers.
  static std::vector<std::pair<std::string, DisplayRepresentation>> offeredBy(EntityQuery<E>& query) {
    std::vector<std::pair<std::string, DisplayRepresentation>> values;
    for (const E& e : query.suggestedEntities()) values.emplace_back(toText(e), display(e));
    return values;
  }
};

// A file given by its path (or a file URL): it must be a regular file that exists now. The file is
// handed over by its URL, not read.
template <>
struct ValueTraits<IntentFile> {
  static constexpr ValueKind kind = ValueKind::file;
  static std::string typeName() { return "IntentFile"; }
  static IntentFile fromText(std::string_view text, const AnyIntent* = nullptr);
  static std::string toText(const IntentFile& value) { return value.fileURL.value_or(value.filename); }
  static DisplayRepresentation display(const IntentFile& value) { return {value.filename}; }
  static std::vector<std::pair<std::string, DisplayRepresentation>> offered(const AnyIntent* = nullptr) { return {}; }
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// A list parameter: each value given adds one element, shown joined with commas.
template <class T>
struct ValueTraits<std::vector<T>> {
  using Element = ValueTraits<T>;
  static constexpr ValueKind kind = Element::kind;
  static std::string typeName() { return "[" + Element::typeName() + "]"; }
  static std::string toText(const std::vector<T>& values) {
    std::string text;
    for (const T& v : values) text += (text.empty() ? "" : ", ") + Element::toText(v);
    return text;
  }
  static DisplayRepresentation display(const std::vector<T>& values) {
    std::string text;
    for (const T& v : values) text += (text.empty() ? "" : ", ") + Element::display(v).title;
    return {text};
  }
  static std::vector<std::pair<std::string, DisplayRepresentation>> offered(const AnyIntent* filling = nullptr) {
    return Element::offered(filling);
  }
};

}  // namespace ai
