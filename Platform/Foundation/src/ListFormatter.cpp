/*
 * Joins items into one "and" list in the wording of a locale, using ICU. The result is empty when
 * there are no items or when ICU reports an error.
 */
#include "Foundation/ListFormatter.h"

#include <unicode/listformatter.h>

#include <memory>

#include "ICUSupport.h"

namespace fnd {

// The header states the limit without including ICU support; this keeps the two numbers from
// drifting apart.
static_assert(ListFormatter::kMaxItemLength == icusupport::kMaxTextLength);

std::string ListFormatter::conjunction(const std::vector<std::string>& items, const Locale& locale) {
  if (items.empty()) return {};
  // Being thread_local, the cache and its formatters are used without a lock.
  thread_local icusupport::ThreadCache<icu::ListFormatter> cache;
  icu::ListFormatter* format = cache.get(locale.identifier(), [&]() -> std::unique_ptr<icu::ListFormatter> {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> made(
        icu::ListFormatter::createInstance(icusupport::toICU(locale), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  });
  // Null means ICU could not make a formatter for this locale.
  if (format == nullptr) return {};
  std::vector<icu::UnicodeString> texts;
  texts.reserve(items.size());
  for (const std::string& item : items) texts.push_back(icusupport::toUnicode(item));
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  format->format(texts.data(), static_cast<std::int32_t>(texts.size()), text, status);
  return U_SUCCESS(status) ? icusupport::toUTF8(text) : std::string();
}

}  // namespace fnd
