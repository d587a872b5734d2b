// JSON decoding and encoding with the default rules, through test-only Codable types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/JSON.h"

namespace {

enum class Flavor { vanilla, chocolate };

struct Inner {
  std::string up;
  std::optional<std::uint64_t> count;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Record {
  std::uint64_t id = 0;
  std::string name;
  std::optional<fnd::Date> when;
  std::optional<bool> enabled;
  std::optional<Inner> nested;
  fnd::UUID uuid{fnd::UUID::Bytes{}};
  Flavor flavor = Flavor::vanilla;
  std::optional<double> ratio;
  friend bool operator==(const Record&, const Record&) = default;
};

// One required or one optional value under the key "value", to try a single field at a time.
template <class T>
struct Required {
  T value;
};
template <class T>
struct Optional {
  std::optional<T> value;
};

}  // namespace

namespace fnd {

template <>
struct RawRepresentable<Flavor> {
  static std::optional<Flavor> fromRawValue(std::string_view raw) {
    if (raw == "vanilla") return Flavor::vanilla;
    if (raw == "chocolate") return Flavor::chocolate;
    return std::nullopt;
  }
  static std::string rawValue(Flavor flavor) { return flavor == Flavor::vanilla ? "vanilla" : "chocolate"; }
};

template <>
struct Codable<Inner> {
  static Inner decode(const KeyedDecodingContainer& c) {
    return Inner{c.decode<std::string>("up"), c.decodeIfPresent<std::uint64_t>("count")};
  }
  static void encode(const Inner& v, KeyedEncodingContainer& c) {
    c.encode("up", v.up);
    c.encodeIfPresent("count", v.count);
  }
};

template <>
struct Codable<Record> {
  static Record decode(const KeyedDecodingContainer& c) {
    Record r;
    r.id = c.decode<std::uint64_t>("id");
    r.name = c.decode<std::string>("name");
    r.when = c.decodeIfPresent<Date>("when");
    r.enabled = c.decodeIfPresent<bool>("enabled");
    r.nested = c.decodeIfPresent<Inner>("nested");
    r.uuid = c.decode<UUID>("uuid");
    r.flavor = c.decode<Flavor>("flavor");
    r.ratio = c.decodeIfPresent<double>("ratio");
    return r;
  }
  // Deliberately not in alphabetical order, to show that keys keep the order they are encoded in.
  static void encode(const Record& r, KeyedEncodingContainer& c) {
    c.encode("name", r.name);
    c.encode("id", r.id);
    c.encode("uuid", r.uuid);
    c.encode("flavor", r.flavor);
    c.encodeIfPresent("when", r.when);
    c.encodeIfPresent("enabled", r.enabled);
    c.encodeIfPresent("nested", r.nested);
    c.encodeIfPresent("ratio", r.ratio);
  }
};

template <class T>
struct Codable<Required<T>> {
  static Required<T> decode(const KeyedDecodingContainer& c) { return {c.decode<T>("value")}; }
  static void encode(const Required<T>& v, KeyedEncodingContainer& c) { c.encode("value", v.value); }
};

template <class T>
struct Codable<Optional<T>> {
  static Optional<T> decode(const KeyedDecodingContainer& c) { return {c.decodeIfPresent<T>("value")}; }
  static void encode(const Optional<T>& v, KeyedEncodingContainer& c) { c.encodeIfPresent("value", v.value); }
};

}  // namespace fnd

namespace {

using fnd::DecodingError;
using fnd::EncodingError;

const fnd::UUID kUUID = *fnd::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

template <class T>
T decode(std::string_view text) {
  return fnd::JSONDecoder().decode<T>(text);
}

template <class T>
std::string encode(const T& value) {
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(value)));
}

// The DecodingError message of decoding `text` as T, or a note that it decoded.
template <class T>
std::string decodingFailure(std::string_view text) {
  try {
    decode<T>(text);
  } catch (const DecodingError& e) {
    return e.what();
  }
  return "<decoded>";
}

std::string encodedString(const std::string& value) {
  return encode(Required<std::string>{value});
}

// The number of significant decimal digits in a JSON number's text.
std::size_t significantDigits(std::string_view number) {
  std::string digits;
  for (char ch : number.substr(0, number.find_first_of("eE"))) {
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  }
  digits.erase(0, digits.find_first_not_of('0'));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? 1 : digits.size();
}

// The fewest significant decimal digits with which `d` reads back exactly.
std::size_t fewestDigitsThatReadBack(double d) {
  char text[64];
  for (int digits = 1; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, d);
    if (std::strtod(text, nullptr) == d) return static_cast<std::size_t>(digits);
  }
  return 17;
}

// ---- Unsigned 64-bit integers ----

TEST(FoundationJSONDecode, UnsignedAcceptsExactWholeNumbers) {
  const struct {
    const char* json;
    std::uint64_t expected;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"1.0", 1},
      {"1e2", 100},
      {"1E+2", 100},
      {"2500e-2", 25},
      {"-0", 0},
      {"-0.0", 0},
      {"9007199254740993", 9007199254740993ULL},  // above 2^53: must not pass through a double
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"1.8446744073709550e19", 18446744073709549568ULL},  // largest double below 2^64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string text = std::string(R"({"value":)") + c.json + "}";
    EXPECT_EQ(decode<Required<std::uint64_t>>(text).value, c.expected);
  }
}

TEST(FoundationJSONDecode, UnsignedRejectsEverythingElse) {
  for (const char* json : {"-1", "-1.0", "1.5", "0.1", "1e-1", "18446744073709551616", "18446744073709551616.0",
                           "1.8446744073709552e19", "1e20", "1e400", "-1e400", "\"1\"", "true", "false", "[1]",
                           "{}", "-9223372036854775808", "-18446744073709551615"}) {
    SCOPED_TRACE(json);
    const std::string text = std::string(R"({"value":)") + json + "}";
    EXPECT_THROW(decode<Required<std::uint64_t>>(text), DecodingError);
    EXPECT_THROW(decode<Optional<std::uint64_t>>(text), DecodingError);
  }
}

// ---- Absent, null, unknown and duplicate keys ----

TEST(FoundationJSONDecode, AbsentAndNullOptionalsHaveNoValue) {
  for (const char* text : {R"({})", R"({"value":null})", R"({"other":1})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode<Optional<std::uint64_t>>(text).value, std::nullopt);
    EXPECT_EQ(decode<Optional<std::string>>(text).value, std::nullopt);
    EXPECT_EQ(decode<Optional<bool>>(text).value, std::nullopt);
    EXPECT_FALSE(decode<Optional<Inner>>(text).value.has_value());
    EXPECT_FALSE(decode<Optional<fnd::UUID>>(text).value.has_value());
    EXPECT_FALSE(decode<Optional<Flavor>>(text).value.has_value());
  }
}

TEST(FoundationJSONDecode, AbsentAndNullRequiredValuesFailNamingTheKey) {
  for (const char* text : {R"({})", R"({"value":null})", R"({"Value":1})"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(decodingFailure<Required<std::uint64_t>>(text).find("value"), std::string::npos);
    EXPECT_NE(decodingFailure<Required<std::string>>(text).find("value"), std::string::npos);
    EXPECT_NE(decodingFailure<Required<bool>>(text).find("value"), std::string::npos);
    EXPECT_NE(decodingFailure<Required<Inner>>(text).find("value"), std::string::npos);
    EXPECT_NE(decodingFailure<Required<Flavor>>(text).find("value"), std::string::npos);
  }
}

TEST(FoundationJSONDecode, PresentOptionalOfTheWrongShapeFails) {
  EXPECT_THROW(decode<Optional<std::uint64_t>>(R"({"value":"3"})"), DecodingError);
  EXPECT_THROW(decode<Optional<Inner>>(R"({"value":"up"})"), DecodingError);
  EXPECT_THROW(decode<Optional<Inner>>(R"({"value":{}})"), DecodingError);  // its required "up" is absent
  EXPECT_THROW(decode<Optional<Flavor>>(R"({"value":"strawberry"})"), DecodingError);
  EXPECT_THROW(decode<Optional<fnd::UUID>>(R"({"value":"not-a-uuid"})"), DecodingError);
}

TEST(FoundationJSONDecode, ErrorsNameTheKeyPath) {
  const std::string base =
      R"({"id":1,"name":"n","uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","flavor":"vanilla",)";
  const struct {
    std::string json;
    const char* path;
  } cases[] = {
      {base + R"("nested":{}})", "nested.up"},
      {base + R"("nested":{"up":7}})", "nested.up"},
      {base + R"("nested":{"up":"u","count":-1}})", "nested.count"},
      {base + R"("nested":[]})", "nested"},
      {base + R"("ratio":"1"})", "ratio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_NE(decodingFailure<Record>(c.json).find(c.path), std::string::npos) << decodingFailure<Record>(c.json);
  }
}

TEST(FoundationJSONDecode, UnknownKeysOfAnyShapeAreIgnored) {
  const Required<std::uint64_t> decoded = decode<Required<std::uint64_t>>(
      R"({"before":{"a":[1,{"b":null}],"a":"dup"},"list":[[],[{}],"x",1.5,true,null],"value":3,"after":"z"})");
  EXPECT_EQ(decoded.value, 3u);
}

TEST(FoundationJSONDecode, OfDuplicateKeysTheFirstWins) {
  const struct {
    const char* json;
    const char* up;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {R"({"value":{"up":"a"},"value":{"up":"b"}})", "a", std::nullopt},
      // A later duplicate that is a deeper object is skipped as a whole, and keys after it still count.
      {R"({"value":{"up":"a"},"value":{"up":"b","count":9,"x":{"up":"c","count":8}}})", "a", std::nullopt},
      {R"({"value":{"up":"a","up":"b"}})", "a", std::nullopt},
      {R"({"value":{"up":"a","count":1,"count":{"n":2}}})", "a", 1},
      {R"({"value":{"up":"a","x":{"count":5},"count":2}})", "a", 2},
      {R"({"value":{"up":"a"},"value":[{"up":"b"}],"value":{"up":"c","count":3}})", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Inner inner = decode<Required<Inner>>(c.json).value;
    EXPECT_EQ(inner.up, c.up);
    EXPECT_EQ(inner.count, c.count);
  }

  EXPECT_EQ(decode<Required<std::string>>(R"({"value":"x","value":{"a":{"b":1}}})").value, "x");
  EXPECT_EQ(decode<Required<std::string>>(R"({"value":"x","value":"y","value":"z"})").value, "x");
  // The first is null: the key has no value, and a later duplicate does not supply one.
  EXPECT_EQ(decode<Optional<std::string>>(R"({"value":null,"value":"y"})").value, std::nullopt);
  // Keys after a skipped duplicate subtree are read at the right level.
  const Record record = decode<Record>(
      R"({"nested":{"up":"first"},"nested":{"up":"second","name":"inner","id":5},"id":1,"name":"outer",)"
      R"("uuid":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","flavor":"chocolate"})");
  EXPECT_EQ(record.id, 1u);
  EXPECT_EQ(record.name, "outer");
  ASSERT_TRUE(record.nested.has_value());
  EXPECT_EQ(record.nested->up, "first");
}

// ---- Syntax ----

TEST(FoundationJSONDecode, RejectsNonStandardOrNonObjectText) {
  const std::string cases[] = {
      R"({"value":1,})",
      R"({"value":[1,2,],"x":1})",
      R"({"value":1}})",
      R"({"value":1} {"value":2})",
      R"({"value":1)",
      R"({value:1})",
      R"({'value':1})",
      R"({"value":01})",
      R"({"value":1} // comment)",
      R"({"value":NaN})",
      R"({"value":Infinity})",
      "",
      " ",
      "[]",
      R"([{"value":1}])",
      "1",
      R"("value")",
      "null",
      "true",
      "{\"value\":\"\xff\"}",
      "{\"value\":\"\xc0\xaf\"}",          // overlong "/"
      "{\"value\":\"\xed\xa0\x80\"}",      // an encoded surrogate
      "{\"value\":\"\xe2\x82\"}",          // truncated sequence
      "{\"value\":\"\xf4\x90\x80\x80\"}",  // above U+10FFFF
      R"({"value":"\ud800"})",             // a lone escaped surrogate
      "{\"value\":\"a\nb\"}",              // a raw control character in a string
      // Nothing may follow the value, not even after a NUL byte.
      std::string("{\"value\":1}\0", 12),
      std::string("{\"value\":1}\0{\"value\":2}", 23),
      std::string("{\"value\":1}\0garbage", 19),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decode<Optional<std::uint64_t>>(text), DecodingError);
  }
}

TEST(FoundationJSONDecode, AcceptsStandardTextAndEscapes) {
  EXPECT_EQ(decode<Required<std::string>>(" \t\r\n{ \"value\" : \"a\\/b\\u00e9\\ud83d\\ude00\\n\" } \n").value,
            "a/b\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(decode<Required<std::string>>("{\"value\":\"\xe2\x9c\x93\"}").value, "\xe2\x9c\x93");
  EXPECT_EQ(fnd::JSONDecoder().decode<Required<std::uint64_t>>(fnd::dataFromString(R"({"value":7})")).value, 7u);
}

// A deeply nested unknown value must neither overflow the stack nor be mistaken for a known key.
TEST(FoundationJSONDecode, DeeplyNestedUnknownValueIsSkipped) {
  constexpr int kDepth = 20000;
  std::string text = R"({"junk":)";
  text.append(kDepth, '[');
  text.append(kDepth, ']');
  text += R"(,"value":4})";
  EXPECT_EQ(decode<Required<std::uint64_t>>(text).value, 4u);
}

// ---- No coercion ----

TEST(FoundationJSONDecode, NoCoercionBetweenBooleansNumbersAndStrings) {
  const char* const values[] = {"true", "false", "0", "1", "1.5", "\"true\"", "\"1\"", "\"\"", "{}", "[]"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    const std::string text = std::string(R"({"value":)") + v + "}";
    const bool isBool = v[0] == 't' || v[0] == 'f';
    const bool isNumber = v[0] >= '0' && v[0] <= '9';
    const bool isString = v[0] == '"';
    EXPECT_EQ(!isBool, decodingFailure<Required<bool>>(text) != "<decoded>");
    EXPECT_EQ(!isNumber, decodingFailure<Required<double>>(text) != "<decoded>");
    EXPECT_EQ(!isNumber, decodingFailure<Required<fnd::Date>>(text) != "<decoded>");
    EXPECT_EQ(!isString, decodingFailure<Required<std::string>>(text) != "<decoded>");
  }
  EXPECT_TRUE(decode<Required<bool>>(R"({"value":true})").value);
  EXPECT_FALSE(decode<Required<bool>>(R"({"value":false})").value);
  EXPECT_THROW(decode<Required<Flavor>>(R"({"value":1})"), DecodingError);
  EXPECT_THROW(decode<Required<Flavor>>(R"({"value":"Vanilla"})"), DecodingError);
  EXPECT_THROW(decode<Required<fnd::UUID>>(R"({"value":1})"), DecodingError);
}

// ---- UUIDs and dates ----

TEST(FoundationJSONDecode, UUIDsInEitherCase) {
  for (const char* text : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                           "e621E1f8-c36C-495a-93Fc-0c247A3e6E5f"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode<Required<fnd::UUID>>(std::string(R"({"value":")") + text + "\"}").value, kUUID);
  }
  for (const char* text : {"E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                           " E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", ""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decode<Required<fnd::UUID>>(std::string(R"({"value":")") + text + "\"}"), DecodingError);
  }
}

TEST(FoundationJSONDecode, DatesAreSecondsSinceTheReferenceDate) {
  EXPECT_EQ(decode<Required<fnd::Date>>(R"({"value":0})").value, fnd::Date::sinceUnixEpoch(978307200));
  EXPECT_EQ(decode<Required<fnd::Date>>(R"({"value":-978307200})").value.timeIntervalSince1970(), 0);
  EXPECT_EQ(decode<Required<fnd::Date>>(R"({"value":819282001.142838})").value.timeIntervalSinceReferenceDate,
            819282001.142838);
  EXPECT_EQ(fnd::Date::sinceUnixEpoch(1'000'000'000).timeIntervalSinceReferenceDate, 21692800);
  EXPECT_EQ(encode(Required<fnd::Date>{fnd::Date::sinceUnixEpoch(1'000'000'000)}), R"({"value":21692800})");
}

// ---- Encoding ----

TEST(FoundationJSONEncode, KeysInEncodedOrderAndOptionalsOmitted) {
  Record record;
  record.id = 18446744073709551615ULL;
  record.name = "n";
  record.uuid = *fnd::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  record.flavor = Flavor::chocolate;
  EXPECT_EQ(encode(record),
            R"({"name":"n","id":18446744073709551615,"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
            R"("flavor":"chocolate"})");

  record.when = fnd::Date{600000000.0};
  record.enabled = false;
  record.nested = Inner{"u", 0};
  record.ratio = 0.5;
  EXPECT_EQ(encode(record),
            R"({"name":"n","id":18446744073709551615,"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
            R"("flavor":"chocolate","when":600000000,"enabled":false,"nested":{"up":"u","count":0},"ratio":0.5})");

  EXPECT_EQ(encode(Optional<std::string>{}), "{}");
  EXPECT_EQ(encode(Optional<Inner>{Inner{"x", std::nullopt}}), R"({"value":{"up":"x"}})");
}

TEST(FoundationJSONEncode, StringEscapes) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"a/b", R"("a\/b")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {" ~", R"(" ~")"},
      {"\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},  // U+FFFF and U+10FFFF
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(encodedString(c.text), R"({"value":)" + c.json + "}");
    EXPECT_EQ(decode<Required<std::string>>(encodedString(c.text)).value, c.text);
  }
}

TEST(FoundationJSONEncode, InvalidUTF8TextThrows) {
  for (const char* text : {"\xff", "\x80", "a\xc3", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80",
                           "\xed\xbf\xbf", "\xe2\x82", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                           "\xe2\x28\xa1"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_THROW(encodedString(text), EncodingError);
  }
  Record record;
  record.nested = Inner{"\xfe", std::nullopt};
  EXPECT_THROW(encode(record), EncodingError);
}

TEST(FoundationJSONEncode, NonFiniteNumbersThrow) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(d);
    EXPECT_THROW(encode(Required<double>{d}), EncodingError);
    EXPECT_THROW(encode(Required<fnd::Date>{fnd::Date{d}}), EncodingError);
    EXPECT_THROW(encode(Optional<double>{d}), EncodingError);
  }
}

TEST(FoundationJSONEncode, DoublesInTheShortestFormThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } exact[] = {
      {819282001.142838, "819282001.142838"},
      {600000000.0, "600000000"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {0, "0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000"},
  };
  for (const auto& c : exact) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode(Required<double>{c.value}), std::string(R"({"value":)") + c.text + "}");
  }

  // Every value reads back bit for bit, sign of zero included.
  const double values[] = {819282001.142838,
                           600000000.0,
                           0.5,
                           -0.0,
                           1e-7,
                           1.5e-300,
                           5e-324,
                           1e300,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           9007199254740992.0,
                           18446744073709551616.0,
                           0.30000000000000004,
                           -978307200.5};
  for (double d : values) {
    SCOPED_TRACE(::testing::PrintToString(d));
    const std::string text = encode(Required<double>{d});
    const double back = decode<Required<double>>(text).value;
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text << " read back as " << back;
    EXPECT_EQ(significantDigits(text.substr(9, text.size() - 10)), fewestDigitsThatReadBack(d)) << text;
  }
}

TEST(FoundationJSONEncode, RoundTripsAFullRecord) {
  Record record;
  record.id = 9007199254740993ULL;
  record.name = "na/me \"quoted\"\n\x01\xc3\xa9";
  record.when = fnd::Date{819282001.142838};
  record.enabled = true;
  record.nested = Inner{"up/down", 18446744073709551615ULL};
  record.uuid = fnd::UUID();
  record.flavor = Flavor::chocolate;
  record.ratio = -1e-9;
  const fnd::Data data = fnd::JSONEncoder().encode(record);
  EXPECT_EQ(fnd::JSONDecoder().decode<Record>(data), record);

  const Record sparse{7, "", std::nullopt, std::nullopt, std::nullopt, kUUID, Flavor::vanilla, std::nullopt};
  EXPECT_EQ(decode<Record>(encode(sparse)), sparse);
}

}  // namespace
