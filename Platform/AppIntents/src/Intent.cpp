#include "AppIntents/Intent.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <Foundation/URL.h>

namespace ai {

const ParameterInfo* IntentInfo::parameter(std::string_view name) const {
  for (const ParameterInfo& p : parameters) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

bool ValueTraits<bool>::fromText(std::string_view text, const AnyIntent*) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
  throw ParameterError("\u201C" + std::string(text) + "\u201D is not a Boolean; use true or false.");
}

IntentFile ValueTraits<IntentFile>::fromText(std::string_view text, const AnyIntent*) {
  std::filesystem::path path(text);
  if (text.starts_with("file:")) {
    const std::optional<fnd::URL> url = fnd::URL::fromString(text);
    if (!url || !url->isFileURL()) throw ParameterError("\u201C" + std::string(text) + "\u201D is not a file URL.");
    path = url->path();
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error || !std::filesystem::is_regular_file(absolute, error)) {
    throw ParameterError("\u201C" + std::string(text) + "\u201D is not a file that can be read.");
  }
  return IntentFile{.filename = absolute.filename().string(),
                    .typeIdentifier = std::nullopt,
                    .fileURL = fnd::URL::fileURL(absolute).absoluteString(),
                    .data = {}};
}

}  // namespace ai
