/*
 * Checks how a list of entities is filtered, sorted and limited by conditions on declared
 * properties, and how such conditions are read from text. GadgetQuery declares the properties and
 * hands its list to ai::findEntities, while most tests call the single steps directly on the same
 * five gadgets. Comparators are built or parsed against the declared properties, and anything not
 * declared is refused with a message. Expected results are lists of ids, so they check the
 * selection and the order together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <AppIntents/PropertyQuery.h>
#include <Foundation/Locale.h>
#include <Foundation/StringComparison.h>

#include "support/ScopedLocale.h"

namespace {

// An entity of the test's own: the ids in results show which gadgets passed and in what order.
struct Gadget {
  // The default values let a test name only the fields it needs, such as {.name = "cafe"}, with
  // the rest empty or false.
  std::string id = {};
  std::string name = {};
  bool online = false;
  std::string owner = {};
};

}  // namespace

// Stands outside the unnamed namespace because a specialization has to be declared in a namespace
// that encloses the template. It comes before the queries, which need it when they are
// instantiated for Gadget.
template <>
struct ai::AppEntity<Gadget> {
  using ID = std::string;
  static TypeDisplayRepresentation typeDisplayRepresentation() { return {"Gadget"}; }
  static ID id(const Gadget& g) { return g.id; }
  static std::string idText(const ID& id) { return id; }
  // Any text is accepted as an id, so this does not return nullopt.
  static std::optional<ID> idFromText(std::string_view text) { return std::string(text); }
  static DisplayRepresentation displayRepresentation(const Gadget& g) { return {g.name}; }
};

namespace {

using ai::ComparatorMode;
using ai::ComparatorOp;
using ai::SortOrder;

// Lists a fixed set of gadgets; allows at most 3 results per find, to show clamping through the query.
class GadgetQuery : public ai::EntityPropertyQuery<Gadget> {
 public:
  explicit GadgetQuery(std::vector<Gadget> gadgets) : gadgets_(std::move(gadgets)) {}

  static std::vector<ai::QueryProperty<Gadget>> properties() {
    // Only equalTo is allowed for this property, which gives the tests a string property that
    // refuses comparators "name" accepts.
    auto owner = ai::stringProperty<Gadget>("owner", "Owner", &Gadget::owner, {ComparatorOp::equalTo});
    // Replaces exact equality for this property alone. Case no longer counts but accents still do:
    // "ALICE" equals "alice", while "alicé" does not.
    owner.stringsEqual = [](std::string_view a, std::string_view b) { return fnd::caseInsensitiveCompare(a, b) == 0; };
    return {
        ai::stringProperty<Gadget>("name", "Name", &Gadget::name),
        ai::booleanProperty<Gadget>("online", "Online", [](const Gadget& g) { return g.online; }),
        owner,
    };
  }
  // "owner" is left out, so it can be used in conditions but not for sorting.
  static std::vector<std::string> sortingOptions() { return {"name", "online"}; }
  static std::optional<ai::IntentDescription> findIntentDescription() {
    return ai::IntentDescription{.text = "Finds gadgets by name.", .categoryName = "Gadgets"};
  }

  std::vector<Gadget> entitiesFor(const std::vector<std::string>& ids) override {
    std::vector<Gadget> found;
    for (const Gadget& g : gadgets_) {
      // Walks the gadgets and not the ids, so the result follows the gadgets' order, an id given
      // twice adds nothing and an unknown id is passed over.
      if (std::find(ids.begin(), ids.end(), g.id) != ids.end()) found.push_back(g);
    }
    return found;
  }
  std::vector<Gadget> suggestedEntities() override { return gadgets_; }
  std::vector<Gadget> entitiesMatching(const std::vector<ai::PropertyComparator<Gadget>>& comparators,
                                       ComparatorMode mode, const std::vector<ai::SortDescriptor>& sortedBy,
                                       std::optional<int> limit) override {
    // The last two arguments are the lowest and highest number of results. Without a limit the
    // highest applies, so a find returns at most 3 gadgets.
    return ai::findEntities(gadgets_, comparators, mode, sortedBy, limit, properties(), sortingOptions(), 0, 3);
  }

 private:
  std::vector<Gadget> gadgets_;
};

// Stops the build if GadgetQuery no longer has what the concept asks for, ahead of any less direct
// error in the tests.
static_assert(ai::IsEntityPropertyQuery<GadgetQuery>);

// Declares no find intent description and a sorting option that names no property.
class BrokenQuery : public ai::EntityPropertyQuery<Gadget> {
 public:
  static std::vector<ai::QueryProperty<Gadget>> properties() {
    return {ai::stringProperty<Gadget>("name", "Name", &Gadget::name)};
  }
  // The key "colour" matches no property above, which is the mistake that declarationsOf has to
  // notice.
  static std::vector<std::string> sortingOptions() { return {"name", "colour"}; }
  std::vector<Gadget> entitiesFor(const std::vector<std::string>&) override { return {}; }
  std::vector<Gadget> suggestedEntities() override { return {}; }
  // The find functions return nothing because only the static declarations of this class are
  // tested.
  std::vector<Gadget> entitiesMatching(const std::vector<ai::PropertyComparator<Gadget>>&, ComparatorMode,
                                       const std::vector<ai::SortDescriptor>&, std::optional<int>) override {
    return {};
  }
};

// Declares "name" twice.
class TwiceQuery : public BrokenQuery {
 public:
  static std::vector<ai::QueryProperty<Gadget>> properties() {
    return {ai::stringProperty<Gadget>("name", "Name", &Gadget::name),
            ai::stringProperty<Gadget>("name", "Other", &Gadget::owner)};
  }
  static std::vector<std::string> sortingOptions() { return {}; }
};

std::vector<std::string> ids(const std::vector<Gadget>& gadgets) {
  std::vector<std::string> result;
  for (const Gadget& g : gadgets) result.push_back(g.id);
  return result;
}

// Goes through the same checks as a real caller, so it throws ParameterError for a key, comparator
// or kind of value that GadgetQuery does not declare.
ai::PropertyComparator<Gadget> make(std::string_view key, ComparatorOp op, ai::PropertyValue value) {
  return ai::PropertyComparator<Gadget>::make(GadgetQuery::properties(), key, op, std::move(value));
}

class AppIntentsPropertyQuery : public ::testing::Test {
 protected:
  // Fixes the locale so that sorting and case folding do not depend on the settings of the
  // machine.
  wexl::testing::ScopedLocale locale_{fnd::Locale("en_US")};

  const std::vector<ai::QueryProperty<Gadget>> properties_ = GadgetQuery::properties();
  const std::vector<std::string> sortable_ = GadgetQuery::sortingOptions();
  // Names chosen so that ties, accents and numbers show in sorting.
  const std::vector<Gadget> gadgets_ = {
      {.id = "a", .name = "mac10", .online = true, .owner = "alice"},
      {.id = "b", .name = "Café", .online = false, .owner = "bob"},
      {.id = "c", .name = "mac2", .online = false, .owner = "alice"},
      {.id = "d", .name = "cafe", .online = true, .owner = "Bob"},
      {.id = "e", .name = "mac2", .online = true, .owner = "carol"},
  };
};

TEST_F(AppIntentsPropertyQuery, EvaluatesOneComparator) {
  struct Case {
    std::string key;
    ComparatorOp op;
    ai::PropertyValue value;
    Gadget gadget;
    bool expected;
  };
  // Looks the same as "Café" but is stored differently, as a plain e followed by U+0301. In the
  // table below, contains finds it while equalTo does not.
  const std::string decomposed = "Cafe\u0301";  // "Café" with a combining accent
  // Searching for an empty text matches nothing, where a plain substring search would match
  // everything. Each gadget sets only the field that is compared.
  const std::vector<Case> cases = {
      // contains ignores case and diacritics, both ways, also against a combining accent.
      {"name", ComparatorOp::contains, std::string("cafe"), {.name = "My Café Mac"}, true},
      {"name", ComparatorOp::contains, std::string("CAFÉ"), {.name = "cafe"}, true},
      {"name", ComparatorOp::contains, std::string("café"), {.name = decomposed}, true},
      {"name", ComparatorOp::contains, std::string("MAC"), {.name = "imac pro"}, true},
      {"name", ComparatorOp::contains, std::string("tea"), {.name = "Café"}, false},
      {"name", ComparatorOp::contains, std::string(""), {.name = "Café"}, false},
      // Equality is exact: case, accents and their encoding count.
      {"name", ComparatorOp::equalTo, std::string("Café"), {.name = "Café"}, true},
      {"name", ComparatorOp::equalTo, std::string("café"), {.name = "Café"}, false},
      {"name", ComparatorOp::equalTo, std::string("Cafe"), {.name = "Café"}, false},
      {"name", ComparatorOp::equalTo, std::string("Café"), {.name = decomposed}, false},
      {"name", ComparatorOp::notEqualTo, std::string("Café"), {.name = "Café"}, false},
      {"name", ComparatorOp::notEqualTo, std::string("café"), {.name = "Café"}, true},
      // A property's own string equality replaces the exact one.
      {"owner", ComparatorOp::equalTo, std::string("ALICE"), {.owner = "alice"}, true},
      {"owner", ComparatorOp::equalTo, std::string("alicé"), {.owner = "alice"}, false},
      {"online", ComparatorOp::equalTo, true, {.online = true}, true},
      {"online", ComparatorOp::equalTo, true, {.online = false}, false},
      {"online", ComparatorOp::equalTo, false, {.online = false}, true},
  };
  for (const Case& c : cases) {
    const auto comparator = make(c.key, c.op, c.value);
    EXPECT_EQ(comparator.matches(c.gadget), c.expected)
        << comparator.text() << " on " << c.gadget.name << "/" << c.gadget.owner << "/" << c.gadget.online;
  }
}

TEST_F(AppIntentsPropertyQuery, CombinesComparatorsWithAllOrAny) {
  struct Case {
    std::vector<ai::PropertyComparator<Gadget>> comparators;
    ComparatorMode mode;
    std::vector<std::string> expected;
  };
  // Taken alone, this passes a, c and e, and the next one passes a, d and e. Together they give a
  // and e with all, and a, c, d and e with any.
  const auto macs = make("name", ComparatorOp::contains, std::string("mac"));
  const auto online = make("online", ComparatorOp::equalTo, true);
  // Passes b and d, because the owner's own equality treats "Bob" like "bob". No gadget of his is
  // a mac, so all gives nothing and any gives the full list.
  const auto bob = make("owner", ComparatorOp::equalTo, std::string("bob"));
  const std::vector<Case> cases = {
      {{macs, online}, ComparatorMode::all, {"a", "e"}},
      {{macs, online}, ComparatorMode::any, {"a", "c", "d", "e"}},
      {{macs, bob}, ComparatorMode::all, {}},
      {{macs, bob}, ComparatorMode::any, {"a", "b", "c", "d", "e"}},
      {{bob}, ComparatorMode::all, {"b", "d"}},
      {{bob}, ComparatorMode::any, {"b", "d"}},
      // No comparators: everything passes in either mode, in its order.
      {{}, ComparatorMode::all, {"a", "b", "c", "d", "e"}},
      {{}, ComparatorMode::any, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    // Filtering keeps the order of the input, which the expected lists rely on.
    EXPECT_EQ(ids(ai::filterEntities(gadgets_, c.comparators, c.mode)), c.expected)
        << c.comparators.size() << " comparators, mode " << (c.mode == ComparatorMode::all ? "all" : "any");
  }
}

TEST_F(AppIntentsPropertyQuery, SortsStablyByEveryKeyInBothDirections) {
  struct Case {
    std::vector<ai::SortDescriptor> sortedBy;
    std::vector<std::string> expected;
  };
  // Descending is not ascending read backwards: c and e, both named "mac2", stay in the order c, e
  // in both directions. They swap only where a second key separates them, as in name ascending
  // with online descending, where e is online and comes first.
  const std::vector<Case> cases = {
      {{}, {"a", "b", "c", "d", "e"}},
      // Names in file-browser order: "cafe" before "Café" (accents tell ties apart), "mac2" before "mac10";
      // the two "mac2" keep their order.
      {{{"name", SortOrder::ascending}}, {"d", "b", "c", "e", "a"}},
      {{{"name", SortOrder::descending}}, {"a", "c", "e", "b", "d"}},
      // false before true ascending; ties keep their order.
      {{{"online", SortOrder::ascending}}, {"b", "c", "a", "d", "e"}},
      {{{"online", SortOrder::descending}}, {"a", "d", "e", "b", "c"}},
      // The second key orders what the first leaves tied.
      {{{"name", SortOrder::ascending}, {"online", SortOrder::descending}}, {"d", "b", "e", "c", "a"}},
      {{{"name", SortOrder::descending}, {"online", SortOrder::ascending}}, {"a", "c", "e", "b", "d"}},
      {{{"online", SortOrder::ascending}, {"name", SortOrder::ascending}}, {"b", "c", "d", "e", "a"}},
      {{{"online", SortOrder::descending}, {"name", SortOrder::descending}}, {"a", "e", "d", "c", "b"}},
  };
  for (const Case& c : cases) {
    // Sorting works in place, so each case starts from a fresh copy of the shared list.
    std::vector<Gadget> sorted = gadgets_;
    ai::sortEntities(sorted, c.sortedBy, properties_, sortable_);
    std::string keys;
    for (const auto& d : c.sortedBy) keys += d.key + (d.order == SortOrder::ascending ? "+ " : "- ");
    EXPECT_EQ(ids(sorted), c.expected) << keys;
  }
}

TEST_F(AppIntentsPropertyQuery, SortsWithTheCallersComparison) {
  // Online first when ascending, names compared by length: the caller's comparison decides per key.
  const ai::KeyCompare<Gadget> compare = [](const ai::QueryProperty<Gadget>& p, const Gadget& a, const Gadget& b) {
    // A negative result puts `a` first. For an online `a` and an offline `b` this is 0 - 1 = -1,
    // so the online one leads.
    if (p.key == "online") return static_cast<int>(b.online) - static_cast<int>(a.online);
    // The sizes are converted before subtracting, since unsigned 4 - 5 would wrap round to a huge
    // number. They count bytes, so "Café" has 5 in UTF-8, just like "mac10".
    return static_cast<int>(a.name.size()) - static_cast<int>(b.name.size());
  };
  std::vector<Gadget> sorted = gadgets_;
  ai::sortEntities(sorted, {{"online", SortOrder::ascending}, {"name", SortOrder::descending}}, properties_, sortable_,
                   compare);
  // Online gadgets come first: a with 5 bytes, then d and e, tied at 4 and left in order. Of the
  // rest, b with 5 bytes precedes c with 4. Descending order turns the caller's result round for
  // the name only.
  EXPECT_EQ(ids(sorted), (std::vector<std::string>{"a", "d", "e", "b", "c"}));
}

TEST_F(AppIntentsPropertyQuery, RefusesToSortByUndeclaredKeys) {
  // "owner" is a property that is not offered for sorting, and "colour" is no property at all.
  // Both get the same message.
  for (const std::string key : {"owner", "colour"}) {
    std::vector<Gadget> sorted = gadgets_;
    try {
      ai::sortEntities(sorted, {{key, SortOrder::ascending}}, properties_, sortable_);
      ADD_FAILURE() << "sorted by " << key;
    } catch (const ai::ParameterError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot sort by \u201C" + key + "\u201D; sort by one of: name, online.");
    }
    // The keys are checked before anything is moved, so the list is unchanged after the exception.
    EXPECT_EQ(ids(sorted), ids(gadgets_)) << key;
  }
}

TEST_F(AppIntentsPropertyQuery, ClampsLimits) {
  struct Case {
    std::optional<int> limit;
    std::size_t expected;
  };
  // No limit means the upper bound, not an unlimited result. Values below the range, including
  // negative ones, give the lower bound and values above it give the upper one.
  const std::vector<Case> cases = {
      {-1, 0}, {0, 0}, {std::nullopt, 1000}, {1, 1}, {999, 999}, {1000, 1000}, {1001, 1000}, {1 << 30, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ai::clampLimit(c.limit, 0, 1000), c.expected) << (c.limit ? std::to_string(*c.limit) : "none");
  }
  // With a lower bound of 2, even a limit of 0 gives 2.
  EXPECT_EQ(ai::clampLimit(0, 2, 5), 2u);
  EXPECT_EQ(ai::clampLimit(std::nullopt, 2, 2), 2u);
  // A bad range is an error of the calling code, unlike a bad limit, which is clamped: here the
  // lower bound is negative, and in the next check it lies above the upper bound.
  EXPECT_THROW(ai::clampLimit(1, -1, 5), std::invalid_argument);
  EXPECT_THROW(ai::clampLimit(1, 6, 5), std::invalid_argument);
}

TEST_F(AppIntentsPropertyQuery, FindsThroughTheQueryFilteringSortingAndLimiting) {
  GadgetQuery query(gadgets_);
  // Called through the base class, as code that does not know the concrete query would do it.
  ai::EntityPropertyQuery<Gadget>& asked = query;
  struct Case {
    std::optional<int> limit;
    std::vector<std::string> expected;
  };
  // Every gadget but "b" passes; the query allows at most 3.
  const std::vector<Case> cases = {
      {std::nullopt, {"d", "c", "e"}}, {-1, {}}, {0, {}}, {2, {"d", "c"}}, {3, {"d", "c", "e"}}, {50, {"d", "c", "e"}},
  };
  const std::vector<ai::PropertyComparator<Gadget>> comparators = {
      make("online", ComparatorOp::equalTo, true), make("name", ComparatorOp::contains, std::string("mac"))};
  for (const Case& c : cases) {
    EXPECT_EQ(ids(asked.entitiesMatching(comparators, ComparatorMode::any, {{"name", SortOrder::ascending}}, c.limit)),
              c.expected)
        << (c.limit ? std::to_string(*c.limit) : "none");
  }
}

TEST_F(AppIntentsPropertyQuery, ParsesComparatorsFromText) {
  struct Case {
    std::string text;
    std::string key;
    ComparatorOp op;
    ai::PropertyValue value;
  };
  // Spaces around the parts are dropped, but the value is otherwise everything after the first
  // comparator, so "a = b" stays whole. Symbols need no spaces around them. A missing value is an
  // empty string for "name", and Booleans are also read from words such as no and ON.
  const std::vector<Case> cases = {
      {"name contains mac", "name", ComparatorOp::contains, std::string("mac")},
      {"  name   contains   big mac  ", "name", ComparatorOp::contains, std::string("big mac")},
      {"name = Café", "name", ComparatorOp::equalTo, std::string("Café")},
      {"name == x", "name", ComparatorOp::equalTo, std::string("x")},
      {"name equalTo x", "name", ComparatorOp::equalTo, std::string("x")},
      {"name != x", "name", ComparatorOp::notEqualTo, std::string("x")},
      {"name!=x", "name", ComparatorOp::notEqualTo, std::string("x")},
      {"name notEqualTo a = b", "name", ComparatorOp::notEqualTo, std::string("a = b")},
      {"name contains", "name", ComparatorOp::contains, std::string("")},
      {"online = true", "online", ComparatorOp::equalTo, true},
      {"online=no", "online", ComparatorOp::equalTo, false},
      {"online = ON", "online", ComparatorOp::equalTo, true},
      {"owner = Bob", "owner", ComparatorOp::equalTo, std::string("Bob")},
  };
  for (const Case& c : cases) {
    const auto comparator = ai::parseComparator(c.text, properties_);
    EXPECT_EQ(comparator.key(), c.key) << c.text;
    EXPECT_EQ(comparator.op(), c.op) << c.text;
    EXPECT_EQ(comparator.value(), c.value) << c.text;
    // The text form reads back as the same comparator.
    const auto again = ai::parseComparator(comparator.text(), properties_);
    // Compares the text forms, which have one fixed spelling per comparator, as the two checks
    // after the loop show.
    EXPECT_EQ(again.text(), comparator.text()) << c.text;
  }
  EXPECT_EQ(ai::parseComparator("online=yes", properties_).text(), "online = true");
  EXPECT_EQ(ai::parseComparator("name   contains  mac ", properties_).text(), "name contains mac");
}

TEST_F(AppIntentsPropertyQuery, ExplainsComparatorsItCannotRead) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The parts are checked from left to right: property, comparator, value. Keys are
  // case-sensitive, so "Name" is unknown. A known comparator that the property does not allow,
  // such as != for "owner", gets another message than one that does not exist, such as =!. Text
  // without a property is quoted back with its spaces.
  const std::vector<Case> cases = {
      {"colour = red", "\u201Ccolour\u201D is not a property to compare; one of: name, online, owner."},
      {"Name = x", "\u201CName\u201D is not a property to compare; one of: name, online, owner."},
      {"online contains t", "\u201Conline\u201D cannot be compared with \u201Ccontains\u201D; it allows: =."},
      {"owner != bob", "\u201Cowner\u201D cannot be compared with \u201C!=\u201D; it allows: =."},
      {"name like mac", "\u201Clike\u201D is not a comparator; \u201Cname\u201D allows: contains, =, !=."},
      {"name =! mac", "\u201C=!\u201D is not a comparator; \u201Cname\u201D allows: contains, =, !=."},
      {"online = maybe", "\u201Cmaybe\u201D is not a Boolean; use true or false."},
      {"online =", "\u201C\u201D is not a Boolean; use true or false."},
      {"name", "\u201Cname\u201D has no comparator; write e.g. \u201Cname contains x\u201D."},
      {"   ", "\u201C   \u201D names no property; write e.g. \u201Cname contains x\u201D."},
      {"= x", "\u201C= x\u201D names no property; write e.g. \u201Cname contains x\u201D."},
  };
  for (const Case& c : cases) {
    try {
      // Only the exception matters here; returning normally is the failure.
      ai::parseComparator(c.text, properties_);
      ADD_FAILURE() << "read \u201C" << c.text << "\u201D";
    } catch (const ai::ParameterError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

TEST_F(AppIntentsPropertyQuery, BuildsComparatorsOnlyAsDeclared) {
  EXPECT_THROW(make("colour", ComparatorOp::equalTo, std::string("red")), ai::ParameterError);
  EXPECT_THROW(make("online", ComparatorOp::contains, true), ai::ParameterError);
  // Building does no conversion: the text "true" is refused for a Boolean property, although
  // parseComparator reads it from "online = true".
  EXPECT_THROW(make("online", ComparatorOp::equalTo, std::string("true")), ai::ParameterError);
  EXPECT_THROW(make("name", ComparatorOp::equalTo, false), ai::ParameterError);
  EXPECT_EQ(make("name", ComparatorOp::contains, std::string("mac")).text(), "name contains mac");
}

TEST_F(AppIntentsPropertyQuery, GathersAndChecksDeclarations) {
  // Collects the static declarations of the query type in the order they are declared; no query
  // object is needed.
  const auto d = ai::declarationsOf<GadgetQuery>();
  ASSERT_EQ(d.properties.size(), 3u);
  EXPECT_EQ(d.properties[0].key, "name");
  EXPECT_EQ(d.properties[1].title, "Online");
  EXPECT_EQ(d.properties[1].kind, ai::PropertyKind::boolean);
  EXPECT_EQ(d.properties[2].comparators, std::vector<ComparatorOp>{ComparatorOp::equalTo});
  EXPECT_EQ(d.sortingOptions, (std::vector<std::string>{"name", "online"}));
  ASSERT_TRUE(d.findIntentDescription.has_value());
  EXPECT_EQ(d.findIntentDescription->text, "Finds gadgets by name.");
  EXPECT_EQ(d.findIntentDescription->categoryName, std::optional<std::string>("Gadgets"));
  // Gadget b is offline and so matches. On the next line, gadget a is named "mac10", which is not
  // equal to "mac2".
  EXPECT_EQ(d.parse("online = false").matches(gadgets_[1]), true);
  EXPECT_EQ(d.comparator("name", ComparatorOp::equalTo, std::string("mac2")).matches(gadgets_[0]), false);

  // BrokenQuery does not declare a description and gets an empty one from its base class, so a
  // description is optional and is not what the next check objects to.
  EXPECT_FALSE(BrokenQuery::findIntentDescription().has_value());
  // Mistakes in a declaration lie in the program and not in a user's input, so they are reported
  // as std::logic_error: a sorting option without a property here, and a repeated key below.
  EXPECT_THROW(ai::declarationsOf<BrokenQuery>(), std::logic_error);
  EXPECT_THROW(ai::declarationsOf<TwiceQuery>(), std::logic_error);
}

}  // namespace
