/*
 * Looks up translations of user-visible text in message catalogs and fills in placeholders. Each
 * lookup finds the locale directory, then tries the preferred languages in order, taking the first
 * catalog that holds the message; otherwise the caller's own text is used. The text domain and the
 * catalog cache are shared by all threads under one mutex.
 */
#include "Foundation/LocalizedString.h"

#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "Catalog.h"
#include "Foundation/Locale.h"
#include "Foundation/Mutex.h"

namespace fnd {

namespace {

Mutex gMutex;
std::string gDomain GUARDED_BY(gMutex) = FOUNDATION_TEXT_DOMAIN;
// Catalogs by path, read at most once each; none for a path with no readable catalog.
std::map<std::string, std::shared_ptr<const detail::Catalog>> gCatalogs GUARDED_BY(gMutex);

// `share/locale` beside the directory of the running program.
std::string programLocaleDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t bin = exe.rfind('/');
  if (bin == std::string::npos) return {};
  // Drops the program's name and then its directory. Example: /usr/bin/app has its last slashes at
  // 8 and 4, which leaves /usr and gives /usr/share/locale. For /app both searches find slash 0,
  // giving /share/locale.
  const std::size_t prefix = exe.rfind('/', bin == 0 ? 0 : bin - 1);
  if (prefix == std::string::npos) return {};
  return exe.substr(0, prefix) + "/share/locale";
}

std::string localeDirectory() {
  if (const char* dir = std::getenv("TEXTDOMAINDIR"); dir != nullptr && dir[0] != '\0') return dir;
  // The program's path is worked out once, while the environment variable is read at each call and
  // wins when it is not empty.
  static const std::string programDirectory = programLocaleDirectory();
  return programDirectory;
}

std::shared_ptr<const detail::Catalog> catalogAt(const std::string& path) {
  // Held while loading, so two threads asking for the same path cannot both read it. A failed load
  // is stored as null and is not tried again.
  MutexLock lock(gMutex);
  auto it = gCatalogs.find(path);
  if (it == gCatalogs.end()) {
    std::optional<detail::Catalog> loaded = detail::Catalog::load(path);
    std::shared_ptr<const detail::Catalog> catalog;
    if (loaded) catalog = std::make_shared<const detail::Catalog>(std::move(*loaded));
    it = gCatalogs.emplace(path, std::move(catalog)).first;
  }
  return it->second;
}

std::string domain() {
  MutexLock lock(gMutex);
  return gDomain;
}

// The translation of `message` in the first preferred language whose catalog has it.
std::optional<std::string> translate(std::string_view message) {
  const std::string directory = localeDirectory();
  if (directory.empty()) return std::nullopt;
  // domain() has released gMutex by the time catalogAt takes it.
  const std::string file = "/LC_MESSAGES/" + domain() + ".mo";
  for (const std::string& language : Locale::preferredLanguages()) {
    // The name becomes a directory in the path; a slash or a leading dot could lead out of the
    // locale directory.
    if (language.empty() || language.find('/') != std::string::npos || language.starts_with(".")) continue;
    std::shared_ptr<const detail::Catalog> catalog = catalogAt(directory + "/" + language + file);
    if (!catalog) continue;
    if (std::optional<std::string_view> text = catalog->find(message)) return std::string(*text);
  }
  return std::nullopt;
}

// The value's own type decides the text, not the conversion in the format: a string given for %d
// is inserted as it is.
void append(std::string& out, const FormatArgument& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) {
    out += *text;
  } else {
    out += std::to_string(std::get<long long>(value));
  }
}

}  // namespace

std::string localized(std::string_view text, std::string_view /*comment*/) {
  return translate(text).value_or(std::string(text));
}

// A key is not meant for display, so the fallback is the default value.
std::string localizedKey(std::string_view key, std::string_view defaultValue, std::string_view /*comment*/) {
  return translate(key).value_or(std::string(defaultValue));
}

std::string localizedFormat(std::string_view format, std::string_view /*comment*/,
                            std::initializer_list<FormatArgument> values) {
  // Translated before filling, so a translation can reorder the values with numbered placeholders.
  const std::string looked = translate(format).value_or(std::string(format));
  return formatString(looked, std::span<const FormatArgument>(values.begin(), values.size()));
}

std::string formatString(std::string_view format, std::span<const FormatArgument> values) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;  // the value an unnumbered placeholder takes
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    // %[n$](@|lld|ld|d)
    std::size_t at = i + 1;
    std::optional<std::size_t> position;
    std::size_t number = 0;
    // Example: %2$@ reads 2 and finds the $, so the position is 1 and the conversion starts after
    // the $. In %5d no $ follows, so the conversion is looked for at the 5, none matches, and the
    // text stays as written.
    const auto [end, error] = std::from_chars(format.data() + at, format.data() + format.size(), number);
    if (error == std::errc() && end < format.data() + format.size() && *end == '$' && number >= 1) {
      position = number - 1;
      at = static_cast<std::size_t>(end - format.data()) + 1;
    }
    std::size_t length = 0;
    for (std::string_view conversion : {"@", "lld", "ld", "d"}) {
      if (format.substr(at, conversion.size()) == conversion) {
        length = conversion.size();
        break;
      }
    }
    const std::size_t index = position.value_or(next);
    if (length == 0 || index >= values.size()) {
      out.push_back(format[i++]);  // not a placeholder we fill: keep it as written
      continue;
    }
    append(out, values[index]);
    // Numbered placeholders do not advance the counter: "%2$@ %@" with a and b gives "b a".
    if (!position) ++next;
    i = at + length;
  }
  return out;
}

// Affects later lookups only. Catalogs are cached by full path, so those of the former domain do
// no harm.
void setTextDomain(std::string_view name) {
  MutexLock lock(gMutex);
  gDomain = std::string(name);
}

}  // namespace fnd
