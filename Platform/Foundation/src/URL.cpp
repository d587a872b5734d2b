#include "Foundation/URL.h"

#include "Foundation/Unicode.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cstdint>

namespace fnd {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Frees what the parser allocated, on every way out.
class ParsedURI {
 public:
  ParsedURI() = default;
  ~ParsedURI() {
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;

  bool parse(std::string_view text) {
    const char* errorPos = nullptr;
    parsed_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
    return parsed_;
  }
  const UriUriA& uri() const { return uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

std::optional<std::string> rangeText(const UriTextRangeA& range) {
  // An absent component has no range. An empty one may point outside the text, which is fine as
  // nothing is read from it.
  if (range.first == nullptr) return std::nullopt;
  return std::string(range.first, range.afterLast);
}

}  // namespace

std::string URL::Parts::compose() const {
  std::string out;
  if (scheme) {
    out += *scheme;
    out += ':';
  }
  if (hasAuthority()) {
    out += "//";
    if (userInfo) {
      out += *userInfo;
      out += '@';
    }
    if (host) out += *host;
    if (port) {
      out += ':';
      out += *port;
    }
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::optional<URL::Parts> URL::parse(std::string_view text) {
  if (text.size() > kMaxLength) return std::nullopt;
  Parts parts;
  if (text.empty()) return parts;

  ParsedURI parsed;
  if (!parsed.parse(text)) return std::nullopt;
  const UriUriA& uri = parsed.uri();

  parts.scheme = rangeText(uri.scheme);
  // The parser gives the path as segments; its text is what lies between the authority (or the scheme)
  // and the query or fragment.
  std::size_t pathStart = parts.scheme ? parts.scheme->size() + 1 : 0;
  if (text.substr(pathStart, 2) == "//") {
    pathStart = std::min(text.find_first_of("/?#", pathStart + 2), text.size());
    parts.userInfo = rangeText(uri.userInfo);
    parts.host = rangeText(uri.hostText).value_or(std::string());
    if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) parts.host = "[" + *parts.host + "]";
    parts.port = rangeText(uri.portText);
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", pathStart), text.size());
  parts.path = std::string(text.substr(pathStart, pathEnd - pathStart));
  parts.query = rangeText(uri.query);
  parts.fragment = rangeText(uri.fragment);

  // The components must give back the text, or they are not the ones it has.
  if (parts.compose() != text) return std::nullopt;
  return parts;
}

std::string URL::percentEncode(std::string_view text, Allowed allowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string_view extra;
  switch (allowed) {
    case Allowed::host: extra = "!$&'()*+,;=:[]"; break;
    case Allowed::path: extra = "!$&'()*+,;=:@/"; break;
    case Allowed::query: extra = "!$&'()*+,;=:@/?"; break;
    case Allowed::queryItem: extra = "!$'()*+,;:@/?"; break;
  }
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || extra.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string URL::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) return std::string(text);
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!isValidUTF8(out)) return std::string(text);
  return out;
}

namespace {

// Whether `path` is absolute and already in lexically normal form: no empty, "." or ".." component
// (a trailing slash is kept by normalising, so it may stay).
bool isNormalAbsolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (std::size_t start = 1; start < path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (end < path.size() && component.empty()) return false;
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

URL URL::fileURL(const std::filesystem::path& path) {
  // Most paths handed in are already absolute and normal; they skip the costlier general form.
  std::string plain =
      isNormalAbsolute(path.native()) ? path.native() : std::filesystem::absolute(path).lexically_normal().string();
  Parts parts;
  parts.scheme = "file";
  parts.host = "";
  parts.path = percentEncode(plain, Allowed::path);
  std::string string = parts.compose();
  return URL(std::move(parts), std::move(plain), std::move(string));
}

std::optional<URL> URL::fromString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<Parts> parts = parse(text);
  if (!parts) return std::nullopt;
  std::string path = percentDecode(parts->path);
  return URL(std::move(*parts), std::move(path), std::string(text));
}

bool URL::isFileURL() const {
  if (!parts_.scheme || parts_.scheme->size() != 4) return false;
  return std::equal(parts_.scheme->begin(), parts_.scheme->end(), "file",
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; });
}

std::optional<std::string> URL::host() const {
  if (!parts_.host) return std::nullopt;
  return percentDecode(withoutBrackets(*parts_.host));
}

std::optional<std::string> URL::percentEncodedHost() const {
  if (!parts_.host) return std::nullopt;
  return withoutBrackets(*parts_.host);
}

std::optional<std::string> URL::query() const {
  if (!parts_.query) return std::nullopt;
  return percentDecode(*parts_.query);
}

std::optional<std::string> URL::fragment() const {
  if (!parts_.fragment) return std::nullopt;
  return percentDecode(*parts_.fragment);
}

URL URL::appendingPathComponent(std::string_view component) const {
  Parts parts = parts_;
  std::string path = path_;
  std::string encoded = percentEncode(component, Allowed::path);
  if (parts.path.empty() || parts.path.back() != '/') {
    parts.path.push_back('/');
    path.push_back('/');
  }
  // Without an authority a path may not start with "//", which would read as one.
  if (!parts.hasAuthority() && parts.path == "/" && !encoded.empty() && encoded.front() == '/') {
    encoded.replace(0, 1, "%2F");
  }
  parts.path += encoded;
  path.append(component);
  std::string string = parts.compose();
  return URL(std::move(parts), std::move(path), std::move(string));
}

}  // namespace fnd
