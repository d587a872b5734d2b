// Prepared forms of the matching operations of StringComparison.h, for testing one text against very many
// others (a search field over a long list): the fixed side is read, folded or set up for ICU once, and
// each test of another text does only its own share of the work. The answers are always those of the
// plain functions, for any input.
//
// Thread safety: a matcher may be made on any thread and then used on any thread, but a
// StandardContainsMatcher by one thread at a time, since it keeps its ICU search state between texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Foundation/Locale.h"

namespace fnd {

// Whether `caseInsensitiveCompare(text, candidate) == 0`.
class CaseInsensitiveMatcher {
 public:
  explicit CaseInsensitiveMatcher(std::string_view text);

  bool matches(std::string_view candidate) const;

 private:
  // The text (up to the length limit) in UTF-16, case folded in full.
  std::u16string folded_;
};

// Whether `localizedStandardContains(haystack, needle, locale)`.
class StandardContainsMatcher {
 public:
  explicit StandardContainsMatcher(std::string_view needle, const Locale& locale = Locale::current());
  ~StandardContainsMatcher();
  StandardContainsMatcher(StandardContainsMatcher&&) noexcept;
  StandardContainsMatcher& operator=(StandardContainsMatcher&&) noexcept;

  bool foundIn(std::string_view haystack);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fnd
