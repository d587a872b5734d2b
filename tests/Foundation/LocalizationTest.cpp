/*
 * Checks how texts are looked up in message catalogs, how format placeholders are filled and how
 * locale identifiers are put into one form. The catalog tests share a fixture that fixes the
 * process-wide state a lookup depends on: the environment variables, the text domain and the
 * in-process locale. Each then picks a language through Locale::setCurrent or the environment and
 * compares the text it gets. The format and identifier tests need no catalog and run without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <Foundation/Locale.h>
#include <Foundation/LocalizedString.h>

#include "support/TestSupport.h"

namespace {

using fnd::FormatArgument;
using fnd::Locale;
using wexl::testing::ScopedEnv;

// Every test starts from the environment alone: no in-process locale, the test catalogs' domain.
class FoundationLocalization : public ::testing::Test {
 protected:
  // Passing nullopt for the locale variables keeps the language settings of whoever runs the tests
  // from choosing a catalog. The members are initialised before the body runs, so the domain and
  // locale are set with the test environment already in place.
  FoundationLocalization()
      : dir_("TEXTDOMAINDIR", WEXL_TEST_CATALOGS),
        all_("LC_ALL", std::nullopt),
        messages_("LC_MESSAGES", std::nullopt),
        lang_("LANG", std::nullopt),
        language_("LANGUAGE", std::nullopt) {
    // The domain is also the file name of the catalog: BrokenCatalogsFallBackToEnglish writes its
    // files as wexl-test.mo.
    fnd::setTextDomain("wexl-test");
    Locale::setCurrent(std::nullopt);
  }
  // The body runs before the ScopedEnv members are destroyed, so locale and domain are reset while
  // the test environment still holds.
  ~FoundationLocalization() override {
    Locale::setCurrent(std::nullopt);
    fnd::setTextDomain("wexl");
  }

  ScopedEnv dir_, all_, messages_, lang_, language_;
};

TEST_F(FoundationLocalization, EnglishWithoutACatalog) {
  // Without a translation, localized returns the text itself and localizedKey its default, never
  // the key. A format still gets its placeholders filled.
  Locale::setCurrent(Locale("en_US"));
  EXPECT_EQ(fnd::localized("Connected", "a comment"), "Connected");
  EXPECT_EQ(fnd::localizedKey("greeting.key", "Hello", ""), "Hello");
  EXPECT_EQ(fnd::localizedFormat("%@ of %@", "", {"1", "2"}), "1 of 2");
}

TEST_F(FoundationLocalization, LooksUpTextsKeysAndFormatsInTheCatalog) {
  Locale::setCurrent(Locale("de_DE"));
  EXPECT_EQ(fnd::localized("Connected", ""), "Verbunden");
  EXPECT_EQ(fnd::localizedKey("greeting.key", "Hello", ""), "Hallo");
  EXPECT_EQ(fnd::localizedKey("missing.key", "Default text", ""), "Default text");
  EXPECT_EQ(fnd::localized("Not in the catalog", ""), "Not in the catalog");
  EXPECT_EQ(fnd::localized("Untranslated", ""), "Untranslated") << "an empty translation is no translation";
  // The translation numbers its placeholders to reorder the values.
  EXPECT_EQ(fnd::localizedFormat("%@ of %@", "", {"1", "2"}), "2 von 1");
  EXPECT_EQ(fnd::localizedFormat("%lld files", "", {42LL}), "42 Dateien");
}

TEST_F(FoundationLocalization, EnvironmentChoosesTheLanguage) {
  struct Row {
    std::optional<std::string> all, messages, lang, language;
    const char* expected;
  };
  // The in-process locale is unset here, so the variables decide. LC_ALL beats LC_MESSAGES, which
  // beats LANG, and de_AT falls back to the plain de catalog. With it:fr:de the first language
  // that has a catalog is French. The last row, with nothing set, gives the English text.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, "de_DE.UTF-8", std::nullopt, "Verbunden"},
      {std::nullopt, std::nullopt, "de_AT.UTF-8@euro", std::nullopt, "Verbunden"},  // region falls back
      {"fr_FR.UTF-8", std::nullopt, "de_DE.UTF-8", std::nullopt, "Connecté"},       // LC_ALL wins
      {std::nullopt, "fr_FR", "de_DE", std::nullopt, "Connecté"},                   // then LC_MESSAGES
      {std::nullopt, std::nullopt, "en_US.UTF-8", "it:fr:de", "Connecté"},          // LANGUAGE's first catalog
      {std::nullopt, std::nullopt, "C.UTF-8", "de", "Connected"},                   // LANGUAGE ignored under C
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Connected"},
  };
  for (const Row& row : rows) {
    // Declared inside the loop so that each row sets all four variables anew, including those it
    // wants absent.
    ScopedEnv all("LC_ALL", row.all), messages("LC_MESSAGES", row.messages), lang("LANG", row.lang),
        language("LANGUAGE", row.language);
    EXPECT_EQ(fnd::localized("Connected", ""), row.expected)
        << row.all.value_or("-") << " " << row.messages.value_or("-") << " " << row.lang.value_or("-") << " "
        << row.language.value_or("-");
  }
}

TEST_F(FoundationLocalization, InProcessLocaleWinsOverTheEnvironment) {
  ScopedEnv lang("LANG", "fr_FR.UTF-8");
  ScopedEnv language("LANGUAGE", "fr");
  EXPECT_EQ(fnd::localized("Connected", ""), "Connecté");
  Locale::setCurrent(Locale("de"));
  EXPECT_EQ(Locale::current().identifier(), "de");
  EXPECT_EQ(fnd::localized("Connected", ""), "Verbunden");
  // Clearing the locale must bring the environment back into effect at once, so the German result
  // may not linger.
  Locale::setCurrent(std::nullopt);
  EXPECT_EQ(fnd::localized("Connected", ""), "Connecté");
}

TEST_F(FoundationLocalization, BrokenCatalogsFallBackToEnglish) {
  wexl::testing::TemporaryDirectory dir;
  ScopedEnv catalogs("TEXTDOMAINDIR", dir.path());
  // Each broken file has its own language and so its own path. The explicit lengths keep the NUL
  // bytes in the data.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"aa", ""},
      {"ab", "not a catalog at all, just some text"},
      {"ac", std::string("\xde\x12\x04\x95\x00\x00\x00\x00\xff\xff\xff\x7f", 12) + std::string(16, '\0')},
      {"ad", std::string("\x95\x04\x12\xde\x00\x00\x00\x00\x01\x00\x00\x00\x1c\x00\x00\x00\x24\x00\x00\x00", 20) +
                 std::string("\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x00\x00\x00\x00", 16)},
  };
  for (const auto& [language, bytes] : broken) {
    // Builds the layout in which the lookup expects a catalog: directory, language, LC_MESSAGES,
    // then the domain with the ending .mo.
    std::filesystem::create_directories(dir.path() + "/" + language + "/LC_MESSAGES");
    wexl::testing::writeFile(dir.path() + "/" + language + "/LC_MESSAGES/wexl-test.mo", bytes);
    Locale::setCurrent(Locale(language));
    EXPECT_EQ(fnd::localized("Connected", ""), "Connected") << language;
  }
}

TEST(FoundationFormatString, FillsPlaceholders) {
  struct Row {
    const char* format;
    std::vector<FormatArgument> values;
    const char* expected;
  };
  // Numbered placeholders count from 1 and may repeat a value. One without a value stays in the
  // output as written, as %3$@ does with two values, and so do a lone % at the end and an unknown
  // conversion such as %q.
  const std::vector<Row> rows = {
      {"%@ and %@", {"a", "b"}, "a and b"},
      {"%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"%1$@, %1$@", {"echo"}, "echo, echo"},
      {"%lld items, %d left", {3LL, -1LL}, "3 items, -1 left"},
      {"100%%", {}, "100%"},
      {"%@ stays %@", {"one"}, "one stays %@"},
      {"ends with %", {"x"}, "ends with %"},
      {"%q is not ours", {"x"}, "%q is not ours"},
      {"%3$@", {"a", "b"}, "%3$@"},
      {"Caf\u00e9 \u00b7 %@", {"\u2615"}, "Caf\u00e9 \u00b7 \u2615"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fnd::formatString(row.format, row.values), row.expected) << row.format;
  }
}

TEST(FoundationLocale, IdentifiersAreCanonical) {
  struct Row {
    const char* given;
    const char* identifier;
    const char* language;
  };
  // Encoding and modifier are cut off, hyphens become underscores, and each part gets its usual
  // case, so zh-hans-cn turns into zh_Hans_CN. C, POSIX and an empty name stand for en_US.
  for (const Row& row : std::vector<Row>{{"de_DE.UTF-8@euro", "de_DE", "de"},
                                         {"de-de", "de_DE", "de"},
                                         {"zh-hans-cn", "zh_Hans_CN", "zh"},
                                         {"fr", "fr", "fr"},
                                         {"C", "en_US", "en"},
                                         {"POSIX", "en_US", "en"},
                                         {"C.UTF-8", "en_US", "en"},
                                         {"", "en_US", "en"},
                                         {"en_US_POSIX", "en_US_POSIX", "en"},
                                         {"es_419", "es_419", "es"}}) {
    EXPECT_EQ(Locale(row.given).identifier(), row.identifier) << row.given;
    EXPECT_EQ(Locale(row.given).languageCode(), row.language) << row.given;
  }
}

TEST(FoundationLocale, PreferredLanguagesFollowLanguageThenTheLocale) {
  ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt), lang("LANG", "de_AT.UTF-8"),
      language("LANGUAGE", "fr_CA:it");
  // LANGUAGE comes first and the locale from LANG after it. Each regional entry is followed by its
  // bare language: fr_CA adds fr, and de_AT adds de. The current locale itself ignores LANGUAGE.
  EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"fr_CA", "fr", "it", "de_AT", "de"}));
  EXPECT_EQ(Locale::current().identifier(), "de_AT");
}

}  // namespace
