// JSON coding with the platform's default decoder and encoder rules.
//
// A type becomes codable by specialising `fnd::Codable<T>` with
//   static T decode(const KeyedDecodingContainer&);
//   static void encode(const T&, KeyedEncodingContainer&);
// An enum is coded as its raw name: an enum with a names table (Foundation/EnumNames.h) needs nothing more; any
// other enum specialises `fnd::RawRepresentable<E>` with `fromRawValue` and `rawValue`.
//
// Decoding: standard JSON (no trailing commas, valid UTF-8); arrays into vectors; unknown keys are ignored; of
// duplicate keys the first wins; a required key that is absent or null fails; an optional that is absent or null has no
// value. There is no coercion between Booleans, numbers and strings. An unsigned 64-bit integer is any
// JSON number with an exact whole value from 0 to 2^64-1 (so 1.0, 1e2 and -0 decode; -1, 1.5 and 2^64
// do not). Dates are numbers of seconds since the reference date; UUIDs are text in either case.
//
// Encoding: keys in the order they are encoded; vectors as arrays; optionals without a value omitted; dates and doubles
// in the shortest form that reads back exactly; "/" written as "\/"; control characters escaped. A non-finite double or
// text that is not valid UTF-8 cannot be encoded and throws `EncodingError`.
//
// Thread safety: decoders and encoders hold no state; use them from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Foundation/Data.h"
#include "Foundation/Date.h"
#include "Foundation/EnumNames.h"
#include "Foundation/UUID.h"

namespace fnd {

class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
struct Codable;

// The raw-name form of an enum in JSON, taken from the enum's names table. An enum without a table
// specialises it with `static std::optional<E> fromRawValue(std::string_view)` and a `static rawValue(E)`
// that returns the text.
template <class E>
struct RawRepresentable {
  static_assert(NamedEnum<E>, "an enum in JSON needs a names table (enumNames) or its own RawRepresentable");
  static constexpr std::optional<E> fromRawValue(std::string_view raw) { return fnd::fromRawValue<E>(raw); }
  static constexpr std::string_view rawValue(E value) { return fnd::rawValue(value); }
};

namespace json_detail {
template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

// One value of a parsed document: an opaque handle, valid while the document lives.
struct alignas(8) Node {
  unsigned char storage[16];
};
struct OwnParser;
template <class T>
inline constexpr bool kIsPrimitive =
    std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, double> || std::is_same_v<T, Date> || std::is_same_v<T, UUID>;
}  // namespace json_detail

// A view of one JSON object during decoding. Lives only inside `Codable<T>::decode`.
class KeyedDecodingContainer {
 public:
  // The value under `key`; throws DecodingError when it is absent, null or of the wrong shape.
  template <class T>
  T decode(std::string_view key) const {
    return decodeValue<T>(require(key), key);
  }

  // The value under `key`, or none when the key is absent or null; throws when present but wrong.
  template <class T>
  std::optional<T> decodeIfPresent(std::string_view key) const {
    std::optional<json_detail::Node> value = find(key);
    if (!value) return std::nullopt;
    return decodeValue<T>(*value, key);
  }

  // True when `key` is present with a value other than null.
  bool contains(std::string_view key) const { return find(key).has_value(); }

 private:
  friend class JSONDecoder;
  KeyedDecodingContainer(const json_detail::Node& object, const KeyedDecodingContainer* parent, std::string_view key)
      : object_(object), parent_(parent), key_(key) {}

  // The value under `key`; none when it is absent or null.
  std::optional<json_detail::Node> find(std::string_view key) const;
  json_detail::Node require(std::string_view key) const;
  KeyedDecodingContainer nested(const json_detail::Node& value, std::string_view key) const;
  // The elements of an array value, in order.
  std::vector<json_detail::Node> elements(const json_detail::Node& value, std::string_view key) const;
  // The text of a string value, valid while the document lives.
  std::string_view text(const json_detail::Node& value, std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, std::string_view problem) const;
  std::string codingPath(std::string_view key) const;

  bool primitive(const json_detail::Node& value, std::string_view key, bool*) const;
  std::string primitive(const json_detail::Node& value, std::string_view key, std::string*) const;
  std::uint64_t primitive(const json_detail::Node& value, std::string_view key, std::uint64_t*) const;
  double primitive(const json_detail::Node& value, std::string_view key, double*) const;
  Date primitive(const json_detail::Node& value, std::string_view key, Date*) const;
  UUID primitive(const json_detail::Node& value, std::string_view key, UUID*) const;

  template <class T>
  T decodeValue(const json_detail::Node& value, std::string_view key) const {
    if constexpr (json_detail::kIsPrimitive<T>) {
      return primitive(value, key, static_cast<T*>(nullptr));
    } else if constexpr (std::is_enum_v<T>) {
      std::optional<T> result = RawRepresentable<T>::fromRawValue(text(value, key));
      if (!result) fail(key, "is not one of the known values");
      return *result;
    } else if constexpr (json_detail::IsVector<T>::value) {
      T result;
      const std::vector<json_detail::Node> items = elements(value, key);
      result.reserve(items.size());
      for (const json_detail::Node& item : items) result.push_back(decodeValue<typename T::value_type>(item, key));
      return result;
    } else {
      return Codable<T>::decode(nested(value, key));
    }
  }

  json_detail::Node object_;
  const KeyedDecodingContainer* parent_;
  std::string_view key_;
};

// Writes one JSON object during encoding. Lives only inside `Codable<T>::encode`.
class KeyedEncodingContainer {
 public:
  // Writes `value` under `key`: a primitive, a raw-valued enum, a Codable type as an object, or a
  // vector of any of these as an array.
  template <class T>
  void encode(std::string_view key, const T& value) {
    writeKey(key);
    writeValue(value);
  }

  template <class T>
  void encodeIfPresent(std::string_view key, const std::optional<T>& value) {
    if (value) encode(key, *value);
  }

  // Writes `key` with the value null.
  void encodeNull(std::string_view key) {
    writeKey(key);
    out_->append("null");
  }

 private:
  friend class JSONEncoder;
  explicit KeyedEncodingContainer(std::string& out) : out_(&out) {}

  template <class T>
  void writeValue(const T& value) {
    if constexpr (json_detail::kIsPrimitive<T>) {
      write(value);
    } else if constexpr (std::is_enum_v<T>) {
      writeString(RawRepresentable<T>::rawValue(value));
    } else if constexpr (json_detail::IsVector<T>::value) {
      out_->push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out_->push_back(',');
        first = false;
        writeValue(element);
      }
      out_->push_back(']');
    } else {
      out_->push_back('{');
      KeyedEncodingContainer inner(*out_);
      Codable<T>::encode(value, inner);
      out_->push_back('}');
    }
  }

  void writeKey(std::string_view key);
  void writeString(std::string_view text);
  void write(bool value);
  void write(const std::string& value) { writeString(value); }
  void write(std::uint64_t value);
  void write(double value);
  void write(Date value) { write(value.timeIntervalSinceReferenceDate); }
  void write(const UUID& value) { writeString(value.uuidString()); }

  std::string* out_;
  bool first_ = true;
};

// Parsed JSON text, kept alive while a decode runs.
class ParsedJSON {
 public:
  explicit ParsedJSON(std::string_view text);  // throws DecodingError
  ~ParsedJSON();
  ParsedJSON(const ParsedJSON&) = delete;
  ParsedJSON& operator=(const ParsedJSON&) = delete;

 private:
  friend class JSONDecoder;
  json_detail::Node root_;
  std::unique_ptr<json_detail::OwnParser> own_;  // only for a decode inside a decode on one thread
  bool borrowed_ = false;                        // uses the thread's parser
};

class JSONDecoder {
 public:
  // Decodes a top-level JSON object as T; throws DecodingError.
  template <class T>
  T decode(std::string_view text) const {
    ParsedJSON parsed(text);
    return Codable<T>::decode(topLevel(parsed));
  }
  template <class T>
  T decode(const Data& data) const {
    return decode<T>(stringView(data));
  }

 private:
  static KeyedDecodingContainer topLevel(ParsedJSON& parsed);
};

class JSONEncoder {
 public:
  // Encodes T as one JSON object in UTF-8; throws EncodingError.
  template <class T>
  Data encode(const T& value) const {
    std::string out;
    out.reserve(256);
    out.push_back('{');
    KeyedEncodingContainer container(out);
    Codable<T>::encode(value, container);
    out.push_back('}');
    return Data(out.begin(), out.end());
  }
};

// `text` as a JSON string literal, quotes included, for output written by hand beside the encoder: quote,
// backslash, line feed, carriage return and tab by their short escapes, other control characters as \u00XX;
// everything else, UTF-8 included, as it is.
std::string jsonStringLiteral(std::string_view text);

}  // namespace fnd
