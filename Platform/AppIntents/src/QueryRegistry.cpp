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

// `text` in double quotes with backslash escapes for quotes, backslashes and control characters, so that
// an identifier holding a line feed shows on one line.
std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xf]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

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

}  // namespace ai
