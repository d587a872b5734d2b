#include "Foundation/Locale.h"

#include <cctype>
#include <cstdlib>

#include "Foundation/Mutex.h"

namespace fnd {

namespace {

// What "C", "POSIX" or no setting at all stand for: the C library's default texts are American English,
// and formatting them so (grouping, AM/PM) is what a user of such a machine sees elsewhere too.
constexpr std::string_view kDefault = "en_US";

Mutex gOverrideMutex;
std::optional<Locale> gOverride GUARDED_BY(gOverrideMutex);

bool isPosix(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.");
}

// "de_DE.UTF-8@euro" and "de-de" both become "de_DE", "zh-hans-cn" becomes "zh_Hans_CN"; C and POSIX
// become en_US.
std::string canonical(std::string_view name) {
  if (name.empty() || isPosix(name)) return std::string(kDefault);
  name = name.substr(0, name.find_first_of(".@"));
  std::string result;
  bool first = true;
  while (!name.empty()) {
    const std::size_t end = name.find_first_of("_-");
    std::string part(name.substr(0, end));
    name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    if (part.empty()) continue;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const auto c = static_cast<unsigned char>(part[i]);
      // Language in lower case, a four-letter script capitalised, a region or variant in upper case.
      const bool upper = !first && (part.size() != 4 || i == 0);
      part[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    }
    if (!first) result.push_back('_');
    result += part;
    first = false;
  }
  return result.empty() ? std::string(kDefault) : result;
}

std::string_view environmentLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

void addLanguage(std::vector<std::string>& list, std::string language) {
  for (const std::string& existing : list) {
    if (existing == language) return;
  }
  list.push_back(std::move(language));
}

// "de_DE" is looked up as "de_DE", then "de".
void addWithFallback(std::vector<std::string>& list, const Locale& locale) {
  addLanguage(list, locale.identifier());
  addLanguage(list, locale.languageCode());
}

}  // namespace

Locale::Locale(std::string_view identifier) : identifier_(canonical(identifier)) {}

Locale Locale::current() {
  {
    MutexLock lock(gOverrideMutex);
    if (gOverride) return *gOverride;
  }
  return Locale(environmentLocale());
}

void Locale::setCurrent(std::optional<Locale> locale) {
  MutexLock lock(gOverrideMutex);
  gOverride = std::move(locale);
}

std::vector<std::string> Locale::preferredLanguages() {
  std::vector<std::string> list;
  {
    MutexLock lock(gOverrideMutex);
    if (gOverride) {
      addWithFallback(list, *gOverride);
      return list;
    }
  }
  const std::string_view environment = environmentLocale();
  if (!environment.empty() && !isPosix(environment)) {
    if (const char* languages = std::getenv("LANGUAGE"); languages != nullptr) {
      std::string_view rest = languages;
      while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) addWithFallback(list, Locale(entry));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      }
    }
  }
  addWithFallback(list, Locale(environment));
  return list;
}

std::string Locale::languageCode() const {
  return identifier_.substr(0, identifier_.find('_'));
}

}  // namespace fnd
