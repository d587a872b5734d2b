/*
 * Builds wexl links and reads them back. The link's raw value is the host, and a proxies link can
 * carry a group in its query. Reading a group goes through link() first, so another scheme, host
 * or path gives none.
 */
#include "WexlIntents/WexlSystem.h"

#include <Foundation/URLComponents.h>

namespace wexl::WexlSystem {

namespace {

constexpr std::string_view kScheme = "wexl";

fnd::URL parsed(std::string_view text) {
  // Only the fixed links come through here; they always parse.
  return *fnd::URL::fromString(text);
}

}  // namespace

fnd::URL url(Link link) {
  return parsed(std::string(kScheme) + "://" + std::string(fnd::rawValue(link)));
}

std::optional<Link> link(const fnd::URL& url) {
  if (url.scheme() != kScheme) return std::nullopt;
  const std::optional<std::string> host = url.percentEncodedHost();
  if (!host) return std::nullopt;
  // An empty path and "/" pass, "/a" does not. The query is not looked at, so a proxies link with
  // a group still counts as one.
  if (!url.percentEncodedPath().empty() && url.percentEncodedPath() != "/") return std::nullopt;
  return fnd::fromRawValue<Link>(*host);
}

fnd::URL proxies(const std::optional<std::string>& group) {
  const fnd::URL plain = url(Link::proxies);
  if (!group) return plain;
  fnd::URLComponents components(plain);
  components.setQueryItems(std::vector<fnd::URLQueryItem>{{"group", *group}});
  return components.url().value_or(plain);
}

std::optional<std::string> group(const fnd::URL& url) {
  if (link(url) != Link::proxies) return std::nullopt;
  const std::optional<std::vector<fnd::URLQueryItem>> items = fnd::URLComponents(url).queryItems();
  if (!items) return std::nullopt;
  for (const fnd::URLQueryItem& item : *items) {
    if (item.name != "group") continue;
    // The first "group" item decides: "?group=&group=a" gives none, and a group written as empty
    // text reads back as no group.
    if (!item.value || item.value->empty()) return std::nullopt;
    return item.value;
  }
  return std::nullopt;
}

}  // namespace wexl::WexlSystem
