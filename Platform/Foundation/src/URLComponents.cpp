#include "Foundation/URLComponents.h"

#include <algorithm>

namespace fnd {

std::optional<URLComponents> URLComponents::fromString(std::string_view text) {
  std::optional<URL::Parts> parts = URL::parse(text);
  if (!parts) return std::nullopt;
  URLComponents components;
  components.parts_ = std::move(*parts);
  return components;
}

std::optional<URL> URLComponents::url() const {
  std::string text = parts_.compose();
  if (text.empty()) return std::nullopt;
  // Text that parses back into the very same components is a URL made of them; anything else means a
  // component held what it may not, or that the pieces do not fit together.
  std::optional<URL::Parts> parsed = URL::parse(text);
  if (!parsed || *parsed != parts_) return std::nullopt;
  std::string path = URL::percentDecode(parsed->path);
  return URL(std::move(*parsed), std::move(path), std::move(text));
}

std::optional<std::string> URLComponents::host() const {
  if (!parts_.host) return std::nullopt;
  return URL::percentDecode(*parts_.host);
}

void URLComponents::setHost(std::optional<std::string> host) {
  if (host) host = URL::percentEncode(*host, URL::Allowed::host);
  setPercentEncodedHost(std::move(host));
}

void URLComponents::setPercentEncodedHost(std::optional<std::string> host) {
  if (!host) {
    parts_.userInfo.reset();
    parts_.port.reset();
  }
  parts_.host = std::move(host);
}

std::string URLComponents::path() const {
  return URL::percentDecode(parts_.path);
}

void URLComponents::setPath(std::string_view path) {
  parts_.path = URL::percentEncode(path, URL::Allowed::path);
}

std::optional<std::string> URLComponents::query() const {
  if (!parts_.query) return std::nullopt;
  return URL::percentDecode(*parts_.query);
}

void URLComponents::setQuery(std::optional<std::string> query) {
  if (query) query = URL::percentEncode(*query, URL::Allowed::query);
  parts_.query = std::move(query);
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
  if (!parts_.query) return std::nullopt;
  std::vector<URLQueryItem> items;
  const std::string_view query = *parts_.query;
  if (query.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    URLQueryItem item{URL::percentDecode(piece.substr(0, equals)), std::nullopt};
    if (equals != std::string_view::npos) item.value = URL::percentDecode(piece.substr(equals + 1));
    items.push_back(std::move(item));
    if (end == query.size()) break;
    start = end + 1;
  }
  return items;
}

void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
  if (!items) {
    parts_.query.reset();
    return;
  }
  std::string query;
  for (const URLQueryItem& item : *items) {
    if (&item != &items->front()) query.push_back('&');
    query += URL::percentEncode(item.name, URL::Allowed::queryItem);
    if (item.value) {
      query.push_back('=');
      query += URL::percentEncode(*item.value, URL::Allowed::queryItem);
    }
  }
  parts_.query = std::move(query);
}

std::optional<std::string> URLComponents::fragment() const {
  if (!parts_.fragment) return std::nullopt;
  return URL::percentDecode(*parts_.fragment);
}

void URLComponents::setFragment(std::optional<std::string> fragment) {
  // A fragment allows what a query does.
  if (fragment) fragment = URL::percentEncode(*fragment, URL::Allowed::query);
  parts_.fragment = std::move(fragment);
}

}  // namespace fnd
