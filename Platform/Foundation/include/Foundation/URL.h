// A URL: an absolute URI or a relative reference as RFC 3986 defines them, or the file URL of a place in
// the file system.
//
// A parsed URL keeps its text exactly as written (nothing is percent-encoded, normalised or resolved for
// the caller) and gives its components as the text has them: the scheme and the host keep their case,
// and each of host, path, query and fragment comes both percent-encoded (as written) and decoded. A file
// URL made from a path keeps that path unchanged; its text is "file://" and the percent-encoded path.
// Two URLs are equal when their texts are.
//
// Decoding: every "%XX" becomes its byte. A component that holds a malformed escape, or whose bytes do not
// decode to UTF-8, is given as written.
//
// Thread safety: a plain value; copy it freely and read one from any number of threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

class URLComponents;

class URL {
 public:
  // Longer text is not parsed.
  static constexpr std::size_t kMaxLength = 64 * 1024;

  // The file URL of an absolute path; a relative path is made absolute against the working directory.
  static URL fileURL(const std::filesystem::path& path);
  // Parses an absolute URI or a relative reference. None when the text is empty, longer than
  // `kMaxLength`, or not a URI reference (a space, a malformed escape, a character outside the URI
  // grammar, ...).
  static std::optional<URL> fromString(std::string_view text);

  // True when the scheme is "file", in any case.
  bool isFileURL() const;

  // The scheme as written; none for a relative reference.
  const std::optional<std::string>& scheme() const { return parts_.scheme; }
  // The host, without the brackets of an IP literal; none when there is no authority ("wexl:x"), empty
  // when the authority is ("file:///tmp").
  std::optional<std::string> host() const;
  std::optional<std::string> percentEncodedHost() const;
  // The path, decoded: empty for "wexl://home", "/" for "wexl://home/". For a file URL made from a path,
  // that path.
  const std::string& path() const { return path_; }
  const std::string& percentEncodedPath() const { return parts_.path; }
  // The query, without its "?"; none when there is no "?".
  std::optional<std::string> query() const;
  const std::optional<std::string>& percentEncodedQuery() const { return parts_.query; }
  // The fragment, without its "#"; none when there is no "#".
  std::optional<std::string> fragment() const;
  const std::optional<std::string>& percentEncodedFragment() const { return parts_.fragment; }

  // This URL with one more path component: a "/" unless the path already ends with one, then
  // `component`, percent-encoded where the path needs it ("/" is kept). Query and fragment stay.
  // `component` must not be empty.
  URL appendingPathComponent(std::string_view component) const;

  // The text as parsed; for a file URL "file://" followed by the percent-encoded path.
  const std::string& absoluteString() const { return string_; }

  friend bool operator==(const URL& a, const URL& b) { return a.string_ == b.string_; }

 private:
  friend class URLComponents;

  // The components as written. The host keeps the brackets of an IP literal; an authority is present
  // when any of user information, host and port is.
  struct Parts {
    std::optional<std::string> scheme;
    std::optional<std::string> userInfo;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool hasAuthority() const { return userInfo || host || port; }
    // The URI reference these components make, put together as RFC 3986 section 5.3 does.
    std::string compose() const;
    friend bool operator==(const Parts&, const Parts&) = default;
  };

  // Which characters a component keeps unencoded.
  enum class Allowed { host, path, query, queryItem };

  URL(Parts parts, std::string path, std::string string)
      : parts_(std::move(parts)), path_(std::move(path)), string_(std::move(string)) {}

  // The components of a URI reference (the empty text included); none when the text is not one.
  static std::optional<Parts> parse(std::string_view text);
  static std::string percentEncode(std::string_view text, Allowed allowed);
  static std::string percentDecode(std::string_view text);

  Parts parts_;
  std::string path_;
  std::string string_;
};

}  // namespace fnd
