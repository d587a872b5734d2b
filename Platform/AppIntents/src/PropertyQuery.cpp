#include "AppIntents/PropertyQuery.h"

#include <cctype>

namespace ai {

namespace {

bool isSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<ComparatorOp> opNamed(std::string_view name) {
  if (name == "contains") return ComparatorOp::contains;
  if (name == "=" || name == "==" || name == "equalTo") return ComparatorOp::equalTo;
  if (name == "!=" || name == "notEqualTo") return ComparatorOp::notEqualTo;
  return std::nullopt;
}

}  // namespace

std::string_view comparatorOpText(ComparatorOp op) {
  switch (op) {
    case ComparatorOp::contains: return "contains";
    case ComparatorOp::equalTo: return "=";
    case ComparatorOp::notEqualTo: return "!=";
  }
  return "?";
}

namespace detail {

std::string quoted(std::string_view text) {
  return "\u201C" + std::string(text) + "\u201D";
}

std::string knownKeys(const std::vector<std::string>& keys) {
  std::string known;
  for (const std::string& key : keys) known += (known.empty() ? "" : ", ") + key;
  return known.empty() ? "(none)" : known;
}

void throwUnknownProperty(std::string_view key, const std::vector<std::string>& keys) {
  throw ParameterError(quoted(key) + " is not a property to compare; one of: " + knownKeys(keys) + ".");
}

void throwOpNotAllowed(std::string_view key, ComparatorOp op, const std::vector<ComparatorOp>& allowed) {
  std::string names;
  for (ComparatorOp a : allowed) names += (names.empty() ? "" : ", ") + std::string(comparatorOpText(a));
  throw ParameterError(quoted(key) + " cannot be compared with " + quoted(comparatorOpText(op)) +
                       "; it allows: " + (names.empty() ? "(none)" : names) + ".");
}

void throwWrongValueKind(std::string_view key, PropertyKind kind) {
  throw ParameterError(quoted(key) + " is compared with " + (kind == PropertyKind::string ? "text" : "a Boolean") +
                       ".");
}

}  // namespace detail

ComparatorText splitComparatorText(std::string_view text) {
  std::string_view rest = trimmed(text);
  std::size_t keyEnd = 0;
  while (keyEnd < rest.size() && !isSpace(rest[keyEnd]) && rest[keyEnd] != '=' && rest[keyEnd] != '!') ++keyEnd;
  ComparatorText parts;
  parts.key = std::string(rest.substr(0, keyEnd));
  if (parts.key.empty())
    throw ParameterError(detail::quoted(text) + " names no property; write e.g. \u201Cname contains x\u201D.");
  rest = trimmed(rest.substr(keyEnd));
  std::size_t opEnd = 0;
  if (!rest.empty() && (rest[0] == '=' || rest[0] == '!')) {
    // Symbolic operators may touch the value: "online=true".
    while (opEnd < rest.size() && (rest[opEnd] == '=' || rest[opEnd] == '!')) ++opEnd;
  } else {
    while (opEnd < rest.size() && !isSpace(rest[opEnd])) ++opEnd;
  }
  parts.opText = std::string(rest.substr(0, opEnd));
  if (parts.opText.empty())
    throw ParameterError(detail::quoted(text) + " has no comparator; write e.g. \u201C" + parts.key +
                         " contains x\u201D.");
  parts.op = opNamed(parts.opText);
  parts.value = std::string(trimmed(rest.substr(opEnd)));
  return parts;
}

std::size_t clampLimit(std::optional<int> limit, int lower, int upper) {
  if (lower < 0 || lower > upper) throw std::invalid_argument("clampLimit: the range must satisfy 0 <= lower <= upper");
  return static_cast<std::size_t>(limit ? std::clamp(*limit, lower, upper) : upper);
}

}  // namespace ai
