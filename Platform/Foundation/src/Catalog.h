// A gettext message catalog (".mo" file) read into memory. Private to the Foundation layer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fnd::detail {

class Catalog {
 public:
  // Catalogs larger than this are not read.
  static constexpr std::size_t kMaxSize = 16 * 1024 * 1024;

  // Parses the bytes of a ".mo" file; none when they are not a well-formed catalog.
  static std::optional<Catalog> parse(std::string_view bytes);
  // Reads and parses a file; none when it is missing, unreadable or malformed.
  static std::optional<Catalog> load(const std::string& path);

  // The translation of `message`, or none when the catalog lacks it or its translation is empty.
  std::optional<std::string_view> find(std::string_view message) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

}  // namespace fnd::detail
