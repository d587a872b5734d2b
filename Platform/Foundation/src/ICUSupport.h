// Helpers shared by the ICU-backed formatters and comparisons: locales and text in ICU's terms, and a
// small cache of expensive ICU objects kept per thread.
#pragma once

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Foundation/Locale.h"

namespace fnd::icusupport {

// Longest text, in UTF-8 bytes, that is handed to ICU; the rest of a longer text is not read.
inline constexpr std::size_t kMaxTextLength = std::size_t{1} << 20;

// The first `kMaxTextLength` bytes of `text`, shortened further so that no character is cut in two.
std::string_view bounded(std::string_view text);
// The UTF-8 text (bounded as above) in UTF-16; each ill-formed byte sequence reads as U+FFFD.
icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUTF8(const icu::UnicodeString& text);

// The ICU locale with the same identifier; the root locale when ICU cannot make sense of it.
icu::Locale toICU(const Locale& locale);

// Expensive ICU objects (collators, formatters) by key, for the thread that owns the cache. Kept small:
// when full, it starts over.
template <typename T>
class ThreadCache {
 public:
  // The entry for `key`, made by `make` (which returns a std::unique_ptr<T>) when there is none yet.
  // Null when `make` gives nothing; then nothing is kept. A pointer stays valid until the next `get`.
  template <typename Make>
  T* get(const std::string& key, Make&& make) {
    if (auto it = entries_.find(key); it != entries_.end()) return it->second.get();
    std::unique_ptr<T> made = make();
    if (!made) return nullptr;
    if (entries_.size() >= kMaxEntries) entries_.clear();
    return entries_.emplace(key, std::move(made)).first->second.get();
  }

 private:
  static constexpr std::size_t kMaxEntries = 16;
  std::unordered_map<std::string, std::unique_ptr<T>> entries_;
};

}  // namespace fnd::icusupport
