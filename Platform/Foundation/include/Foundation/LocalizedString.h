// Localized texts of the running program: its text domain's catalogs, current locale.
//
// Catalogs are gettext ".mo" files, `<dir>/<language>/LC_MESSAGES/<domain>.mo`, where `<dir>` is
// `$TEXTDOMAINDIR` when set and otherwise `share/locale` beside the program's own `bin` directory. The
// domain is the build's default (FOUNDATION_TEXT_DOMAIN) unless the program names another. Languages are tried in the order of
// `Locale::preferredLanguages()`; the first catalog that has the entry gives the text.
//
// Three kinds of entry:
// - `localized(text, comment)`: the English text is its own key;
// - `localizedKey(key, defaultValue, comment)`: a named key; the English default shows when no catalog
//   has the key;
// - `localizedFormat(format, comment, {values...})`: one format string with a placeholder per value,
//   looked up as a whole, then filled: `%@` takes a text, `%lld` (or `%d`) an integer, `%%` is a percent
//   sign, and a translation may number its placeholders (`%2$@`) to put the values in another order.
// The comment tells translators what the text is; the template generator carries it into the
// translation template. It never shows.
//
// Thread safety: every function may be called from any thread; catalogs are read once per process.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace fnd {

using FormatArgument = std::variant<std::string, long long>;

std::string localized(std::string_view text, std::string_view comment);
std::string localizedKey(std::string_view key, std::string_view defaultValue, std::string_view comment);
std::string localizedFormat(std::string_view format, std::string_view comment,
                            std::initializer_list<FormatArgument> values);

// Fills the placeholders of `format` (as above) with `values`, in order or by number. A placeholder
// without a value stays as written.
std::string formatString(std::string_view format, std::span<const FormatArgument> values);

// The text domain whose catalogs are read; the build's default until a program sets another.
void setTextDomain(std::string_view domain);

}  // namespace fnd
