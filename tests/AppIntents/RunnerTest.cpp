#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <AppIntents/Dependency.h>
#include <AppIntents/IntentCall.h>
#include <AppIntents/Registry.h>
#include <AppIntents/Runner.h>

#include "support/ScriptedAnswers.h"

namespace {

enum class Flavour { plain, spicy };

}  // namespace

template <>
struct ai::AppEnum<Flavour> {
  static constexpr const char* typeName = "Flavour";
  static TypeDisplayRepresentation typeDisplayRepresentation() { return {"Flavour"}; }
  static std::vector<Flavour> allCases() { return {Flavour::plain, Flavour::spicy}; }
  static std::string rawValue(Flavour f) { return f == Flavour::plain ? "plain" : "spicy"; }
  static std::optional<Flavour> fromRawValue(std::string_view raw) {
    if (raw == "plain") return Flavour::plain;
    if (raw == "spicy") return Flavour::spicy;
    return std::nullopt;
  }
  static DisplayRepresentation caseDisplayRepresentation(Flavour f) {
    return f == Flavour::plain ? DisplayRepresentation{"Plain", "Nothing added"} : DisplayRepresentation{"Spicy"};
  }
};

namespace {

using wexl::testing::ScriptedAnswers;

struct Kitchen {
  std::vector<std::string> orders;
};

// An intent of the test's own: the order it records shows which values reached perform().
class OrderIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "OrderIntent", .title = "Order Soup"};
    info.description =
        ai::IntentDescription{.text = "Orders soup.", .categoryName = "Food", .searchKeywords = {"soup"}};
    info.parameterSummary = ai::ParameterSummary{"Order ${flavour} soup"};
    info.parameters = {
        ai::parameter("flavour", "Flavour", &OrderIntent::flavour),
        ai::parameter("hot", "Hot", &OrderIntent::hot, false, std::optional(true)),
        ai::parameter("note", "Note", &OrderIntent::note, true),
    };
    info.make = [] { return std::make_unique<OrderIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override {
    const std::string order = ai::AppEnum<Flavour>::rawValue(ai::required(flavour, "Flavour")) +
                              (ai::required(hot, "Hot") ? " hot" : " cold") + (note ? " (" + *note + ")" : "");
    if (*flavour == Flavour::spicy && !*hot) throw std::runtime_error("Cold spicy soup is off the menu.");
    kitchen->orders.push_back(order);
    return ai::IntentResult{
        .dialog = "Ordered " + order + ".",
        .value =
            ai::ResultValue{.type = {"Soup"}, .display = {"Soup", order}, .properties = {{"Hot", *hot ? "yes" : "no"}}},
    };
  }

  std::optional<Flavour> flavour;
  std::optional<bool> hot;
  std::optional<std::string> note;
  ai::AppDependency<Kitchen> kitchen{"Kitchen"};
};

class HiddenIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo() {
    ai::IntentInfo info{.typeName = "HiddenIntent", .title = "Hidden"};
    info.isDiscoverable = false;
    info.make = [] { return std::make_unique<HiddenIntent>(); };
    return info;
  }
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override { return {}; }
};

class AppIntentsRunner : public ::testing::Test {
 protected:
  AppIntentsRunner() : kitchen_(std::make_shared<Kitchen>()) { ai::AppDependencyManager::shared().add(kitchen_); }
  ~AppIntentsRunner() override { ai::AppDependencyManager::shared().remove<Kitchen>(); }
  std::shared_ptr<Kitchen> kitchen_;
};

TEST_F(AppIntentsRunner, FillsDefaultsThenGivenValuesThenAsks) {
  ScriptedAnswers answers({"spicy"});
  ai::IntentRunner runner(&answers);
  EXPECT_EQ(runner.run(OrderIntent::typeInfo(), {{"flavour", "plain"}, {"note", "extra salt"}}).dialog,
            "Ordered plain hot (extra salt).");
  EXPECT_EQ(runner.run(OrderIntent::typeInfo(), {{"hot", "no"}, {"flavour", "plain"}}).dialog, "Ordered plain cold.");
  // The flavour is required and left out: the runner asks, offering both cases.
  EXPECT_EQ(runner.run(OrderIntent::typeInfo(), {}).dialog, "Ordered spicy hot.");
  EXPECT_EQ(answers.asked, (std::vector<ScriptedAnswers::Request>{{.parameter = "flavour", .choices = 2}}));
  EXPECT_EQ(kitchen_->orders.size(), 3u);
}

TEST_F(AppIntentsRunner, RefusesWhatDoesNotFit) {
  ai::IntentRunner runner;
  struct Row {
    std::vector<std::pair<std::string, std::string>> arguments;
    const char* message;
  };
  for (const Row& row : std::vector<Row>{
           {{{"size", "large"}}, "has no parameter \u201Csize\u201D"},
           {{{"flavour", "sweet"}}, "\u201Csweet\u201D is not a Flavour; one of: plain, spicy"},
           {{{"flavour", "plain"}, {"hot", "maybe"}}, "\u201Cmaybe\u201D is not a Boolean"},
           {{}, "needs a value for \u201CFlavour\u201D"},
           {{{"flavour", "plain"}, {"flavour", "spicy"}}, "\u201Cflavour\u201D is given 2 times; it takes one value."},
       }) {
    try {
      runner.run(OrderIntent::typeInfo(), row.arguments);
      ADD_FAILURE() << row.message;
    } catch (const ai::ParameterError& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(kitchen_->orders.empty()) << "nothing performed";
}

TEST_F(AppIntentsRunner, PassesFailuresOnUnchanged) {
  try {
    ai::IntentRunner().run(OrderIntent::typeInfo(), {{"flavour", "spicy"}, {"hot", "false"}});
    FAIL() << "run returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cold spicy soup is off the menu.");
  }
}

TEST(AppIntentsRunnerWithoutDependency, UnregisteredDependencyIsAClearError) {
  ai::AppDependencyManager::shared().remove<Kitchen>();
  EXPECT_THROW(ai::IntentRunner().run(OrderIntent::typeInfo(), {{"flavour", "plain"}}), ai::DependencyError);
}

// A dependency with a fallback: the registered service while there is one, the fallback otherwise, and
// whichever it found first for the rest of the field's life.
TEST(AppIntentsDependency, AFallbackStandsInUntilAServiceIsRegistered) {
  ai::AppDependencyManager manager;
  Kitchen usual;
  usual.orders = {"usual"};
  const ai::AppDependency<Kitchen> unregistered("Kitchen", usual, manager);
  EXPECT_EQ(&*unregistered, &usual);
  EXPECT_EQ(unregistered.get().use_count(), 0) << "the fallback is not owned";

  auto registered = std::make_shared<Kitchen>();
  manager.add(registered);
  EXPECT_EQ(&*unregistered, &usual) << "a field keeps what it resolved";
  const ai::AppDependency<Kitchen> fresh("Kitchen", usual, manager);
  EXPECT_EQ(fresh.get(), registered);
  fresh->orders.push_back("registered");
  EXPECT_EQ(registered->orders, std::vector<std::string>{"registered"});

  manager.remove<Kitchen>();
  EXPECT_EQ(&*ai::AppDependency<Kitchen>("Kitchen", usual, manager), &usual);
  EXPECT_EQ(manager.registered<Kitchen>(), nullptr);
  EXPECT_THROW(ai::AppDependency<Kitchen>("Kitchen", manager).get(), ai::DependencyError)
      << "without a fallback an unregistered service is still an error";
}

TEST_F(AppIntentsRunner, StreamRequesterTakesANumberOrAValue) {
  std::istringstream in("2\n");
  std::ostringstream prompts;
  ai::StreamValueRequester requester(in, prompts);
  EXPECT_EQ(ai::IntentRunner(&requester).run(OrderIntent::typeInfo(), {}).dialog, "Ordered spicy hot.");
  EXPECT_EQ(prompts.str(), "  1. Plain \u2014 Nothing added\n  2. Spicy\nFlavour? ");
  std::istringstream empty("");
  ai::StreamValueRequester none(empty, prompts);
  EXPECT_THROW(ai::IntentRunner(&none).run(OrderIntent::typeInfo(), {}), ai::ParameterError);
}

TEST_F(AppIntentsRunner, ShowsResultsAndDeclarations) {
  const ai::IntentResult result = ai::IntentRunner().run(OrderIntent::typeInfo(), {{"flavour", "plain"}});
  EXPECT_EQ(ai::describe(result), "Ordered plain hot.\nSoup: Soup \u2014 plain hot\n  Hot: yes\n");
  EXPECT_EQ(ai::describeJSON(OrderIntent::typeInfo(), result),
            R"({"intent":"OrderIntent","dialog":"Ordered plain hot.","value":{"type":"Soup","title":"Soup",)"
            R"("subtitle":"plain hot","properties":[{"title":"Hot","value":"yes"}]}})");

  ai::IntentRegistry registry;
  registry.add<OrderIntent>();
  registry.add<HiddenIntent>();
  EXPECT_EQ(registry.find("OrderIntent")->title, "Order Soup");
  EXPECT_EQ(registry.find("order soup")->typeName, "OrderIntent");
  EXPECT_FALSE(registry.find("Order").has_value());
  EXPECT_EQ(registry.all().size(), 2u);
  const std::string listed = ai::describe(registry.all());
  EXPECT_NE(listed.find("Order Soup (OrderIntent)\n  Orders soup.\n  Category: Food\n  Keywords: soup\n"
                        "  Summary: Order [Flavour] soup\n  flavour \u2014 Flavour (Flavour)\n"
                        "  hot \u2014 Hot (Bool, default true)\n  note \u2014 Note (String, optional)\n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("Hidden (HiddenIntent, hidden)"), std::string::npos);
  const std::string json = ai::describeJSON(std::vector{OrderIntent::typeInfo()});
  EXPECT_NE(json.find(R"("parameters":[{"name":"flavour","title":"Flavour","kind":"enum","type":"Flavour",)"
                      R"("optional":false,"offered":["plain","spicy"]})"),
            std::string::npos)
      << json;
}

}  // namespace

namespace {

// An intent value leaves its view as its type and parameter texts; filling a fresh intent from them
// performs the same order.
TEST_F(AppIntentsRunner, AnIntentValueTravelsAsItsTypeAndParameterTexts) {
  OrderIntent intent;
  intent.flavour = Flavour::plain;
  intent.hot = false;
  intent.note = "no salt, please";
  const ai::IntentCall call = ai::callOf(intent);
  EXPECT_EQ(call, (ai::IntentCall{"OrderIntent", {{"flavour", "plain"}, {"hot", "false"}, {"note", "no salt, please"}}}));
  EXPECT_EQ(call.description(), "OrderIntent(flavour: plain, hot: false, note: no salt, please)");

  ai::IntentRunner().run(OrderIntent::typeInfo(), call.parameters);
  EXPECT_EQ(kitchen_->orders, std::vector<std::string>{"plain cold (no salt, please)"});

  // Unset parameters are left out; the action carries the call, and a link carries none.
  OrderIntent bare;
  bare.flavour = Flavour::spicy;
  const ui::Action action = ai::intentAction(bare);
  ASSERT_NE(ai::intentCallOf(action), nullptr);
  EXPECT_EQ(*ai::intentCallOf(action), (ai::IntentCall{"OrderIntent", {{"flavour", "spicy"}}}));
  EXPECT_EQ(action.description(), "OrderIntent(flavour: spicy)");
  EXPECT_EQ(ai::intentCallOf(ui::Action::openURL("wexl://home")), nullptr);
}

}  // namespace
