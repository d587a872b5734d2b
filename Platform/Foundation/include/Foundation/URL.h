// A URL. For now the file URLs that name places in the file system: an absolute path under the "file"
// scheme. A plain value: copy freely, compare by scheme and path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fnd {

class URL {
 public:
  // The file URL of an absolute path; a relative path is made absolute against the working directory.
  static URL fileURL(const std::filesystem::path& path);

  bool isFileURL() const { return scheme_ == "file"; }
  const std::string& scheme() const { return scheme_; }
  // The path, not percent-encoded.
  const std::string& path() const { return path_; }
  // This URL with one more path component; `component` must not be empty.
  URL appendingPathComponent(std::string_view component) const;
  // "file://" followed by the percent-encoded path.
  std::string absoluteString() const;

  friend bool operator==(const URL&, const URL&) = default;

 private:
  URL(std::string scheme, std::string path) : scheme_(std::move(scheme)), path_(std::move(path)) {}
  std::string scheme_;
  std::string path_;
};

}  // namespace fnd
