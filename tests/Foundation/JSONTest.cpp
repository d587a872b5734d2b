// JSON decoding and encoding with the default rules, through test-only Codable types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/JSON.h"

namespace {

// Travels through JSON as a string, by way of the RawRepresentable specialization below rather
// than a Codable one of its own.
enum class Flavor { vanilla, chocolate };

struct Inner {
  std::string up;
  std::optional<std::uint64_t> count;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Inner.
// It makes a failed comparison of two Inner values show their fields as text.
void PrintTo(const Inner& inner, std::ostream* os) {
  *os << "{up: " << ::testing::PrintToString(inner.up) << ", count: " << ::testing::PrintToString(inner.count) << "}";
}

// The field order matters: RoundTripsAFullRecord builds one Record by position, so moving or
// inserting a field changes what that initializer means. The defaulted comparison covers every
// field, so a new one takes part in the round-trip checks as soon as it is added.
struct Record {
  std::uint64_t id = 0;
  std::string name;
  std::optional<fnd::Date> when;
  std::optional<bool> enabled;
  std::optional<Inner> nested;
  // Explicit value-initialised bytes give each fresh Record the same uuid, so an untouched field
  // compares equal between two of them.
  fnd::UUID uuid{fnd::UUID::Bytes{}};
  Flavor flavor = Flavor::vanilla;
  std::optional<double> ratio;
  friend bool operator==(const Record&, const Record&) = default;
};

// Decodes JSON text held in one of its own string fields while its own container is in use.
struct Embedded {
  Inner inner;
  Inner after;
  // Stays false unless decoding the "bad" text ends in a DecodingError; an exception of another
  // type leaves Codable<Embedded>::decode and fails the test.
  bool badFailed = false;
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
  // The match is exact and case-sensitive. No match gives nullopt, which the decoder reports as a
  // DecodingError: the tests rely on that for "strawberry" and "Vanilla".
  static std::optional<Flavor> fromRawValue(std::string_view raw) {
    if (raw == "vanilla") return Flavor::vanilla;
    if (raw == "chocolate") return Flavor::chocolate;
    return std::nullopt;
  }
  // Must stay the inverse of fromRawValue. Whatever is not vanilla is written as "chocolate", so a
  // third enumerator needs a branch in both functions.
  static std::string rawValue(Flavor flavor) { return flavor == Flavor::vanilla ? "vanilla" : "chocolate"; }
};

// Comes ahead of Codable<Record>, which decodes and encodes an Inner: an explicit specialization
// has to be declared before the first use that would instantiate the primary template.
template <>
struct Codable<Inner> {
  static Inner decode(const KeyedDecodingContainer& c) {
    // Braced initialisation evaluates from left to right, so "up" is read before "count", and when
    // both are bad the error is the one for "up".
    return Inner{c.decode<std::string>("up"), c.decodeIfPresent<std::uint64_t>("count")};
  }
  static void encode(const Inner& v, KeyedEncodingContainer& c) {
    c.encode("up", v.up);
    // Leaves the key out altogether when there is no count, instead of writing null;
    // decodeIfPresent reads both forms as no value.
    c.encodeIfPresent("count", v.count);
  }
};

template <>
struct Codable<Record> {
  // Values are fetched by key, so the members of the text may come in a different order from these
  // reads. The order here decides which error surfaces when several members are bad: a missing
  // "id" is reported before a broken "nested".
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

// Works for whatever T the containers can handle, including types that have their own Codable
// specialization, such as Inner. Both directions must use the key "value", which the tests write
// by hand in their JSON.
template <class T>
struct Codable<Required<T>> {
  static Required<T> decode(const KeyedDecodingContainer& c) { return {c.decode<T>("value")}; }
  static void encode(const Required<T>& v, KeyedEncodingContainer& c) { c.encode("value", v.value); }
};

template <>
struct Codable<Embedded> {
  // Interleaves reads from the outer container with two complete inner decodes, one that succeeds
  // and one meant to fail. If decoders shared working memory without keeping it apart, a later
  // read through `c` would give wrong data.
  static Embedded decode(const KeyedDecodingContainer& c) {
    Embedded e;
    e.inner = JSONDecoder().decode<Required<Inner>>(c.decode<std::string>("json")).value;
    // The read of "bad" from the outer container is inside the try as well, so the test text must
    // hold that key as a string; otherwise badFailed would be set without an inner decode having
    // run.
    try {
      JSONDecoder().decode<Required<Inner>>(c.decode<std::string>("bad"));
    } catch (const DecodingError&) {
      e.badFailed = true;
    }
    // Read last on purpose: by now one inner decode has finished and another has been abandoned by
    // an exception, and `c` must still find its own members.
    e.after = c.decode<Inner>("after");
    return e;
  }
};

template <class T>
struct Codable<Optional<T>> {
  // An absent key and a null both end up as an empty optional, while a present value of the wrong
  // type still throws.
  static Optional<T> decode(const KeyedDecodingContainer& c) { return {c.decodeIfPresent<T>("value")}; }
  static void encode(const Optional<T>& v, KeyedEncodingContainer& c) { c.encodeIfPresent("value", v.value); }
};

}  // namespace fnd

namespace {

using fnd::DecodingError;
using fnd::EncodingError;

// The optional is dereferenced unchecked during static initialisation, before a test can report
// anything, so the text must remain a well-formed UUID.
const fnd::UUID kUUID = *fnd::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

template <class T>
T decode(std::string_view text) {
  return fnd::JSONDecoder().decode<T>(text);
}

template <class T>
std::string encode(const T& value) {
  // Copies the text into a string because the Data returned by the encoder is a temporary that is
  // gone once this statement ends; a returned view would dangle.
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(value)));
}

// The DecodingError message of decoding `text` as T, or a note that it decoded.
template <class T>
std::string decodingFailure(std::string_view text) {
  // Catches DecodingError alone, so that another kind of exception fails the calling test. The
  // note for a successful decode has no key name in it, which makes the tests that search the
  // message for a key fail when the text is accepted.
  try {
    decode<T>(text);
  } catch (const DecodingError& e) {
    return e.what();
  }
  return "<decoded>";
}

// Expects `text` to decode as T with `value` equal to `expected`, reporting a DecodingError as a failure.
template <class T, class V>
void expectDecodes(const std::string& text, const V& expected) {
  SCOPED_TRACE(text);
  try {
    // `expected` may have a different type from the decoded value as long as the two compare, as
    // with 1u against a 64-bit integer.
    EXPECT_EQ(decode<T>(text).value, expected);
  } catch (const DecodingError& e) {
    ADD_FAILURE() << e.what();
  }
}

// Gives the whole object and not just the literal: a/b comes back as {"value":"a\/b"}.
std::string encodedString(const std::string& value) {
  return encode(Required<std::string>{value});
}

// The number of significant decimal digits in a JSON number's text.
std::size_t significantDigits(std::string_view number) {
  // Sign, decimal point and exponent do not count, nor do zeros at either end, so 1000 and 1e3
  // both have one digit. For "0.00120e5" the collected digits are 000120, which shrink to 12, and
  // the result is 2.
  std::string digits;
  for (char ch : number.substr(0, number.find_first_of("eE"))) {
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  }
  // For a zero such as "0.0" there is no other digit to find, so the search gives npos and the
  // erase empties the string; the return below then counts zero as one digit.
  digits.erase(0, digits.find_first_not_of('0'));
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? 1 : digits.size();
}

// The fewest significant decimal digits with which `d` reads back exactly.
std::size_t fewestDigitsThatReadBack(double d) {
  // Tries each precision in turn. With %e one digit stands before the point, so a precision of
  // digits - 1 prints exactly `digits` significant ones. 0.1 stops at the first try, while
  // 0.30000000000000004 fails all sixteen and takes the fallback of 17, which is enough for every
  // finite double.
  char text[64];
  for (int digits = 1; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, d);
    if (std::strtod(text, nullptr) == d) return static_cast<std::size_t>(digits);
  }
  return 17;
}

// ---- Unsigned 64-bit integers ----

TEST(FoundationJSONDecode, UnsignedAcceptsExactWholeNumbers) {
  // A number counts by its value and not its spelling: 2500e-2 is 25 and therefore whole. In the
  // last row, 18446744073709550000 lies 432 above the double 18446744073709549568 and 1616 below
  // 2^64, so it rounds down and still fits.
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
  // Negative, fractional and too large numbers fail alike, and so do other JSON types.
  // 1.8446744073709552e19 is the near miss of the accepting test: its nearest double is 2^64
  // itself, one past the largest value.
  for (const char* json : {"-1", "-1.0", "1.5", "0.1", "1e-1", "18446744073709551616", "18446744073709551616.0",
                           "1.8446744073709552e19", "1e20", "1e400", "-1e400", "\"1\"", "true", "false", "[1]", "{}",
                           "-9223372036854775808", "-18446744073709551615"}) {
    SCOPED_TRACE(json);
    const std::string text = std::string(R"({"value":)") + json + "}";
    EXPECT_THROW(decode<Required<std::uint64_t>>(text), DecodingError);
    // An optional field must not hide a bad number by turning it into "no value".
    EXPECT_THROW(decode<Optional<std::uint64_t>>(text), DecodingError);
  }
}

// ---- Absent, null, unknown and duplicate keys ----

TEST(FoundationJSONDecode, AbsentAndNullOptionalsHaveNoValue) {
  // The third text has a member, but under another key, which must count as absence just like an
  // empty object.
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
  // Keys are compared with their case, so "Value" does not supply "value" and the third text fails
  // as if the key were missing.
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
  // A string of digits is not converted, and since the key is present the mismatch is an error
  // rather than an empty optional.
  EXPECT_THROW(decode<Optional<std::uint64_t>>(R"({"value":"3"})"), DecodingError);
  EXPECT_THROW(decode<Optional<Inner>>(R"({"value":"up"})"), DecodingError);
  EXPECT_THROW(decode<Optional<Inner>>(R"({"value":{}})"), DecodingError);  // its required "up" is absent
  EXPECT_THROW(decode<Optional<Flavor>>(R"({"value":"strawberry"})"), DecodingError);
  EXPECT_THROW(decode<Optional<fnd::UUID>>(R"({"value":"not-a-uuid"})"), DecodingError);
}

TEST(FoundationJSONDecode, ErrorsNameTheKeyPath) {
  // Holds every required member of Record and leaves the object open. Each case adds one faulty
  // member and the closing brace, so the error can come from that member alone.
  const std::string base = R"({"id":1,"name":"n","uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","flavor":"vanilla",)";
  // The path reaches the innermost key that was asked for, whether that is missing or has the
  // wrong type. With "nested":[] there is no object to look into, so the path ends at "nested".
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
  // The unknown members stand on both sides of "value" and contain nested arrays, objects, nulls
  // and even a duplicate key, so finding "value" means stepping over whole subtrees.
  const Required<std::uint64_t> decoded = decode<Required<std::uint64_t>>(
      R"({"before":{"a":[1,{"b":null}],"a":"dup"},"list":[[],[{}],"x",1.5,true,null],"value":3,"after":"z"})");
  EXPECT_EQ(decoded.value, 3u);
}

TEST(FoundationJSONDecode, OfDuplicateKeysTheFirstWins) {
  // Duplicates are neither merged nor checked. In the fourth case the second "count" is an object,
  // yet the first, 1, stands without an error. In the fifth, the 5 belongs to "x", so the count is
  // 2. In the last, the 3 sits in a later duplicate of "value", so there is no count.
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

  // The later duplicate is an object where a string is wanted; being ignored, it causes no type
  // error.
  EXPECT_EQ(decode<Required<std::string>>(R"({"value":"x","value":{"a":{"b":1}}})").value, "x");
  EXPECT_EQ(decode<Required<std::string>>(R"({"value":"x","value":"y","value":"z"})").value, "x");
  // The first is null: the key has no value, and a later duplicate does not supply one.
  EXPECT_EQ(decode<Optional<std::string>>(R"({"value":null,"value":"y"})").value, std::nullopt);
  // Keys after a skipped duplicate subtree are read at the right level.
  const Record record =
      decode<Record>(R"({"nested":{"up":"first"},"nested":{"up":"second","name":"inner","id":5},"id":1,"name":"outer",)"
                     R"("uuid":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","flavor":"chocolate"})");
  // An id of 5 or the name "inner" would mean that members of the skipped second "nested" had
  // leaked into the outer object.
  EXPECT_EQ(record.id, 1u);
  EXPECT_EQ(record.name, "outer");
  // Stops the test here when nested is empty, because the next line dereferences it.
  ASSERT_TRUE(record.nested.has_value());
  EXPECT_EQ(record.nested->up, "first");
}

// ---- Syntax ----

TEST(FoundationJSONDecode, RejectsNonStandardOrNonObjectText) {
  // The top level must be an object, so even valid JSON such as [] or null is refused. Text inside
  // strings has to be valid UTF-8 without raw control characters. The last entry passes its length
  // because its NUL would otherwise end the string early.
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
      std::string("{\"value\":\"\0\"}", 13),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // Optional is used so that a missing "value" is no error in itself: {value:1} has to fail for
    // its syntax and not because the quoted key was not found.
    EXPECT_THROW(decode<Optional<std::uint64_t>>(text), DecodingError);
  }
}

// NUL is not JSON whitespace: text with a NUL byte after the value is not one JSON document.
TEST(FoundationJSONDecode, NothingMayFollowTheValueNotEvenAfterANulByte) {
  // The explicit lengths keep the NUL and what follows it. {"value":1} is 11 bytes, so the first
  // text is 12 long, the second 11 + 1 + 11 = 23 and the third 11 + 1 + 7 = 19.
  const std::string cases[] = {
      std::string("{\"value\":1}\0", 12),
      std::string("{\"value\":1}\0{\"value\":2}", 23),
      std::string("{\"value\":1}\0garbage", 19),
  };
  for (const std::string& text : cases) {
    // PrintToString escapes the NUL, so the trace shows the entire text.
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_THROW(decode<Optional<std::uint64_t>>(text), DecodingError);
  }
}

TEST(FoundationJSONDecode, AcceptsStandardTextAndEscapes) {
  EXPECT_EQ(decode<Required<std::string>>(" \t\r\n{ \"value\" : \"a\\/b\\u00e9\\ud83d\\ude00\\n\" } \n").value,
            "a/b\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(decode<Required<std::string>>("{\"value\":\"\xe2\x9c\x93\"}").value, "\xe2\x9c\x93");
  // Passes a Data instead of a string view, so that this form of input is exercised too.
  EXPECT_EQ(fnd::JSONDecoder().decode<Required<std::uint64_t>>(fnd::dataFromString(R"({"value":7})")).value, 7u);
}

// Nesting is bounded: moderate depth decodes, extreme depth is a DecodingError, never a crash.
TEST(FoundationJSONDecode, DeeplyNestedUnknownValues) {
  // Alternates arrays and objects so that both kinds of nesting count towards the depth, then
  // closes them in reverse order. A depth of 2 gives {"junk":[{"k":1}],"value":4}.
  const auto nested = [](int depth) {
    std::string text = R"({"junk":)";
    for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : R"({"k":)";
    text += "1";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
    return text + R"(,"value":4})";
  };
  EXPECT_EQ(decode<Required<std::uint64_t>>(nested(200)).value, 4u);
  // Either outcome is accepted at these depths, a correct value or a DecodingError. What must not
  // happen is a stack overflow, another exception or a wrong result.
  for (int depth : {5000, 200000}) {
    SCOPED_TRACE(depth);
    try {
      EXPECT_EQ(decode<Required<std::uint64_t>>(nested(depth)).value, 4u);
    } catch (const DecodingError&) {
      // refusing the depth is fine
    }
  }
}

// Integers that fit no 64-bit type are still JSON numbers: doubles where a double is wanted, ignored
// under unknown keys, and only an unsigned field refuses them.
TEST(FoundationJSONDecode, NumbersBeyondSixtyFourBits) {
  // The first row is 2^64, one above the largest unsigned value. The third is one below the
  // smallest signed value, and as a double it rounds to -2^63.
  const struct {
    const char* json;
    double asDouble;
  } cases[] = {
      {"18446744073709551616", 18446744073709551616.0},          {"100000000000000000000", 1e20},
      {"-9223372036854775809", -9223372036854775808.0},          {"-99999999999999999999", -1e20},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string n = c.json;
    expectDecodes<Required<double>>(R"({"value":)" + n + "}", c.asDouble);
    // A Date is stored as a bare number of seconds, so it takes the same large values as a double
    // does.
    expectDecodes<Required<fnd::Date>>(R"({"value":)" + n + "}", fnd::Date{c.asDouble});
    // Under an unknown key it is ignored like any other value, and integers beside it keep their exact
    // values.
    expectDecodes<Required<std::uint64_t>>(R"({"junk":)" + n + R"(,"value":1})", 1u);
    // This is the largest 64-bit value and would change if a huge neighbour caused the whole
    // document to be read as doubles. The next check puts the neighbour after the value instead,
    // as the order must make no difference.
    expectDecodes<Required<std::uint64_t>>(R"({"junk":)" + n + R"(,"value":18446744073709551615})",
                                           18446744073709551615ULL);
    expectDecodes<Required<std::uint64_t>>(R"({"value":1000000000000000001,"junk":)" + n + "}", 1000000000000000001ULL);
    // The count, 2^63 + 1, fits an unsigned type but not a signed one, and the string holds digits
    // alone, so neither may be treated as a number that is out of range.
    expectDecodes<Required<Inner>>(
        R"({"value":{"up":"12345678901234567890","count":9223372036854775809},"junk":)" + n + "}",
        Inner{"12345678901234567890", 9223372036854775809ULL});
    // Long fractions and exponents beside it are doubles already and stay as written.
    expectDecodes<Required<double>>(R"({"junk":[)" + n + R"(,-1.5e-300],"value":1.12345678901234567890123e2})",
                                    112.345678901234567890123);
    // Digits inside strings are text, whatever else the document holds.
    expectDecodes<Required<std::string>>(R"({"junk":[)" + n + R"(],"value":"x\")" + n + R"(\\"})", "x\"" + n + "\\");
    EXPECT_THROW(decode<Required<std::uint64_t>>(R"({"value":)" + n + "}"), DecodingError);
  }
}

// A decode reads exactly its text: not bytes after a view's end, nor what an earlier decode left behind.
TEST(FoundationJSONDecode, ReadsOnlyTheGivenText) {
  const std::string full = R"({"value":12,"other":{"up":"x"}})";
  EXPECT_EQ(decode<Required<std::uint64_t>>(full).value, 12u);
  // The closing brace is the last character, so each shorter prefix is incomplete. The view still
  // points into the full string, and a reader that ran past its end would find the rest and
  // wrongly succeed.
  for (std::size_t cut = 1; cut < full.size(); ++cut) {
    SCOPED_TRACE(full.substr(0, cut));
    EXPECT_THROW(decode<Required<std::uint64_t>>(std::string_view(full).substr(0, cut)), DecodingError);
  }
  const std::string longer = R"({"value":1,"padding":")" + std::string(1000, 'p') + R"("})";
  EXPECT_EQ(decode<Required<std::uint64_t>>(longer).value, 1u);
  // The first 30 characters end inside the padding string. The full text was decoded just before,
  // so leftovers of that decode could complete this one if they were used.
  EXPECT_THROW(decode<Required<std::uint64_t>>(std::string_view(longer).substr(0, 30)), DecodingError);
  EXPECT_EQ(decode<Required<std::uint64_t>>(R"({"value":2})").value, 2u);
}

// A decode that runs inside another decode, as for JSON text stored in a JSON string, leaves the outer
// document intact; so does one that fails.
TEST(FoundationJSONDecode, DecodeInsideADecode) {
  // The inner documents are escaped strings, which the outer decode must unescape first. The "bad"
  // text stops after its colon. "after" stands before "bad" here but is read after it, so the
  // outer container has to look back past a failed inner decode.
  const Embedded embedded = decode<Embedded>(
      R"({"json":"{\"value\":{\"up\":\"deep\",\"count\":3}}","after":{"up":"outer"},"bad":"{\"value\":"})");
  EXPECT_EQ(embedded.inner, (Inner{"deep", 3}));
  EXPECT_EQ(embedded.after, (Inner{"outer", std::nullopt}));
  EXPECT_TRUE(embedded.badFailed);
  // A later, unrelated decode must not be affected by the inner failure either.
  EXPECT_EQ(decode<Required<std::uint64_t>>(R"({"value":5})").value, 5u);
}

// ---- No coercion ----

TEST(FoundationJSONDecode, NoCoercionBetweenBooleansNumbersAndStrings) {
  const char* const values[] = {"true", "false", "0", "1", "1.5", "\"true\"", "\"1\"", "\"\"", "{}", "[]"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    const std::string text = std::string(R"({"value":)") + v + "}";
    // The first character is enough to tell the JSON type of these values. {} and [] set none of
    // the three flags, so all four target types below must refuse them.
    const bool isBool = v[0] == 't' || v[0] == 'f';
    const bool isNumber = v[0] >= '0' && v[0] <= '9';
    const bool isString = v[0] == '"';
    // Each check works in both directions: the type must decode its own kind of value and fail on
    // the others. Date follows the number rule.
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
  // Of the textual forms, the hyphenated one alone is accepted: missing hyphens, surrounding
  // braces, a leading space, a G that is no hexadecimal digit and an empty string all fail.
  for (const char* text : {"E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                           " E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", ""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decode<Required<fnd::UUID>>(std::string(R"({"value":")") + text + "\"}"), DecodingError);
  }
}

TEST(FoundationJSONDecode, DatesAreSecondsSinceTheReferenceDate) {
  // The reference date is 978307200 seconds after the Unix epoch, so 0 decodes to that moment and
  // -978307200 to the epoch itself. For 1000000000 the difference is 1000000000 - 978307200 =
  // 21692800.
  EXPECT_EQ(decode<Required<fnd::Date>>(R"({"value":0})").value, fnd::Date::sinceUnixEpoch(978307200));
  EXPECT_EQ(decode<Required<fnd::Date>>(R"({"value":-978307200})").value.timeIntervalSince1970(), 0);
  EXPECT_EQ(decode<Required<fnd::Date>>(R"({"value":819282001.142838})").value.timeIntervalSinceReferenceDate,
            819282001.142838);
  EXPECT_EQ(fnd::Date::sinceUnixEpoch(1'000'000'000).timeIntervalSinceReferenceDate, 21692800);
  EXPECT_EQ(encode(Required<fnd::Date>{fnd::Date::sinceUnixEpoch(1'000'000'000)}), R"({"value":21692800})");
}

// ---- Encoding ----

TEST(FoundationJSONEncode, KeysInEncodedOrderAndOptionalsOmitted) {
  // The expected text follows the order of calls in Codable<Record>::encode, with the name first.
  // The uuid is given in lower case and must be written in upper case.
  Record record;
  record.id = 18446744073709551615ULL;
  record.name = "n";
  record.uuid = *fnd::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  record.flavor = Flavor::chocolate;
  EXPECT_EQ(encode(record), R"({"name":"n","id":18446744073709551615,"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                            R"("flavor":"chocolate"})");

  // The values false and 0 are present, so they are written: a member is left out for having no
  // value, not for being zero or false.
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
    // Decoding the same text must undo each escape, including that of the embedded NUL.
    EXPECT_EQ(decode<Required<std::string>>(encodedString(c.text)).value, c.text);
  }
}

TEST(FoundationJSONEncode, InvalidUTF8TextThrows) {
  // These cover stray, truncated and overlong sequences, encoded surrogates, code points above
  // U+10FFFF and a wrong continuation byte. Encoding throws instead of replacing the bad bytes.
  for (const char* text :
       {"\xff", "\x80", "a\xc3", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xe2\x82",
        "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe2\x28\xa1"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_THROW(encodedString(text), EncodingError);
  }
  // The bad text sits in a nested object, so the error has to travel out through the encoding of
  // the outer one.
  Record record;
  record.nested = Inner{"\xfe", std::nullopt};
  EXPECT_THROW(encode(record), EncodingError);
}

TEST(FoundationJSONEncode, NonFiniteNumbersThrow) {
  // JSON has no notation for these values. An optional that holds one still has a value, so it
  // must throw as well and not be dropped like an empty one.
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(d);
    EXPECT_THROW(encode(Required<double>{d}), EncodingError);
    EXPECT_THROW(encode(Required<fnd::Date>{fnd::Date{d}}), EncodingError);
    EXPECT_THROW(encode(Optional<double>{d}), EncodingError);
  }
}

TEST(FoundationJSONEncode, DoublesInTheShortestFormThatReadsBack) {
  // Whole numbers are written without a fraction, and in this table without an exponent, so 1e15
  // comes out with all its zeros.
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

  // Every value reads back bit for bit.
  const double values[] = {819282001.142838,
                           600000000.0,
                           0.5,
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
    // Compares the bytes instead of using ==, so the check is for the same representation and not
    // merely an equal value.
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text << " read back as " << back;
    // The text is {"value":N}, with nine characters before the number and one after it, hence the
    // offset 9 and the length less 10: {"value":0.5} has 13 characters, which leaves 3. Comparing
    // digit counts, not text, leaves the choice between plain and exponent notation open.
    EXPECT_EQ(significantDigits(text.substr(9, text.size() - 10)), fewestDigitsThatReadBack(d)) << text;
  }
}

// -0.0 is written "-0"; it must read back as -0.0, not as the integer zero.
TEST(FoundationJSONEncode, NegativeZeroReadsBackWithItsSign) {
  const std::string text = encode(Required<double>{-0.0});
  const double back = decode<Required<double>>(text).value;
  // The sign bit has to be tested directly because -0.0 == 0.0 is true.
  EXPECT_TRUE(std::signbit(back)) << text << " read back as " << back;
  EXPECT_TRUE(std::signbit(
      decode<Required<fnd::Date>>(encode(Required<fnd::Date>{fnd::Date{-0.0}})).value.timeIntervalSinceReferenceDate));
}

TEST(FoundationJSONEncode, RoundTripsAFullRecord) {
  // The values are chosen to be easy to damage: an id of 2^53 + 1, which no double holds, the
  // largest 64-bit count, and a name with a slash, quotes, a newline, a control character and a
  // two-byte letter.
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

  // Initialised by position, in the order of the fields of Record. The name is empty but required,
  // so it must be written and read back as "", whereas the empty optionals vanish from the text.
  const Record sparse{7, "", std::nullopt, std::nullopt, std::nullopt, kUUID, Flavor::vanilla, std::nullopt};
  EXPECT_EQ(decode<Record>(encode(sparse)), sparse);
}

}  // namespace

namespace {

// Has one required and one optional vector, to show that an empty array and an absent one are kept
// apart.
struct Listing {
  std::vector<std::string> names;
  std::optional<std::vector<std::uint64_t>> counts;
};

}  // namespace

// Written with its qualified name from the global namespace, and placed before the tests because
// it must be declared ahead of the first decode or encode of a Listing.
template <>
struct fnd::Codable<Listing> {
  static Listing decode(const KeyedDecodingContainer& c) {
    return Listing{c.decode<std::vector<std::string>>("names"),
                   c.decodeIfPresent<std::vector<std::uint64_t>>("counts")};
  }
  static void encode(const Listing& l, KeyedEncodingContainer& c) {
    c.encode("names", l.names);
    c.encodeIfPresent("counts", l.counts);
  }
};

namespace {

TEST(FoundationJSONArrays, VectorsAreArraysBothWays) {
  // Elements follow the same rules as single fields: 2e0 is a whole number, the escaped slash is
  // decoded, and the largest 64-bit value stays exact.
  const Listing decoded =
      fnd::JSONDecoder().decode<Listing>(R"({"names":["a","b\/c",""],"counts":[1,2e0,18446744073709551615]})");
  EXPECT_EQ(decoded.names, (std::vector<std::string>{"a", "b/c", ""}));
  EXPECT_EQ(decoded.counts, (std::vector<std::uint64_t>{1, 2, 18446744073709551615u}));
  // The view refers to a temporary Data, which lives until the end of the comparison; keeping the
  // view in a variable would leave it dangling.
  EXPECT_EQ(fnd::stringView(fnd::JSONEncoder().encode(decoded)),
            R"({"names":["a","b\/c",""],"counts":[1,2,18446744073709551615]})");
  EXPECT_FALSE(fnd::JSONDecoder().decode<Listing>(R"({"names":[],"counts":null})").counts.has_value());
  // One bad element fails the whole decode; it is neither skipped nor converted. A lone string is
  // not taken as an array of one.
  for (const char* bad : {R"({"names":"a"})", R"({"names":["a",1]})", R"({"names":["a"],"counts":[-1]})"}) {
    EXPECT_THROW(fnd::JSONDecoder().decode<Listing>(bad), fnd::DecodingError) << bad;
  }
}

}  // namespace
