#include "Foundation/StringComparison.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>

#include <memory>

#include "ICUSupport.h"

namespace fnd {

static_assert(kMaxComparedTextLength == icusupport::kMaxTextLength);

namespace {

int sign(int value) {
  return (value > 0) - (value < 0);
}

// Collators for one locale: primary strength for searching (case and diacritics ignored), identical
// strength with numeric digit runs for ordering.
struct Collators {
  std::unique_ptr<icu::RuleBasedCollator> search;
  std::unique_ptr<icu::RuleBasedCollator> order;
};

std::unique_ptr<icu::RuleBasedCollator> makeCollator(const icu::Locale& locale,
                                                     icu::Collator::ECollationStrength strength, bool numeric) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  std::unique_ptr<icu::RuleBasedCollator> ruleBased(dynamic_cast<icu::RuleBasedCollator*>(collator.get()));
  if (!ruleBased) return nullptr;
  collator.release();
  ruleBased->setStrength(strength);
  // Input need not be normalised: a combining accent must match its precomposed letter.
  ruleBased->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  // Punctuation and spaces are significant in every locale, also where the locale's default is to skip them.
  ruleBased->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  if (numeric) ruleBased->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return U_SUCCESS(status) ? std::move(ruleBased) : nullptr;
}

Collators* collatorsFor(const Locale& locale) {
  thread_local icusupport::ThreadCache<Collators> cache;
  return cache.get(locale.identifier(), [&]() -> std::unique_ptr<Collators> {
    const icu::Locale icuLocale =
        locale.identifier() == "en_US_POSIX" ? icu::Locale::getRoot() : icusupport::toICU(locale);
    auto made = std::make_unique<Collators>(Collators{makeCollator(icuLocale, icu::Collator::PRIMARY, false),
                                                      makeCollator(icuLocale, icu::Collator::IDENTICAL, true)});
    return made->search && made->order ? std::move(made) : nullptr;
  });
}

}  // namespace

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
  const icu::UnicodeString left = icusupport::toUnicode(a);
  const icu::UnicodeString right = icusupport::toUnicode(b);
  return sign(left.caseCompare(right, U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER));
}

bool localizedStandardContains(std::string_view haystack, std::string_view needle, const Locale& locale) {
  if (needle.empty() || haystack.empty()) return false;
  Collators* collators = collatorsFor(locale);
  if (collators == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringSearch search(icusupport::toUnicode(needle), icusupport::toUnicode(haystack), collators->search.get(),
                           nullptr, status);
  if (U_FAILURE(status)) return false;
  const std::int32_t found = search.first(status);
  return U_SUCCESS(status) && found != USEARCH_DONE;
}

int localizedStandardCompare(std::string_view a, std::string_view b, const Locale& locale) {
  if (Collators* collators = collatorsFor(locale)) {
    // One comparison at identical strength is the whole cascade: letters and digit values first, then
    // diacritics, then case and width, then the code points of the normalised texts.
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collators->order->compare(icusupport::toUnicode(a), icusupport::toUnicode(b), status);
    if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
  }
  // Canonically equivalent spellings, bytes that read as U+FFFD and text past the limit: the bytes decide.
  return sign(a.compare(b));
}

}  // namespace fnd
