// Lists of items as one text, the way the locale joins them: "Work, Home, and Lab" in en_US, "Work, Home
// und Lab" in de_DE, from ICU's list patterns.
//
// Each item is read up to its first `kMaxItemLength` bytes; ill-formed UTF-8 in it reads as U+FFFD.
//
// Thread safety: the operations may run on any thread; each thread keeps its own ICU formatters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Foundation/Locale.h"

namespace fnd {

class ListFormatter {
 public:
  ListFormatter() = delete;

  static constexpr std::size_t kMaxItemLength = std::size_t{1} << 20;

  // The items joined with the locale's "and" in standard width: "" for none, "Work" for one, "Work and
  // Home" for two, "Work, Home, and Lab" for three (en_US).
  static std::string conjunction(const std::vector<std::string>& items, const Locale& locale = Locale::current());
};

}  // namespace fnd
