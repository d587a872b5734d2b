// The widget host run on the real plug-in, as a person or a script runs it: what it lists, what it
// draws, and a click on the power switch carried into the `wexl` app's own process and back.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <AppIntents/InApp.h>

#include "WexlIntents/WexlSystem.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using testing::ProgramResult;
using testing::ScopedEnv;
using testing::TemporaryDirectory;

constexpr const char* kConnection = "co.vek.wexl.widget.connection";
constexpr const char* kGroup = "co.vek.wexl.widget.group";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string str(simdjson::dom::element e) { return std::string(std::string_view(e)); }

class WexlWidgetsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = data_.path() + "/app-intents/apps";
    std::filesystem::create_directories(dir);
    testing::writeFile(dir + "/" + std::string(WexlSystem::appIdentifier) + ".json",
                       std::string(R"({"program": ")") + WEXL_PROGRAM + R"(", "arguments": ["intents", "perform"]})");
  }
  static ProgramResult host(std::vector<std::string> args) {
    args.insert(args.begin(), WIDGET_HOST);
    return testing::runProgram(args);
  }

  struct Action {
    double x = 0, y = 0;  // the centre of its frame
    std::optional<std::string> intent;
    std::optional<std::string> url;
    std::optional<std::string> proxy;  // a member row's proxy parameter
  };
  struct Rendered {
    std::string json;
    std::vector<Action> actions;
    double entryDate = 0, reloadAfter = 0;
    std::string layout;
  };
  Rendered render(std::vector<std::string> extra = {}, const std::string& kind = kConnection) {
    std::vector<std::string> args{"render", kind, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult r = host(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    Rendered out{r.out, {}, 0, 0, {}};
    if (r.exitStatus != 0) return out;
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(r.out));
    for (simdjson::dom::element a : simdjson::dom::array(doc["actions"])) {
      Action action;
      const simdjson::dom::element f = a["frame"];
      action.x = double(f["x"]) + double(f["width"]) / 2;
      action.y = double(f["y"]) + double(f["height"]) / 2;
      if (simdjson::dom::element i; a["intent"].get(i) == simdjson::SUCCESS) action.intent = str(i["type"]);
      if (simdjson::dom::element u; a["url"].get(u) == simdjson::SUCCESS) action.url = str(u);
      if (simdjson::dom::element p; a["intent"]["parameters"]["proxy"].get(p) == simdjson::SUCCESS) action.proxy = str(p);
      out.actions.push_back(action);
    }
    out.entryDate = double(doc["entry"]["date"]);
    if (simdjson::dom::element r2; doc["entry"]["reloadAfter"].get(r2) == simdjson::SUCCESS) out.reloadAfter = double(r2);
    out.layout = str(doc["layout"]);
    return out;
  }
  static std::optional<Action> actionRunning(const Rendered& r, const std::string& type) {
    for (const Action& a : r.actions) {
      if (a.intent == type) return a;
    }
    return std::nullopt;
  }
  // The labels of the elements marked selected, in order.
  std::vector<std::string> selected(const Rendered& r) {
    std::vector<std::string> out;
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(r.json));
    for (simdjson::dom::element e : simdjson::dom::array(doc["accessibility"])) {
      for (simdjson::dom::element t : simdjson::dom::array(e["traits"])) {
        if (str(t) == "selected") out.push_back(str(e["label"]));
      }
    }
    return out;
  }
  // Has the app, started for the call, publish its glances: it does whenever it changes its state.
  static void publishGlances() {
    ai::performInApp({.type = "SetModeIntent", .parameters = {{"mode", "rule"}}},
                     ai::InAppOptions{.appIdentifier = std::string(WexlSystem::appIdentifier)});
  }
  static void switchOff() {
    ai::performInApp({.type = "SetConnectionIntent", .parameters = {{"value", "false"}}},
                     ai::InAppOptions{.appIdentifier = std::string(WexlSystem::appIdentifier)});
  }

  testing::AppGroupRoot root_;
  TemporaryDirectory data_;
  TemporaryDirectory none_;
  TemporaryDirectory runtime_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", none_.path()};
  ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  ScopedEnv plugin_{"WIDGET_PLUGIN", WEXL_WIDGETS};
  ScopedEnv mainApp_{"APP_INTENTS_MAIN_APP", std::nullopt};
  ScopedEnv version_{"SYSTEM_VERSION_MAJOR", std::nullopt};
  simdjson::dom::parser parser_;
};

TEST_F(WexlWidgetsHost, ListsTheConnectionWidgetThenTheGroupWidget) {
  const ProgramResult human = host({"list"});
  ASSERT_EQ(human.exitStatus, 0) << human.err;
  EXPECT_TRUE(contains(human.out, "co.vek.wexl.widget.connection: Connection (small, medium)")) << human.out;
  EXPECT_TRUE(contains(human.out, "co.vek.wexl.widget.group: Proxy Group (large; configurable)")) << human.out;

  const ProgramResult json = host({"list", "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(json.out));
  const simdjson::dom::array widgets = doc["widgets"];
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_EQ(str(widgets.at(0)["kind"]), kConnection);
  EXPECT_EQ(str(widgets.at(0)["displayName"]), "Connection");
  EXPECT_EQ(str(widgets.at(0)["description"]), "Wexl's connection, where it leaves, its switch and its mode.");
  EXPECT_FALSE(bool(widgets.at(0)["configurable"]));
  EXPECT_EQ(str(widgets.at(1)["kind"]), kGroup);
  EXPECT_EQ(str(widgets.at(1)["displayName"]), "Proxy Group");
  EXPECT_EQ(str(widgets.at(1)["description"]), "Pick the proxy a group uses, and switch Wexl and its mode.");
  EXPECT_TRUE(bool(widgets.at(1)["configurable"]));
}

// The groups a user can set the widget to are those the app publishes now: none in a fresh container,
// the profile's groups once the app has run.
TEST_F(WexlWidgetsHost, ConfigureListsTheGroupParameterAndThePublishedGroups) {
  auto options = [&](const ProgramResult& r) {
    std::vector<std::pair<std::string, std::string>> out;
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(r.out));
    EXPECT_EQ(str(doc["kind"]), kGroup);
    EXPECT_TRUE(bool(doc["configurable"]));
    EXPECT_EQ(str(doc["intent"]["type"]), "ProxyGroupWidgetIntent");
    const simdjson::dom::array parameters = doc["parameters"];
    EXPECT_EQ(parameters.size(), 1u);
    if (parameters.size() != 1) return out;
    const simdjson::dom::element group = parameters.at(0);
    EXPECT_EQ(str(group["name"]), "group");
    EXPECT_EQ(str(group["title"]), "Group");
    EXPECT_EQ(str(group["type"]), "PublishedGroupEntity");
    EXPECT_TRUE(bool(group["optional"]));
    EXPECT_TRUE(group["default"].is_null());
    for (simdjson::dom::element o : simdjson::dom::array(group["options"])) out.emplace_back(str(o["id"]), str(o["title"]));
    return out;
  };
  const ProgramResult fresh = host({"configure", kGroup, "--json"});
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.err;
  EXPECT_TRUE(options(fresh).empty()) << fresh.out;

  publishGlances();
  const ProgramResult published = host({"configure", kGroup, "--json"});
  ASSERT_EQ(published.exitStatus, 0) << published.err;
  const std::vector<std::pair<std::string, std::string>> expected{{"Proxy", "Proxy"}, {"Auto", "Auto"}, {"Fleet", "Fleet"}};
  EXPECT_EQ(options(published), expected) << published.out;

  const ProgramResult human = host({"configure", kGroup});
  ASSERT_EQ(human.exitStatus, 0) << human.err;
  EXPECT_EQ(human.out,
            "co.vek.wexl.widget.group: configured by ProxyGroupWidgetIntent (“Proxy Group”)\n"
            "  group: Group (PublishedGroupEntity, optional, no default)\n"
            "    Proxy\n    Auto\n    Fleet\n");

  const ProgramResult fixed = host({"configure", kConnection, "--json"});
  ASSERT_EQ(fixed.exitStatus, 0) << fixed.err;
  const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(fixed.out));
  EXPECT_FALSE(bool(doc["configurable"]));
  EXPECT_EQ(simdjson::dom::array(doc["parameters"]).size(), 0u);

  const ProgramResult unknown = host({"configure", "co.vek.wexl.widget.nothing"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_TRUE(contains(unknown.err, "has no widget or control “co.vek.wexl.widget.nothing”")) << unknown.err;
}

// A member row clicked: the app, started for the call, routes the group through that member, and the next
// drawing shows it picked; with the public intent on this system and the in-app twin on earlier ones.
TEST_F(WexlWidgetsHost, AClickOnAMemberRowPicksItInTheAppsProcess) {
  struct Row {
    std::optional<std::string> major;
    std::string intent;
    std::string group;
  };
  publishGlances();
  for (const Row& row : {Row{std::nullopt, "SelectProxyIntent", "Fleet"}, Row{"26", "SelectProxyInAppIntent", "Proxy"}}) {
    SCOPED_TRACE(row.intent);
    ScopedEnv version("SYSTEM_VERSION_MAJOR", row.major);
    const std::vector<std::string> options{"--family", "large", "--config", "group=" + row.group};
    const Rendered before = render(options, kGroup);
    // No status written yet, so the phase is not known: read again within a minute. The link names the group.
    EXPECT_NEAR(before.reloadAfter - before.entryDate, 60, 1) << before.json;
    ASSERT_FALSE(before.actions.empty());
    EXPECT_EQ(before.actions.back().url, "wexl://proxies?group=" + row.group);
    const std::vector<std::string> pickedBefore = selected(before);
    // The second row: not the picked one, which the window puts first in these groups.
    std::vector<Action> rows;
    for (const Action& a : before.actions) {
      if (a.intent == row.intent) rows.push_back(a);
    }
    ASSERT_GE(rows.size(), 2u) << before.json;
    ASSERT_TRUE(rows[1].proxy);
    const std::string member = rows[1].proxy->substr(rows[1].proxy->find('\n') + 1);

    const ProgramResult click = host({"click", kGroup, std::to_string(rows[1].x), std::to_string(rows[1].y), "--family",
                                      "large", "--config", "group=" + row.group});
    ASSERT_EQ(click.exitStatus, 0) << click.err;
    EXPECT_TRUE(contains(click.out, "Ran " + row.intent + "(group: " + row.group + ", proxy: " + row.group + "\n" +
                                        member + ")"))
        << click.out;

    const Rendered after = render(options, kGroup);
    const std::vector<std::string> pickedAfter = selected(after);
    // The mode segment and the member now picked, whose title is its name without the flag.
    ASSERT_EQ(pickedAfter.size(), 2u) << after.json;
    EXPECT_EQ(pickedAfter[0], "Rule mode");
    EXPECT_TRUE(contains(member, pickedAfter[1])) << member << " / " << pickedAfter[1];
    EXPECT_NE(pickedAfter, pickedBefore);
  }
}

// A group that is not published (gone, or never there) still configures the widget: the glance chooses
// the group to show, whose proxies a click beside the buttons opens.
TEST_F(WexlWidgetsHost, AGroupThatIsNotPublishedShowsTheFeaturedOneAndItsLink) {
  publishGlances();
  const std::string log = runtime_.path() + "/opened.log";
  const std::string opener = runtime_.path() + "/opener.sh";
  testing::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ScopedEnv urlOpener("URL_OPENER", opener);

  const Rendered gone = render({"--family", "large", "--config", "group=Gone"}, kGroup);
  EXPECT_TRUE(contains(gone.layout, "\"Proxy\" font=headline")) << gone.layout;
  // The title block takes no click of its own.
  const ProgramResult click = host({"click", kGroup, "70", "30", "--family", "large", "--config", "group=Gone"});
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  EXPECT_EQ(click.out, "Opened wexl://proxies?group=Proxy\n");
  EXPECT_EQ(testing::readFile(log), "wexl://proxies?group=Proxy\n");

  const ProgramResult wrong = host({"render", kGroup, "--family", "large", "--config", "grup=Proxy"});
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_TRUE(contains(wrong.err, "no parameter “grup”; its parameters are group")) << wrong.err;
}

TEST_F(WexlWidgetsHost, RendersSmallAndMediumAndRefusesTheLargeFamily) {
  struct Row {
    std::string family;
    double width;
  };
  for (const Row& row : {Row{"small", 170}, Row{"medium", 364}}) {
    SCOPED_TRACE(row.family);
    const Rendered r = render({"--family", row.family});
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(r.json));
    EXPECT_EQ(double(doc["size"]["width"]), row.width);
    // Nothing published, no status: the widget cannot tell, and asks again within a minute.
    EXPECT_NEAR(r.reloadAfter - r.entryDate, 60, 1);
    ASSERT_TRUE(actionRunning(r, "SetConnectionIntent")) << r.json;
    ASSERT_FALSE(r.actions.empty());
    EXPECT_EQ(r.actions.back().url, "wexl://home");
  }
  const ProgramResult large = host({"render", kConnection, "--family", "large"});
  EXPECT_EQ(large.exitStatus, 2);
  EXPECT_TRUE(contains(large.err, "is not offered in the large family")) << large.err;
}

// The power switch clicked while Wexl is off: the app, started for the call, connects, writes its status
// and publishes its glance, and the next drawing shows the widget on. First in a fresh container (nothing
// written yet: the phase is not known), then, switched off again, with the in-app twin the widgets of
// earlier systems run.
TEST_F(WexlWidgetsHost, AClickOnThePowerSwitchConnectsInTheAppsProcess) {
  struct Row {
    std::optional<std::string> major;
    std::string intent;
    double intervalBefore;  // unknown: 60 seconds, off: an hour
  };
  for (const Row& row : {Row{std::nullopt, "SetConnectionIntent", 60}, Row{"26", "SetConnectionInAppIntent", 3600}}) {
    SCOPED_TRACE(row.intent);
    ScopedEnv version("SYSTEM_VERSION_MAJOR", row.major);
    const Rendered off = render();
    EXPECT_NEAR(off.reloadAfter - off.entryDate, row.intervalBefore, 1) << off.json;
    const std::optional<Action> power = actionRunning(off, row.intent);
    ASSERT_TRUE(power) << off.json;

    const ProgramResult click = host({"click", kConnection, std::to_string(power->x), std::to_string(power->y)});
    ASSERT_EQ(click.exitStatus, 0) << click.err;
    EXPECT_TRUE(contains(click.out, "Ran " + row.intent + "(value: true")) << click.out;

    const Rendered on = render();
    EXPECT_NEAR(on.reloadAfter - on.entryDate, 900, 1) << on.json;
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(on.json));
    bool switchOn = false;
    for (simdjson::dom::element a : simdjson::dom::array(doc["actions"])) {
      if (simdjson::dom::element i; a["intent"].get(i) == simdjson::SUCCESS && str(i["type"]) == row.intent) {
        switchOn = bool(a["isOn"]);
      }
    }
    EXPECT_TRUE(switchOn) << on.json;
    switchOff();
  }
}

// A mode segment of the medium widget clicked: the app, started for the call, switches its mode, and the
// next drawing marks that segment selected; with the public intent on this system and the in-app twin on
// earlier ones.
TEST_F(WexlWidgetsHost, AClickOnAModeSegmentSwitchesTheModeInTheAppsProcess) {
  struct Row {
    std::optional<std::string> major;
    std::string intent;
    std::string mode;
    std::string label;  // of the segment then selected
  };
  for (const Row& row : {Row{std::nullopt, "SetModeIntent", "direct", "Direct"},
                         Row{"26", "SetModeInAppIntent", "global", "Global"}}) {
    SCOPED_TRACE(row.intent);
    ScopedEnv version("SYSTEM_VERSION_MAJOR", row.major);
    const Rendered before = render({"--family", "medium"});
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(before.json));
    std::optional<std::pair<double, double>> segment;
    for (simdjson::dom::element a : simdjson::dom::array(doc["actions"])) {
      simdjson::dom::element i;
      if (a["intent"].get(i) != simdjson::SUCCESS || str(i["type"]) != row.intent) continue;
      if (simdjson::dom::element m; i["parameters"]["mode"].get(m) == simdjson::SUCCESS && str(m) == row.mode) {
        const simdjson::dom::element f = a["frame"];
        segment = {double(f["x"]) + double(f["width"]) / 2, double(f["y"]) + double(f["height"]) / 2};
      }
    }
    ASSERT_TRUE(segment) << before.json;

    const ProgramResult click = host({"click", kConnection, std::to_string(segment->first),
                                      std::to_string(segment->second), "--family", "medium"});
    ASSERT_EQ(click.exitStatus, 0) << click.err;
    EXPECT_TRUE(contains(click.out, "Ran " + row.intent + "(mode: " + row.mode + ")")) << click.out;

    const Rendered after = render({"--family", "medium"});
    const simdjson::dom::element drawn = parser_.parse(simdjson::padded_string(after.json));
    std::vector<std::string> selected;
    for (simdjson::dom::element e : simdjson::dom::array(drawn["accessibility"])) {
      for (simdjson::dom::element t : simdjson::dom::array(e["traits"])) {
        if (str(t) == "selected") selected.push_back(str(e["label"]));
      }
    }
    ASSERT_EQ(selected.size(), 1u) << after.json;
    EXPECT_TRUE(contains(selected[0], row.label)) << selected[0];
  }
}

TEST_F(WexlWidgetsHost, AClickBesideTheSwitchesOpensTheHomeLink) {
  const std::string log = runtime_.path() + "/opened.log";
  const std::string opener = runtime_.path() + "/opener.sh";
  testing::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ScopedEnv urlOpener("URL_OPENER", opener);

  // The small widget's bottom-left corner holds the headline block, which takes no click of its own.
  const ProgramResult click = host({"click", kConnection, "20", "150"});
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  EXPECT_EQ(click.out, "Opened wexl://home\n");
  EXPECT_EQ(testing::readFile(log), "wexl://home\n");
}

}  // namespace
}  // namespace wexl
