// The components of a URL, to read and edit one piece at a time and put back together as a URL.
//
// Each of host, path, query and fragment has a percent-encoded form (as it stands in the URL's text) and
// a decoded one. Setting the decoded form percent-encodes what that component does not allow; setting
// the percent-encoded form stores the text as given, unchecked: `url()` is where the components are
// checked, and gives none when they do not make a URL. User information and port, which have no
// accessors here, are carried from the URL they came from; removing the host removes them too.
// Components are taken as they are, never resolved against a base URL.
//
// Query items: reading splits the percent-encoded query on "&", each piece on its first "=" only (a
// piece without "=" is an item without a value), then decodes name and value. "+" is an ordinary
// character, never a space. A name or value whose escapes are malformed, or whose bytes are not UTF-8,
// is given as written. Writing percent-encodes each name and value, keeping only letters, digits and
// `- . _ ~ ! $ ' ( ) * + , ; : @ / ?` (so "&", "=", "#" and "%" are always encoded), as UTF-8 with
// upper-case hex.
//
// Thread safety: a plain value; copy it freely and read one from any number of threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/URL.h"

namespace fnd {

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;  // none for a bare `name`, empty for `name=`

  friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

class URLComponents {
 public:
  // No components at all; it makes no URL until some are set.
  URLComponents() = default;
  // The components of `url` as it has them.
  explicit URLComponents(const URL& url) : parts_(url.parts_) {}
  // The components of a URI reference. None when the text is longer than `URL::kMaxLength` or is not a
  // URI reference; the empty text gives no components.
  static std::optional<URLComponents> fromString(std::string_view text);

  // The URL these components make; none when they make none: a component holds a character it may not
  // (a percent-encoded query with "#", a scheme with a space), a path does not start with "/" while
  // there is a host, a path starts with "//" while there is none, or nothing is set at all.
  std::optional<URL> url() const;

  // The scheme, which has no encoding.
  const std::optional<std::string>& scheme() const { return parts_.scheme; }
  void setScheme(std::optional<std::string> scheme) { parts_.scheme = std::move(scheme); }

  // The host, keeping the brackets of an IP literal. The decoded form leaves ":", "[" and "]" unencoded.
  // Setting none removes user information and port with it.
  std::optional<std::string> host() const;
  const std::optional<std::string>& percentEncodedHost() const { return parts_.host; }
  void setHost(std::optional<std::string> host);
  void setPercentEncodedHost(std::optional<std::string> host);

  // The path, always there, maybe empty; "/" separates segments in both forms.
  std::string path() const;
  const std::string& percentEncodedPath() const { return parts_.path; }
  void setPath(std::string_view path);
  void setPercentEncodedPath(std::string path) { parts_.path = std::move(path); }

  // The query without its "?"; none when there is none, empty for a bare "?". The decoded form leaves
  // "&" and "=" unencoded.
  std::optional<std::string> query() const;
  const std::optional<std::string>& percentEncodedQuery() const { return parts_.query; }
  void setQuery(std::optional<std::string> query);
  void setPercentEncodedQuery(std::optional<std::string> query) { parts_.query = std::move(query); }

  // The query as items, in order; none when there is no query, empty for an empty one.
  std::optional<std::vector<URLQueryItem>> queryItems() const;
  // Replaces the query with `items` joined by "&": `name=value`, `name=` for an empty value, the bare
  // `name` for none. An empty list gives an empty query ("?"); none removes the query.
  void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

  // The fragment without its "#"; none when there is none.
  std::optional<std::string> fragment() const;
  const std::optional<std::string>& percentEncodedFragment() const { return parts_.fragment; }
  void setFragment(std::optional<std::string> fragment);
  void setPercentEncodedFragment(std::optional<std::string> fragment) { parts_.fragment = std::move(fragment); }

  friend bool operator==(const URLComponents&, const URLComponents&) = default;

 private:
  URL::Parts parts_;
};

}  // namespace fnd
