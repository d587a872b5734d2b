#include "Foundation/JSON.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

namespace fnd {

namespace {

using Json = nlohmann::json;

// Builds the document like nlohmann's own DOM parser, except that of duplicate keys in one object the
// first is kept and later ones are skipped together with everything nested in them.
class FirstKeyWinsBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit FirstKeyWinsBuilder(Json& root) : root_(root) {}

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override { return scalar(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skipping_ > 0) return true;
    Json& object = *stack_.back();
    if (object.contains(k)) {
      skipNext_ = true;
    } else {
      slot_ = &object[k];
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = "invalid JSON at byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // True when the value now starting belongs to a duplicate key and must be dropped.
  bool beginsSkip() {
    if (skipping_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    return false;
  }

  Json* store(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool scalar(Json&& value) {
    if (!beginsSkip()) store(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (skipping_ > 0 || beginsSkip()) {
      ++skipping_;
      return true;
    }
    stack_.push_back(store(std::move(container)));
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  bool skipNext_ = false;
  int skipping_ = 0;
  std::string error_;
};

// Largest whole double below 2^64 is 2^64 - 2048; 2^64 itself is out of range.
constexpr double kTwoTo64 = 18446744073709551616.0;

bool isValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Reject overlong forms, surrogates and values above U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace

ParsedJSON::ParsedJSON(std::string_view text) : root_(std::make_unique<Json>()) {
  FirstKeyWinsBuilder builder(*root_);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) throw DecodingError(builder.error().empty() ? "invalid JSON" : builder.error());
}
ParsedJSON::~ParsedJSON() = default;
ParsedJSON::ParsedJSON(ParsedJSON&&) noexcept = default;
ParsedJSON& ParsedJSON::operator=(ParsedJSON&&) noexcept = default;

KeyedDecodingContainer JSONDecoder::topLevel(const ParsedJSON& parsed) {
  if (!parsed.root().is_object()) throw DecodingError("the top-level JSON value is not an object");
  return KeyedDecodingContainer(parsed.root(), nullptr, {});
}

const Json* KeyedDecodingContainer::find(std::string_view key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& KeyedDecodingContainer::require(std::string_view key) const {
  auto it = object_->find(key);
  if (it == object_->end()) fail(key, "is missing");
  if (it->is_null()) fail(key, "is null");
  return *it;
}

KeyedDecodingContainer KeyedDecodingContainer::nested(const Json& value, std::string_view key) const {
  if (!value.is_object()) fail(key, "is not an object");
  return KeyedDecodingContainer(value, this, key);
}

std::string KeyedDecodingContainer::codingPath(std::string_view key) const {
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

bool KeyedDecodingContainer::primitive(const Json& value, std::string_view key, bool*) const {
  if (!value.is_boolean()) fail(key, "is not a Boolean");
  return value.get<bool>();
}

std::string KeyedDecodingContainer::primitive(const Json& value, std::string_view key, std::string*) const {
  if (!value.is_string()) fail(key, "is not a string");
  return value.get_ref<const std::string&>();
}

std::uint64_t KeyedDecodingContainer::primitive(const Json& value, std::string_view key, std::uint64_t*) const {
  switch (value.type()) {
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      // Only "-0" reaches here with a value in range.
      const auto v = value.get<std::int64_t>();
      if (v < 0) fail(key, "is negative");
      return static_cast<std::uint64_t>(v);
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d) || d != std::floor(d)) fail(key, "is not a whole number");
      if (d < 0 && d != 0) fail(key, "is negative");
      if (d >= kTwoTo64) fail(key, "is too large for an unsigned 64-bit integer");
      return static_cast<std::uint64_t>(d);
    }
    default: fail(key, "is not a number");
  }
}

double KeyedDecodingContainer::primitive(const Json& value, std::string_view key, double*) const {
  if (!value.is_number()) fail(key, "is not a number");
  return value.get<double>();
}

Date KeyedDecodingContainer::primitive(const Json& value, std::string_view key, Date*) const {
  return Date{primitive(value, key, static_cast<double*>(nullptr))};
}

UUID KeyedDecodingContainer::primitive(const Json& value, std::string_view key, UUID*) const {
  if (!value.is_string()) fail(key, "is not a string");
  std::optional<UUID> uuid = UUID::fromString(value.get_ref<const std::string&>());
  if (!uuid) fail(key, "is not a UUID");
  return *uuid;
}

void KeyedEncodingContainer::writeKey(std::string_view key) {
  if (!first_) out_->push_back(',');
  first_ = false;
  writeString(key);
  out_->push_back(':');
}

void KeyedEncodingContainer::writeString(std::string_view text) {
  if (!isValidUTF8(text)) throw EncodingError("text is not valid UTF-8");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string& out = *out_;
  out.push_back('"');
  for (char ch : text) {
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
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_->append(buffer, end);
}

void KeyedEncodingContainer::write(double value) {
  if (!std::isfinite(value)) throw EncodingError("a number is not finite");
  // Plain notation for ordinary magnitudes (whole values without a fraction), exponent form for very
  // small or very large ones; both are the shortest text that reads back to the same double.
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
  out_->append(buffer, end);
}

}  // namespace fnd
