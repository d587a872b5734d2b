#include "AppIntents/QueryRegistry.h"

#include <algorithm>
#include <sstream>

#include <Foundation/JSON.h>

#include "PropertyJSON.h"

namespace ai {

namespace {

struct EntityJSON {
  std::string id = {};
  std::string title = {};
  std::optional<std::string> subtitle = {};
  std::vector<std::pair<std::string, std::string>> properties = {};
};
struct EntityListJSON {
  std::vector<EntityJSON> entities = {};
};
using detail::PropertyJSON;

// A query's declaration: {"typeName", "entityType", "entityTypeName", "textSearch", its attributes
// "supportedModes", "authenticationPolicy" and "executionTargets" (when declared), and for a property
// query "properties" [{"key", "title"}], "sortingOptions" and "find" {"description", "category",
// "searchKeywords"}}.
struct KeyJSON {
  std::string key = {};
  std::string title = {};
};
struct FindJSON {
  std::string description = {};
  std::optional<std::string> category = {};
  std::vector<std::string> searchKeywords = {};
};
struct QueryJSON {
  std::string typeName = {};
  std::string entityType = {};
  std::string entityTypeName = {};
  bool textSearch = false;
  std::vector<std::string> supportedModes = {};
  std::string authenticationPolicy = {};
  std::optional<std::vector<std::string>> executionTargets = {};
  std::optional<std::vector<KeyJSON>> properties = {};
  std::optional<std::vector<std::string>> sortingOptions = {};
  std::optional<FindJSON> find = {};
};
struct QueryListJSON {
  std::vector<QueryJSON> queries = {};
};

// `text` in double quotes with backslash escapes for quotes, backslashes and control characters, so that
// an identifier holding a line feed shows on one line.
std::string escaped(std::string_view text) { return fnd::jsonStringLiteral(text); }

}  // namespace
}  // namespace ai

template <>
struct fnd::Codable<ai::EntityJSON> {
  static void encode(const ai::EntityJSON& e, KeyedEncodingContainer& c) {
    c.encode("id", e.id);
    c.encode("title", e.title);
    c.encodeIfPresent("subtitle", e.subtitle);
    std::vector<ai::PropertyJSON> properties;
    for (const auto& [title, value] : e.properties) properties.push_back({title, value});
    c.encode("properties", properties);
  }
};
template <>
struct fnd::Codable<ai::EntityListJSON> {
  static void encode(const ai::EntityListJSON& l, KeyedEncodingContainer& c) { c.encode("entities", l.entities); }
};
template <>
struct fnd::Codable<ai::KeyJSON> {
  static void encode(const ai::KeyJSON& k, KeyedEncodingContainer& c) {
    c.encode("key", k.key);
    c.encode("title", k.title);
  }
};
template <>
struct fnd::Codable<ai::FindJSON> {
  static void encode(const ai::FindJSON& f, KeyedEncodingContainer& c) {
    c.encode("description", f.description);
    c.encodeIfPresent("category", f.category);
    c.encode("searchKeywords", f.searchKeywords);
  }
};
template <>
struct fnd::Codable<ai::QueryJSON> {
  static void encode(const ai::QueryJSON& q, KeyedEncodingContainer& c) {
    c.encode("typeName", q.typeName);
    c.encode("entityType", q.entityType);
    c.encode("entityTypeName", q.entityTypeName);
    c.encode("textSearch", q.textSearch);
    c.encode("supportedModes", q.supportedModes);
    c.encode("authenticationPolicy", q.authenticationPolicy);
    c.encodeIfPresent("executionTargets", q.executionTargets);
    c.encodeIfPresent("properties", q.properties);
    c.encodeIfPresent("sortingOptions", q.sortingOptions);
    c.encodeIfPresent("find", q.find);
  }
};
template <>
struct fnd::Codable<ai::QueryListJSON> {
  static void encode(const ai::QueryListJSON& l, KeyedEncodingContainer& c) { c.encode("queries", l.queries); }
};

namespace ai {

namespace detail {

void checkSortable(std::string_view key, const std::vector<std::string>& sortable) {
  if (std::find(sortable.begin(), sortable.end(), key) != sortable.end()) return;
  throw ParameterError("Cannot sort by " + quoted(key) + "; sort by one of: " + knownKeys(sortable) + ".");
}

}  // namespace detail

std::vector<QueryInfo> QueryRegistry::all() const {
  std::vector<QueryInfo> infos;
  infos.reserve(makers_.size());
  for (const auto& make : makers_) infos.push_back(make());
  return infos;
}

std::optional<QueryInfo> QueryRegistry::find(std::string_view name) const {
  std::vector<QueryInfo> infos = all();
  for (QueryInfo& info : infos) {
    if (info.typeName == name) return std::move(info);
  }
  for (QueryInfo& info : infos) {
    if (info.entityTypeName == name) return std::move(info);
  }
  return std::nullopt;
}

SortDescriptor parseSortDescriptor(std::string_view text) {
  const std::size_t colon = text.find(':');
  SortDescriptor sort{.key = std::string(text.substr(0, colon))};
  if (sort.key.empty()) throw ParameterError(detail::quoted(text) + " names no property to sort by.");
  if (colon == std::string_view::npos) return sort;
  const std::string_view order = text.substr(colon + 1);
  if (order == "ascending" || order == "asc") return sort;
  if (order == "descending" || order == "desc") {
    sort.order = SortOrder::descending;
    return sort;
  }
  throw ParameterError(detail::quoted(order) + " is no sort order; use ascending or descending.");
}

std::string describe(const std::vector<FoundEntity>& entities) {
  std::ostringstream out;
  for (const FoundEntity& e : entities) {
    out << e.display.title;
    if (e.display.subtitle) out << " \u2014 " << *e.display.subtitle;
    // Identifiers may hold line feeds; JSON quoting shows them on one line.
    out << "\n  id: " << escaped(e.id) << '\n';
    for (const auto& [title, value] : e.properties) out << "  " << title << ": " << value << '\n';
  }
  return out.str();
}

std::string describeJSON(const std::vector<FoundEntity>& entities) {
  EntityListJSON list;
  for (const FoundEntity& e : entities) {
    list.entities.push_back(
        EntityJSON{.id = e.id, .title = e.display.title, .subtitle = e.display.subtitle, .properties = e.properties});
  }
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(list)));
}

std::string describe(const std::vector<QueryInfo>& queries) {
  std::ostringstream out;
  for (const QueryInfo& q : queries) {
    out << q.typeName << " (" << q.entityType.name << ", " << q.entityTypeName << ")\n";
    if (q.findIntentDescription) out << "  Find: " << q.findIntentDescription->text << '\n';
    if (!q.properties.empty()) {
      out << "  Compare:";
      for (const auto& [key, title] : q.properties) out << ' ' << key << " (" << title << ")";
      out << '\n';
    }
    if (!q.sortingOptions.empty()) {
      out << "  Sort:";
      for (const std::string& key : q.sortingOptions) out << ' ' << key;
      out << '\n';
    }
    if (!q.matching) out << "  No text search\n";
  }
  return out.str();
}

std::string describeJSON(const std::vector<QueryInfo>& queries) {
  QueryListJSON list;
  for (const QueryInfo& q : queries) {
    QueryJSON j{.typeName = q.typeName,
                .entityType = q.entityType.name,
                .entityTypeName = q.entityTypeName,
                .textSearch = static_cast<bool>(q.matching)};
    for (IntentMode mode : q.attributes.supportedModes) j.supportedModes.emplace_back(fnd::rawValue(mode));
    j.authenticationPolicy = fnd::rawValue(q.attributes.authenticationPolicy);
    if (q.attributes.allowedExecutionTargets) {
      j.executionTargets.emplace();
      for (ExecutionTarget target : *q.attributes.allowedExecutionTargets) {
        j.executionTargets->emplace_back(fnd::rawValue(target));
      }
    }
    if (q.find) {
      j.properties.emplace();
      for (const auto& [key, title] : q.properties) j.properties->push_back({key, title});
      j.sortingOptions = q.sortingOptions;
      if (q.findIntentDescription) {
        j.find = FindJSON{.description = q.findIntentDescription->text,
                          .category = q.findIntentDescription->categoryName,
                          .searchKeywords = q.findIntentDescription->searchKeywords};
      }
    }
    list.queries.push_back(std::move(j));
  }
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(list)));
}

}  // namespace ai
