// Localized texts of the running program, default table, current locale.
//
// Two kinds of entry: a text that is its own key (`localized`), and a named key with an English default
// value that shows when the catalog lacks the key (`localizedKey`). The comment tells translators what
// the text is; it is carried into the translation template and never shown. Until catalogs are loaded,
// every lookup gives the English text. Thread safe.
#pragma once

#include <string>
#include <string_view>

namespace fnd {

std::string localized(std::string_view text, std::string_view comment);
std::string localizedKey(std::string_view key, std::string_view defaultValue, std::string_view comment);

}  // namespace fnd
