// The widget host run on the real plug-in, as a person or a script runs it: what it lists, what it
// draws, and a click on the power switch carried into the `wexl` app's own process and back; and the
// host's session service, activated from the build tree, doing the same for a desktop surface.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <AppIntents/InApp.h>
#include <Bus/Bus.h>
#include <Foundation/Date.h>
#include <WidgetKit/HostService.h>

#include "WexlIntents/WexlSystem.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using testing::ProgramResult;
using testing::ScopedEnv;
using testing::TemporaryDirectory;

constexpr const char* kConnection = "co.vek.wexl.widget.connection";
constexpr const char* kGroup = "co.vek.wexl.widget.group";
using Params = std::vector<std::pair<std::string, std::string>>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Copies the text, because the element's string lives in the parser's memory and goes with the
// next parse. An element that is not a string makes the conversion throw, which fails the test.
std::string str(simdjson::dom::element e) { return std::string(std::string_view(e)); }

class WexlWidgetsHost : public ::testing::Test {
 protected:
  // Runs after the members are built, so the data directory exists and XDG_DATA_HOME already
  // points to it. The registration is a file named after the app's identifier.
  void SetUp() override {
    const std::string dir = data_.path() + "/app-intents/apps";
    std::filesystem::create_directories(dir);
    // The pieces join into one JSON object whose program is the WEXL_PROGRAM path, started with
    // the arguments "intents" and "perform". The path goes in unescaped, so it must hold no quote
    // or backslash.
    testing::writeFile(dir + "/" + std::string(WexlSystem::appIdentifier) + ".json",
                       std::string(R"({"program": ")") + WEXL_PROGRAM + R"(", "arguments": ["intents", "perform"]})");
  }
  // Callers pass the arguments alone; the host's own path is put in front of them.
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
    // Seconds on the same scale, so their difference is the reload interval. The second stays 0
    // when the entry names no reload time.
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

  // The directories stand before the variables that take their paths. Members are destroyed in
  // reverse, so the variables let go of the paths before the directories go.
  testing::AppGroupRoot root_;
  TemporaryDirectory data_;
  TemporaryDirectory none_;
  TemporaryDirectory runtime_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  // An empty directory, so that apps registered on the machine are not found beside the one from
  // SetUp.
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", none_.path()};
  ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  ScopedEnv plugin_{"WIDGET_PLUGIN", WEXL_WIDGETS};
  ScopedEnv mainApp_{"APP_INTENTS_MAIN_APP", std::nullopt};
  ScopedEnv version_{"SYSTEM_VERSION_MAJOR", std::nullopt};
  // Shared by the whole test: each parse reuses its memory and ends the life of the elements from
  // the one before.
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
    // The link for the whole widget comes last, behind the buttons, so a click reaches it only
    // where no button answers.
    EXPECT_EQ(r.actions.back().url, "wexl://home");
  }
  const ProgramResult large = host({"render", kConnection, "--family", "large"});
  // The refusal is checked by its exit status as well as by its message, since a script would go
  // by the status.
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
  // The order matters: the first pass needs the container before anything is published, and the
  // second needs the off state that the first leaves behind.
  for (const Row& row : {Row{std::nullopt, "SetConnectionIntent", 60}, Row{"26", "SetConnectionInAppIntent", 3600}}) {
    SCOPED_TRACE(row.intent);
    ScopedEnv version("SYSTEM_VERSION_MAJOR", row.major);
    const Rendered off = render();
    // The interval tells which phase the host saw, as the phase is not read from the JSON here.
    EXPECT_NEAR(off.reloadAfter - off.entryDate, row.intervalBefore, 1) << off.json;
    const std::optional<Action> power = actionRunning(off, row.intent);
    ASSERT_TRUE(power) << off.json;

    // The click names no family, just like the drawing above, so the point belongs to the same
    // layout.
    const ProgramResult click = host({"click", kConnection, std::to_string(power->x), std::to_string(power->y)});
    ASSERT_EQ(click.exitStatus, 0) << click.err;
    // The text stops after the value because the call carries a further parameter.
    EXPECT_TRUE(contains(click.out, "Ran " + row.intent + "(value: true")) << click.out;

    const Rendered on = render();
    // 900 seconds is the interval of the on phase, so this shows that the app's new state reached
    // the host.
    EXPECT_NEAR(on.reloadAfter - on.entryDate, 900, 1) << on.json;
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(on.json));
    // Stays false when no action of this type is found, so a missing switch fails like one that is
    // off.
    bool switchOn = false;
    for (simdjson::dom::element a : simdjson::dom::array(doc["actions"])) {
      if (simdjson::dom::element i; a["intent"].get(i) == simdjson::SUCCESS && str(i["type"]) == row.intent) {
        switchOn = bool(a["isOn"]);
      }
    }
    EXPECT_TRUE(switchOn) << on.json;
    // Leaves the off state that the next pass expects, with its interval of an hour.
    switchOff();
  }
}

// A desktop surface on the session bus: the bus starts the host's service (which finds the plug-in
// installed beside it) for the first drawing; a Click on the switch connects the app, which the bus starts
// for the intent, and the app's reload request comes back as Changed for the widget.
TEST_F(WexlWidgetsHost, TheSessionServiceConnectsThroughTheActivatedAppAndSaysTheWidgetChanged) {
  const ScopedEnv plugin("WIDGET_PLUGIN", std::nullopt);
  const testing::PrivateBus bus({.serviceDirectory = testing::buildServiceDirectory()});
  const std::unique_ptr<bus::Connection> client = bus::Connection::session();
  ASSERT_NE(client, nullptr);
  std::vector<std::pair<std::string, std::string>> changed;
  const bus::Registration subscription =
      client->onSignal(wk::hostServiceInterface(), "Changed", [&](const bus::Message& m) {
        bus::Reader r = m.reader();
        std::string kind = r.string();
        changed.emplace_back(std::move(kind), r.string());
      });
  auto ask = [&](const std::string& member, const bus::Fill& arguments) {
    return client->callAndWait(wk::hostServiceName(), wk::hostServiceObjectPath(), wk::hostServiceInterface(), member,
                               arguments, std::chrono::seconds(60));
  };
  auto noOptions = [](bus::Writer& w) { w.open('a', "{sv}").close(); };
  // The switch as drawn: the centre of its region and whether it is on.
  struct Switch {
    double x = -1, y = -1;
    bool isOn = false;
  };
  auto drawnSwitch = [&] {
    const bus::Message reply = ask("Render", [&](bus::Writer& w) {
      w.add(kConnection).add("small").add(Params{});
      noOptions(w);
    });
    bus::Reader r = reply.reader();
    EXPECT_FALSE(r.bytes().empty());
    const std::string json = r.string();
    Switch found;
    for (simdjson::dom::element a : simdjson::dom::array(parser_.parse(simdjson::padded_string(json))["actions"])) {
      if (simdjson::dom::element i; a["intent"].get(i) != simdjson::SUCCESS || str(i["type"]) != "SetConnectionIntent") {
        continue;
      }
      const simdjson::dom::element f = a["frame"];
      found = {double(f["x"]) + double(f["width"]) / 2, double(f["y"]) + double(f["height"]) / 2, bool(a["isOn"])};
    }
    EXPECT_GE(found.x, 0) << "no switch in " << json;
    return found;
  };

  const Switch off = drawnSwitch();
  EXPECT_FALSE(off.isOn);
  EXPECT_EQ(client->ownerOf(WexlSystem::appIdentifier), std::nullopt) << "the app ran before the click";
  const bus::Message clicked = ask("Click", [&](bus::Writer& w) {
    w.add(kConnection).add("small").add(Params{}).add(off.x).add(off.y);
    noOptions(w);
  });
  bus::Reader answer = clicked.reader();
  const bool performed = answer.boolean();
  EXPECT_TRUE(performed) << answer.string();
  EXPECT_NE(client->ownerOf(WexlSystem::appIdentifier), std::nullopt) << "the bus did not start the app";

  testing::waitUntil(
      [&] {
        client->waitAndProcess(std::chrono::milliseconds(100));
        return std::find(changed.begin(), changed.end(), std::pair<std::string, std::string>(kConnection, "reload requested")) !=
               changed.end();
      },
      std::chrono::seconds(60));
  EXPECT_NE(std::find(changed.begin(), changed.end(),
                      std::pair<std::string, std::string>(kConnection, "reload requested")),
            changed.end());
  const ProgramResult glance = testing::runProgram({WEXL_PROGRAM, "glance", "--json"});
  ASSERT_EQ(glance.exitStatus, 0) << glance.err;
  EXPECT_EQ(str(parser_.parse(simdjson::padded_string(glance.out))["phase"]), "on") << glance.out;
  EXPECT_TRUE(drawnSwitch().isOn);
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
  // The first pass leaves the mode at direct, so global is again a change in the second.
  for (const Row& row : {Row{std::nullopt, "SetModeIntent", "direct", "Direct"},
                         Row{"26", "SetModeInAppIntent", "global", "Global"}}) {
    SCOPED_TRACE(row.intent);
    ScopedEnv version("SYSTEM_VERSION_MAJOR", row.major);
    const Rendered before = render({"--family", "medium"});
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(before.json));
    // Keeps plain numbers and no JSON elements, so it outlives the parse in the second drawing.
    std::optional<std::pair<double, double>> segment;
    for (simdjson::dom::element a : simdjson::dom::array(doc["actions"])) {
      simdjson::dom::element i;
      if (a["intent"].get(i) != simdjson::SUCCESS || str(i["type"]) != row.intent) continue;
      // The segments differ in this parameter alone, so the type and the mode together pick one.
      if (simdjson::dom::element m; i["parameters"]["mode"].get(m) == simdjson::SUCCESS && str(m) == row.mode) {
        const simdjson::dom::element f = a["frame"];
        segment = {double(f["x"]) + double(f["width"]) / 2, double(f["y"]) + double(f["height"]) / 2};
      }
    }
    ASSERT_TRUE(segment) << before.json;

    // The family has to be repeated: the point was taken from the medium layout and would mean
    // another place in the small one.
    const ProgramResult click = host({"click", kConnection, std::to_string(segment->first),
                                      std::to_string(segment->second), "--family", "medium"});
    ASSERT_EQ(click.exitStatus, 0) << click.err;
    EXPECT_TRUE(contains(click.out, "Ran " + row.intent + "(mode: " + row.mode + ")")) << click.out;

    const Rendered after = render({"--family", "medium"});
    const simdjson::dom::element drawn = parser_.parse(simdjson::padded_string(after.json));
    // Collects the labels of all selected elements, so that a segment left selected beside the new
    // one is noticed.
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

// The three controls against the real app, each in a process of its own: the host shows a control,
// a click runs its intent in the app's process, and the next showing reads what the app published.
class WexlControlsHost : public WexlWidgetsHost {
 protected:
  struct Shown {
    bool isOn = false;
    std::string title, value, intent;
    Params parameters;  // of the click's intent
    std::string json;
  };
  Shown show(const std::string& kind, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"control", kind, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult r = host(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    Shown out;
    out.json = r.out;
    if (r.exitStatus != 0) return out;
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(r.out));
    out.isOn = bool(doc["isOn"]);
    out.title = str(doc["title"]);
    out.value = str(doc["valueLabel"]["text"]);
    out.intent = str(doc["action"]["type"]);
    for (auto [name, value] : simdjson::dom::object(doc["action"]["parameters"])) {
      out.parameters.emplace_back(std::string(name), str(value));
    }
    return out;
  }
  static ProgramResult clickControl(const std::string& kind, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"control-click", kind};
    args.insert(args.end(), extra.begin(), extra.end());
    return host(args);
  }
  // Another writer's status record: a session starting now.
  static void writeStarting() {
    const std::string at = std::to_string(static_cast<long long>(fnd::Date::now().timeIntervalSinceReferenceDate));
    const ProgramResult r =
        testing::runProgram({WEXL_PROGRAM, "write-status"},
                            R"({"session":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},"revision":7,"phase":"starting",)"
                            R"("since":)" + at + R"(,"at":)" + at + "}");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
};

TEST_F(WexlControlsHost, ConnectingShowsOnAndAClickDisconnectsKnowingTheStatus) {
  writeStarting();
  const Shown connecting = show(std::string(WexlSystem::connectionControl));
  EXPECT_TRUE(connecting.isOn) << connecting.json;
  EXPECT_EQ(connecting.title, "Wexl");
  EXPECT_EQ(connecting.value, "Connecting…");
  EXPECT_EQ(connecting.intent, "SetConnectionIntent");
  EXPECT_EQ(connecting.parameters, (Params{{"statusKnown", "true"}, {"value", "false"}}));

  const ProgramResult click = clickControl(std::string(WexlSystem::connectionControl));
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  EXPECT_EQ(click.out, "Ran SetConnectionIntent(statusKnown: true, value: false): done\n");
  const Shown off = show(std::string(WexlSystem::connectionControl));
  EXPECT_FALSE(off.isOn) << off.json;
  EXPECT_EQ(off.value, "Off");
  EXPECT_EQ(off.parameters, (Params{{"statusKnown", "true"}, {"value", "true"}}));
}

TEST_F(WexlControlsHost, UnknownShowsOffAndAClickAsksForOnWithoutKnowingTheStatus) {
  // A fresh container: nothing published, no status file.
  const Shown unknown = show(std::string(WexlSystem::connectionControl));
  EXPECT_FALSE(unknown.isOn) << unknown.json;
  EXPECT_EQ(unknown.value, "Status Unavailable");
  EXPECT_EQ(unknown.parameters, (Params{{"statusKnown", "false"}, {"value", "true"}}));

  const ProgramResult click = clickControl(std::string(WexlSystem::connectionControl), {"--json"});
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(click.out));
  EXPECT_TRUE(bool(doc["performed"]));
  EXPECT_FALSE(bool(doc["wasOn"]));
  EXPECT_EQ(str(doc["intent"]["parameters"]["statusKnown"]), "false");
  EXPECT_EQ(str(doc["intent"]["parameters"]["value"]), "true");
  // The app toggled from off: connected now.
  const Shown on = show(std::string(WexlSystem::connectionControl));
  EXPECT_TRUE(on.isOn) << on.json;
  EXPECT_EQ(on.parameters, (Params{{"statusKnown", "true"}, {"value", "false"}}));
  switchOff();
}

TEST_F(WexlControlsHost, ADirectControlIsOnOnlyInDirectModeAndAnUnconfiguredOneIsGlobal) {
  const std::string mode(WexlSystem::modeControl);
  const std::vector<std::string> direct{"--config", "mode=direct"};
  const Shown rule = show(mode, direct);
  EXPECT_FALSE(rule.isOn) << rule.json;
  EXPECT_EQ(rule.title, "Direct");
  EXPECT_EQ(rule.parameters, (Params{{"mode", "direct"}, {"value", "true"}}));
  const Shown unconfigured = show(mode);
  EXPECT_EQ(unconfigured.title, "Global");
  EXPECT_FALSE(unconfigured.isOn);
  EXPECT_EQ(unconfigured.parameters, (Params{{"mode", "global"}, {"value", "true"}}));

  ProgramResult click = clickControl(mode, direct);
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  EXPECT_EQ(click.out, "Ran SetModeSwitchIntent(mode: direct, value: true): done\n");
  EXPECT_TRUE(show(mode, direct).isOn);
  EXPECT_FALSE(show(mode).isOn) << "the Global control in direct mode";

  // Off again: back to Rule, where neither is on.
  click = clickControl(mode, direct);
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  EXPECT_EQ(click.out, "Ran SetModeSwitchIntent(mode: direct, value: false): done\n");
  const Shown back = show(mode, direct);
  EXPECT_FALSE(back.isOn) << back.json;
  EXPECT_FALSE(show(mode).isOn);
  const ProgramResult glance = testing::runProgram({WEXL_PROGRAM, "glance", "--json"});
  ASSERT_EQ(glance.exitStatus, 0) << glance.err;
  EXPECT_EQ(str(parser_.parse(simdjson::padded_string(glance.out))["mode"]), "rule") << glance.out;

  // Rule is no mode a switch stands for, and the configuration has no other parameter.
  for (const auto& [config, message] : {std::pair<std::string, std::string>{"mode=rule", "“rule” is no value of mode"},
                                        {"colour=red", "no parameter “colour”; its parameters are mode"}}) {
    const ProgramResult refused = host({"control", mode, "--config", config});
    EXPECT_EQ(refused.exitStatus, 2) << config;
    EXPECT_TRUE(contains(refused.err, message)) << refused.err;
  }
}

TEST_F(WexlControlsHost, WithoutATailnetExitTheExitControlIsTitledExitNodeAndOff) {
  const Shown exit = show(std::string(WexlSystem::exitControl));
  EXPECT_EQ(exit.title, "Exit Node") << exit.json;
  EXPECT_FALSE(exit.isOn);
  EXPECT_EQ(exit.value, "None chosen");
  EXPECT_EQ(exit.intent, "SetExitNodeIntent");
  EXPECT_EQ(exit.parameters, (Params{{"value", "true"}}));
  // The app refuses while no exit node was chosen; the host says so and fails.
  const ProgramResult click = clickControl(std::string(WexlSystem::exitControl));
  EXPECT_EQ(click.exitStatus, 1);
  EXPECT_TRUE(contains(click.err, "SetExitNodeIntent(value: true): ")) << click.err;
  EXPECT_TRUE(click.out.empty()) << click.out;
}

TEST_F(WexlControlsHost, BeforeVersion27TheSameControlsRunTheInAppIntents) {
  auto controls = [&](std::optional<std::string> major) {
    ScopedEnv version("SYSTEM_VERSION_MAJOR", major);
    const ProgramResult r = host({"list", "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> out;
    const simdjson::dom::element doc = parser_.parse(simdjson::padded_string(r.out));
    for (simdjson::dom::element c : simdjson::dom::array(doc["controls"])) {
      out.push_back(str(c["kind"]) + " | " + str(c["displayName"]) + " | " + str(c["description"]) + " | " +
                    (bool(c["configurable"]) ? "configurable" : "static"));
    }
    return out;
  };
  const std::vector<std::string> now = controls(std::nullopt);
  const std::vector<std::string> expected{
      "co.vek.wexl.control.connection | Wexl | Connect or disconnect Wexl. | static",
      "co.vek.wexl.control.mode | Wexl Mode | Switch Wexl to Global or Direct mode, and back to Rule. | configurable",
      "co.vek.wexl.control.exit | Exit Node | Use the tailnet exit node last chosen, or stop using it. | static"};
  EXPECT_EQ(now, expected);
  EXPECT_EQ(controls("26"), expected);

  ScopedEnv version("SYSTEM_VERSION_MAJOR", "26");
  EXPECT_EQ(show(std::string(WexlSystem::exitControl)).intent, "SetExitNodeInAppIntent");
  EXPECT_EQ(show(std::string(WexlSystem::modeControl)).intent, "SetModeSwitchInAppIntent");
  const Shown off = show(std::string(WexlSystem::connectionControl));
  EXPECT_EQ(off.intent, "SetConnectionInAppIntent");
  const ProgramResult click = clickControl(std::string(WexlSystem::connectionControl));
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  EXPECT_EQ(click.out, "Ran SetConnectionInAppIntent(statusKnown: false, value: true): done\n");
  EXPECT_TRUE(show(std::string(WexlSystem::connectionControl)).isOn);
  const ProgramResult mode = clickControl(std::string(WexlSystem::modeControl), {"--config", "mode=direct"});
  ASSERT_EQ(mode.exitStatus, 0) << mode.err;
  EXPECT_EQ(mode.out, "Ran SetModeSwitchInAppIntent(mode: direct, value: true): done\n");
  const Shown direct = show(std::string(WexlSystem::modeControl), {"--config", "mode=direct"});
  EXPECT_TRUE(direct.isOn) << direct.json;
  EXPECT_EQ(direct.value, "On");
  switchOff();
}

TEST_F(WexlWidgetsHost, AClickBesideTheSwitchesOpensTheHomeLink) {
  const std::string log = runtime_.path() + "/opened.log";
  const std::string opener = runtime_.path() + "/opener.sh";
  // The script stands in for the system's opener and appends its first argument as a line to the
  // log, so the test can read what would have been opened.
  testing::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
  // Without the right to execute, the script could not be started as a program.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ScopedEnv urlOpener("URL_OPENER", opener);

  // The small widget's bottom-left corner holds the headline block, which takes no click of its own.
  const ProgramResult click = host({"click", kConnection, "20", "150"});
  ASSERT_EQ(click.exitStatus, 0) << click.err;
  // Compared as a whole, so a click that also ran an intent would fail.
  EXPECT_EQ(click.out, "Opened wexl://home\n");
  // The host's message alone would not show that the opener ran; the log does, and its one line
  // means that it ran once.
  EXPECT_EQ(testing::readFile(log), "wexl://home\n");
}

// The board's choices are checked before it looks for a display: a wrong one is a usage error (2) that
// names what is offered; without a display it fails (1) and says so.
TEST_F(WexlWidgetsHost, TheBoardRefusesWidgetsAndFamiliesTheBundleDoesNotOffer) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");  // GTK keeps its set-up for the life of the process
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::vector<Row> rows = {
      {{"--widget", "co.vek.wexl.widget.nothing"}, 2, "its widgets are co.vek.wexl.widget.connection"},
      {{"--widget", std::string(kConnection) + ":large"}, 2, "it is offered in small, medium"},
      {{"--widget", std::string(kConnection) + ":huge"}, 2, "KIND:small|medium|large"},
      {{"--rendering", "sepia"}, 2, "sepia"},
      {{"--appearance", "dim"}, 2, "dim"},
      {{"--widget", std::string(kConnection) + ":small"}, 1, "no display could be opened"},
      {{}, 1, "no display could be opened"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args{"board"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(args.back());
    const ProgramResult r = host(args);
    EXPECT_EQ(r.exitStatus, row.status) << r.err;
    EXPECT_TRUE(contains(r.err, row.says)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  const ProgramResult help = host({"board", "--help"});
  EXPECT_EQ(help.exitStatus, 0) << help.err;
  EXPECT_TRUE(contains(help.out, "--widget")) << help.out;
}

}  // namespace
}  // namespace wexl
