#include "Foundation/StringMatcher.h"

#include <unicode/coleitr.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "ICUSupport.h"

namespace fnd {

namespace {

// For each ASCII character, its class: two printable characters share a class exactly when their primary
// collation weights are equal. 0 for control characters, which take the ICU path.
using ASCIIClasses = std::array<char, 128>;

char16_t asciiLower(unsigned char c) {
  return static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// The collator that `localizedStandardContains` searches with for `locale`, set up the same way.
std::unique_ptr<icu::RuleBasedCollator> makeSearchCollator(const Locale& locale) {
  const icu::Locale icuLocale =
      locale.identifier() == "en_US_POSIX" ? icu::Locale::getRoot() : icusupport::toICU(locale);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  std::unique_ptr<icu::RuleBasedCollator> ruleBased(dynamic_cast<icu::RuleBasedCollator*>(collator.get()));
  if (!ruleBased) return nullptr;
  collator.release();
  ruleBased->setStrength(icu::Collator::PRIMARY);
  ruleBased->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  ruleBased->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  return U_SUCCESS(status) ? std::move(ruleBased) : nullptr;
}

// The classes of printable ASCII when `collator` treats it plainly: no printable character is tailored,
// each one alone is a single collation element with a primary weight, and no contraction (with or without
// a prefix) is made of printable characters only. Then a search in printable ASCII text is a substring
// search over the classes: every character is a collation element of its own and a character boundary.
std::optional<ASCIIClasses> plainASCIIClasses(const icu::RuleBasedCollator& collator) {
  const icu::UnicodeSet printable(0x20, 0x7E);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::UnicodeSet> tailored(collator.getTailoredSet(status));
  if (U_FAILURE(status) || !tailored || tailored->containsSome(printable)) return std::nullopt;

  icu::UnicodeSet contractions;
  ucol_getContractionsAndExpansions(collator.toUCollator(), contractions.toUSet(), nullptr, true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  for (icu::UnicodeSetIterator it(contractions); it.next();) {
    if (it.isString() && printable.containsAll(it.getString())) return std::nullopt;
  }

  const std::unique_ptr<icu::CollationElementIterator> elements(
      collator.createCollationElementIterator(icu::UnicodeString()));
  if (!elements) return std::nullopt;
  std::array<std::int32_t, 128> primaries = {};
  ASCIIClasses classes = {};
  char classCount = 0;
  for (UChar32 c = 0x20; c <= 0x7E; ++c) {
    elements->setText(icu::UnicodeString(c), status);
    const std::int32_t first = elements->next(status);
    const std::int32_t second = elements->next(status);
    if (U_FAILURE(status) || first == icu::CollationElementIterator::NULLORDER ||
        second != icu::CollationElementIterator::NULLORDER) {
      return std::nullopt;
    }
    primaries[c] = icu::CollationElementIterator::primaryOrder(first);
    if (primaries[c] == 0) return std::nullopt;
    const auto same = std::find(primaries.begin() + 0x20, primaries.begin() + c, primaries[c]);
    classes[c] = same == primaries.begin() + c ? ++classCount : classes[same - primaries.begin()];
  }
  return classes;
}

// What a thread keeps per locale for making matchers.
struct SearchLocale {
  std::unique_ptr<icu::RuleBasedCollator> collator;
  std::optional<ASCIIClasses> asciiClasses;
};

SearchLocale* searchLocaleFor(const Locale& locale) {
  thread_local icusupport::ThreadCache<SearchLocale> cache;
  return cache.get(locale.identifier(), [&]() -> std::unique_ptr<SearchLocale> {
    std::unique_ptr<icu::RuleBasedCollator> collator = makeSearchCollator(locale);
    if (!collator) return nullptr;
    std::optional<ASCIIClasses> classes = plainASCIIClasses(*collator);
    return std::make_unique<SearchLocale>(SearchLocale{std::move(collator), classes});
  });
}

// `text` as classes, appended to the emptied `out`; false if it is not all printable ASCII.
bool mapASCII(std::string_view text, const ASCIIClasses& classes, std::string& out) {
  out.clear();
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= classes.size() || classes[byte] == 0) return false;
    out.push_back(classes[byte]);
  }
  return true;
}

}  // namespace

CaseInsensitiveMatcher::CaseInsensitiveMatcher(std::string_view text) {
  icu::UnicodeString folded = icusupport::toUnicode(text);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  folded_.assign(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
}

bool CaseInsensitiveMatcher::matches(std::string_view candidate) const {
  // Full case folding maps each character on its own, so the candidate's ASCII start folds to its ASCII
  // lowercase and has to be the start of the folded text.
  const std::string_view bounded = icusupport::bounded(candidate);
  std::size_t i = 0;
  for (; i < bounded.size() && static_cast<unsigned char>(bounded[i]) < 0x80; ++i) {
    if (i == folded_.size() || folded_[i] != asciiLower(static_cast<unsigned char>(bounded[i]))) return false;
  }
  if (i == bounded.size()) return i == folded_.size();
  // The rest begins with a character outside ASCII, which may still fold to ASCII (KELVIN SIGN to k).
  icu::UnicodeString rest = icusupport::toUnicode(bounded.substr(i));
  rest.foldCase(U_FOLD_CASE_DEFAULT);
  return folded_.size() - i == static_cast<std::size_t>(rest.length()) &&
         std::equal(folded_.begin() + static_cast<std::ptrdiff_t>(i), folded_.end(), rest.getBuffer());
}

struct StandardContainsMatcher::State {
  icu::UnicodeString needle;
  // Null when the locale has no collator; then nothing is found. Owned here since the search points to it.
  std::unique_ptr<icu::RuleBasedCollator> collator;
  // Made for the first haystack that needs it; later haystacks only replace its text.
  std::unique_ptr<icu::StringSearch> search;
  // When the needle is printable ASCII and the locale treats printable ASCII plainly: the classes, the
  // needle's classes, and room for a haystack's.
  std::optional<ASCIIClasses> asciiClasses;
  std::string needleClasses;
  std::string haystackClasses;
};

StandardContainsMatcher::StandardContainsMatcher(std::string_view needle, const Locale& locale)
    : state_(std::make_unique<State>()) {
  state_->needle = icusupport::toUnicode(needle);
  const SearchLocale* prepared = searchLocaleFor(locale);
  if (prepared == nullptr) return;
  state_->collator.reset(prepared->collator->clone());
  if (prepared->asciiClasses && mapASCII(icusupport::bounded(needle), *prepared->asciiClasses, state_->needleClasses)) {
    state_->asciiClasses = prepared->asciiClasses;
  }
}

StandardContainsMatcher::~StandardContainsMatcher() = default;
StandardContainsMatcher::StandardContainsMatcher(StandardContainsMatcher&&) noexcept = default;
StandardContainsMatcher& StandardContainsMatcher::operator=(StandardContainsMatcher&&) noexcept = default;

bool StandardContainsMatcher::foundIn(std::string_view haystack) {
  State& state = *state_;
  if (haystack.empty() || state.needle.isEmpty() || !state.collator) return false;
  if (state.asciiClasses && mapASCII(icusupport::bounded(haystack), *state.asciiClasses, state.haystackClasses)) {
    return state.haystackClasses.find(state.needleClasses) != std::string::npos;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = icusupport::toUnicode(haystack);
  if (state.search) {
    state.search->setText(text, status);
  } else {
    auto search = std::make_unique<icu::StringSearch>(state.needle, text, state.collator.get(), nullptr, status);
    if (U_SUCCESS(status)) state.search = std::move(search);
  }
  if (U_FAILURE(status)) return false;
  const std::int32_t found = state.search->first(status);
  return U_SUCCESS(status) && found != USEARCH_DONE;
}

}  // namespace fnd
