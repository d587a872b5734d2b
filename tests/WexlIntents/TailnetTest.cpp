/*
 * Drives the tailnet queries, entities and intents against a mocked app control and compares the
 * names, sentences and errors that come back. A test scripts the app's lists on control() first,
 * then calls a query directly or runs an intent through the runner, which resolves text arguments
 * to entities by way of those lists. Results are mostly reduced to names in order, so the order of
 * the answer is checked along with its content. Sentences follow the current locale at the moment
 * they are asked for, so the locale has to be set before each comparison. The filter, sort and cut
 * step is also tested alone, on plain integers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <AppIntents/Runner.h>
#include <Foundation/Locale.h>

#include "support/MockControl.h"
#include "support/ScriptedAnswers.h"
#include "WexlIntents/TailnetEntities.h"
#include "WexlIntents/TailnetFind.h"
#include "WexlIntents/TailnetIntents.h"

namespace wexl {
namespace {

using ::testing::_;
using ::testing::Return;
using testing::ScriptedAnswers;
using ::testing::Throw;
using Strings = std::vector<std::string>;

// The control is a strict mock: a call without an expectation fails the test, so a test has to
// script each list its path reads. The helpers use WillRepeatedly because how often a query reads
// the list, or whether it does at all, is not what these tests check.
class Tailnet : public testing::MockControlTest<> {
 protected:
  void appHasDevices(const std::vector<TailnetDeviceEntity>& devices) {
    EXPECT_CALL(control(), tailnetDevices()).WillRepeatedly(Return(devices));
  }
  void appHasAccounts(const std::vector<TailnetAccountEntity>& accounts) {
    EXPECT_CALL(control(), tailnetAccounts()).WillRepeatedly(Return(accounts));
  }
};

// Derives the peer and the MagicDNS name from the name, so both are predictable in the rows below:
// device("nas") gets the peer "nnas" and the DNS name "nas.tail3f9c2.ts.net".
TailnetDeviceEntity device(std::string name, bool online = true, std::string system = "Linux",
                           std::vector<std::string> addresses = {}, std::string account = "acct") {
  // Both strings are built here because the return moves name away; reading it there for the DNS
  // name could find it already emptied.
  std::string peer = "n" + name;
  std::string dns = name + ".tail3f9c2.ts.net";
  return TailnetDeviceEntity(std::move(account), std::move(peer), std::move(name), online, "rivera.family",
                             std::move(dns), std::move(addresses), std::move(system));
}

// The `if constexpr` discards the branch that is not taken, so an entity type needs only the
// accessor its own branch calls. The order of the input is kept, and an empty list gives an empty
// list.
template <class E>
Strings namesOf(const std::vector<E>& entities) {
  Strings out;
  for (const E& e : entities) {
    if constexpr (std::is_same_v<E, TailnetAccountEntity>) {
      out.push_back(e.displayName());
    } else {
      out.push_back(e.name());
    }
  }
  return out;
}

// The order is part of the fixture: mac10 stands before mac2 and offline devices stand between
// online ones, so a sort by number or by state visibly moves them. Tests index into it (0 is mac,
// 3 is nas), so new devices belong at the end. Each call builds fresh values, which works because
// devices are compared by value.
std::vector<TailnetDeviceEntity> homeDevices() {
  return {
      device("mac", true, "macOS", {"100.64.0.1", "fd7a:115c:a1e0::1"}),
      device("MacBook Pro", false, "macOS", {"100.64.0.2"}),
      device("Zoë's iPad", true, "iPadOS", {"100.64.0.3"}),
      device("nas", true, "Linux", {"100.101.102.103"}),
      device("mac10", false, "macOS"),
      device("mac2", true, "macOS"),
  };
}

// The search has two passes. Text equal to a name, peer, MagicDNS name or address wins, and only
// when nothing is equal do devices containing the text count. "Mac" equals mac once case is
// ignored, so MacBook Pro, mac10 and mac2 drop out although they contain it.
TEST_F(Tailnet, DevicesAreFoundByNameExactBeforePartial) {
  appHasDevices(homeDevices());
  TailnetDeviceQuery query;
  struct Row {
    const char* text;
    Strings found;
    const char* why;
  };
  for (const Row& row : {
           Row{"Mac", {"mac"}, "an exact hit hides the partial hits"},
           Row{"  macbook PRO\n", {"MacBook Pro"}, "trimmed, case ignored, still exact"},
           Row{"nas.TAIL3F9C2.ts.net", {"nas"}, "the MagicDNS name is a name"},
           Row{"100.101.102.103", {"nas"}, "an address is a name"},
           Row{"nZoë's iPad", {"Zoë's iPad"}, "the peer is a name"},
           Row{"zoe", {"Zoë's iPad"}, "contains ignores diacritics"},
           Row{"ZOË'S IPAD", {"Zoë's iPad"}, "exact ignores case beyond ASCII"},
           Row{"book", {"MacBook Pro"}, "contains"},
           Row{"ac1", {"mac10"}, "numbers are text to search"},
           Row{"100.64.0", {"mac", "MacBook Pro", "Zoë's iPad"}, "several partial hits in the app's order"},
           Row{"macOS", {}, "never by system"},
           Row{"rivera", {}, "never by tailnet"},
           Row{" \t\n\u00A0", {}, "blank text finds nothing"},
           Row{"", {}, "empty text finds nothing"},
       }) {
    EXPECT_EQ(namesOf(query.entitiesMatching(row.text)), row.found) << row.why;
  }
}

TEST_F(Tailnet, SearchesAndSuggestionsStopAtOneThousand) {
  std::vector<TailnetDeviceEntity> many;
  // 500 more than the cap. "host" equals none of the names and is contained in all of them, so the
  // cut applies to partial hits.
  for (int i = 0; i < 1500; ++i) many.push_back(device("host-" + std::to_string(i)));
  appHasDevices(many);
  // File targets are a list of their own, so the cap on their suggestions needs its own long list.
  EXPECT_CALL(control(), fileTargets()).WillRepeatedly(Return(many));
  TailnetDeviceQuery devices;
  const std::vector<TailnetDeviceEntity> found = devices.entitiesMatching("host");
  // An assertion, because front() and back() on an empty vector are undefined. The cut keeps the
  // beginning of the app's list: host-0 up to host-999.
  ASSERT_EQ(found.size(), 1000u);
  EXPECT_EQ(found.front().name(), "host-0");
  EXPECT_EQ(found.back().name(), "host-999");
  EXPECT_EQ(devices.suggestedEntities().size(), 1000u);
  EXPECT_EQ(TailnetFileTargetQuery().suggestedEntities().size(), 1000u);
  // Identifier lookups are not cut.
  std::vector<std::string> every;
  for (const TailnetDeviceEntity& d : many) every.push_back(d.id());
  EXPECT_EQ(devices.entitiesFor(every).size(), 1500u);
}

TEST_F(Tailnet, IdentifiersResolveInTheAppsOrder) {
  appHasDevices(homeDevices());
  const std::vector<TailnetDeviceEntity> all = homeDevices();
  TailnetDeviceQuery query;
  // Asked for nas, an unknown id and mac, the query answers mac, nas: the device list sets the
  // order, not the request, and an id that matches nothing is dropped without an error.
  EXPECT_EQ(namesOf(query.entitiesFor({all[3].id(), "acct\ngone", all[0].id()})), (Strings{"mac", "nas"}));
  // A file target stored earlier resolves among all devices, even when it no longer takes files.
  EXPECT_CALL(control(), fileTargets()).WillRepeatedly(Return(std::vector<TailnetDeviceEntity>{all[0]}));
  TailnetFileTargetQuery targets;
  EXPECT_EQ(namesOf(targets.entitiesFor({all[3].id()})), (Strings{"nas"}));
  EXPECT_EQ(namesOf(targets.entitiesMatching("nas")), (Strings{})) << "searches cover the file targets only";
  EXPECT_EQ(namesOf(targets.entitiesMatching("MAC")), (Strings{"mac"}));
}

TEST_F(Tailnet, ExitNodesAreFoundByStoredNamesAndSuggestedWhenOnline) {
  // One node is online and one offline, which is the only thing that separates suggestions from
  // searches below. "Home, Lisbon" and "Frankfurt" are details, not names.
  const std::vector<TailnetExitNodeEntity> nodes = {
      TailnetExitNodeEntity("acct", "nodeA7", "mac-mini", "Home, Lisbon", true, {"100.64.0.7", "fd7a::7"}),
      TailnetExitNodeEntity("acct", "nodeB2", "home-router", "Frankfurt", false, {"100.64.0.9"}),
  };
  EXPECT_CALL(control(), exitNodes()).WillRepeatedly(Return(nodes));
  TailnetExitNodeQuery query;
  // The peer counts as a name here too, and case is ignored.
  EXPECT_EQ(namesOf(query.entitiesMatching("NODEA7")), (Strings{"mac-mini"}));
  EXPECT_EQ(namesOf(query.entitiesMatching("fd7a::7")), (Strings{"mac-mini"}));
  EXPECT_EQ(namesOf(query.entitiesMatching("Lisbon")), (Strings{})) << "never by detail";
  EXPECT_EQ(namesOf(query.entitiesMatching("router")), (Strings{"home-router"})) << "offline nodes are found";
  // An exit node's id is its account and its peer joined by a newline.
  EXPECT_EQ(namesOf(query.entitiesFor({"acct\nnodeB2"})), (Strings{"home-router"}));
  // Suggestions leave out home-router because it is offline, though both the search and the id
  // lookup above still find it.
  EXPECT_EQ(namesOf(query.suggestedEntities()), (Strings{"mac-mini"}));
}

TEST_F(Tailnet, AccountsAreFoundByDisplayOrLoginName) {
  // The second account has an empty login name, which must neither match a search nor disturb one.
  // "Home" is also the beginning of "Homelab", so the two passes of the search can be told apart.
  appHasAccounts({TailnetAccountEntity("a1", "Work", "alex@veklabs.io", true),
                  TailnetAccountEntity("a2", "Home", "", false),
                  TailnetAccountEntity("a3", "Homelab", "alex@home.lab", false)});
  TailnetAccountQuery query;
  EXPECT_EQ(namesOf(query.entitiesMatching("home")), (Strings{"Home"})) << "exact hides Homelab";
  // "alex" equals nothing, so the partial pass runs and finds it in two login names, one of them
  // under a display name that does not contain it.
  EXPECT_EQ(namesOf(query.entitiesMatching("alex")), (Strings{"Work", "Homelab"}));
  EXPECT_EQ(namesOf(query.entitiesMatching("ALEX@HOME.LAB")), (Strings{"Homelab"}));
  // The unknown id "zz" is skipped, as with devices.
  EXPECT_EQ(namesOf(query.entitiesFor({"a3", "zz"})), (Strings{"Homelab"}));
  EXPECT_EQ(query.suggestedEntities().size(), 3u);
}

TEST_F(Tailnet, ErrorsOfTheAppPassThrough) {
  EXPECT_CALL(control(), tailnetDevices()).WillRepeatedly(Throw(std::runtime_error("Tailscale is not running")));
  TailnetDeviceQuery query;
  // EXPECT_THROW checks only the type, so the inner handler compares the message and then rethrows
  // for the outer check. Without the rethrow the statement would end normally and the test would
  // fail.
  EXPECT_THROW(
      {
        try {
          query.entitiesMatching("nas");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Tailscale is not running");
          throw;
        }
      },
      std::runtime_error);
  // A find with no comparators still has to read the devices, so the same error comes out of this
  // path as well.
  EXPECT_THROW(query.entitiesMatching({}, ai::ComparatorMode::all, {}, std::nullopt), std::runtime_error);
}

TEST(TailnetFind, FoundFiltersSortsAndCuts) {
  std::vector<int> items;
  for (int i = 0; i < 1500; ++i) items.push_back(i);
  // Three-way comparison without subtraction, so it cannot overflow: 3 against 1 gives 1 - 0 = 1,
  // 1 against 3 gives 0 - 1 = -1, and equal values give 0. The first parameter is the sort key,
  // which plain integers have no use for.
  const TailnetFind::Compare<int> byValue = [](std::string_view, const int& a, const int& b) {
    return (a > b) - (a < b);
  };
  struct Row {
    std::optional<int> limit;
    std::size_t count;
  };
  // A limit can only lower the cap of 1000: none gives 1000, 7 gives 7 and 1200 still gives 1000.
  // Zero and negative limits give an empty result.
  for (const Row& row : {Row{std::nullopt, 1000}, Row{-1, 0}, Row{0, 0}, Row{7, 7}, Row{1200, 1000}}) {
    // In a failure message, -99 marks the row without a limit; no row uses it as a real one.
    EXPECT_EQ(TailnetFind::found<int>(items, {}, true, {}, row.limit, byValue).size(), row.count)
        << row.limit.value_or(-99);
  }
  const std::vector<std::function<bool(const int&)>> tests = {[](const int& i) { return i % 2 == 0; },
                                                              [](const int& i) { return i < 6; }};
  // With true an item must pass both tests, even and below 6, which leaves 0, 2 and 4.
  EXPECT_EQ(TailnetFind::found<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}, tests, true, {}, std::nullopt, byValue),
            (std::vector<int>{0, 2, 4}));
  // With false one passed test is enough. 6 and 8 come in as even numbers, 1, 3 and 5 as numbers
  // below 6, and only 7 fails both.
  EXPECT_EQ(TailnetFind::found<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}, tests, false, {}, std::nullopt, byValue),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8}));
  // The flag beside the key means ascending, so false turns 3, 1, 2 into 3, 2, 1.
  EXPECT_EQ(TailnetFind::found<int>({3, 1, 2}, {}, true, {{"value", false}}, std::nullopt, byValue),
            (std::vector<int>{3, 2, 1}));
}

TEST_F(Tailnet, DevicePropertyQuerySortsStablyWithTheDeviceOrder) {
  appHasDevices(homeDevices());
  TailnetDeviceQuery query;
  // The query's declarations turn text such as "online = false" into a typed comparator and refuse
  // a property or an operator that was not declared.
  const auto d = ai::declarationsOf<TailnetDeviceQuery>();
  // Goes the whole way from comparator text to names: parse each text, run the property query,
  // keep the names in the order returned. A text that does not parse throws before the query runs.
  auto find = [&](std::vector<std::string> comparators, ai::ComparatorMode mode, std::vector<ai::SortDescriptor> sorts,
                  std::optional<int> limit = std::nullopt) {
    std::vector<ai::PropertyComparator<TailnetDeviceEntity>> parsed;
    for (const std::string& c : comparators) parsed.push_back(d.parse(c));
    return namesOf(query.entitiesMatching(parsed, mode, sorts, limit));
  };
  using ai::ComparatorMode;
  using ai::SortOrder;
  // Ascending puts online devices before offline ones, the reverse of false before true.
  EXPECT_EQ(find({}, ComparatorMode::all, {{"online", SortOrder::ascending}}),
            (Strings{"mac", "Zoë's iPad", "nas", "mac2", "MacBook Pro", "mac10"}))
      << "online first, the app's order kept among equals";
  // Descending swaps the two groups but does not reverse them inside: mac still comes before nas.
  // Sorting ascending and then reversing the whole list would break this.
  EXPECT_EQ(find({}, ComparatorMode::all, {{"online", SortOrder::descending}}),
            (Strings{"MacBook Pro", "mac10", "mac", "Zoë's iPad", "nas", "mac2"}));
  // mac2 comes before mac10 because 2 is less than 10; comparing character by character would put
  // mac10 first, since '1' sorts before '2'.
  EXPECT_EQ(find({}, ComparatorMode::all, {{"name", SortOrder::ascending}}),
            (Strings{"mac", "mac2", "mac10", "MacBook Pro", "nas", "Zoë's iPad"}))
      << "numbers by value, case ignored";
  EXPECT_EQ(find({"name contains MAC", "online = false"}, ComparatorMode::all, {}), (Strings{"MacBook Pro", "mac10"}));
  EXPECT_EQ(find({"name = NAS", "name = MAC2"}, ComparatorMode::any, {}), (Strings{"nas", "mac2"}))
      << "equal to ignores case";
  // The second key decides only among equals of the first. The four online devices in descending
  // name order are Zoë's iPad, nas, mac2 and mac, and the limit of 3 then drops mac, so the cut
  // has to come after the sort.
  EXPECT_EQ(find({}, ComparatorMode::all, {{"online", SortOrder::ascending}, {"name", SortOrder::descending}}, 3),
            (Strings{"Zoë's iPad", "nas", "mac2"}));
  EXPECT_EQ(find({}, ComparatorMode::all, {}, -1), (Strings{}));
  // "online" is a declared property, but "contains" does not apply to it, so parsing fails before
  // any query is run.
  EXPECT_THROW(d.parse("online contains x"), ai::ParameterError);
  EXPECT_THROW(d.parse("system = Linux"), ai::ParameterError) << "system is not a property to compare";
  EXPECT_EQ(d.sortingOptions, (Strings{"name", "online"}));
  // The optional is dereferenced next, so the test must stop here if it is empty.
  ASSERT_TRUE(d.findIntentDescription);
  EXPECT_EQ(d.findIntentDescription->categoryName, "Tailscale");
}

TEST_F(Tailnet, AccountsSortByLoginNameOnlyForThatKey) {
  const std::vector<TailnetAccountEntity> accounts = {TailnetAccountEntity("a", "Beta", "z@x", true),
                                                      TailnetAccountEntity("b", "alpha", "y@x", true),
                                                      TailnetAccountEntity("c", "Gamma", "a@x", false)};
  // By login name the order is a@x, y@x, z@x, that is Gamma, alpha, Beta. Any key other than
  // "loginName" falls back to the display name, as the "on" row shows, and there case is ignored:
  // a byte comparison would put "Beta" before "alpha".
  for (const auto& [key, expected] : std::vector<std::pair<std::string, Strings>>{
           {"loginName", {"Gamma", "alpha", "Beta"}},
           {"displayName", {"alpha", "Beta", "Gamma"}},
           {"on", {"alpha", "Beta", "Gamma"}},
       }) {
    // Hands the query's own comparison straight to the find step with a local list, so no call on
    // the control is needed until the query itself is used further down.
    EXPECT_EQ(namesOf(TailnetFind::found<TailnetAccountEntity>(accounts, {}, true, {{key, true}}, std::nullopt,
                                                               &TailnetAccountQuery::compare)),
              expected)
        << key;
  }
  appHasAccounts(accounts);
  const auto d = ai::declarationsOf<TailnetAccountQuery>();
  TailnetAccountQuery query;
  // Either comparator may match: "Y@" is contained in y@x, which is alpha's login name, and
  // "GAMMA" equals Gamma when case is ignored.
  EXPECT_EQ(namesOf(query.entitiesMatching({d.parse("loginName contains Y@"), d.parse("displayName = GAMMA")},
                                           ai::ComparatorMode::any, {}, std::nullopt)),
            (Strings{"alpha", "Gamma"}));
}

TEST_F(Tailnet, EntitiesShowTheirNamesAndStates) {
  using Display = ai::DisplayRepresentation;
  using Device = ai::AppEntity<TailnetDeviceEntity>;
  // The subtitle is made of up to two parts, "Offline" and the system. An online device does not
  // mention its state and an empty system is left out, each together with the separator, so an
  // online device without a system has no subtitle at all.
  EXPECT_EQ(Device::displayRepresentation(device("mbp", false, "macOS")), (Display{"mbp", "Offline \u00B7 macOS"}));
  EXPECT_EQ(Device::displayRepresentation(device("mbp", false, "")), (Display{"mbp", "Offline"}));
  EXPECT_EQ(Device::displayRepresentation(device("mbp", true, "Linux")), (Display{"mbp", "Linux"}));
  EXPECT_EQ(Device::displayRepresentation(device("mbp", true, "")), (Display{"mbp"}));
  using Account = ai::AppEntity<TailnetAccountEntity>;
  // An empty login name gives no subtitle rather than an empty one; the detail of an exit node is
  // treated alike.
  EXPECT_EQ(Account::displayRepresentation(TailnetAccountEntity("a", "Work", "", true)), (Display{"Work"}));
  EXPECT_EQ(Account::displayRepresentation(TailnetAccountEntity("a", "Work", "w@x", true)), (Display{"Work", "w@x"}));
  using Node = ai::AppEntity<TailnetExitNodeEntity>;
  EXPECT_EQ(Node::displayRepresentation(TailnetExitNodeEntity("a", "p", "vps", "", true, {})), (Display{"vps"}));
  EXPECT_EQ(Node::displayRepresentation(TailnetExitNodeEntity("a", "p", "vps", "Frankfurt", true, {})),
            (Display{"vps", "Frankfurt"}));

  EXPECT_EQ(Device::typeDisplayRepresentation().name, "Tailnet Device");
  EXPECT_EQ(Device::countText(3), "3 tailnet devices");
  EXPECT_EQ(Account::countText(2), "2 tailnet accounts");
  EXPECT_EQ(Node::countText(1), "1 exit nodes");
  const DisplayedProperties properties = Device::properties(device("nas", true, "Linux", {"100.64.0.4", "fd7a::4"}));
  // Stops before the indexing below if the list is shorter. The properties are read by position,
  // so inserting one in the middle shifts the indexes here.
  ASSERT_EQ(properties.size(), 6u);
  EXPECT_EQ(properties[3], (std::pair<std::string, std::string>{"MagicDNS Name", "nas.tail3f9c2.ts.net"}));
  EXPECT_EQ(properties[4], (std::pair<std::string, std::string>{"Addresses", "100.64.0.4, fd7a::4"}));
  EXPECT_EQ(properties[5].first, "System");
}

TEST_F(Tailnet, PingSentences) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::optional<double> latency;
    const char* path;
    const char* english;
    const char* german;
  };
  // The latency decides the form. None means no answer, whatever the path says. Below 10 one
  // decimal shows, from 10 on none, and the choice is made on the unrounded value: 9.96 prints
  // "10.0" but 10 prints "10". NaN, infinity and huge values of either sign count as an answer
  // whose number is left out. A path goes in parentheses only when it is not empty.
  for (const Row& row : {
           Row{std::nullopt, "Direct", "nas didn't answer.", "nas hat nicht geantwortet."},
           Row{3.4, "Direct", "nas answered in 3.4 ms (Direct).", "nas hat in 3,4 ms geantwortet (Direct)."},
           Row{0, "", "nas answered in 0.0 ms.", "nas hat in 0,0 ms geantwortet."},
           Row{9.94, "", "nas answered in 9.9 ms.", "nas hat in 9,9 ms geantwortet."},
           Row{9.96, "", "nas answered in 10.0 ms.", "nas hat in 10,0 ms geantwortet."},
           Row{10, "", "nas answered in 10 ms.", "nas hat in 10 ms geantwortet."},
           Row{10.5, "Relay, Frankfurt", "nas answered in 11 ms (Relay, Frankfurt).",
               "nas hat in 11 ms geantwortet (Relay, Frankfurt)."},
           Row{1234.4, "", "nas answered in 1,234 ms.", "nas hat in 1.234 ms geantwortet."},
           Row{std::nan(""), "Direct", "nas answered (Direct).", "nas hat geantwortet (Direct)."},
           Row{inf, "", "nas answered.", "nas hat geantwortet."},
           Row{1e300, "", "nas answered.", "nas hat geantwortet."},
           Row{-1e300, "", "nas answered.", "nas hat geantwortet."},
       }) {
    const TailnetPingEntity ping("nas", row.latency, row.path);
    // Only the presence of a latency counts, so NaN still counts as answered.
    EXPECT_EQ(ping.answered(), row.latency.has_value());
    // One entity gives both sentences, because sentence() reads the current locale on each call;
    // nothing worded is stored when the entity is built.
    fnd::Locale::setCurrent(fnd::Locale("en_US"));
    EXPECT_EQ(ping.sentence(), row.english);
    fnd::Locale::setCurrent(fnd::Locale("de_DE"));
    EXPECT_EQ(ping.sentence(), row.german);
  }
}

TEST_F(Tailnet, StatusSentences) {
  struct Row {
    Strings accounts;
    std::optional<std::string> exit;
    const char* english;
    const char* german;
  };
  // With no account connected, the exit node is not mentioned even when one is set. Otherwise the
  // account names are joined as the language does it, "Work and Home" or "Work und Home", and the
  // exit node follows if there is one.
  for (const Row& row : {
           Row{{}, "mac-mini", "No tailnet is connected.", "Kein Tailnet ist verbunden."},
           Row{{"Work", "Home"}, std::nullopt, "Connected to Work and Home.", "Verbunden mit Work und Home."},
           Row{{"Work"}, "mac-mini", "Connected to Work, through mac-mini.", "Verbunden mit Work, über mac-mini."},
       }) {
    fnd::Locale::setCurrent(fnd::Locale("en_US"));
    EXPECT_EQ(TailnetStatusEntity(row.accounts, row.exit).sentence(), row.english);
    fnd::Locale::setCurrent(fnd::Locale("de_DE"));
    EXPECT_EQ(TailnetStatusEntity(row.accounts, row.exit).sentence(), row.german);
  }
  // The sentence leaves the exit node out here, but the entity still carries it for whoever reads
  // its properties.
  const TailnetStatusEntity lone({}, "mac-mini");
  EXPECT_TRUE(lone.usingExitNode());
  EXPECT_EQ(lone.exitNodeName(), "mac-mini");
}

// Arguments are a list of pairs and not a map, so a name may repeat: two "files" pairs make a list
// of two files. A null requester means there is nobody to ask for a missing value.
ai::IntentResult run(const ai::IntentInfo& info, std::vector<std::pair<std::string, std::string>> arguments = {},
                     ai::ValueRequester* requester = nullptr) {
  return ai::IntentRunner(requester).run(info, arguments);
}

TEST_F(Tailnet, EachIntentMakesOneCallAndShowsTheAppsText) {
  appHasDevices(homeDevices());
  EXPECT_CALL(control(), fileTargets()).WillRepeatedly(Return(homeDevices()));
  EXPECT_CALL(control(), exitNodes())
      .WillRepeatedly(Return(std::vector<TailnetExitNodeEntity>{
          TailnetExitNodeEntity("acct", "nodeA7", "mac-mini", "Home", true, {"100.64.0.7"})}));
  // WillOnce fails on a missing call as well as on a second one, and the argument is matched by
  // value, so the text "NAS" given below has to resolve to exactly this device.
  EXPECT_CALL(control(), ping(homeDevices()[3])).WillOnce(Return(TailnetPingEntity("nas", 3.42, "Direct")));
  EXPECT_CALL(control(), send(_, homeDevices()[0])).WillOnce(Return("Sent 1 file to mac"));
  EXPECT_CALL(control(), useExitNode(_)).WillOnce(Return("Using mac-mini"));
  EXPECT_CALL(control(), stopUsingExitNode()).WillOnce(Return("Stopped"));
  // Without an action or a count, the mock still demands exactly one call. There is no text to
  // pass on, which is why the result below is empty.
  EXPECT_CALL(control(), setExitNode(true));
  EXPECT_CALL(control(), setTailscaleDNS(TailnetDNSChoice::toggle)).WillOnce(Return("DNS is on for Work"));
  EXPECT_CALL(control(), tailnetStatus()).WillOnce(Return(TailnetStatusEntity({"Work"}, std::nullopt)));

  const ai::IntentResult ping = run(PingTailnetDeviceIntent::typeInfo(), {{"device", "NAS"}});
  EXPECT_EQ(ping.dialog, "nas answered in 3.4 ms (Direct).");
  ASSERT_TRUE(ping.value);
  EXPECT_EQ(ping.value->type.name, "Tailnet Ping");
  // The property keeps the latency as measured, 3.42, while the dialog rounds it to 3.4.
  EXPECT_EQ(ping.value->properties[2], (std::pair<std::string, std::string>{"Latency in Milliseconds", "3.42"}));

  // The file has to exist, because a missing path is refused as a parameter error; being empty
  // does no harm.
  const std::string file = ::testing::TempDir() + "/photo.jpg";
  std::FILE* f = std::fopen(file.c_str(), "w");
  // Closing a null stream is undefined, so the test stops here if the file could not be created.
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(run(SendTailnetFileIntent::typeInfo(), {{"files", file}, {"device", "mac"}}).dialog, "Sent 1 file to mac");
  EXPECT_EQ(run(UseExitNodeIntent::typeInfo(), {{"node", "mac-mini"}}).dialog, "Using mac-mini");
  EXPECT_EQ(run(StopUsingExitNodeIntent::typeInfo()).dialog, "Stopped");
  EXPECT_TRUE(run(SetExitNodeIntent::typeInfo(), {{"value", "true"}}).isEmpty());
  EXPECT_EQ(run(SetTailscaleDNSIntent::typeInfo(), {{"choice", "toggle"}}).dialog, "DNS is on for Work");
  const ai::IntentResult status = run(GetTailnetStatusIntent::typeInfo());
  EXPECT_EQ(status.dialog, "Connected to Work.");
  ASSERT_TRUE(status.value);
  EXPECT_EQ(status.value->display.title, "Connected to Work.");

  // The text is refused while the arguments are read. The single expected call to setTailscaleDNS
  // is already used up, so the test would also fail if this run reached the app.
  EXPECT_THROW(run(SetTailscaleDNSIntent::typeInfo(), {{"choice", "Toggle"}}), ai::ParameterError)
      << "raw values are exact";
  EXPECT_FALSE(fnd::fromRawValue<TailnetDNSChoice>("Toggle"));
  EXPECT_THROW(run(SendTailnetFileIntent::typeInfo(), {{"files", "/no/such/file"}, {"device", "mac"}}),
               ai::ParameterError);
}

TEST_F(Tailnet, SendingHandsOverEveryFileInOrder) {
  appHasDevices(homeDevices());
  EXPECT_CALL(control(), fileTargets()).WillRepeatedly(Return(homeDevices()));
  const std::string a = ::testing::TempDir() + "/a.txt", b = ::testing::TempDir() + "/b.txt";
  for (const std::string& path : {a, b}) std::fclose(std::fopen(path.c_str(), "w"));
  // Takes a copy inside the mocked call, since the vector passed by reference need not outlive it.
  std::vector<ai::IntentFile> handed;
  EXPECT_CALL(control(), send(_, _))
      .WillOnce([&](const std::vector<ai::IntentFile>& files, const TailnetDeviceEntity&) {
        handed = files;
        return std::string("Sent 2 files");
      });
  // The files go in as b, then a, against alphabetical order, once as a plain path and once as a
  // file URL. Both forms must be accepted and neither may change the order.
  run(SendTailnetFileIntent::typeInfo(), {{"files", b}, {"files", "file://" + a}, {"device", "nas"}});
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].filename, "b.txt");
  EXPECT_EQ(handed[1].filename, "a.txt");
  // The temporary directory may already end in a slash, so the joined path can hold two, as in
  // /tmp//a.txt. The intent hands over the normalized path, and the expected value is normalized
  // to match.
  EXPECT_EQ(handed[1].fileURL, "file://" + std::filesystem::path(a).lexically_normal().string());
}

TEST_F(Tailnet, FailuresOfTheAppEndTheIntentUnchanged) {
  appHasDevices(homeDevices());
  EXPECT_CALL(control(), ping(_)).WillOnce(Throw(std::runtime_error("nas is unreachable")));
  EXPECT_CALL(control(), setExitNode(false)).WillOnce(Throw(std::runtime_error("No exit node has been chosen")));
  // The type is spelled out because nested braces alone cannot be deduced. Each row pairs an
  // intent with the message its mocked call throws.
  for (const auto& [info, arguments, message] :
       std::vector<std::tuple<ai::IntentInfo, std::vector<std::pair<std::string, std::string>>, std::string>>{
           {PingTailnetDeviceIntent::typeInfo(), {{"device", "nas"}}, "nas is unreachable"},
           {SetExitNodeIntent::typeInfo(), {{"value", "false"}}, "No exit node has been chosen"},
       }) {
    try {
      run(info, arguments);
      // Without this, a run that returned normally would skip the handler and the test would pass
      // unnoticed.
      ADD_FAILURE() << info.typeName << " did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_F(Tailnet, SwitchingWithoutAnAccountAsksWhichFirst) {
  const std::vector<TailnetAccountEntity> accounts = {TailnetAccountEntity("a1", "Work", "w@x", true),
                                                      TailnetAccountEntity("a2", "Home", "h@x", false)};
  appHasAccounts(accounts);
  // The expectation names the account, so the answer "a2" has to arrive at the app as Home and not
  // as the first account in the list.
  EXPECT_CALL(control(), switchTailnetAccount(accounts[1])).WillOnce(Return("Switched to Home"));
  // The scripted answer is an account id, not a name.
  ScriptedAnswers script({"a2"});
  const ai::IntentResult result = run(SwitchTailnetAccountIntent::typeInfo(), {}, &script);
  EXPECT_EQ(result.dialog, "Switched to Home");
  // Exactly one question was asked, offering both accounts; the comparison also fails on an extra
  // or a repeated question.
  EXPECT_EQ(
      script.asked,
      (std::vector<ScriptedAnswers::Request>{{.parameter = "account", .choices = 2, .dialog = "Which account?"}}));

  // A cancelled request ends the intent before the app is asked to switch (the strict mock fails on it).
  ScriptedAnswers cancels({});
  EXPECT_THROW(run(SwitchTailnetAccountIntent::typeInfo(), {}, &cancels), ai::RequestCancelledError);
  // With no requester at all the run ends in the same error as with one that cancels, so a caller
  // handles a single case.
  EXPECT_THROW(run(SwitchTailnetAccountIntent::typeInfo()), ai::RequestCancelledError) << "nobody to ask";

  EXPECT_CALL(control(), switchTailnetAccount(accounts[0])).WillOnce(Return("Switched to Work"));
  ScriptedAnswers silent({});
  // "work" resolves to Work with case ignored, so the parameter is already filled and nothing is
  // asked. The empty script would have cancelled the run if a question had come.
  EXPECT_EQ(run(SwitchTailnetAccountIntent::typeInfo(), {{"account", "work"}}, &silent).dialog, "Switched to Work");
  EXPECT_TRUE(silent.asked.empty());
}

// The declarations themselves are in the intents' listing (tests/golden/intents/); here, the exit
// switch's own defaults and how the DNS choices show, which the listing leaves out.
TEST(TailnetIntents, TheExitSwitchsDefaultsAndTheDNSChoicesDisplays) {
  fnd::Locale::setCurrent(fnd::Locale("en_US"));
  EXPECT_EQ(SetExitNodeIntent(true).value, true);
  // A switch built without a value holds none, which keeps "not given" apart from false.
  EXPECT_EQ(SetExitNodeIntent().value, std::nullopt);
  using Choice = ai::AppEnum<TailnetDNSChoice>;
  EXPECT_EQ(Choice::typeDisplayRepresentation().name, "Tailscale DNS");
  EXPECT_EQ(Choice::caseDisplayRepresentation(TailnetDNSChoice::toggle),
            (ai::DisplayRepresentation{"Toggle", "Off if every account has it on, otherwise on"}));
  // This test has no fixture, so it clears the locale it set itself; otherwise en_US would stay
  // current for the tests that run after it.
  fnd::Locale::setCurrent(std::nullopt);
}

}  // namespace
}  // namespace wexl
