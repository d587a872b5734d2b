// `widget-host tray` on a bus of the test's own, with the build tree's services (the widget host's and the
// app's) and a tray watcher of the test's own: the item registers, shows what the connection control shows
// for each state, lists the menu the controls and widgets give, and its clicks reach the app.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <Bus/Bus.h>

#include "Foundation/Date.h"
#include "WexlIntents/WexlSystem.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the tray this
// process's environment as it stands at that moment, including what the fixture's ScopedEnv
// members have set.
extern char** environ;

namespace wexl {
namespace {

using testing::ProgramResult;
using testing::ScopedEnv;
using testing::TemporaryDirectory;

// No test waits this long when things work: the waits end as soon as their condition holds, so a
// larger value costs nothing on success.
constexpr auto kGuard = std::chrono::seconds(60);  // against hangs only
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Copies the text out, because the view points into the parser's document and the next parse
// overwrites it. An element that is not a string throws, which fails the test.
std::string str(simdjson::dom::element e) { return std::string(std::string_view(e)); }

// The test's tray: org.kde.StatusNotifierWatcher, noting who registers.
class Watcher {
 public:
  // Keeps a reference to the connection, so the connection must outlive the watcher. The handler
  // captures this, so the object must stay where it was built.
  explicit Watcher(bus::Connection& c) : connection_(c) { start(); }
  // May be called again after stop. The object is exported before the name is requested, so a tray
  // that sees the name appear finds the object already answering.
  void start() {
    bus::Interface i{.name = kWatcher};
    i.methods.push_back({.name = "RegisterStatusNotifierItem", .in = "s", .inNames = {"service"}, .handler = [this](bus::Call& call) {
                           // The handler runs while the test processes the connection, as waitFor
                           // does; a test that merely slept would see no registration.
                           registered.push_back(call.arguments().string());
                           call.reply();
                         }});
    exported_ = connection_.exportInterface("/StatusNotifierWatcher", std::move(i));
    connection_.requestName(kWatcher);
  }
  void stop() {
    // The reverse of start: the name goes first, then the object behind it. The list of
    // registrations is kept, so a test can count across a restart.
    connection_.releaseName(kWatcher);
    exported_ = bus::Registration();
  }
  std::vector<std::string> registered;

 private:
  bus::Connection& connection_;
  bus::Registration exported_;
};

// `widget-host tray --json`, running for the object's life; ended with SIGTERM, which it takes cleanly.
class TrayProgram {
 public:
  // Output goes to files rather than pipes, so the test can read what has been written so far
  // while the tray runs, and the tray cannot block on a full pipe.
  TrayProgram() {
    const std::string out = io_.path() + "/out", err = io_.path() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* args[] = {WIDGET_HOST, "tray", "--json", nullptr};
    // The const_cast suits posix_spawn's argument type; the strings are not written to. The path
    // is used as given, with no search of PATH.
    const int rc = ::posix_spawn(&pid_, WIDGET_HOST, &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A constructor that throws has no destructor run, so the kill below is not reached with the
    // initial pid of -1, which would signal every process this user may signal.
    if (rc != 0) throw std::runtime_error("cannot start the tray");
  }
  ~TrayProgram() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits again when a signal interrupts the call. There is no time limit here: a tray that
    // ignored SIGTERM would hold the test up.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Dying of the signal is a failure: the tray has to catch SIGTERM, report that it stopped and
    // exit with 0. The exit status has meaning only once WIFEXITED holds, hence the order.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << errors();
    EXPECT_NE(output().find("\"event\":\"stopped\""), std::string::npos) << output();
  }
  // A copy would signal and wait for the same process a second time.
  TrayProgram(const TrayProgram&) = delete;
  TrayProgram& operator=(const TrayProgram&) = delete;

  // The bus name holds the process's own pid, so pid 4242 gives
  // "org.kde.StatusNotifierItem-4242-1". It tells this tray from any other and is the address of
  // the calls below.
  std::string name() const { return "org.kde.StatusNotifierItem-" + std::to_string(pid_) + "-1"; }
  std::string output() const { return testing::readFile(io_.path() + "/out"); }
  std::string errors() const { return testing::readFile(io_.path() + "/err"); }

 private:
  // Removed after the destructor's body has run, so the last checks can still read both files.
  TemporaryDirectory io_;
  pid_t pid_ = -1;
};

// A menu item as GetLayout gives it.
struct MenuItem {
  std::int32_t id = 0;
  std::map<std::string, std::string> properties;  // every value as text
  std::vector<MenuItem> children;
  std::string label() const { return properties.count("label") ? properties.at("label") : ""; }
  // The state arrives as an integer and is kept as text, so "1" is on; 0 and a missing property
  // both read as off.
  bool checked() const { return properties.count("toggle-state") && properties.at("toggle-state") == "1"; }
  bool separator() const { return properties.count("type") && properties.at("type") == "separator"; }
};

// Reads one item of type (ia{sv}av): the id, the properties, then the children, each child wrapped
// in a variant and read by the same function. Each enter needs its own exit, or the reader stands
// in the wrong container when the caller goes on.
MenuItem readItem(bus::Reader& r) {
  MenuItem item;
  r.enter('r', "ia{sv}av");
  item.id = r.int32();
  r.enter('a', "{sv}");
  while (r.enter('e', "sv")) {
    const std::string key = r.string();
    // A variant is entered with the type of its content, so that type has to be looked up first;
    // it then also decides how the value becomes text.
    const std::string type = r.peek().second;
    r.enter('v', type.c_str());
    std::string value;
    if (type == "s") {
      value = r.string();
    } else if (type == "b") {
      value = r.boolean() ? "true" : "false";
    } else if (type == "i") {
      value = std::to_string(r.int32());
    } else {
      // A value of another type is stepped over, but its key is still stored with an empty text,
      // so a test for the property's presence works.
      r.skip(type.c_str());
    }
    // The first exit leaves the variant, the second the dictionary entry, which lets the loop ask
    // for the next one.
    r.exit();
    r.exit();
    item.properties[key] = value;
  }
  r.exit();
  r.enter('a', "v");
  // At the end of the array enter returns false, so an item without children gets an empty list.
  while (r.enter('v', "(ia{sv}av)")) {
    item.children.push_back(readItem(r));
    r.exit();
  }
  r.exit();
  r.exit();
  return item;
}

class Tray : public ::testing::Test {
 protected:
  // Registers the built app under the test's own XDG_DATA_HOME, with the command that performs an
  // intent. XDG_DATA_DIRS points to an empty directory, so an app installed on the machine is not
  // found there instead.
  void SetUp() override {
    const std::string dir = data_.path() + "/app-intents/apps";
    std::filesystem::create_directories(dir);
    testing::writeFile(dir + "/" + std::string(WexlSystem::appIdentifier) + ".json",
                       std::string(R"({"program": ")") + WEXL_PROGRAM + R"(", "arguments": ["intents", "perform"]})");
  }

  // Runs one command of the app to its end, so the state is made when this returns. A failed
  // ASSERT here leaves this helper alone; the calling test goes on, with the failure recorded.
  static void app(std::vector<std::string> args) {
    args.insert(args.begin(), WEXL_PROGRAM);
    const ProgramResult r = testing::runProgram(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  // One parser serves the fixture, and each parse replaces the document of the one before.
  // Elements from an earlier call are then dead, so strings and booleans must be copied out before
  // parse or hostJSON is called again.
  simdjson::dom::element parse(const std::string& json) { return parser_.parse(simdjson::padded_string(json)); }
  // What the command line shows for the same state.
  simdjson::dom::element hostJSON(std::vector<std::string> args) {
    args.insert(args.begin(), WIDGET_HOST);
    args.emplace_back("--json");
    const ProgramResult r = testing::runProgram(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return parse(r.out);
  }

  // The bus, the watcher and the tray, once the tray has registered.
  void startTray() {
    // The order matters: the bus must exist before the client and the tray connect, and the
    // watcher before the tray starts, so that the tray finds it at once.
    bus_.emplace(testing::PrivateBusOptions{.serviceDirectory = testing::buildServiceDirectory()});
    client_ = bus::Connection::session();
    ASSERT_NE(client_, nullptr);
    watcher_.emplace(*client_);
    tray_.emplace();
    ASSERT_TRUE(waitFor([&] { return !watcher_->registered.empty(); })) << tray_->output() << tray_->errors();
    // The name that registered has to be that of the process just started, which also proves that
    // the address the later calls use is right.
    EXPECT_EQ(watcher_->registered.back(), tray_->name());
  }
  // Each try first serves the connection for up to 50 ms and then asks. Without that step the
  // watcher's handler and the signal callbacks would not run, and conditions that depend on them
  // could not come true.
  bool waitFor(const std::function<bool()>& done) {
    return testing::waitUntil(
        [&] {
          client_->waitAndProcess(std::chrono::milliseconds(50));
          return done();
        },
        kGuard);
  }

  bus::Message property(const char* path, const char* interface, const char* name) {
    // The reply holds the value in a variant, which each reader below opens with the type it
    // expects.
    return client_->callAndWait(tray_->name(), path, "org.freedesktop.DBus.Properties", "Get",
                                [&](bus::Writer& w) { w.add(interface).add(name); }, kGuard);
  }
  std::string itemWord(const char* name) {
    const bus::Message reply = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
    bus::Reader r = reply.reader();
    r.enter('v', "s");
    return r.string();
  }
  // IconPixmap: each size's pixels.
  std::map<int, std::vector<std::uint8_t>> icon() {
    std::map<int, std::vector<std::uint8_t>> out;
    const bus::Message reply = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    bus::Reader r = reply.reader();
    r.enter('v', "a(iiay)");
    r.enter('a', "(iiay)");
    while (r.enter('r', "iiay")) {
      const std::int32_t w = r.int32(), h = r.int32();
      std::vector<std::uint8_t> pixels = r.bytes();
      EXPECT_EQ(w, h);
      // Four bytes a pixel: a 16×16 picture has to be 1024 bytes long. The widening cast comes
      // first, so the product is computed in size_t.
      EXPECT_EQ(pixels.size(), static_cast<std::size_t>(w) * h * 4) << w << "×" << h;
      // The width alone can be the key because the pictures are checked to be square.
      out[w] = std::move(pixels);
      r.exit();
    }
    return out;
  }
  std::pair<std::string, std::string> toolTip() {
    const bus::Message reply = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    bus::Reader r = reply.reader();
    r.enter('v', "(sa(iiay)ss)");
    r.enter('r', "sa(iiay)ss");
    // The fields are read in order: the icon name is dropped and the pictures are skipped to reach
    // the title and the text, which are returned.
    r.string();
    r.skip("a(iiay)");
    std::string title = r.string();
    return {title, r.string()};
  }
  std::pair<std::uint32_t, MenuItem> layout() {
    const bus::Message reply = client_->callAndWait(tray_->name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                                    [](bus::Writer& w) {
                                                      // Asks from the root, item 0, to any depth, -1, and
                                                      // with an empty list of names, which in this
                                                      // protocol means all properties.
                                                      w.add(std::int32_t(0)).add(std::int32_t(-1)).add(std::vector<std::string>{});
                                                    },
                                                    kGuard);
    bus::Reader r = reply.reader();
    // The revision comes first in the reply and must be read before the item tree. It rises as the
    // menu changes, which the click test relies on.
    const std::uint32_t revision = r.uint32();
    return {revision, readItem(r)};
  }
  void click(std::int32_t id) {
    // The call returns when the tray has answered the event, which need not mean that the app has
    // finished; callers wait for the menu to follow. The variant and the zero time fill the
    // arguments the method's signature asks for.
    client_->callAndWait(tray_->name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                         [&](bus::Writer& w) {
                           w.add(id).add("clicked");
                           w.open('v', "i").add(std::int32_t(0)).close();
                           w.add(std::uint32_t(0));
                         },
                         kGuard);
  }
  // The service's Surface, which the desktop shell's toggle shows, is the menu the tray shows.
  // Returns the Surface's JSON.
  std::string expectSurfaceIsTheMenu(const MenuItem& menu) {
    const bus::Message reply = client_->callAndWait("co.vek.wexl.WidgetHost", "/co/vek/wexl/WidgetHost",
                                                    "co.vek.wexl.WidgetHost1", "Surface", {}, kGuard);
    const std::string json = reply.reader().string();
    // The elements stay good through the comparison because itemWord and toolTip ask over the bus
    // and do not use the parser.
    const simdjson::dom::element surface = parse(json);
    EXPECT_EQ(str(surface["status"]), itemWord("Status"));
    EXPECT_EQ(str(surface["primary"]["title"]), itemWord("Title"));
    EXPECT_EQ(str(surface["primary"]["value"]), toolTip().second);
    // A std::function, so that the lambda can call itself for submenus through the captured
    // reference.
    std::function<void(simdjson::dom::array, const MenuItem&)> same = [&](simdjson::dom::array items, const MenuItem& m) {
      // The sizes must agree before the loop, as the items are taken from the menu by index. The
      // ASSERT returns from this level of the comparison, not from the test.
      ASSERT_EQ(items.size(), m.children.size()) << json;
      std::size_t n = 0;
      for (simdjson::dom::element i : items) {
        const MenuItem& shown = m.children[n++];
        SCOPED_TRACE(shown.label());
        EXPECT_EQ(str(i["role"]) == "separator", shown.separator());
        // Separators carry no label or state to compare, and reading the missing properties would
        // throw.
        if (shown.separator()) continue;
        EXPECT_EQ(str(i["label"]), shown.label());
        EXPECT_EQ(bool(i["on"]), shown.checked());
        EXPECT_EQ(bool(i["enabled"]) ? "true" : "false", shown.properties.at("enabled"));
        same(simdjson::dom::array(i["items"]), shown);
      }
    };
    same(simdjson::dom::array(surface["items"]), menu);
    return json;
  }

  // Looks at the top level alone, not into submenus, and gives the first match or null. The
  // pointer leads into the menu passed in, so the caller must keep that menu in a variable while
  // using it.
  static const MenuItem* labelled(const MenuItem& menu, const std::string& label) {
    for (const MenuItem& i : menu.children) {
      if (i.label() == label) return &i;
    }
    return nullptr;
  }

  // These members are set before anything is started, so the app, the host and the tray all run
  // with the test's own directories. The variables given nullopt are unset, so values from the
  // surrounding shell do not steer the result.
  testing::AppGroupRoot root_;
  TemporaryDirectory data_;
  TemporaryDirectory none_;
  TemporaryDirectory runtime_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", none_.path()};
  ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.path()};
  ScopedEnv plugin_{"WIDGET_PLUGIN", std::nullopt};
  ScopedEnv mainApp_{"APP_INTENTS_MAIN_APP", std::nullopt};
  ScopedEnv version_{"SYSTEM_VERSION_MAJOR", std::nullopt};
  simdjson::dom::parser parser_;
  // Declared in the order they are started, since the watcher refers to the client, and the client
  // and the tray need the bus.
  std::optional<testing::PrivateBus> bus_;
  std::unique_ptr<bus::Connection> client_;
  std::optional<Watcher> watcher_;
  std::optional<TrayProgram> tray_;

  void TearDown() override {
    // The tray goes first, while its bus still runs, so that it can stop cleanly as its destructor
    // demands; the watcher goes before the client it refers to. Resetting an empty member does
    // nothing, so this may run twice: the test below calls it after each state, and gtest calls it
    // again at the end.
    tray_.reset();
    watcher_.reset();
    client_.reset();
    bus_.reset();
  }
};

// The item as the connection control shows the same state, for each state the app can be in.
TEST_F(Tray, TheItemShowsWhatTheConnectionControlShows) {
  const std::string connection(WexlSystem::connectionControl);
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> made;  // the app's commands that make the state
    const char* status;
    const char* icon;              // the status icon's name, after the app's identifier
    const char* record = nullptr;  // a status record the tunnel then writes, if any
  };
  // No command at all leaves the app without a record, which reads as unknown; so "off" has to
  // connect and then disconnect. "connecting" first connects and then has its record replaced by
  // one in the starting phase.
  const std::vector<Case> cases = {
      {"unknown", {}, "NeedsAttention", "unknown"},
      {"off", {{"intents", "run", "ConnectIntent"}, {"intents", "run", "DisconnectIntent"}}, "Passive", "disconnected"},
      {"on", {{"intents", "run", "ConnectIntent"}}, "Active", "connected"},
      {"connecting", {{"intents", "run", "ConnectIntent"}}, "Active", "connecting",
       R"({"session":{"id":"0C6A3E1F-5B2D-4C8E-9A71-3D4F5E6A7B8C","began":NOW},"revision":90,"phase":"starting","since":NOW,"at":NOW})"},
      {"waiting for proxies", {{"intents", "run", "UseProfileIntent", "profile=New Profile"}}, "Passive", "disconnected"},
      {"direct", {{"intents", "run", "ConnectIntent"}, {"intents", "run", "SetModeIntent", "mode=direct"}}, "Active", "connected"},
      {"global", {{"intents", "run", "ConnectIntent"}, {"intents", "run", "SetModeIntent", "mode=global"}}, "Active", "connected"},
      {"exit node",
       {{"intents", "run", "ConnectIntent"}, {"intents", "run", "UseExitNodeIntent", "node=vps-frankfurt"}},
       "Active", "connected"},
      {"exit node off",
       {{"intents", "run", "ConnectIntent"},
        {"intents", "run", "UseExitNodeIntent", "node=vps-frankfurt"},
        {"intents", "run", "StopUsingExitNodeIntent"}},
       "Active", "connected"},
  };
  // Later states overwrite earlier ones, so what is left is one set of pictures for on and one for
  // off.
  std::map<bool, std::map<int, std::vector<std::uint8_t>>> icons;  // by whether the control is on
  // Holds each state's Surface text once. With nine states of which two may coincide, at least
  // eight different texts are expected.
  std::set<std::string> surfaces;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each state, so nothing made for the last one remains. It lives to the end
    // of the pass, which is why the tray must be stopped by hand before then.
    const testing::AppGroupRoot root;
    for (const std::vector<std::string>& command : c.made) app(command);
    if (c.record != nullptr) {
      std::string record = c.record;
      const std::string now = std::to_string(static_cast<long long>(fnd::Date::now().timeIntervalSinceReferenceDate));
      // Puts the present time in for each NOW, since a record with a fixed time would grow stale.
      // The digits put in hold no NOW, so the loop ends; the cast drops the fraction, which keeps
      // the time from lying in the future.
      for (std::size_t at; (at = record.find("NOW")) != std::string::npos;) record.replace(at, 3, now);
      const ProgramResult r = testing::runProgram({WEXL_PROGRAM, "write-status"}, record);
      ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    // The command line's answer is taken before the tray starts and copied into plain values,
    // because the later hostJSON calls reuse the parser.
    const simdjson::dom::element shown = hostJSON({"control", connection});
    const bool isOn = bool(shown["isOn"]);
    const std::string title = str(shown["title"]), value = str(shown["valueLabel"]["text"]);

    startTray();
    EXPECT_EQ(itemWord("Status"), c.status);
    const std::string iconName = std::string(WexlSystem::appIdentifier) + "-" + c.icon + "-symbolic";
    EXPECT_EQ(itemWord("IconName"), iconName);
    EXPECT_TRUE(std::filesystem::exists(std::string(BUILD_DIR) + "/share/icons/hicolor/symbolic/apps/" + iconName + ".svg"))
        << "no icon " << iconName << " in the build's theme";
    EXPECT_EQ(itemWord("Id"), WexlSystem::appIdentifier);
    EXPECT_EQ(itemWord("Category"), "ApplicationStatus");
    EXPECT_EQ(itemWord("Title"), title);
    EXPECT_EQ(toolTip(), std::make_pair(title, value));
    const std::map<int, std::vector<std::uint8_t>> pixmaps = icon();
    std::vector<int> sizes;
    for (const auto& [size, pixels] : pixmaps) {
      sizes.push_back(size);
      EXPECT_TRUE(std::any_of(pixels.begin(), pixels.begin() + static_cast<long>(pixels.size()), [](std::uint8_t b) { return b != 0; }))
          << "nothing drawn at " << size;
    }
    // The map iterates in order of its keys, so the widths come out ascending whatever order the
    // tray sends them in.
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
    const auto [revision, menu] = layout();
    ASSERT_FALSE(menu.children.empty());
    EXPECT_EQ(menu.children.front().label(), title + " \u2014 " + value);
    EXPECT_EQ(menu.children.front().checked(), isOn);
    icons[isOn] = pixmaps;
    // The other controls' items read as those controls do in this state.
    for (const std::string_view kind : {WexlSystem::modeControl, WexlSystem::exitControl}) {
      const simdjson::dom::element other = hostJSON({"control", std::string(kind)});
      const std::string label = str(other["title"]) + " \u2014 " + str(other["valueLabel"]["text"]);
      // Read along with the label, while this answer is still the parser's current document.
      const bool otherOn = bool(other["isOn"]);
      const MenuItem* item = labelled(menu, label);
      ASSERT_NE(item, nullptr) << kind << ": no item " << label;
      EXPECT_EQ(item->checked(), otherOn) << label;
    }
    // The group's submenu ends with what the large group widget says below its rows ("Not used in
    // Global mode" there, for one).
    std::string footer;
    for (simdjson::dom::element e :
         simdjson::dom::array(hostJSON({"render", std::string(WexlSystem::groupWidget), "--family", "large"})["accessibility"])) {
      // Each text overwrites the one before, so the last text element, below the rows, is the one
      // kept.
      if (str(e["role"]) == "text") footer = str(e["label"]);
    }
    const MenuItem* group = nullptr;
    for (const MenuItem& i : menu.children) {
      // The submenu is recognised by its property, not its label, which changes with the group.
      if (i.properties.count("children-display")) group = &i;
    }
    ASSERT_NE(group, nullptr);
    ASSERT_FALSE(group->children.empty());
    EXPECT_EQ(group->children.back().label(), footer);
    surfaces.insert(expectSurfaceIsTheMenu(menu));
    // Stops the tray and its bus before this pass's root goes away, and leaves the members empty
    // for the next startTray.
    TearDown();
  }
  // Without both entries the lookups below would create an empty one, and comparing against that
  // would prove nothing about the pictures.
  ASSERT_EQ(icons.size(), 2u) << "no state showed both on and off";
  // Only "on" and "exit node off" may look the same.
  EXPECT_GE(surfaces.size(), cases.size() - 1) << "states that should read apart read the same";
  for (int size : {16, 64}) EXPECT_NE(icons[true][size], icons[false][size]) << "the icon is the same on and off at " << size;
}

// The menu: each item as the controls and widgets show it, in order.
TEST_F(Tray, TheMenuListsTheControlsTheModeBarAndTheGroupsRows) {
  app({"intents", "run", "ConnectIntent"});
  // The label and the state are copied out before the exit control is asked, since that call
  // replaces this document.
  const simdjson::dom::element mode = hostJSON({"control", std::string(WexlSystem::modeControl)});
  const std::string modeLabel = str(mode["title"]) + " \u2014 " + str(mode["valueLabel"]["text"]);
  const bool modeOn = bool(mode["isOn"]);
  const simdjson::dom::element exit = hostJSON({"control", std::string(WexlSystem::exitControl)});
  const std::string exitLabel = str(exit["title"]) + " \u2014 " + str(exit["valueLabel"]["text"]);
  const bool exitOn = bool(exit["isOn"]);
  // The group widget's rows: their labels, and which is picked.
  std::vector<std::pair<std::string, bool>> rows;
  std::string footer;
  for (simdjson::dom::element e : simdjson::dom::array(hostJSON({"render", "co.vek.wexl.widget.group", "--family", "large"})["accessibility"])) {
    bool selected = false;
    for (simdjson::dom::element t : simdjson::dom::array(e["traits"])) selected = selected || str(t) == "selected";
    const std::string label = str(e["label"]);
    // Keeps the rows and drops the mode bar's buttons, whose labels hold " mode". The pairs are in
    // the widget's order, so the comparison below checks order and pick together.
    if (str(e["role"]) == "button" && label.find(" mode") == std::string::npos) rows.emplace_back(label, selected);
    if (str(e["role"]) == "text") footer = label;
  }
  // Keeps the later comparison from passing on two empty lists.
  ASSERT_FALSE(rows.empty());

  startTray();
  const auto [revision, menu] = layout();
  std::vector<std::string> labels;
  for (const MenuItem& i : menu.children) {
    if (!i.separator()) labels.push_back(i.label());
  }
  // Nine is the connection item, three modes, the mode and exit controls, the group and the two
  // closing items. It also keeps the iterator ranges below inside the list.
  ASSERT_GE(labels.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.begin() + 4), (std::vector<std::string>{"Rule", "Global", "Direct"}));
  EXPECT_EQ(std::vector<std::string>(labels.end() - 2, labels.end()), (std::vector<std::string>{"Open Wexl", "Widgets\u2026"}));
  struct Expected {
    std::string label, toggleType;
    bool checked;
  };
  // The mode was not set in this test, so Rule is the app's default. The two controls take their
  // expected state from the command line's answer instead.
  for (const Expected& e : std::vector<Expected>{{"Rule", "radio", true},
                                                 {"Global", "radio", false},
                                                 {"Direct", "radio", false},
                                                 {modeLabel, "checkmark", modeOn},
                                                 {exitLabel, "checkmark", exitOn}}) {
    const MenuItem* item = labelled(menu, e.label);
    ASSERT_NE(item, nullptr) << e.label;
    EXPECT_EQ(item->properties.at("toggle-type"), e.toggleType) << e.label;
    EXPECT_EQ(item->checked(), e.checked) << e.label;
  }
  const MenuItem* group = nullptr;
  for (const MenuItem& i : menu.children) {
    if (i.properties.count("children-display")) group = &i;
  }
  ASSERT_NE(group, nullptr) << "no submenu";
  std::vector<std::pair<std::string, bool>> listed;
  const MenuItem* last = nullptr;
  for (const MenuItem& i : group->children) {
    if (i.separator()) continue;
    // A member is told from the footer by its toggle type; last ends on the final item that is not
    // a separator, whether or not it is a member.
    if (i.properties.count("toggle-type")) {
      EXPECT_EQ(i.properties.at("toggle-type"), "radio");
      listed.emplace_back(i.label(), i.checked());
    }
    last = &i;
  }
  EXPECT_EQ(listed, rows);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->label(), footer);
  // The footer is information, not a choice, so it must not be clickable.
  EXPECT_EQ(last->properties.at("enabled"), "false");
}

// Clicks: the connection item connects the app and the menu follows; a mode item switches the mode. The
// watcher going away and coming back has the item register again.
TEST_F(Tray, ItsClicksReachTheAppAndTheMenuFollows) {
  startTray();
  std::vector<std::uint32_t> updates;
  // Subscribed before the click, so the signal cannot be missed. The registration is kept in a
  // variable to hold the subscription for the rest of the test.
  const bus::Registration subscription = client_->onSignal(
      "com.canonical.dbusmenu", "LayoutUpdated", [&](const bus::Message& m) { updates.push_back(m.reader().uint32()); });
  auto glance = [&](const char* key) {
    const ProgramResult r = testing::runProgram({WEXL_PROGRAM, "glance", "--json"});
    // A failing command gives an empty text, which equals neither "on" nor "direct", so the checks
    // that expect those fail rather than throw.
    return r.exitStatus == 0 ? str(parse(r.out)[key]) : std::string();
  };
  const auto [before, menu] = layout();
  EXPECT_NE(glance("phase"), "on");
  click(menu.children.front().id);
  // Waits for the signal as well as the checked item; the first also makes updates.back() below
  // valid.
  ASSERT_TRUE(waitFor([&] { return !updates.empty() && layout().second.children.front().checked(); })) << tray_->output();
  EXPECT_GT(updates.back(), before);
  EXPECT_EQ(glance("phase"), "on");
  EXPECT_EQ(itemWord("Status"), "Active");
  // And the widget's next drawing shows it: its power switch is on.
  bool switchOn = false, found = false;
  for (simdjson::dom::element a : simdjson::dom::array(hostJSON({"render", std::string(WexlSystem::connectionWidget)})["actions"])) {
    simdjson::dom::element intent;
    // Asks with an error code rather than a cast, because an action without an intent is to be
    // passed over, not to throw.
    if (a["intent"].get(intent) != simdjson::SUCCESS || str(intent["type"]) != "SetConnectionIntent") continue;
    found = true;
    switchOn = bool(a["isOn"]);
  }
  // Both are needed: found tells a missing switch from one that is drawn off.
  EXPECT_TRUE(found && switchOn) << "the connection widget does not draw its switch on";
  EXPECT_NE(tray_->output().find("\"event\":\"clicked\""), std::string::npos);

  // Kept in a variable because labelled returns a pointer into it; a pointer into the temporary
  // would dangle.
  const MenuItem connected = layout().second;
  const MenuItem* direct = labelled(connected, "Direct");
  ASSERT_NE(direct, nullptr);
  // Shows that the mode is not direct yet, so the check after the click proves that the click
  // changed it.
  EXPECT_FALSE(direct->checked());
  click(direct->id);
  ASSERT_TRUE(waitFor([&] {
    const MenuItem now = layout().second;
    const MenuItem* item = labelled(now, "Direct");
    return item && item->checked();
  })) << tray_->output();
  EXPECT_EQ(glance("mode"), "direct");

  // The watcher gives up its name, the connection is served once, and the name is taken again. The
  // list survives stop, so one entry from the start and one from the return make 2.
  watcher_->stop();
  client_->process();
  watcher_->start();
  EXPECT_TRUE(waitFor([&] { return watcher_->registered.size() == 2; })) << tray_->output();
}

// Without a watcher the item waits, and registers once one appears.
TEST_F(Tray, ItWaitsForAWatcherToAppear) {
  // Does by hand what startTray does, because that puts the watcher up first and this test needs
  // the tray to start without one.
  bus_.emplace(testing::PrivateBusOptions{.serviceDirectory = testing::buildServiceDirectory()});
  client_ = bus::Connection::session();
  ASSERT_NE(client_, nullptr);
  tray_.emplace();
  // Polls the tray's output file, so the plain wait is enough here; once the watcher exists,
  // waitFor has to serve the connection for its handler to run.
  ASSERT_TRUE(testing::waitUntil([&] { return tray_->output().find("\"event\":\"waiting\"") != std::string::npos; }, kGuard))
      << tray_->output() << tray_->errors();
  watcher_.emplace(*client_);
  ASSERT_TRUE(waitFor([&] { return !watcher_->registered.empty(); })) << tray_->output();
  EXPECT_EQ(watcher_->registered.front(), tray_->name());
}

}  // namespace
}  // namespace wexl
