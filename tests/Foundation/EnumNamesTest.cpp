#include <Foundation/EnumNames.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <Foundation/JSON.h>

namespace sample {

enum class Heat { mild, hot, extraHot };
constexpr fnd::EnumNames<Heat, 3> enumNames(Heat) {
  return {{Heat::mild, "mild"}, {Heat::hot, "hot"}, {Heat::extraHot, "extra-hot"}};
}
static_assert(fnd::enumNamesCover(Heat::mild, Heat::extraHot));

// Nested in a class and not starting at 0, like a wire code; its table sits in the class's namespace.
struct Order {
  enum class Size : std::uint8_t { small = 1, large = 2 };
  Heat heat = Heat::mild;
  std::optional<Heat> extra = std::nullopt;
  std::vector<Heat> history = {};
};
constexpr fnd::EnumNames<Order::Size, 2> enumNames(Order::Size) {
  return {{Order::Size::small, "small"}, {Order::Size::large, "large"}};
}

// Values with a gap, like flags.
enum class Flag : unsigned { read = 1, write = 4 };
constexpr fnd::EnumNames<Flag, 2> enumNames(Flag) {
  return {{Flag::read, "read"}, {Flag::write, "write"}};
}

// Listed out of order, and one value (1) left out.
enum class Gappy { zero, one, two };
constexpr fnd::EnumNames<Gappy, 2> enumNames(Gappy) {
  return {{Gappy::two, "two"}, {Gappy::zero, "zero"}};
}

}  // namespace sample

template <>
struct fnd::Codable<sample::Order> {
  static sample::Order decode(const KeyedDecodingContainer& c) {
    return {c.decode<sample::Heat>("heat"), c.decodeIfPresent<sample::Heat>("extra"),
            c.decode<std::vector<sample::Heat>>("history")};
  }
  static void encode(const sample::Order& o, KeyedEncodingContainer& c) {
    c.encode("heat", o.heat);
    c.encodeIfPresent("extra", o.extra);
    c.encode("history", o.history);
  }
};

namespace {

using sample::Flag;
using sample::Gappy;
using sample::Heat;
using sample::Order;

// Both lookups are constant expressions.
static_assert(fnd::rawValue(Heat::extraHot) == "extra-hot");
static_assert(fnd::fromRawValue<Order::Size>("large") == Order::Size::large);

template <class E>
void expectEveryNameRoundTrips() {
  std::size_t rows = 0;
  for (const fnd::EnumName<E>& row : fnd::enumNameTable<E>()) {
    ++rows;
    EXPECT_EQ(fnd::rawValue(row.value), row.name);
    EXPECT_EQ(fnd::fromRawValue<E>(row.name), row.value) << row.name;
    // The name, copied out of the table, finds the value too: lookups compare text, not addresses.
    EXPECT_EQ(fnd::fromRawValue<E>(std::string(row.name)), row.value) << row.name;
  }
  EXPECT_EQ(rows, fnd::enumNameTable<E>().size());
}

TEST(EnumNames, EveryNameRoundTrips) {
  expectEveryNameRoundTrips<Heat>();
  expectEveryNameRoundTrips<Order::Size>();
  expectEveryNameRoundTrips<Flag>();
  expectEveryNameRoundTrips<Gappy>();
}

TEST(EnumNames, NamesAreTheListedOnes) {
  EXPECT_EQ(fnd::rawValue(Heat::mild), "mild");
  EXPECT_EQ(fnd::rawValue(Heat::hot), "hot");
  EXPECT_EQ(fnd::rawValue(Heat::extraHot), "extra-hot");
  EXPECT_EQ(fnd::rawValue(Order::Size::small), "small");
  EXPECT_EQ(fnd::rawValue(Flag::write), "write");
  EXPECT_EQ(fnd::rawValue(Gappy::two), "two");
  EXPECT_EQ(fnd::rawValue(Gappy::zero), "zero");
}

TEST(EnumNames, OnlyTheExactNameIsKnown) {
  const std::string_view unknown[] = {
      "",                             // empty
      "Mild",                         // another case
      "MILD",                         //
      " mild",                        // spaces around
      "mild ",                        //
      "mil",                          // a prefix
      "mildly",                       // a longer text
      "extraHot",                     // the enumerator's spelling, not the name
      "extra_hot",                    // near the name
      std::string_view("mild\0", 5),  // a trailing NUL
      "one",                          // a value the table leaves out
  };
  for (std::string_view text : unknown) {
    EXPECT_EQ(fnd::fromRawValue<Heat>(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(fnd::fromRawValue<Gappy>(text), std::nullopt) << '"' << text << '"';
  }
  // A name of another enum is no name of this one.
  EXPECT_EQ(fnd::fromRawValue<Heat>("small"), std::nullopt);
  EXPECT_EQ(fnd::fromRawValue<Order::Size>("mild"), std::nullopt);
}

TEST(EnumNames, ValueOutsideTheTableHasNoName) {
  EXPECT_EQ(fnd::rawValue(Gappy::one), "");
  EXPECT_EQ(fnd::rawValue(static_cast<Heat>(7)), "");
  EXPECT_EQ(fnd::rawValue(Order::Size{0}), "");
  EXPECT_EQ(fnd::rawValue(static_cast<Flag>(2)), "");
}

TEST(EnumNames, CoverMeansEveryValueFromFirstThroughLast) {
  struct Case {
    const char* what;
    bool got;
    bool expected;
  };
  const Case cases[] = {
      {"every value from 0", fnd::enumNamesCover(Heat::mild, Heat::extraHot), true},
      {"last value left out of the range", fnd::enumNamesCover(Heat::mild, Heat::hot), false},
      {"first value left out of the range", fnd::enumNamesCover(Heat::hot, Heat::extraHot), false},
      {"range past the last value", fnd::enumNamesCover(Heat::mild, static_cast<Heat>(3)), false},
      {"range reversed", fnd::enumNamesCover(Heat::extraHot, Heat::mild), false},
      {"every value from 1", fnd::enumNamesCover(Order::Size::small, Order::Size::large), true},
      {"range from 0 where 0 is no value", fnd::enumNamesCover(Order::Size{0}, Order::Size::large), false},
      {"values with a gap", fnd::enumNamesCover(Flag::read, Flag::write), false},
      {"a value in the middle missing", fnd::enumNamesCover(Gappy::zero, Gappy::two), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(EnumNames, TableChecksItsRows) {
  using Table = fnd::EnumNames<Heat, 2>;
  EXPECT_TRUE((Table{{Heat::mild, "mild"}, {Heat::hot, "hot"}}.valuesAreDistinct()));
  EXPECT_TRUE((Table{{Heat::mild, "mild"}, {Heat::hot, "hot"}}.namesAreDistinct()));
  EXPECT_FALSE((Table{{Heat::mild, "mild"}, {Heat::mild, "hot"}}.valuesAreDistinct()));
  EXPECT_FALSE((Table{{Heat::mild, "hot"}, {Heat::hot, "hot"}}.namesAreDistinct()));
  EXPECT_FALSE((Table{{Heat::mild, "mild"}, {Heat::hot, ""}}.namesAreDistinct()));
  // A list of another length than the table's size (a constant expression would not compile).
  EXPECT_THROW((Table{{Heat::mild, "mild"}}), std::logic_error);
  EXPECT_THROW((Table{{Heat::mild, "mild"}, {Heat::hot, "hot"}, {Heat::extraHot, "extra-hot"}}), std::logic_error);
}

// A table is all an enum needs to be coded as JSON, in a field, an optional and an array.
TEST(EnumNames, JSONCodesTheRawName) {
  const Order order{.heat = Heat::extraHot, .extra = Heat::mild, .history = {Heat::hot, Heat::extraHot}};
  const fnd::Data json = fnd::JSONEncoder().encode(order);
  EXPECT_EQ(fnd::stringView(json), R"({"heat":"extra-hot","extra":"mild","history":["hot","extra-hot"]})");
  const Order back = fnd::JSONDecoder().decode<Order>(json);
  EXPECT_EQ(back.heat, order.heat);
  EXPECT_EQ(back.extra, order.extra);
  EXPECT_EQ(back.history, order.history);

  for (const char* bad : {R"({"heat":"Hot","history":[]})", R"({"heat":"","history":[]})",
                          R"({"heat":"hot","history":["hot","extraHot"]})", R"({"heat":1,"history":[]})"}) {
    EXPECT_THROW(fnd::JSONDecoder().decode<Order>(std::string_view(bad)), fnd::DecodingError) << bad;
  }
}

}  // namespace
