/*
 * Decodes JSON text with simdjson into keyed containers, and writes JSON piece by piece into a
 * string. A ParsedJSON runs the parser and keeps it reserved; topLevel wraps its root, and find,
 * require, nested and elements walk from there, passing Nodes that the primitive overloads turn
 * into values. A Node is only the bytes of a simdjson element pointing into the parser's document,
 * so Nodes and text views must not outlive the ParsedJSON they came from. Decoding failures throw
 * DecodingError, those below the root with the dotted path of the key. When encoding, each
 * writeKey must be followed by exactly one value.
 */
#include "Foundation/JSON.h"

#include "Foundation/Unicode.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace fnd {

namespace json_detail {

// simdjson keeps the parsed document inside its parser. Each thread keeps one parser (and one padded
// input buffer) for reuse, so a decode allocates nothing once warm; a decode that starts while the
// thread's parser is busy (a decode inside a decode) gets a parser of its own.
struct OwnParser {
  simdjson::dom::parser parser;
  std::vector<char> padded;
};

namespace {

struct ThreadParser {
  OwnParser state;
  bool busy = false;
};

ThreadParser& threadParser() {
  thread_local ThreadParser tp;
  return tp;
}

}  // namespace
}  // namespace json_detail

namespace {

using json_detail::Node;
using simdjson::dom::element;
using simdjson::dom::element_type;

// Node is opaque storage for an element, filled and read with memcpy. That works only while the
// element fits and is trivially copyable, so a simdjson whose element breaks this stops the build
// here.
static_assert(sizeof(element) <= sizeof(Node) && alignof(element) <= alignof(Node));
static_assert(std::is_trivially_copyable_v<element> && std::is_trivially_destructible_v<element>);

element elementOf(const Node& node) {
  element e;
  std::memcpy(static_cast<void*>(&e), node.storage, sizeof e);
  return e;
}

Node nodeOf(const element& e) {
  Node node{};
  std::memcpy(node.storage, static_cast<const void*>(&e), sizeof e);
  return node;
}

// Largest whole double below 2^64 is 2^64 - 2048; 2^64 itself is out of range.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Whether an integer literal lies in the range the parser takes: -2^63 to 2^64-1.
bool fitsSixtyFourBits(std::string_view literal) {
  // Digit strings of equal length sort as text in the same order as by value, so no arithmetic can
  // overflow here. Example: "-9223372036854775809" has 19 digits like its limit, and its last
  // digit 9 exceeds 8, so it does not fit. The length test relies on there being no leading zeros,
  // which JSON forbids.
  const bool negative = !literal.empty() && literal.front() == '-';
  const std::string_view digits = negative ? literal.substr(1) : literal;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// The parser refuses integer literals beyond 64 bits, which are still JSON numbers. Gives a copy of
// `text` in which each such literal outside strings gets a ".0", so that it parses as the double it
// denotes; none when there is no such literal (the error lies elsewhere).
std::optional<std::string> widenLongIntegers(std::string_view text) {
  std::string out;
  bool changed = false;
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      out.push_back(c);
      // An escape is copied as a pair, so the quote in \" does not end the string and digits after
      // it are not taken for a number.
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + (c == '-' ? 1 : 0);
      std::size_t digits = 0;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
        ++digits;
      }
      // Example: in 12.5e3 the loop above stops at the point, and the rest of the token, "5e3", is
      // copied with it. Without this the digits after the point could be taken for an integer of
      // their own.
      const bool continues = end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E');
      if (continues) {
        // A fraction or an exponent: the number is a double already; copy the rest of its token.
        ++end;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == 'e' || text[end] == 'E' ||
                                     text[end] == '+' || text[end] == '-')) {
          ++end;
        }
      }
      out.append(text.substr(i, end - i));
      // Example: 18446744073709551616 is one past the limit and comes out as
      // 18446744073709551616.0, while 18446744073709551615 is left alone and keeps its exact
      // value.
      if (!continues && !fitsSixtyFourBits(text.substr(i, end - i))) {
        out += ".0";
        changed = true;
      }
      i = end > i ? end : i + 1;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

ParsedJSON::ParsedJSON(std::string_view text) {
  json_detail::ThreadParser& tp = json_detail::threadParser();
  json_detail::OwnParser* state = &tp.state;
  // Parsing again with the busy parser would overwrite the document that the outer decode's Nodes
  // still point into.
  if (tp.busy) {
    own_ = std::make_unique<json_detail::OwnParser>();
    state = own_.get();
  } else {
    tp.busy = true;
    borrowed_ = true;
  }
  // The parser reads a little past the end of its input: hand it a copy with the padding it needs.
  auto parse = [state](std::string_view input, element& root) {
    // The vector keeps its capacity between decodes. As the padding is already there, simdjson is
    // told not to make a padded copy of its own.
    state->padded.resize(input.size() + simdjson::SIMDJSON_PADDING);
    std::copy(input.begin(), input.end(), state->padded.begin());
    return state->parser.parse(state->padded.data(), input.size(), /*realloc_if_needed=*/false).get(root);
  };
  element root;
  simdjson::error_code error = parse(text, root);
  // The text is scanned for long integers only after the parser has refused a number, so ordinary
  // documents pay nothing for it. If nothing was widened, the first error stands.
  if (error == simdjson::NUMBER_ERROR) {
    if (std::optional<std::string> widened = widenLongIntegers(text)) error = parse(*widened, root);
  }
  if (error != simdjson::SUCCESS) {
    // The destructor does not run when the constructor throws, so the thread's parser must be
    // released here; otherwise every later decode on this thread would build its own.
    if (borrowed_) tp.busy = false;
    throw DecodingError(std::string("invalid JSON: ") + simdjson::error_message(error));
  }
  root_ = nodeOf(root);
}

ParsedJSON::~ParsedJSON() {
  // The flag belongs to the calling thread, so a ParsedJSON that borrowed the parser must be
  // destroyed on the thread that made it.
  if (borrowed_) json_detail::threadParser().busy = false;
}

// The root container has no parent and an empty key, which is where codingPath stops climbing.
KeyedDecodingContainer JSONDecoder::topLevel(ParsedJSON& parsed) {
  if (elementOf(parsed.root_).type() != element_type::OBJECT) {
    throw DecodingError("the top-level JSON value is not an object");
  }
  return KeyedDecodingContainer(parsed.root_, nullptr, {});
}

std::optional<Node> KeyedDecodingContainer::find(std::string_view key) const {
  // at_key gives the first of duplicate keys.
  element value;
  // A missing key and an explicit null both count as no value. As the first duplicate decides,
  // {"a":null,"a":1} gives none for "a".
  if (elementOf(object_).get_object().at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) {
    return std::nullopt;
  }
  return nodeOf(value);
}

// Unlike find, tells a missing key from a null one in the error. The code after each fail call
// relies on fail always throwing.
Node KeyedDecodingContainer::require(std::string_view key) const {
  element value;
  if (elementOf(object_).get_object().at_key(key).get(value) != simdjson::SUCCESS) fail(key, "is missing");
  if (value.is_null()) fail(key, "is null");
  return nodeOf(value);
}

// The child keeps a pointer to this container for building error paths, so the parent must stay
// alive and in place while the child is used.
KeyedDecodingContainer KeyedDecodingContainer::nested(const Node& value, std::string_view key) const {
  if (elementOf(value).type() != element_type::OBJECT) fail(key, "is not an object");
  return KeyedDecodingContainer(value, this, key);
}

std::string KeyedDecodingContainer::codingPath(std::string_view key) const {
  // Keys are gathered from the innermost outwards and then joined in reverse. Example: key "zip"
  // in "address" in "user" is collected as zip, address, user and gives "user.address.zip".
  std::vector<std::string_view> parts{key};
  for (const KeyedDecodingContainer* c = this; c != nullptr && c->parent_ != nullptr; c = c->parent_) {
    parts.push_back(c->key_);
  }
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!path.empty()) path.push_back('.');
    path.append(*it);
  }
  return path;
}

void KeyedDecodingContainer::fail(std::string_view key, std::string_view problem) const {
  throw DecodingError("\"" + codingPath(key) + "\" " + std::string(problem));
}

// Items carry no index, so a later error about one of them can name only the key the caller
// passes, usually that of the array.
std::vector<Node> KeyedDecodingContainer::elements(const Node& value, std::string_view key) const {
  simdjson::dom::array array;
  if (elementOf(value).get_array().get(array) != simdjson::SUCCESS) fail(key, "is not an array");
  std::vector<Node> items;
  items.reserve(array.size());
  for (element item : array) items.push_back(nodeOf(item));
  return items;
}

// The view points into the parser's own string storage, not into the input, and lasts only as long
// as the ParsedJSON. Callers that keep the text must copy it, as the std::string overload does.
std::string_view KeyedDecodingContainer::text(const Node& value, std::string_view key) const {
  std::string_view result;
  if (elementOf(value).get_string().get(result) != simdjson::SUCCESS) fail(key, "is not a string");
  return result;
}

// The unnamed pointer only selects the overload by its type and is never read, so callers may pass
// null. Only true and false are accepted; 0 and 1 fail.
bool KeyedDecodingContainer::primitive(const Node& value, std::string_view key, bool*) const {
  bool result = false;
  if (elementOf(value).get_bool().get(result) != simdjson::SUCCESS) fail(key, "is not a Boolean");
  return result;
}

std::string KeyedDecodingContainer::primitive(const Node& value, std::string_view key, std::string*) const {
  return std::string(text(value, key));
}

// Accepts any JSON number whose value is whole and in range, however it is written: 3, 3.0 and 3e0
// all give 3. simdjson reports UINT64 only for integers too large for a signed 64-bit one, so
// small values arrive as INT64.
std::uint64_t KeyedDecodingContainer::primitive(const Node& value, std::string_view key, std::uint64_t*) const {
  const element e = elementOf(value);
  switch (e.type()) {
    case element_type::UINT64: return e.get_uint64().value_unsafe();
    case element_type::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      if (v < 0) fail(key, "is negative");
      return static_cast<std::uint64_t>(v);
    }
    case element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      // These checks must come before the cast, which is undefined for a double outside the
      // target's range. The whole-number test is first, so -0.5 is reported as not whole and -1.0
      // as negative; -0.0 passes and gives 0. A widened 18446744073709551616 arrives here and is
      // refused as too large.
      if (!std::isfinite(d) || d != std::floor(d)) fail(key, "is not a whole number");
      if (d < 0) fail(key, "is negative");
      if (d >= kTwoTo64) fail(key, "is too large for an unsigned 64-bit integer");
      return static_cast<std::uint64_t>(d);
    }
    default: fail(key, "is not a number");
  }
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 gives
// 9007199254740992.
double KeyedDecodingContainer::primitive(const Node& value, std::string_view key, double*) const {
  const element e = elementOf(value);
  switch (e.type()) {
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::INT64: return static_cast<double>(e.get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(e.get_uint64().value_unsafe());
    default: fail(key, "is not a number");
  }
}

Date KeyedDecodingContainer::primitive(const Node& value, std::string_view key, Date*) const {
  return Date{primitive(value, key, static_cast<double*>(nullptr))};
}

// A value that is not a string fails inside text, so the UUID error means a string that does not
// parse as one.
UUID KeyedDecodingContainer::primitive(const Node& value, std::string_view key, UUID*) const {
  std::optional<UUID> uuid = UUID::fromString(text(value, key));
  if (!uuid) fail(key, "is not a UUID");
  return *uuid;
}

// The comma goes before each key but the first, so no trailing comma has to be removed when the
// object ends.
void KeyedEncodingContainer::writeKey(std::string_view key) {
  if (!first_) out_->push_back(',');
  first_ = false;
  writeString(key);
  out_->push_back(':');
}

void KeyedEncodingContainer::writeString(std::string_view text) {
  // Checked before the opening quote, so a refused text leaves no half-written string behind. A
  // key's comma may already have been written by then.
  if (!isValidUTF8(text)) throw EncodingError("text is not valid UTF-8");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string& out = *out_;
  out.push_back('"');
  for (char ch : text) {
    // As a signed char, bytes from 0x80 up would be negative and pass for control characters
    // below; unsigned, they are copied through as UTF-8.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void KeyedEncodingContainer::write(bool value) {
  *out_ += value ? "true" : "false";
}

void KeyedEncodingContainer::write(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_->append(buffer, end);
}

void KeyedEncodingContainer::write(double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) throw EncodingError("a number is not finite");
  if (value == 0 && std::signbit(value)) {
    *out_ += "-0.0";  // "-0" would read back as the integer 0 and lose the sign
    return;
  }
  // Plain notation for ordinary magnitudes (whole values without a fraction), exponent form for very
  // small or very large ones; both are the shortest text that reads back to the same double.
  const double magnitude = std::fabs(value);
  // Examples: 3.0 is written as 3, 0.0001 as 0.0001, 0.00001 as 1e-05 and 1e16 as 1e+16. The
  // limits also keep fixed notation short enough for the buffer, where 1e300 would need 301
  // digits.
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
  out_->append(buffer, end);
}

std::string jsonStringLiteral(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xf]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace fnd
