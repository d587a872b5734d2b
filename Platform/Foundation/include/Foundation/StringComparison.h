// Comparing and searching texts: a plain case-insensitive order, and the locale-aware search and order
// that people expect of names in lists and file browsers, from ICU's case folding and collation.
//
// Texts are UTF-8; each ill-formed byte sequence reads as U+FFFD. A text is read up to its first
// `kMaxComparedTextLength` bytes (shortened so that no character is cut in two); the rest is not searched
// or compared, except that `localizedStandardCompare` still never calls two different texts the same.
//
// In en_US_POSIX (the C locale) the locale-aware operations use ICU's root collation, since that locale's
// own order is the ASCII one, which tells cases and widths apart.
//
// Thread safety: the operations may run on any thread; each thread keeps its own ICU collators.
#pragma once

#include <cstddef>
#include <string_view>

#include "Foundation/Locale.h"

namespace fnd {

inline constexpr std::size_t kMaxComparedTextLength = std::size_t{1} << 20;

// -1, 0 or 1 as `a` orders before, the same as or after `b` when both are case folded in full ("ß" is
// "ss") and then compared code point by code point. Not localized: diacritics and widths count, so "é"
// orders after "f" and full-width "ａ" after "a".
int caseInsensitiveCompare(std::string_view a, std::string_view b);

// Whether `needle` occurs anywhere in `haystack` when case and diacritics are ignored the way `locale`
// ignores them: "Café" contains "cafe" and "cafe" contains "Café", also with the accent as a combining
// mark. Letters the locale counts as their own stay apart ("Åsa" does not contain "asa" in Swedish). An
// empty needle, or one that is nothing but marks and other characters collation ignores, is never found.
bool localizedStandardContains(std::string_view haystack, std::string_view needle,
                               const Locale& locale = Locale::current());

// -1, 0 or 1: the order of names in a file browser for `locale`. Letters in the locale's order with case
// and width ignored; runs of digits by their numeric value ("file2" before "file10"); punctuation and
// spaces count. Texts still tied are told apart by diacritics, then by case and width, and last by code
// point, so 0 means the texts are the same bytes.
int localizedStandardCompare(std::string_view a, std::string_view b, const Locale& locale = Locale::current());

}  // namespace fnd
