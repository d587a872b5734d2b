// The one matching and filtering routine of every tailnet query: finding entities by a spoken or typed
// name, and filtering, sorting and cutting them for a "find" action.
//
// Both keep the order of the app's list and never give more than 1000 entities.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <AppIntents/PropertyQuery.h>
#include <Foundation/StringMatcher.h>
#include <Foundation/Unicode.h>

namespace wexl {

struct TailnetFind {
  TailnetFind() = delete;

  // The most entities a search or a find gives.
  static constexpr std::size_t kLimit = 1000;

  // The names one item may be called by, in the order they are tried; views into the item.
  using Names = std::vector<std::string_view>;

  // The items one of whose names is, ignoring case, the text trimmed of white space and line breaks;
  // only when there is none, the items one of whose names contains it, ignoring case and diacritics in
  // the current locale. A blank text finds nothing. `names(item, out)` appends the item's names to `out`.
  template <class E, class NamesOf>
  static std::vector<E> named(std::string_view text, const std::vector<E>& items, NamesOf names) {
    const std::string_view wanted = trimmed(text);
    if (wanted.empty()) return {};
    Names buffer;
    // Both passes stop at the limit: what lies after it would be cut anyway.
    auto pass = [&](auto&& hit) {
      std::vector<E> kept;
      for (const E& item : items) {
        buffer.clear();
        names(item, buffer);
        if (std::any_of(buffer.begin(), buffer.end(), hit)) {
          kept.push_back(item);
          if (kept.size() == kLimit) break;
        }
      }
      return kept;
    };
    const fnd::CaseInsensitiveMatcher exact(wanted);
    std::vector<E> found = pass([&](std::string_view name) { return exact.matches(name); });
    if (!found.empty()) return found;
    fnd::StandardContainsMatcher partial(wanted);
    return pass([&](std::string_view name) { return partial.foundIn(name); });
  }

  // A sort key: a property's key and whether the order is ascending.
  using SortKey = std::pair<std::string, bool>;
  // -1, 0 or 1 as the first item orders before, with or after the second by one property.
  template <class E>
  using Compare = std::function<int(std::string_view key, const E& a, const E& b)>;

  // The items that pass every test (`all`) or at least one (otherwise), all of them when there are no
  // tests; sorted stably by the keys in turn with `compare`; cut to `limit` clamped to 0...1000, or to
  // 1000 without a limit.
  template <class E>
  static std::vector<E> found(std::vector<E> items, const std::vector<std::function<bool(const E&)>>& passing, bool all,
                              const std::vector<SortKey>& sortedBy, std::optional<int> limit,
                              const Compare<E>& compare) {
    if (!passing.empty()) {
      std::erase_if(items, [&](const E& item) {
        auto holds = [&item](const std::function<bool(const E&)>& test) { return test(item); };
        const bool kept = all ? std::all_of(passing.begin(), passing.end(), holds)
                              : std::any_of(passing.begin(), passing.end(), holds);
        return !kept;
      });
    }
    if (!sortedBy.empty()) {
      std::stable_sort(items.begin(), items.end(), [&](const E& a, const E& b) {
        for (const auto& [key, ascending] : sortedBy) {
          const int r = compare(key, a, b);
          if (r != 0) return ascending ? r < 0 : r > 0;
        }
        return false;
      });
    }
    const std::size_t n = ai::clampLimit(limit, 0, static_cast<int>(kLimit));
    if (items.size() > n) items.erase(items.begin() + static_cast<std::ptrdiff_t>(n), items.end());
    return items;
  }

  static std::string_view trimmed(std::string_view text) { return fnd::trimmingWhitespaceAndNewlines(text); }
};

}  // namespace wexl
