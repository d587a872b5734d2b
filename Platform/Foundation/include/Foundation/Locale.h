// A locale: the language and region that texts are looked up in and values are formatted for.
//
// The current locale follows the environment the way the C library does: the first of `LC_ALL`,
// `LC_MESSAGES` and `LANG` that is set and not empty, with the codeset and modifier dropped
// ("de_DE.UTF-8@euro" is "de_DE"); "C", "POSIX" or nothing at all is "en_US". A program or a test
// may set the current locale in-process, which then wins over the environment. Nothing here depends on
// which locales the C library has installed.
//
// Texts are looked up in the preferred languages: with an in-process locale, that locale's language
// alone; otherwise the colon-separated list in `LANGUAGE` (ignored while the locale is "C" or "POSIX",
// as gettext does), then the current locale.
//
// Thread safety: a Locale is a plain value; `current` and `setCurrent` may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

class Locale {
 public:
  // A locale from an identifier in POSIX or BCP 47 form: "de_DE", "de-DE", "de_DE.UTF-8", "de", "C".
  explicit Locale(std::string_view identifier);

  // The in-process locale if one is set, otherwise the environment's.
  static Locale current();
  // Sets the in-process locale; none goes back to following the environment.
  static void setCurrent(std::optional<Locale> locale);

  // Languages to look texts up in, most preferred first, each as "de_DE" or "de".
  static std::vector<std::string> preferredLanguages();

  // The canonical identifier: language, then "_" and region when there is one ("de_DE", "fr",
  // "zh_Hans_CN").
  const std::string& identifier() const { return identifier_; }
  // The language alone ("de").
  std::string languageCode() const;

  friend bool operator==(const Locale&, const Locale&) = default;

 private:
  std::string identifier_;
};

}  // namespace fnd
