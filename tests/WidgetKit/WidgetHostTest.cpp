// The widget-host program run on the tests' own plug-in, as a person or a script runs it.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <filesystem>
#include <fstream>

#include "Foundation/Date.h"
#include "WidgetKit/WidgetCenter.h"
#include "WidgetKit/WidgetBundle.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

// Starts the widget-host program as a child process and checks its exit status, its output, its
// pictures and the clicks it handles. One-shot commands go through host(), which returns once the
// program has ended; JSON output then passes through parse() and is read with str() and frameOf(),
// and PNG files through imageSize() and pixel(). The watch command keeps running, so its tests use
// Watcher, which reads the output line by line and ends the child with stop(). Tests steer the
// plug-in through environment variables, so a ScopedEnv must be in place before the host starts.
// Across the tests, exit status 0 means done, 1 a plug-in or action that failed, and 2 a bad
// command line.
extern char** environ;

namespace {

using wexl::testing::ProgramResult;
using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;

constexpr const char* kCounter = "co.example.test.counter";

class WidgetHostTest : public ::testing::Test {
 protected:
  // Must stay the first member: members are constructed in order of declaration, and runtime below
  // takes its value from dir.path(). Destruction runs the other way round, so the directory
  // outlives the settings that name it.
  TemporaryDirectory dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
  ScopedEnv plugin{"WIDGET_PLUGIN", TEST_WIDGETS};
  // The plug-in's switches start without a value, so that nothing left in the caller's environment
  // changes what it offers or draws. A test that needs one lays its own ScopedEnv over it.
  ScopedEnv entries{"TEST_WIDGET_ENTRIES", std::nullopt};
  ScopedEnv reload{"TEST_WIDGET_RELOAD", std::nullopt};
  ScopedEnv lamp{"TEST_WIDGET_LAMP", std::nullopt};
  ScopedEnv noLamp{"TEST_WIDGET_NO_LAMP", std::nullopt};

  // Takes the arguments by value because the program's path is inserted in front: {"list"} becomes
  // {WIDGET_HOST, "list"}. The caller's vector keeps its contents, which lets a test go on
  // changing its list and run it again.
  static ProgramResult host(std::vector<std::string> args) {
    args.insert(args.begin(), WIDGET_HOST);
    return wexl::testing::runProgram(args);
  }
};

// An empty part is found at position 0, so it matches any text.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The element points into the parser's own document, not into the text, so the temporary padded
// copy may go at once. The next parse with the same parser overwrites that document: copy out what
// is still needed before then. Malformed JSON throws when the result is converted to an element.
simdjson::dom::element parse(simdjson::dom::parser& parser, const std::string& text) {
  return parser.parse(simdjson::padded_string(text));
}

// Makes a copy, so the string stays valid after the parser is used again. An element that is
// missing or is not a string throws, which fails the test.
std::string str(simdjson::dom::element e) { return std::string(std::string_view(e)); }

struct Frame {
  double x, y, width, height;
};
// The double conversions also accept whole numbers, so it does not matter whether the host writes
// 364 or 364.0. The Frame holds plain copies and does not depend on the parser.
Frame frameOf(simdjson::dom::element e) {
  return {double(e["x"]), double(e["y"]), double(e["width"]), double(e["height"])};
}

TEST_F(WidgetHostTest, ListsWhatTheBundleOffersNow) {
  const ProgramResult human = host({"list"});
  ASSERT_EQ(human.exitStatus, 0) << human.err;
  EXPECT_TRUE(contains(human.out, "co.example.test.counter: Counter (small, medium)")) << human.out;
  EXPECT_TRUE(contains(human.out, "co.example.test.greeting: Greeting (small; configurable)")) << human.out;
  EXPECT_TRUE(contains(human.out, "co.example.test.lamp: Lamp")) << human.out;

  // Here the plug-in is named on the command line, whereas the run above found it through
  // WIDGET_PLUGIN. Both ways have to reach the same bundle.
  const ProgramResult json = host({"list", TEST_WIDGETS, "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  simdjson::dom::parser parser;
  const simdjson::dom::element doc = parse(parser, json.out);
  const simdjson::dom::array widgets = doc["widgets"];
  // Asserted rather than expected, because the at(0) and at(1) lookups below need both widgets to
  // be there.
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_EQ(str(widgets.at(0)["kind"]), kCounter);
  EXPECT_EQ(str(widgets.at(0)["displayName"]), "Counter");
  EXPECT_EQ(str(widgets.at(0)["description"]), "Counts, with a button and a lamp switch.");
  EXPECT_EQ(simdjson::dom::array(widgets.at(0)["families"]).size(), 2u);
  EXPECT_FALSE(bool(widgets.at(0)["configurable"]));
  EXPECT_TRUE(bool(widgets.at(1)["configurable"]));
  const simdjson::dom::array controls = doc["controls"];
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(str(controls.at(0)["kind"]), "co.example.test.lamp");
  EXPECT_FALSE(bool(controls.at(0)["configurable"]));

  // The bundle decides its members when asked.
  ScopedEnv without("TEST_WIDGET_NO_LAMP", "1");
  // A second process is enough to see the change, since each run loads the plug-in afresh with the
  // environment of that moment.
  const ProgramResult fewer = host({"list", "--json"});
  ASSERT_EQ(fewer.exitStatus, 0) << fewer.err;
  // Parsing here ends the life of doc, widgets and controls from the first run. Nothing below this
  // line reads them.
  EXPECT_EQ(simdjson::dom::array(parse(parser, fewer.out)["controls"]).size(), 0u);
}

TEST_F(WidgetHostTest, RenderJSONDescribesTheEntryItsElementsAndItsActions) {
  // Taken before the host starts, so the entry's date cannot be earlier. It is the lower bound for
  // the check on the date below.
  const double before = fnd::Date::now().timeIntervalSinceReferenceDate;
  const ProgramResult r = host({"render", kCounter, "--family", "medium", "--json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  simdjson::dom::parser parser;
  const simdjson::dom::element doc = parse(parser, r.out);
  EXPECT_EQ(str(doc["kind"]), kCounter);
  EXPECT_EQ(str(doc["family"]), "medium");
  EXPECT_EQ(double(doc["size"]["width"]), 364);
  EXPECT_EQ(double(doc["size"]["height"]), 170);
  // Converted to a double at once, then used as the base for the reload date: the plug-in's usual
  // policy asks again 3600 seconds after the entry, checked here to within one second.
  const double date = doc["entry"]["date"];
  EXPECT_GE(date, before);
  EXPECT_NEAR(double(doc["entry"]["reloadAfter"]), date + 3600, 1);

  // Accessibility: the texts, the button and the toggle, framed in the widget's points.
  bool sawButton = false, sawToggle = false, sawEntry = false;
  for (simdjson::dom::element e : simdjson::dom::array(doc["accessibility"])) {
    const Frame f = frameOf(e["frame"]);
    // The content keeps a margin of 16 points on either side, so in a width of 364 the frames must
    // lie between 16 and 348. The 1e-9 absorbs rounding in the sum of x and width.
    EXPECT_GE(f.x, 16);
    EXPECT_LE(f.x + f.width, 364 - 16 + 1e-9);
    if (str(e["label"]) == "Entry 1 at 364") sawEntry = true;
    if (str(e["role"]) == "button") {
      sawButton = true;
      EXPECT_EQ(str(e["label"]), "Add 2");
      ASSERT_EQ(simdjson::dom::array(e["traits"]).size(), 1u);
      EXPECT_EQ(str(simdjson::dom::array(e["traits"]).at(0)), "button");
    }
    if (str(e["role"]) == "toggle") {
      sawToggle = true;
      EXPECT_EQ(str(e["label"]), "Lamp");
    }
  }
  EXPECT_TRUE(sawButton && sawToggle && sawEntry) << r.out;

  // Actions: the button's and the toggle's intents in their shapes, then the widget URL over everything.
  const simdjson::dom::array actions = doc["actions"];
  // The order matters here and in the click test: index 0 is the button, 1 the toggle and 2 the
  // URL. centreOf() is called with the first two of these indexes.
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(str(actions.at(0)["control"]), "button");
  EXPECT_EQ(str(actions.at(0)["shape"]), "capsule");
  EXPECT_EQ(str(actions.at(0)["intent"]["type"]), "AddIntent");
  // Intent parameters are compared as strings, so the amount is "2" and not the number 2.
  EXPECT_EQ(str(actions.at(0)["intent"]["parameters"]["amount"]), "2");
  EXPECT_EQ(str(actions.at(1)["control"]), "toggle");
  EXPECT_EQ(str(actions.at(1)["shape"]), "circle");
  EXPECT_FALSE(bool(actions.at(1)["isOn"]));
  EXPECT_EQ(str(actions.at(1)["intent"]["type"]), "SetLampIntent");
  EXPECT_EQ(str(actions.at(1)["intent"]["parameters"]["room"]), "Hall");
  EXPECT_EQ(str(actions.at(2)["url"]), "example://counter");
  // The URL's area is the full 364 by 170, margins included, so it also lies under the button and
  // the toggle. The controls come before it in the list.
  const Frame whole = frameOf(actions.at(2)["frame"]);
  EXPECT_EQ(whole.width, 364);
  EXPECT_EQ(whole.height, 170);

  const std::string layout = str(doc["layout"]);
  EXPECT_TRUE(contains(layout, "[containerBackground]")) << layout;
  EXPECT_TRUE(contains(layout, "Entry 1 at 364")) << layout;
}

TEST_F(WidgetHostTest, EachRequestIsAskedAsTheHostWould) {
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> reload;
    std::string shows;
    std::string policy;  // "" none, "reloadAfter", or the policy's name
  };
  // The first three rows ask for a single entry by request type; the others ask for a timeline and
  // vary only its reload policy. Shows is the text the drawn entry must contain, which tells the
  // kinds of request apart.
  const Row rows[] = {
      {{"--request", "placeholder"}, std::nullopt, "Placeholder", ""},
      {{"--request", "snapshot"}, std::nullopt, "Snapshot", ""},
      {{"--request", "snapshot", "--preview"}, std::nullopt, "Gallery", ""},
      {{}, std::nullopt, "Entry 1", "reloadAfter"},
      {{}, "atEnd", "Entry 1", "atEnd"},
      {{}, "never", "Entry 1", "never"},
  };
  simdjson::dom::parser parser;
  for (const Row& row : rows) {
    // Set anew for each row and dropped at the end of the pass, so one row's policy does not carry
    // over into the next.
    ScopedEnv policy("TEST_WIDGET_RELOAD", row.reload);
    std::vector<std::string> args{"render", kCounter, "--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProgramResult r = host(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const simdjson::dom::element doc = parse(parser, r.out);
    SCOPED_TRACE(row.shows + " " + row.policy);
    EXPECT_TRUE(contains(str(doc["layout"]), row.shows));
    const simdjson::dom::element entry = doc["entry"];
    // Compares two truth values: the key must be present exactly when the row expects it. For
    // "atEnd" the lookup fails and the policy differs from "reloadAfter", so both sides are false
    // and the check holds.
    EXPECT_EQ(entry["reloadAfter"].error() == simdjson::SUCCESS, row.policy == "reloadAfter");
    if (row.policy.empty() || row.policy == "reloadAfter") {
      // A reload date takes the place of a policy name in the output, so an entry with reloadAfter
      // must not carry a policy key as well.
      EXPECT_NE(entry["policy"].error(), simdjson::SUCCESS);
    } else {
      EXPECT_EQ(str(entry["policy"]), row.policy);
    }
  }
}

TEST_F(WidgetHostTest, AnEntryLaterInTheTimelineShowsAtItsDate) {
  // Offsets in seconds from the start of the timeline, giving three entries.
  ScopedEnv later("TEST_WIDGET_ENTRIES", "0,600,1200");
  simdjson::dom::parser parser;
  const double now = fnd::Date::now().timeIntervalSinceReferenceDate;
  // 900 lies midway between the offsets 600 and 1200, so the second entry is the current one. The
  // 300 seconds to either side cover the time that passes between reading the clock here and the
  // plug-in building its timeline.
  const ProgramResult r = host({"render", kCounter, "--json", "--at", std::to_string(now + 900)});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const simdjson::dom::element doc = parse(parser, r.out);
  // The index counts from 0 while the drawn text counts from 1, so index 1 goes with "Entry 2".
  EXPECT_EQ(int64_t(doc["entry"]["index"]), 1);
  EXPECT_EQ(int64_t(doc["entry"]["count"]), 3);
  EXPECT_TRUE(contains(str(doc["layout"]), "Entry 2")) << str(doc["layout"]);
}

TEST_F(WidgetHostTest, AConfiguredWidgetIsAskedWithItsConfiguration) {
  simdjson::dom::parser parser;
  const ProgramResult ada = host({"render", "co.example.test.greeting", "--config", "name=Ada", "--json"});
  ASSERT_EQ(ada.exitStatus, 0) << ada.err;
  // The layout is copied into a string within this statement, so the same parser can be used again
  // for the second run below.
  EXPECT_TRUE(contains(str(parse(parser, ada.out)["layout"]), "Hello, Ada"));
  const ProgramResult byDefault = host({"render", "co.example.test.greeting", "--json"});
  ASSERT_EQ(byDefault.exitStatus, 0) << byDefault.err;
  EXPECT_TRUE(contains(str(parse(parser, byDefault.out)["layout"]), "Hello, World"));
}

TEST_F(WidgetHostTest, ConfigureListsTheConfigurationIntentsParameters) {
  simdjson::dom::parser parser;
  const ProgramResult greeting = host({"configure", "co.example.test.greeting", "--json"});
  ASSERT_EQ(greeting.exitStatus, 0) << greeting.err;
  const simdjson::dom::element doc = parse(parser, greeting.out);
  EXPECT_EQ(str(doc["kind"]), "co.example.test.greeting");
  EXPECT_FALSE(bool(doc["control"]));
  EXPECT_TRUE(bool(doc["configurable"]));
  EXPECT_EQ(str(doc["intent"]["type"]), "GreetingIntent");
  const simdjson::dom::array parameters = doc["parameters"];
  ASSERT_EQ(parameters.size(), 1u);
  const simdjson::dom::element name = parameters.at(0);
  EXPECT_EQ(str(name["name"]), "name");
  EXPECT_EQ(str(name["title"]), "Name");
  EXPECT_EQ(str(name["type"]), "String");
  EXPECT_EQ(str(name["kind"]), "string");
  EXPECT_TRUE(bool(name["optional"]));
  EXPECT_EQ(str(name["default"]), "World");
  EXPECT_EQ(simdjson::dom::array(name["options"]).size(), 0u);

  const ProgramResult human = host({"configure", "co.example.test.greeting"});
  ASSERT_EQ(human.exitStatus, 0) << human.err;
  // The line ends are part of the match, so it also fails if anything follows "default World)" or
  // if values are listed for the parameter.
  EXPECT_TRUE(contains(human.out, "  name: Name (String, optional, default World)\n    no values offered\n")) << human.out;

  // A static widget and a static control have nothing to set.
  for (const char* kind : {kCounter, "co.example.test.lamp"}) {
    const ProgramResult fixed = host({"configure", kind, "--json"});
    ASSERT_EQ(fixed.exitStatus, 0) << fixed.err;
    const simdjson::dom::element d = parse(parser, fixed.out);
    EXPECT_FALSE(bool(d["configurable"])) << kind;
    // Both kinds pass through the same checks, and control must be true just for the one that is
    // not the counter, that is, the lamp.
    EXPECT_EQ(bool(d["control"]), std::string(kind) != kCounter) << kind;
    EXPECT_EQ(simdjson::dom::array(d["parameters"]).size(), 0u) << kind;
    EXPECT_EQ(host({"configure", kind}).out, std::string(kind) + ": not configurable\n");
  }
}

TEST_F(WidgetHostTest, ABadCommandLineIsAUsageError) {
  struct Row {
    std::vector<std::string> args;
    std::string says;
  };
  // Each row pairs a command line with a piece of the message that must name what was wrong.
  // "large" is a family the host knows but the counter does not offer, while "huge" is no family
  // at all, so the two get different messages. The click at x = 400 is outside even the medium
  // width of 364.
  const Row rows[] = {
      {{"render", "co.example.nothing"}, "has no widget “co.example.nothing”"},
      {{"render", kCounter, "--family", "large"}, "not offered in the large family"},
      {{"render", kCounter, "--family", "huge"}, "huge"},
      {{"render", kCounter, "--rendering", "tinted"}, "tinted"},
      {{"render", kCounter, "--at", "yesterday"}, "yesterday"},
      {{"render", kCounter, "--config", "name=Ada"}, "has no configuration"},
      {{"render", "co.example.test.greeting", "--config", "colour=red"}, "no parameter “colour”; its parameters are name"},
      {{"render", "co.example.test.greeting", "--config", "name"}, "NAME=VALUE"},
      {{"click", kCounter, "400", "10"}, "lies outside"},
      {{"configure", "co.example.nothing"}, "has no widget or control “co.example.nothing”"},
      {{"configure"}, "KIND"},
      {{"frobnicate"}, "frobnicate"},
      {{}, ""},
  };
  for (const Row& row : rows) {
    const ProgramResult r = host(row.args);
    // Status 2 sets a wrong command line apart from 1, which the other tests expect when the
    // command was understood but could not be carried out.
    EXPECT_EQ(r.exitStatus, 2) << row.says << ": " << r.err;
    EXPECT_TRUE(contains(r.err, row.says)) << r.err;
  }
  // Help that was asked for is a success and goes to standard output, unlike the messages above,
  // which are read from standard error.
  const ProgramResult help = host({"render", "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(contains(help.out, "--rendering"));
  const ProgramResult version = host({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_TRUE(contains(version.out, "widget-host "));
}

TEST_F(WidgetHostTest, APlugInOfAnotherVersionOrWithoutEntryPointIsRefused) {
  struct Row {
    std::string path;
    std::string says;
  };
  // Three ways to fail at different stages: the library loads but reports another interface
  // version, it loads but lacks the entry point, or there is no file to load. The missing path
  // lies in the test's own directory, so nothing else can have put a file there. The host's
  // version is taken from the constant, so raising it needs no change here.
  const Row rows[] = {
      {WRONG_VERSION_WIDGETS, "was built for widget interface version 9999, this host has version " +
                                  std::to_string(wk::kPluginInterfaceVersion)},
      {NO_ENTRY_WIDGETS, "has no entry point wk_widget_plugin"},
      {dir.path() + "/missing.so", "could not be loaded"},
  };
  for (const Row& row : rows) {
    // list takes the plug-in as a plain argument and render takes it after --plugin, so both ways
    // of naming it are tried. The braced list lives until the loop ends, which makes the
    // references to its elements valid.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", row.path}, std::vector<std::string>{"render", kCounter, "--plugin", row.path}}) {
      const ProgramResult r = host(args);
      // The command line itself is well formed and only the plug-in is at fault, hence 1 and not
      // 2.
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      EXPECT_TRUE(contains(r.err, row.says)) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  // $WIDGET_PLUGIN names the default.
  ScopedEnv wrong("WIDGET_PLUGIN", WRONG_VERSION_WIDGETS);
  EXPECT_EQ(host({"list"}).exitStatus, 1);
}

// The centre of the action at `index` of a rendered counter.
std::pair<double, double> centreOf(const std::string& renderJSON, std::size_t index) {
  simdjson::dom::parser parser;
  const Frame f = frameOf(parse(parser, renderJSON)["actions"].at(index)["frame"]);
  return {f.x + f.width / 2, f.y + f.height / 2};
}

TEST_F(WidgetHostTest, AClickRunsTheControlThereElseOpensTheWidgetURL) {
  const std::string log = dir.path() + "/opened.log";
  const std::string opener = dir.path() + "/opener.sh";
  // The script appends its first argument as one line to the log. The log therefore shows how
  // often the host called the opener and with what, and it does not exist until the first call.
  wexl::testing::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
  // Owner permissions include execute, without which the host could not start the script.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ScopedEnv urlOpener("URL_OPENER", opener);

  // Rendered without --family, just as the clicks below are sent without it. Both must use the
  // same family, or the centres worked out from this output would miss the controls.
  const ProgramResult rendered = host({"render", kCounter, "--json"});
  ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
  auto at = [](std::pair<double, double> p) {
    return std::vector<std::string>{std::to_string(p.first), std::to_string(p.second)};
  };
  // Puts the point straight after the kind and any options after that, which gives for example:
  // click KIND 80 80 --json.
  auto click = [&](std::vector<std::string> point, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"click", kCounter};
    args.insert(args.end(), point.begin(), point.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return host(args);
  };

  // The button's intent goes to the app the plug-in names, which nobody declared here: said, not pretended.
  const ProgramResult button = click(at(centreOf(rendered.out, 0)));
  EXPECT_EQ(button.exitStatus, 1);
  EXPECT_TRUE(contains(button.err, "No app “co.example.test” is declared to perform intents")) << button.err;
  {
    // A plug-in of no app leaves the app to the environment.
    ScopedEnv noApp("TEST_WIDGET_APP", "none");
    {
      // Closed in its own block so that this value is gone before the next case, which needs the
      // variable to have none.
      ScopedEnv mainApp("APP_INTENTS_MAIN_APP", "co.example.elsewhere");
      const ProgramResult named = click(at(centreOf(rendered.out, 0)));
      EXPECT_EQ(named.exitStatus, 1);
      EXPECT_TRUE(contains(named.err, "No app “co.example.elsewhere” is declared")) << named.err;
    }
    ScopedEnv unset("APP_INTENTS_MAIN_APP", std::nullopt);
    const ProgramResult nobody = click(at(centreOf(rendered.out, 0)));
    EXPECT_EQ(nobody.exitStatus, 1);
    EXPECT_TRUE(contains(nobody.err, "No app is named to perform “AddIntent”")) << nobody.err;
  }

  // A toggle asks for the state it does not show.
  const ProgramResult toggle = click(at(centreOf(rendered.out, 1)));
  EXPECT_EQ(toggle.exitStatus, 1);
  EXPECT_TRUE(contains(toggle.err, "SetLampIntent(value: true, room: Hall)")) << toggle.err;
  {
    ScopedEnv on("TEST_WIDGET_LAMP", "on");
    // The centre still comes from the render with the lamp off, so the toggle has to stay in the
    // same place when it is on. With --json the intent is reported on standard output even though
    // the command fails.
    const ProgramResult off = click(at(centreOf(rendered.out, 1)), {"--json"});
    EXPECT_EQ(off.exitStatus, 1);
    EXPECT_TRUE(contains(off.out, "\"intent\":\"SetLampIntent(value: false, room: Hall)\"")) << off.out;
    EXPECT_TRUE(contains(off.out, "\"performed\":false")) << off.out;
  }
  // Has to come before the clicks below, since those make the opener create the log.
  EXPECT_FALSE(std::filesystem::exists(log)) << "an intent click opened a URL";

  // Anywhere else: the widget URL, through the URL opener.
  const ProgramResult elsewhere = click({"80", "80"});
  EXPECT_EQ(elsewhere.exitStatus, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.out, "Opened example://counter\n");
  // x = 2 is inside the 16-point margin, where no content lies. The widget's URL answers there
  // too, so the margin counts as part of the widget.
  const ProgramResult margin = click({"2", "90"}, {"--json"});
  EXPECT_EQ(margin.exitStatus, 0) << margin.err;
  EXPECT_TRUE(contains(margin.out, "\"hit\":\"widget\"")) << margin.out;
  // Exactly two lines, one for each of the two clicks above, so neither click opened the URL
  // twice.
  EXPECT_EQ(wexl::testing::readFile(log), "example://counter\nexample://counter\n");

  // An opener that fails is a failure.
  ScopedEnv failing("URL_OPENER", "false");
  const ProgramResult refused = click({"80", "80"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_TRUE(contains(refused.err, "example://counter could not be opened")) << refused.err;
}

TEST_F(WidgetHostTest, AControlShowsItsToggleAndAClickAsksForTheOtherState) {
  struct Row {
    std::optional<std::string> lamp;
    std::vector<std::string> extra;
    bool isOn;
    std::string value, label, click;
  };
  // In the last row the lamp is on but the preview is asked for: it shows Off and a click that
  // would turn it on, so the preview value does not follow the real state.
  const Row rows[] = {
      {std::nullopt, {}, false, "current", "Off", "SetLampIntent(room: Hall, value: true)"},
      {"on", {}, true, "current", "On", "SetLampIntent(room: Hall, value: false)"},
      {"on", {"--preview"}, false, "preview", "Off", "SetLampIntent(room: Hall, value: true)"},
  };
  simdjson::dom::parser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value + " " + row.label);
    ScopedEnv lampState("TEST_WIDGET_LAMP", row.lamp);
    std::vector<std::string> args{"render", "co.example.test.lamp", "--json"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const ProgramResult r = host(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const simdjson::dom::element doc = parse(parser, r.out);
    EXPECT_EQ(str(doc["value"]), row.value);
    const simdjson::dom::element toggle = doc["toggle"];
    EXPECT_EQ(str(toggle["title"]), "Lamp");
    EXPECT_EQ(str(toggle["symbol"]), "power");
    EXPECT_EQ(bool(toggle["isOn"]), row.isOn);
    EXPECT_EQ(str(toggle["valueLabel"]["text"]), row.label);
    EXPECT_EQ(str(toggle["tint"]), "#FFCC00");
    EXPECT_EQ(str(toggle["click"]), row.click);

    // Only the command word changes; the kind, --json and --preview stay as they were. A control
    // is a single target, so its click needs no point, unlike a widget's, which is refused without
    // one at the end of this test.
    args[0] = "click";
    const ProgramResult click = host(args);
    EXPECT_EQ(click.exitStatus, 1);
    EXPECT_TRUE(contains(click.err, "No app “co.example.test” is declared to perform intents")) << click.err;
  }
  const ProgramResult drawn = host({"render", "co.example.test.lamp", "--png", dir.path() + "/lamp.png"});
  EXPECT_EQ(drawn.exitStatus, 2);
  EXPECT_TRUE(contains(drawn.err, "is not drawn")) << drawn.err;
  const ProgramResult noPoint = host({"click", kCounter});
  EXPECT_EQ(noPoint.exitStatus, 2);
  EXPECT_TRUE(contains(noPoint.err, "give X and Y")) << noPoint.err;
}

// A widget's pixel at (x, y) points of a PNG drawn at scale 2: red, green, blue, alpha in 0…255.
std::array<int, 4> pixel(const std::string& png, double x, double y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << png;
  // Cairo wants a flush before the pixel memory is read directly, so that pending drawing is in
  // it.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Points become pixels by doubling: (80, 0.5) is column 160 in row 1, at byte offset 1 * stride
  // + 640. The stride is used instead of width * 4 because cairo may pad the rows. The value is
  // copied out before the surface is destroyed, as the memory goes with it.
  const auto px = *reinterpret_cast<const uint32_t*>(data + int(y * 2) * stride + int(x * 2) * 4);
  cairo_surface_destroy(s);
  // Cairo stores a pixel as one 32-bit number in the machine's byte order with alpha in the top
  // byte, so shifts work whatever that order is.
  const int a = px >> 24;
  // Cairo's colours are already multiplied by alpha; this divides it out again and rounds to the
  // nearest. With alpha 128, a stored 64 gives (64 * 255 + 64) / 128 = 128. Alpha 0 holds no
  // colour and would divide by zero, so it gives 0.
  auto un = [a](int c) { return a ? (c * 255 + a / 2) / a : 0; };
  return {un((px >> 16) & 0xFF), un((px >> 8) & 0xFF), un(px & 0xFF), a};
}

std::pair<int, int> imageSize(const std::string& png) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::pair<int, int> size{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  cairo_surface_destroy(s);
  return size;
}

// `control` draws the lamp's tile and describes it; `control-click` hands the click's intent on.
TEST_F(WidgetHostTest, TheControlCommandDrawsTheTileAndControlClickRunsItsIntent) {
  simdjson::dom::parser parser;
  struct Row {
    std::optional<std::string> lamp;
    std::vector<std::string> extra;
    bool isOn;
    std::string value, label, clickValue;
    double width, height;
  };
  // A height of 0 means that the exact height is not fixed: the tile must then only be taller than
  // the regular 64. The same 0 marks the accessibility size when the button's inset is chosen
  // further down.
  const Row rows[] = {
      {std::nullopt, {}, false, "current", "Off", "true", 180, 64},
      {"on", {}, true, "current", "On", "false", 180, 64},
      {"on", {"--preview"}, false, "preview", "Off", "true", 180, 64},
      {"on", {"--text-size", "accessibility3", "--appearance", "dark"}, true, "current", "On", "false", 220, 0},
  };
  for (const Row& row : rows) {
    // The number of extra arguments is part of the label because the second and fourth rows are
    // both "current On" and would otherwise look alike in a failure.
    SCOPED_TRACE(row.value + " " + row.label + " " + std::to_string(row.extra.size()));
    ScopedEnv lampState("TEST_WIDGET_LAMP", row.lamp);
    // Each row draws over the same file, so its picture has to be examined before the next pass.
    const std::string png = dir.path() + "/lamp.png";
    std::vector<std::string> args{"control", "co.example.test.lamp", TEST_WIDGETS, "--json", "--png", png};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const ProgramResult r = host(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const simdjson::dom::element doc = parse(parser, r.out);
    EXPECT_EQ(str(doc["kind"]), "co.example.test.lamp");
    EXPECT_EQ(str(doc["value"]), row.value);
    EXPECT_EQ(bool(doc["isOn"]), row.isOn);
    EXPECT_EQ(str(doc["title"]), "Lamp");
    EXPECT_EQ(str(doc["valueLabel"]["text"]), row.label);
    EXPECT_EQ(str(doc["tint"]), "#FFCC00");
    EXPECT_EQ(str(doc["action"]["type"]), "SetLampIntent");
    EXPECT_EQ(str(doc["action"]["parameters"]["room"]), "Hall");
    EXPECT_EQ(str(doc["action"]["parameters"]["value"]), row.clickValue);
    const simdjson::dom::array elements = doc["accessibility"];
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(str(elements.at(0)["role"]), "toggle");
    EXPECT_EQ(str(elements.at(0)["label"]), "Lamp");
    EXPECT_EQ(str(elements.at(0)["value"]), row.label);
    std::vector<std::string> traits;
    for (simdjson::dom::element t : simdjson::dom::array(elements.at(0)["traits"])) traits.push_back(str(t));
    // Compared as a whole list, so the order counts, and an extra trait fails as well. "selected"
    // is how the on state appears among the traits.
    EXPECT_EQ(traits, row.isOn ? (std::vector<std::string>{"button", "selected"}) : std::vector<std::string>{"button"});
    const double width = double(doc["size"]["width"]), height = double(doc["size"]["height"]);
    EXPECT_EQ(width, row.width);
    if (row.height > 0) {
      EXPECT_EQ(height, row.height);
    } else {
      EXPECT_GT(height, 64);
    }
    EXPECT_TRUE(contains(str(doc["layout"]), "Toggle (0, 0, ")) << str(doc["layout"]);
    // The whole tile takes the click, with the intent the click runs.
    const simdjson::dom::array actions = doc["actions"];
    // A tile has just the one action, and its frame must equal the tile's size from the same
    // output, so the check also holds for the row whose height is not fixed.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(str(actions.at(0)["control"]), "toggle");
    EXPECT_EQ(bool(actions.at(0)["isOn"]), row.isOn);
    EXPECT_EQ(double(actions.at(0)["frame"]["width"]), width);
    EXPECT_EQ(double(actions.at(0)["frame"]["height"]), height);
    EXPECT_EQ(str(actions.at(0)["intent"]["parameters"]["value"]), row.clickValue);
    EXPECT_EQ(double(elements.at(0)["frame"]["width"]), width);
    // The picture: the tile at 2×, its button (12 points in from the top-leading corner at a regular size,
    // 14 at an accessibility size) yellow while on.
    EXPECT_EQ(imageSize(png), (std::pair<int, int>{int(width * 2), int(height * 2)}));
    const double inset = row.height > 0 ? 12 : 14;
    // The sample lies 20 points in from the button's left side and 3 below its top. At the regular
    // size that is the point (32, 15), which is pixel column 64 in row 30.
    const std::array<int, 4> button = pixel(png, inset + 20, inset + 3);
    if (row.isOn) {
      EXPECT_EQ(button, (std::array<int, 4>{255, 204, 0, 255}));
    } else {
      // In a grey, red and blue are nearly equal, while in the yellow they are 255 apart. The
      // small allowance leaves room for a slightly tinted grey in either appearance.
      EXPECT_LT(std::abs(button[0] - button[2]), 8) << "grey, not yellow";
    }
  }

  // Text for people names the state, the texts and the click; an SVG is drawn on request.
  const std::string svg = dir.path() + "/lamp.svg";
  const ProgramResult human = host({"control", "co.example.test.lamp", "--svg", svg});
  ASSERT_EQ(human.exitStatus, 0) << human.err;
  // The whole output is compared, so an added line or a changed word fails here. The lamp has no
  // value set at this point, since the ScopedEnv of the loop has ended.
  EXPECT_EQ(human.out,
            "co.example.test.lamp (Lamp): off\n  Lamp · Off (power)\n"
            "  A click runs SetLampIntent(room: Hall, value: true)\nDrew " +
                svg + "\n");
  EXPECT_TRUE(contains(wexl::testing::readFile(svg), "<svg")) << "no SVG written";

  // The click goes to the plug-in's app, which this machine does not declare: a failure, said as such.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    std::vector<std::string> args{"control-click", "co.example.test.lamp"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult click = host(args);
    EXPECT_EQ(click.exitStatus, 1);
    EXPECT_TRUE(contains(click.err, "SetLampIntent(room: Hall, value: true): No app “co.example.test” is declared"))
        << click.err;
    // The JSON report is written although the click failed: it tells what was tried, with
    // performed false, while the reason goes to standard error.
    if (!extra.empty()) {
      const simdjson::dom::element doc = parse(parser, click.out);
      EXPECT_FALSE(bool(doc["performed"]));
      EXPECT_FALSE(bool(doc["wasOn"]));
      EXPECT_EQ(str(doc["intent"]["parameters"]["value"]), "true");
    }
  }
}

TEST_F(WidgetHostTest, TheControlCommandsRefuseABadCommandLine) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // The refusals cover a kind that is not a control, a --config for a control without a
  // configuration, values outside a fixed set, and an option that control takes but control-click
  // does not. The counter exists in the bundle, but as a widget, so control-click does not find
  // it.
  const Row rows[] = {
      {{"control", "co.example.test.nothing"},
       "no control “co.example.test.nothing”; its controls are co.example.test.lamp"},
      {{"control-click", kCounter}, "no control “co.example.test.counter”"},
      {{"control", "co.example.test.lamp", "--config", "room=Hall"}, "has no configuration to set"},
      {{"control", "co.example.test.lamp", "--config", "room"}, "--config wants NAME=VALUE"},
      {{"control", "co.example.test.lamp", "--text-size", "huge"}, "“huge” is not one of regular"},
      {{"control", "co.example.test.lamp", "--appearance", "blue"}, "“blue” is not one of light, dark"},
      {{"control", "co.example.test.lamp", "--scale", "0"}, "--scale"},
      {{"control-click", "co.example.test.lamp", "--png", "x.png"}, "--png"},
      {{"control"}, "KIND"},
  };
  for (const Row& row : rows) {
    const ProgramResult r = host(row.args);
    EXPECT_EQ(r.exitStatus, 2) << row.message << ": " << r.err;
    EXPECT_TRUE(contains(r.err, row.message)) << r.err;
  }
}

TEST_F(WidgetHostTest, TheWidgetIsDrawnInItsContainerAndTintedModesRemoveTheBackground) {
  struct Row {
    std::string family, appearance, rendering;
    std::pair<int, int> pixels;
    bool ownBackground;  // the container's blue shows
  };
  // Sizes are in pixels at scale 2: 170 points give 340 and 364 give 728. Only full rendering
  // keeps the container's own colour; accented and vibrant each lose it.
  const Row rows[] = {
      {"small", "light", "full", {340, 340}, true},  {"small", "dark", "full", {340, 340}, true},
      {"medium", "light", "full", {728, 340}, true}, {"small", "light", "accented", {340, 340}, false},
      {"medium", "dark", "vibrant", {728, 340}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.family + " " + row.appearance + " " + row.rendering);
    // The family, appearance and rendering are all in the name, so the rows write to different
    // files.
    const std::string png = dir.path() + "/" + row.family + row.appearance + row.rendering + ".png";
    const ProgramResult r = host({"render", kCounter, "--family", row.family, "--appearance", row.appearance,
                                  "--rendering", row.rendering, "--png", png});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(imageSize(png), row.pixels);
    // The continuous corner cuts the very corner away, backdrop and all; an edge's middle is kept.
    EXPECT_EQ(pixel(png, 0.5, 0.5)[3], 0);
    // Half a point below the top edge but well away from the corners, so the picture is fully
    // opaque there. Together with the transparent corner this shows a rounded shape, not an empty
    // image.
    EXPECT_EQ(pixel(png, 80, 0.5)[3], 255);
    // The margin's middle holds nothing but the background: the widget's own blue, or the backdrop.
    const auto ground = pixel(png, 8, 80);
    if (row.ownBackground) {
      // Each part times 255, rounded: 0.12 gives 30.6 and so 31 (0x1F), 0.35 gives 89 (0x59) and
      // 0.75 gives 191 (0xBF). One step either way is allowed for rounding in the drawing.
      const std::array<int, 4> blue{0x1F, 0x59, 0xBF, 255};  // rgb(0.12, 0.35, 0.75)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(ground[c], blue[c], 1) << "channel " << c;
    } else {
      // In the widget's own colour blue exceeds red by 191 - 31 = 160, so a difference below 20
      // rules it out without fixing the backdrop's exact colour.
      EXPECT_LT(std::abs(ground[2] - ground[0]), 20) << "still blue";
    }
  }
}

// A watching host as a child process whose output the test reads line by line.
class Watcher {
 public:
  // The child gets the pipe's write end as its standard output and inherits the environment as it
  // is now, so settings made later do not reach it. Standard error is not redirected and stays
  // that of the test.
  explicit Watcher(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child has no use for the read end. Holding it open would keep the pipe alive on the
    // child's side even after the test had closed its own.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), WIDGET_HOST);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    // The null pointer added below marks the end of the list, as posix_spawn requires.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, WIDGET_HOST, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to let go of its write end: as long as one is open anywhere, reading never
    // reports the end, and stop() would wait for a timeout instead.
    close(out[1]);
    fd_ = out[0];
  }
  ~Watcher() {
    // Only for a child that stop() has not already collected, for instance when an assertion left
    // the test early. The test for a positive number matters, since kill with -1 would signal
    // every process the user may signal. Waiting afterwards leaves no zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fd_);
  }
  // The next line, waiting at most 20 s (a guard against hangs).
  std::string line() {
    std::string l;
    char c;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // Reads one byte at a time so that nothing beyond the newline is taken. Unread output stays
      // in the pipe, where the next poll can see it; a buffer in this class would hide it from
      // poll.
      if (poll(&p, 1, 20000) <= 0) return l + "<timeout>";
      // When the child has closed its output, poll returns and read gives 0 bytes. Text without a
      // newline is kept in front of the marker, as in "abc<end>", and the call after that returns
      // just "<end>".
      if (read(fd_, &c, 1) != 1) return l + "<end>";
      if (c == '\n') return l;
      l += c;
    }
  }
  // Ends it with SIGTERM: its exit status and what it printed after.
  std::pair<int, std::string> stop() {
    // The output is read to its end before waitpid, so the child cannot hang on a full pipe while
    // it prints its last lines. A last line without a newline differs from "<end>", so it is still
    // added to rest.
    kill(pid_, SIGTERM);
    std::string rest;
    for (std::string l = line(); l != "<end>" && !contains(l, "<timeout>"); l = line()) rest += l + "\n";
    int status = 0;
    waitpid(pid_, &status, 0);
    // Tells the destructor that this child has been collected; its number may by now belong to
    // another process.
    pid_ = -1;
    // -1 stands for a child that was ended by a signal, so a test that expects 0 also proves that
    // the host handled SIGTERM and left by itself.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, rest};
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST_F(WidgetHostTest, WatchRedrawsAtEntryDatesAndAtOnceOnAReloadRequest) {
  // Declared before the watcher, so it exists when the host starts and is destroyed only after the
  // host has gone.
  const wexl::testing::PrivateBus bus;
  // A second apart: a slow start may not skip the first entry.
  ScopedEnv twoEntries("TEST_WIDGET_ENTRIES", "0,1");
  // With this policy the plug-in asks for no further timeline, so after the second entry a redraw
  // can only come from a reload request.
  ScopedEnv never("TEST_WIDGET_RELOAD", "never");
  const std::string png = dir.path() + "/watched.png";
  Watcher watcher({"watch", kCounter, "--png", png});
  // The picture must be on disk by the time the line is printed, as the check for the file follows
  // directly.
  const std::string first = watcher.line();
  EXPECT_TRUE(contains(first, "(first timeline): timeline entry 1 of 2")) << first;
  EXPECT_TRUE(std::filesystem::exists(png));
  const std::string second = watcher.line();
  EXPECT_TRUE(contains(second, "(entry date): timeline entry 2 of 2")) << second;

  // Another kind's reload is not this widget's; its own is, at once.
  EXPECT_TRUE(wk::WidgetCenter::reloadTimelines("co.example.other"));
  EXPECT_TRUE(wk::ControlCenter::reloadAllControls());
  EXPECT_TRUE(wk::WidgetCenter::reloadTimelines(kCounter));
  const std::string third = watcher.line();
  EXPECT_TRUE(contains(third, "(reload requested): timeline entry 1 of 2 dated")) << third;
  EXPECT_TRUE(contains(third, "; reloads only when asked")) << third;

  const auto [status, rest] = watcher.stop();
  EXPECT_EQ(status, 0);
  // Maybe the new timeline's second entry came due before the end; nothing else.
  EXPECT_FALSE(contains(rest, "reload requested")) << rest;
  EXPECT_TRUE(contains(rest, "Stopped watching co.example.test.counter")) << rest;
}

TEST_F(WidgetHostTest, WatchAsksForANewTimelineAtTheReloadDate) {
  // The plug-in asks for a new timeline one second after the first, which keeps the test short.
  ScopedEnv soon("TEST_WIDGET_RELOAD", "after:1");
  Watcher watcher({"watch", kCounter, "--json"});
  simdjson::dom::parser parser;
  const std::string first = watcher.line();
  const simdjson::dom::element a = parse(parser, first);
  EXPECT_EQ(str(a["reason"]), "first timeline");
  // Copied to a double before the second parse below, which uses the same parser and makes the
  // element a invalid.
  const double reloadAt = a["reloadAt"];
  const std::string second = watcher.line();
  const simdjson::dom::element b = parse(parser, second);
  EXPECT_EQ(str(b["reason"]), "reload date");
  // The host may be late but not early: the redraw's own time must not lie before the promised
  // date. The new timeline must in turn name a later reload date, or the host would ask again
  // without pause.
  EXPECT_GE(double(b["at"]), reloadAt);
  EXPECT_GT(double(b["reloadAt"]), reloadAt);
  EXPECT_EQ(watcher.stop().first, 0);
}

}  // namespace
