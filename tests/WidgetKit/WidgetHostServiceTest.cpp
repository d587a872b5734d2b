// `widget-host serve` on the tests' own plug-in and a private session bus: what it offers, draws and
// clicks, its errors, its Changed signals and its lifetime, as a desktop surface sees them.
#include <gtest/gtest.h>

#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "Bus/Bus.h"
#include "WidgetKit/HostService.h"
#include "WidgetKit/WidgetCenter.h"
#include "support/NotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

// Drives a running widget host as a D-Bus client would, and reads the events it prints. Served
// starts it as a child process; the fixture points the environment at temporary folders and a
// private bus, and start() waits for the "serving" event before it connects a client. The child
// inherits the environment when it is spawned, so variables have to be set before start(). Tests
// send calls by method name and decode the replies field by field. TearDown stops a service that
// is still held and expects a clean end, so a test that has ended the service itself must first
// let go of it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using wexl::testing::ProgramResult;
using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kCounter = "co.example.test.counter";
constexpr const char* kGreeting = "co.example.test.greeting";
constexpr const char* kLamp = "co.example.test.lamp";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Throws when the field is missing or is no string, so that a wrong document fails the test here
// and is not compared as empty text.
std::string str(simdjson::dom::element e) { return std::string(std::string_view(e)); }

// `widget-host serve --json` as a child process whose event lines the test reads.
class Served {
 public:
  // Returns once the service has printed its first line, has ended or has kept silent too long, so
  // the caller can judge the start by `first`.
  explicit Served(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{WIDGET_HOST, "serve", TEST_WIDGETS, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe. Its error stream is left
    // alone and shows up with the test's own.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change until the child has been
    // spawned. The list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, WIDGET_HOST, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. While that is open, reading would not
    // report the end of the output after the child has gone, and line() would sit out its timeout.
    close(out[1]);
    fd_ = out[0];
    first = line();
  }
  ~Served() {
    // Reached with a live process only when a test ended early. The kill cannot be ignored by the
    // child, and the wait keeps it from staying behind as a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fd_);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  // The next line, waiting at most 30 s (a guard against hangs).
  std::string line() {
    // Reads single bytes, so that nothing behind the newline is taken and the next call goes on
    // exactly there. A line cut short comes back with "<timeout>" or "<end>" attached, which
    // callers look for.
    std::string l;
    char c;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return l + "<timeout>";
      if (read(fd_, &c, 1) != 1) return l + "<end>";
      if (c == '\n') return l;
      l += c;
    }
  }
  // Only sends the signal, for a test that still has something to do while the service is shutting
  // down; end(false) then collects the rest.
  void terminate() { kill(pid_, SIGTERM); }
  // Its exit status once it has ended by itself (`terminate`: after SIGTERM), and what it printed meanwhile.
  std::pair<int, std::string> end(bool terminate) {
    if (terminate) kill(pid_, SIGTERM);
    std::string rest;
    // The output is read to its end before the process is waited for, because a child blocked on a
    // full pipe would never exit. A last piece without a newline is dropped along with its marker.
    for (std::string l = line(); !contains(l, "<end>") && !contains(l, "<timeout>"); l = line()) rest += l + "\n";
    int status = 0;
    waitpid(pid_, &status, 0);
    // Tells the destructor that the process has been waited for; its number may by now belong to
    // another one.
    pid_ = -1;
    // A process ended by a signal gives -1, so it cannot be mistaken for status 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, rest};
  }

  std::string first;  // the line it began with

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// A drawing option, by its name: a number or a word.
struct Option {
  std::string key;
  // The type held here decides the type sent, so a test can give an option the wrong type on
  // purpose.
  std::variant<double, std::string> value;
};

void addOptions(bus::Writer& w, const std::vector<Option>& options) {
  // Each option becomes a dictionary entry with a string key and a variant that names its own
  // type. Every open needs its close, innermost first. With no options an empty array is still
  // written, since the method's signature asks for one.
  w.open('a', "{sv}");
  for (const Option& o : options) {
    w.open('e', "sv").add(o.key);
    if (const double* d = std::get_if<double>(&o.value)) {
      w.open('v', "d").add(*d).close();
    } else {
      w.open('v', "s").add(std::get<std::string>(o.value)).close();
    }
    w.close();
  }
  w.close();
}

struct Drawing {
  std::vector<std::uint8_t> png;
  std::string json;
};

// The pixel size of a PNG, decoded; none when it does not decode.
std::optional<std::pair<int, int>> decodedSize(const std::vector<std::uint8_t>& png) {
  // Cairo takes a plain function and a pointer, so the lambda captures nothing and finds the bytes
  // and the position reached in this object.
  struct Source {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
  } source{png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        Source& s = *static_cast<Source*>(closure);
        // Cairo asks for exact lengths, so running out of bytes is a read error and a truncated
        // picture gives no size. `at` never passes the end, which keeps the subtraction from
        // wrapping.
        if (s.bytes.size() - s.at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, s.bytes.data() + s.at, length);
        s.at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &source);
  std::optional<std::pair<int, int>> size;
  // On failure cairo returns a surface in an error state and not a null pointer, so the status has
  // to be looked at before the size. Such a surface can be destroyed like a good one.
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    size.emplace(cairo_image_surface_get_width(image), cairo_image_surface_get_height(image));
  }
  cairo_surface_destroy(image);
  return size;
}

bool isPNG(const std::vector<std::uint8_t>& png) {
  const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length is compared first so that std::equal does not read past the end. The signature
  // alone does not count as a picture.
  return png.size() > signature.size() && std::equal(signature.begin(), signature.end(), png.begin());
}

class WidgetHostService : public ::testing::Test {
 protected:
  // Starts the service with the environment as the test has set it, and a client for it.
  void start(std::vector<std::string> extra = {}) {
    served_.emplace(std::move(extra));
    // The client connects only after this event, so the first call finds the service's name
    // already taken on the bus.
    ASSERT_TRUE(contains(served_->first, "\"event\":\"serving\"")) << served_->first;
    client_ = bus::Connection::session();
    ASSERT_NE(client_, nullptr);
  }
  // Stops the service with SIGTERM: it gives up its name and ends well.
  void stop() {
    // The status is checked along with the last event: the service has to say that a signal
    // stopped it and still exit with 0.
    const auto [status, rest] = served_->end(true);
    EXPECT_EQ(status, 0) << rest;
    EXPECT_TRUE(contains(rest, R"({"event":"stopped","reason":"signal"})")) << rest;
    // Leaves nothing for TearDown to stop, and lets a test call start() again in a new
    // environment.
    served_.reset();
  }
  void TearDown() override {
    if (served_) stop();
  }

  // Sends one call to the service and waits for its reply. An error reply comes back as a
  // bus::Error exception, which the test of mistakes relies on; an empty `arguments` sends none.
  bus::Message call(const std::string& member, const bus::Fill& arguments) {
    return client_->call(wk::hostServiceName(), wk::hostServiceObjectPath(), wk::hostServiceInterface(), member,
                         arguments, 30s);
  }
  Drawing drawing(const bus::Message& reply) {
    bus::Reader r = reply.reader();
    Drawing d;
    // The reply holds the bytes first and the text second, and a reader can only go forward.
    d.png = r.bytes();
    d.json = r.string();
    return d;
  }
  Drawing render(const std::string& kind, const std::string& family, const Pairs& configuration = {},
                 const std::vector<Option>& options = {}) {
    return drawing(call("Render", [&](bus::Writer& w) {
      // The order is the method's signature: kind, family, configuration, options. RenderControl
      // below has the same arguments without the family.
      w.add(kind).add(family).add(configuration);
      addOptions(w, options);
    }));
  }
  Drawing renderControl(const std::string& kind, const std::vector<Option>& options = {}) {
    return drawing(call("RenderControl", [&](bus::Writer& w) {
      w.add(kind).add(Pairs{});
      addOptions(w, options);
    }));
  }
  std::pair<bool, std::string> click(const std::string& kind, double x, double y) {
    const bus::Message reply = call("Click", [&](bus::Writer& w) {
      // Clicks always go to the small family without configuration or options. The point is in the
      // widget's points, not in pixels of the picture.
      w.add(kind).add("small").add(Pairs{}).add(x).add(y);
      addOptions(w, {});
    });
    bus::Reader r = reply.reader();
    // The flag comes before the message in the reply, so it is read into a variable first.
    const bool performed = r.boolean();
    return {performed, r.string()};
  }
  // The centre of the rendered counter's action at `index`.
  std::pair<double, double> centreOf(const std::string& json, std::size_t index) {
    const simdjson::dom::element f = parser_.parse(simdjson::padded_string(json))["actions"].at(index)["frame"];
    // A frame gives its corner and its size, so x = 10 with a width of 40 has its centre at 30.
    // The parser is the fixture's, so elements a test still holds from an earlier parse with it
    // are no longer valid after this call.
    return {double(f["x"]) + double(f["width"]) / 2, double(f["y"]) + double(f["height"]) / 2};
  }

  // A listener of the Changed signals on a connection of its own.
  struct Listener {
    // Declared before the subscription because that is made from it. Members are destroyed in
    // reverse order, so the subscription ends while its connection still exists.
    std::unique_ptr<bus::Connection> connection = bus::Connection::session();
    std::vector<std::pair<std::string, std::string>> heard;
    // The handler keeps a pointer to this listener, so the object must stay where it was made.
    bus::Registration subscription = connection->onSignal(
        wk::hostServiceInterface(), "Changed", [this](const bus::Message& m) {
          bus::Reader r = m.reader();
          // Taken out first because the order in which function arguments are evaluated is not
          // fixed, and the kind has to be read before the reason.
          std::string kind = r.string();
          heard.emplace_back(std::move(kind), r.string());
        });
    // Waits until `count` signals have come (at most 30 s, a guard against hangs).
    const std::vector<std::pair<std::string, std::string>>& await(std::size_t count) {
      wexl::testing::waitUntil(
          [&] {
            // Signals reach the handler while this call is processing the connection. The whole
            // list is returned, with whatever came beyond `count`, so comparing it in full also
            // catches surplus signals that have arrived.
            connection->waitAndProcess(100ms);
            return heard.size() >= count;
          },
          30s);
      return heard;
    }
  };

  // The folders stand before the variables that are set to their paths, and the variables before
  // the bus and the service. Destruction runs the other way round, so the service and the client
  // go first.
  TemporaryDirectory dir_;
  TemporaryDirectory data_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path()};
  // The plug-in reads this folder, so a greeting.txt written to dir_ during a test reaches the
  // running service.
  ScopedEnv containers_{"APP_GROUP_CONTAINERS", dir_.path()};
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  // Both data paths lead to an empty folder, so no app installed on the machine is found. That is
  // why the clicks with intents are refused in these tests.
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", data_.path()};
  ScopedEnv plugin_{"WIDGET_PLUGIN", TEST_WIDGETS};  // for the command line's drawings
  // This and the following variables are cleared so that values from outside do not steer the
  // plug-in; a test sets those it needs for itself.
  ScopedEnv entries_{"TEST_WIDGET_ENTRIES", std::nullopt};
  ScopedEnv reload_{"TEST_WIDGET_RELOAD", std::nullopt};
  ScopedEnv lamp_{"TEST_WIDGET_LAMP", std::nullopt};
  ScopedEnv noLamp_{"TEST_WIDGET_NO_LAMP", std::nullopt};
  ScopedEnv app_{"TEST_WIDGET_APP", std::nullopt};
  ScopedEnv opener_{"URL_OPENER", std::nullopt};
  wexl::testing::PrivateBus bus_;
  std::optional<Served> served_;
  std::unique_ptr<bus::Connection> client_;
  // One document at a time: each parse makes the elements of the one before invalid. Tests that
  // hold two documents at once use a second parser for the other.
  simdjson::dom::parser parser_;
};

TEST_F(WidgetHostService, ListsTheWidgetsControlsAndAppAndIntrospectsItAll) {
  start();
  const bus::Message widgetsReply = call("ListWidgets", {});
  bus::Reader widgets = widgetsReply.reader();
  std::vector<std::string> listed;
  // The replies are walked as they are nested: into the array, then into one structure after
  // another. enter() is false when none is left, and each structure has to be left before the next
  // can be entered.
  ASSERT_TRUE(widgets.enter('a', "(ssas)"));
  while (widgets.enter('r', "ssas")) {
    std::string line = widgets.string();
    line += " | " + widgets.string();
    for (const std::string& f : widgets.strings()) line += " | " + f;
    listed.push_back(line);
    widgets.exit();
  }
  const bus::Message controlsReply = call("ListControls", {});
  bus::Reader controls = controlsReply.reader();
  ASSERT_TRUE(controls.enter('a', "(ss)"));
  while (controls.enter('r', "ss")) {
    std::string line = controls.string();
    listed.push_back(line + " | " + controls.string());
    controls.exit();
  }
  // The whole list is compared, so the order counts as well as the contents: widgets first, in the
  // order of the bundle, then the control.
  EXPECT_EQ(listed, (std::vector<std::string>{"co.example.test.counter | Counter | small | medium",
                                              "co.example.test.greeting | Greeting | small",
                                              "co.example.test.lamp | Lamp"}));
  const bus::Message appReply =
      client_->call(wk::hostServiceName(), wk::hostServiceObjectPath(), "org.freedesktop.DBus.Properties", "Get",
                    [](bus::Writer& w) { w.add(wk::hostServiceInterface()).add("AppIdentifier"); }, 30s);
  bus::Reader app = appReply.reader();
  // The standard property call wraps its answer in a variant, which has to be opened before the
  // string can be read.
  ASSERT_TRUE(app.enter('v', "s"));
  EXPECT_EQ(app.string(), "co.example.test");

  const std::string xml = client_
                              ->call(wk::hostServiceName(), wk::hostServiceObjectPath(),
                                     "org.freedesktop.DBus.Introspectable", "Introspect", {}, 30s)
                              .reader()
                              .string();
  const std::vector<std::string> parts{
      "<interface name=\"" + wk::hostServiceInterface() + "\">",
      "<method name=\"ListWidgets\">",
      "<arg type=\"a(ssas)\" name=\"widgets\" direction=\"out\"/>",
      "<method name=\"ListControls\">",
      "<arg type=\"a(ss)\" name=\"controls\" direction=\"out\"/>",
      "<method name=\"Render\">",
      "<arg type=\"a{ss}\" name=\"configuration\" direction=\"in\"/>",
      "<arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>",
      "<arg type=\"ay\" name=\"png\" direction=\"out\"/>",
      "<arg type=\"s\" name=\"json\" direction=\"out\"/>",
      "<method name=\"RenderControl\">",
      "<method name=\"Click\">",
      "<arg type=\"d\" name=\"x\" direction=\"in\"/>",
      "<arg type=\"b\" name=\"performed\" direction=\"out\"/>",
      "<method name=\"ClickControl\">",
      "<signal name=\"Changed\">",
      "<arg type=\"s\" name=\"reason\"/>",
      "<property name=\"AppIdentifier\" type=\"s\" access=\"read\">"};
  // Each piece is looked for by itself, so the order of the elements and the white space between
  // them are free, but the attributes within a tag are not.
  for (const std::string& part : parts) {
    EXPECT_TRUE(contains(xml, part)) << part << " in\n" << xml;
  }
}

TEST_F(WidgetHostService, RenderGivesThePNGAtTheFamilysSizeTimesTheScaleAndTheJSONOfRender) {
  start();
  struct Row {
    std::string kind;
    std::string family;  // empty: a control's tile
    Pairs configuration;
    std::vector<Option> options;
    std::vector<std::string> command;  // the same drawing on the command line
    // The expected size is the family's size in points times the scale. The medium widget at scale
    // 3 measures 364 × 170 points, hence 1092 × 510 pixels; the small one at scale 1 gives 170 ×
    // 170. The rows without a scale expect 340 × 340 for the same small family, so the default is
    // 2.
    int width, height;                 // pixels
  };
  const std::vector<Row> rows{
      {kCounter, "small", {}, {}, {"render", kCounter}, 340, 340},
      {kCounter,
       "medium",
       {},
       {{"scale", 3.0}, {"rendering", std::string("accented")}, {"appearance", std::string("dark")}},
       {"render", kCounter, "--family", "medium", "--rendering", "accented", "--appearance", "dark"},
       1092,
       510},
      {kCounter, "small", {}, {{"rendering", std::string("fullColor")}}, {"render", kCounter}, 340, 340},
      {kGreeting,
       "small",
       {{"name", "Bob"}},
       {{"scale", 1.0}, {"text-size", std::string("accessibility3")}},
       {"render", kGreeting, "--config", "name=Bob", "--text-size", "accessibility3"},
       170,
       170},
      {kLamp, "", {}, {{"appearance", std::string("dark")}}, {"control", kLamp, "--appearance", "dark"}, 360, 128},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind + " " + row.family);
    // An empty family marks the row as a control, which has its own method and takes no family.
    const Drawing d = row.family.empty() ? renderControl(row.kind, row.options)
                                         : render(row.kind, row.family, row.configuration, row.options);
    EXPECT_TRUE(isPNG(d.png));
    EXPECT_EQ(decodedSize(d.png), std::make_pair(row.width, row.height));

    std::vector<std::string> args{WIDGET_HOST};
    args.insert(args.end(), row.command.begin(), row.command.end());
    args.push_back("--json");
    // The command line draws with this process's environment, so it finds the plug-in through
    // WIDGET_PLUGIN and reads the same folders as the service.
    const ProgramResult printed = wexl::testing::runProgram(args);
    ASSERT_EQ(printed.exitStatus, 0) << printed.err;
    // Both documents are needed at the same time, and a parser holds only one.
    simdjson::dom::parser other;
    const simdjson::dom::element mine = parser_.parse(simdjson::padded_string(d.json));
    const simdjson::dom::element theirs = other.parse(simdjson::padded_string(printed.out));
    // The same drawing, but for the moment the provider was asked at.
    for (const char* field : {"kind", "size", "family", "rendering", "isOn", "accessibility", "actions", "layout"}) {
      simdjson::dom::element a, b;
      // Not every drawing has every field; isOn, for one, is about controls. A field missing on
      // one side must be missing on the other, and only then is the comparison of values left out.
      const bool has = mine[field].get(a) == simdjson::SUCCESS;
      EXPECT_EQ(has, theirs[field].get(b) == simdjson::SUCCESS) << field;
      if (has) {
        // Both sides are compared as text without white space, so formatting does not matter but
        // the order of the keys does.
        EXPECT_EQ(simdjson::minify(a), simdjson::minify(b)) << field;
      }
    }
  }
  const Drawing counter = render(kCounter, "small");
  EXPECT_TRUE(contains(counter.json, "\"control\":\"toggle\"")) << counter.json;
  EXPECT_TRUE(contains(counter.json, "\"label\":\"Lamp\"")) << counter.json;
}

// All rows go to one service over one connection, so each call also shows that the refusal before
// it did no harm.
TEST_F(WidgetHostService, MistakesAreInvalidArgumentsAndTheServiceGoesOn) {
  start();
  struct Row {
    std::string what;
    std::string method;
    bus::Fill arguments;
    std::string message;
  };
  auto widget = [](std::string kind, std::string family, Pairs configuration, std::vector<Option> options) {
    // The values are copied into the function, because it is called long after the parameters of
    // the outer lambda are gone.
    return [=](bus::Writer& w) {
      w.add(kind).add(family).add(configuration);
      addOptions(w, options);
    };
  };
  auto control = [](std::string kind, Pairs configuration, std::vector<Option> options) {
    return [=](bus::Writer& w) {
      w.add(kind).add(configuration);
      addOptions(w, options);
    };
  };
  // Sends raw numbers without a check of its own, so that even a value that is no number gets as
  // far as the service.
  auto clickAt = [](double x, double y) {
    return [=](bus::Writer& w) {
      w.add(kCounter).add("small").add(Pairs{}).add(x).add(y);
      addOptions(w, {});
    };
  };
  // The two rows with NaN are there because every ordered comparison with it is false: a test for
  // "below the least or above the greatest" alone would let it through.
  const std::vector<Row> rows{
      {"an unknown kind", "Render", widget("co.example.test.nope", "small", {}, {}),
       "the plug-in has no widget “co.example.test.nope”; its widgets are co.example.test.counter, co.example.test.greeting"},
      {"a control drawn as a widget", "Render", widget(kLamp, "small", {}, {}), "“co.example.test.lamp” is a control"},
      {"a family not offered", "Render", widget(kCounter, "large", {}, {}),
       "is not offered in the large family; it is offered in small, medium"},
      {"no family", "Render", widget(kCounter, "huge", {}, {}), "“huge” is no family"},
      {"an unknown option", "Render", widget(kCounter, "small", {}, {{"colour", std::string("red")}}),
       "there is no option “colour”; the options are scale, appearance, rendering and text-size"},
      {"a scale in words", "Render", widget(kCounter, "small", {}, {{"scale", std::string("big")}}),
       "the option scale wants a number"},
      {"a scale too large", "Render", widget(kCounter, "small", {}, {{"scale", 100.0}}), "from 0.25 to 8"},
      {"a scale that is no number", "Render",
       widget(kCounter, "small", {}, {{"scale", std::numeric_limits<double>::quiet_NaN()}}), "from 0.25 to 8"},
      {"an appearance as a number", "Render", widget(kCounter, "small", {}, {{"appearance", 1.0}}),
       "the option appearance wants a string"},
      {"no appearance", "Render", widget(kCounter, "small", {}, {{"appearance", std::string("dim")}}),
       "“dim” is no appearance"},
      {"no rendering mode", "Render", widget(kCounter, "small", {}, {{"rendering", std::string("sepia")}}),
       "“sepia” is no rendering mode"},
      {"no text size", "Render", widget(kCounter, "small", {}, {{"text-size", std::string("huge")}}),
       "“huge” is no text size"},
      {"an unknown parameter", "Render", widget(kGreeting, "small", {{"colour", "red"}}, {}),
       "the configuration has no parameter “colour”; its parameters are name"},
      {"a static widget configured", "Render", widget(kCounter, "small", {{"name", "Bob"}}, {}),
       "this widget has no configuration to set"},
      {"arguments of another signature", "Render", [](bus::Writer& w) { w.add(kCounter).add("small"); }, "expecting"},
      {"a tile drawn in a rendering mode", "RenderControl", control(kLamp, {}, {{"rendering", std::string("vibrant")}}),
       "there is no option “rendering”; the options are scale, appearance and text-size"},
      {"a widget drawn as a control", "RenderControl", control(kCounter, {}, {}), "“co.example.test.counter” is a widget"},
      {"an unknown control", "ClickControl", [](bus::Writer& w) { w.add("co.example.test.fan").add(Pairs{}); },
       "the plug-in has no control “co.example.test.fan”; its controls are co.example.test.lamp"},
      {"a static control configured", "ClickControl", [](bus::Writer& w) { w.add(kLamp).add(Pairs{{"room", "Den"}}); },
       "the control co.example.test.lamp has no configuration to set"},
      {"a point outside", "Click", clickAt(800, 80), "the point (800, 80) lies outside the small widget (170×170 points)"},
      {"a point that is no number", "Click", clickAt(std::nan(""), 80), "lies outside the small widget"},
      {"an empty kind", "Click",
       [](bus::Writer& w) {
         // The point (1, 1) lies inside the widget and the family is offered, so the empty kind is
         // the one thing wrong.
         w.add("").add("small").add(Pairs{}).add(1.0).add(1.0);
         addOptions(w, {});
       },
       "a kind is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    try {
      // The call has to throw. An answer reaches the next line and is recorded as a failure, while
      // the loop goes on with the remaining rows.
      call(row.method, row.arguments);
      ADD_FAILURE() << "answered";
    } catch (const bus::Error& e) {
      // Every mistake has the same error name, so the message alone tells them apart. Only a part
      // of it is looked for.
      EXPECT_EQ(e.name(), bus::kInvalidArgs);
      EXPECT_TRUE(contains(e.what(), row.message)) << e.what();
    }
  }
  // Still serving, and still drawing.
  EXPECT_TRUE(isPNG(render(kCounter, "small").png));
}

TEST_F(WidgetHostService, ClicksRunOffTheBusThreadAsTheCommandLineRunsThemAndAreAnsweredBeforeTheEnd) {
  // The opener waits on a fifo the test writes to, so the link's click is running while other calls come.
  const std::string fifo = dir_.path() + "/go";
  const std::string log = dir_.path() + "/opened.log";
  const std::string opener = dir_.path() + "/opener.sh";
  // The fifo has to exist before the opener runs, since its shell opens it for reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The script first logs the address it was given, then blocks on the fifo until somebody writes.
  // The log file appearing therefore means that the click is in progress and will stay so.
  wexl::testing::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\nread go < '" + fifo + "'\n");
  // The owner needs the right to execute, or the service could not run the script.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ScopedEnv urlOpener("URL_OPENER", opener);
  start();

  std::optional<std::pair<bool, std::string>> linkAnswer;
  // Sent without waiting for the reply, because a blocking call would stand still until the fifo
  // is written to, and that happens further down in this same test.
  client_->callAsync(
      wk::hostServiceName(), wk::hostServiceObjectPath(), wk::hostServiceInterface(), "Click",
      [](bus::Writer& w) {
        // The point (80, 80) is on neither the button nor the toggle, so the click goes to the
        // widget's own link.
        w.add(kCounter).add("small").add(Pairs{}).add(80.0).add(80.0);
        addOptions(w, {});
      },
      30s,
      [&](const bus::Message* reply, const bus::Error* error) {
        // Exactly one way out is taken: an error is recorded as a failed click with its text, so
        // the comparison below shows it instead of a missing answer.
        if (error != nullptr) {
          linkAnswer.emplace(false, std::string("error: ") + error->what());
          return;
        }
        bus::Reader r = reply->reader();
        const bool performed = r.boolean();
        linkAnswer.emplace(performed, r.string());
      });
  // Pushes the call out now. The wait that follows only looks at the log file and does not touch
  // the connection, so a queued call might never leave.
  client_->flush();
  ASSERT_TRUE(wexl::testing::waitUntil([&] { return std::filesystem::exists(log); }, 30s)) << "the opener never ran";

  // Meanwhile: the other calls are answered, the intents' clicks included (no app is declared to take them).
  const Drawing drawn = render(kCounter, "small");
  EXPECT_TRUE(isPNG(drawn.png));
  // Action 0 is the button and action 1 the toggle, in the order the counter lays them out.
  const auto [buttonX, buttonY] = centreOf(drawn.json, 0);
  const auto [performed, message] = click(kCounter, buttonX, buttonY);
  EXPECT_FALSE(performed);
  EXPECT_TRUE(contains(message, "No app “co.example.test” is declared to perform intents")) << message;
  const auto [toggleX, toggleY] = centreOf(drawn.json, 1);
  EXPECT_FALSE(click(kCounter, toggleX, toggleY).first);
  const bus::Message control = call("ClickControl", [](bus::Writer& w) { w.add(kLamp).add(Pairs{}); });
  EXPECT_FALSE(control.reader().boolean());
  // Nothing has been written to the fifo so far, so an answer at this point would have come before
  // the click's work was done.
  EXPECT_FALSE(linkAnswer) << "the link's click was answered before its opener ended";

  // Stopped now, it still answers the click that runs, then ends.
  served_->terminate();
  // Writing a line ends the script's `read`, and with it the opener and the click.
  wexl::testing::writeFile(fifo, "go\n");
  wexl::testing::waitUntil(
      [&] {
        client_->waitAndProcess(100ms);
        return linkAnswer.has_value();
      },
      30s);
  // Comparing the optional itself also fails when no answer came at all.
  EXPECT_EQ(linkAnswer, std::make_pair(true, std::string("Opened example://counter")));
  EXPECT_EQ(wexl::testing::readFile(log), "example://counter\n");
  // No second signal is sent; this only reads the remaining events and collects the status. The
  // service is then let go so that TearDown does not try to stop it again.
  const auto [status, rest] = served_->end(false);
  served_.reset();
  EXPECT_EQ(status, 0) << rest;

  // What each click ran, as the service tells it: a toggle and a control ask for the state not shown.
  std::vector<std::string> ran, events;
  std::stringstream lines(rest);
  for (std::string line; std::getline(lines, line);) {
    const simdjson::dom::element e = parser_.parse(simdjson::padded_string(line));
    events.push_back(str(e["event"]));
    if (events.back() == "click") {
      ran.push_back(str(e["hit"]) + " " + str(e["action"]) + (bool(e["performed"]) ? " performed" : " refused"));
    }
  }
  // The order in which the clicks finish is not what is tested, so the lines are sorted before
  // they are compared.
  std::sort(ran.begin(), ran.end());
  // The lamp is off, so toggle and control both ask for true. The parameters are ordered
  // differently because the widget's toggle fills in the value itself, while the control leaves it
  // to be added after the room.
  EXPECT_EQ(ran, (std::vector<std::string>{"button AddIntent(amount: 2) refused",
                                           "control SetLampIntent(room: Hall, value: true) refused",
                                           "toggle SetLampIntent(value: true, room: Hall) refused",
                                           "widget example://counter performed"}));
  // This list is left unsorted: "stopped" has to come last, after all four clicks.
  EXPECT_EQ(events, (std::vector<std::string>{"click", "click", "click", "click", "stopped"})) << rest;
}

// A bundle that arranges nothing for the desktop's surfaces: its first control is the switch, and
// nothing else is made up; the lamp's state and wording come from the control.
TEST_F(WidgetHostService, SurfaceOfABundleWithNoArrangementIsItsFirstControl) {
  struct Case {
    const char* lamp;
    const char* status;
  };
  // The plug-in only knows "on"; with "off" it looks for the lamp-on file, which this test does
  // not write, so the lamp is off.
  for (const Case c : {Case{"off", "Passive"}, Case{"on", "Active"}}) {
    SCOPED_TRACE(c.lamp);
    const ScopedEnv lamp("TEST_WIDGET_LAMP", std::string(c.lamp));
    // The variable is set first, then the old service is stopped and a new one started, because a
    // running process does not see the change. The service of the last round is left to TearDown.
    if (served_) stop();
    start();
    const std::string json = call("Surface", {}).reader().string();
    const simdjson::dom::element surface = parser_.parse(simdjson::padded_string(json));
    // The expected wording is taken from the control's own tile, so the test does not depend on
    // how a value is put into words.
    const Drawing tile = renderControl(kLamp);
    simdjson::dom::parser tileParser;  // a parser's document lasts until its next parse
    const simdjson::dom::element control = tileParser.parse(simdjson::padded_string(tile.json));
    EXPECT_EQ(str(surface["appIdentifier"]), "co.example.test");
    EXPECT_EQ(str(surface["status"]), c.status);
    EXPECT_EQ(str(surface["primary"]["kind"]), kLamp);
    EXPECT_EQ(str(surface["primary"]["title"]), str(control["title"]));
    EXPECT_EQ(str(surface["primary"]["value"]), str(control["valueLabel"]["text"]));
    EXPECT_EQ(bool(surface["primary"]["isOn"]), bool(control["isOn"]));
    std::vector<std::string> items;
    for (simdjson::dom::element i : simdjson::dom::array(surface["items"])) {
      items.push_back(str(i["role"]) + " " + str(i["label"]) + (bool(i["on"]) ? " (on)" : ""));
    }
    // Builds the entry as the loop above writes it: role, title, a dash and the value, with "
    // (on)" for a lit lamp. The separator has no label, which is why its entry ends in a space.
    const std::string first = "control " + str(control["title"]) + " \u2014 " + str(control["valueLabel"]["text"]) +
                              (bool(control["isOn"]) ? " (on)" : "");
    EXPECT_EQ(items, (std::vector<std::string>{first, "separator ", "board Widgets\u2026"})) << json;
    EXPECT_EQ(str(surface["items"].at(0)["action"]["control"]), kLamp);
  }
}

// A click whose intent fails tells the person with a notification: what was clicked, in the plug-in's
// words, and why it failed; a click that did its work says nothing.
TEST_F(WidgetHostService, AFailedClickIsNotifiedWithWhatWasClickedAndWhy) {
  // The server has to be on the private bus before the first click, as that is where the service
  // sends its notifications.
  const wexl::testing::NotificationServer server(bus_.address());
  // This program ends at once with status 0, so the link's click at the end succeeds without
  // opening anything.
  ScopedEnv urlOpener("URL_OPENER", "/bin/true");
  start();
  const Drawing drawn = render(kCounter, "small");
  const std::pair<double, double> button = centreOf(drawn.json, 0), toggle = centreOf(drawn.json, 1);
  struct Case {
    const char* name;
    // A function, so that each click happens in its turn in the loop and the notification at index
    // i belongs to case i.
    std::function<std::pair<bool, std::string>()> click;
    std::string summary;
  };
  const Case cases[] = {
      {"a widget's button", [&] { return click(kCounter, button.first, button.second); }, "Could not complete \u201C" "Add 2\u201D"},
      {"a widget's toggle", [&] { return click(kCounter, toggle.first, toggle.second); }, "Could not complete \u201CLamp\u201D"},
      {"a control",
       [&] {
         const bus::Message reply = call("ClickControl", [](bus::Writer& w) { w.add(kLamp).add(Pairs{}); });
         bus::Reader r = reply.reader();
         // Read into a variable before the pair is made, because the order in which make_pair's
         // arguments are evaluated is not fixed and the flag comes first in the reply.
         const bool performed = r.boolean();
         return std::make_pair(performed, r.string());
       },
       "Could not turn on \u201CLamp\u201D"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto [performed, message] = cases[i].click();
    ASSERT_FALSE(performed);
    // Waits for one notification more than before; the click's answer alone does not show that the
    // notification has arrived.
    ASSERT_TRUE(server.waitFor(i + 1)) << message;
    const wexl::testing::ReceivedNotification n = server.received().at(i);
    EXPECT_EQ(n.summary, cases[i].summary);
    // The person reads the same reason that the caller got as the click's message.
    EXPECT_EQ(n.body, message);
    EXPECT_TRUE(contains(n.body, "No app \u201C" "co.example.test\u201D is declared")) << n.body;
    EXPECT_EQ(n.icon, "co.example.test");
    EXPECT_EQ(n.hints.at("desktop-entry"), "co.example.test");
    // 1 is the normal level in the desktop notification specification, between 0 for low and 2 for
    // critical.
    EXPECT_EQ(n.hints.at("urgency"), "1");
  }
  // The widget's link opens: nothing to tell.
  EXPECT_EQ(click(kCounter, 80, 80), std::make_pair(true, std::string("Opened example://counter")));
  // The service is stopped before the count, so it can send nothing more, and a total equal to the
  // failed clicks shows that the link's click sent none.
  stop();
  EXPECT_EQ(server.received().size(), std::size(cases));
}

// The timeline drawn is followed: Changed comes when the entry shown changes and at the reload date, and
// after a reload date the next drawing is a fresh timeline's.
TEST_F(WidgetHostService, ChangedComesAtTheNextEntryDateAndAtTheReloadDate) {
  struct Row {
    std::string entries;
    std::string reload;
    std::string reason;
  };
  // Each row allows one cause only: "0,1" with `never` has a second entry but no reload date, and
  // "0" with "after:1" has a reload date but no second entry.
  for (const Row& row : {Row{"0,1", "never", "entry date"}, Row{"0", "after:1", "reload date"}}) {
    SCOPED_TRACE(row.reason);
    ScopedEnv entries("TEST_WIDGET_ENTRIES", row.entries);
    ScopedEnv reload("TEST_WIDGET_RELOAD", row.reload);
    start();
    // Subscribed before the drawing, because the drawing starts the one-second wait and a signal
    // sent earlier would be missed.
    Listener listener;
    const Drawing first = render(kCounter, "small");
    const auto heard = listener.await(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front(), std::make_pair(std::string(kCounter), row.reason));

    const Drawing second = render(kCounter, "small");
    const simdjson::dom::element a = parser_.parse(simdjson::padded_string(first.json))["entry"];
    // Date and index are taken out as plain numbers, and the second document gets its own parser
    // so that this one stays valid.
    const double firstDate = a["date"];
    const std::int64_t firstIndex = a["index"];
    simdjson::dom::parser other;
    const simdjson::dom::element b = other.parse(simdjson::padded_string(second.json))["entry"];
    // Both entries were dated from one moment, so the second lies exactly 1 second after the first
    // and one index further. In the other case the provider has read the clock again, so the date
    // is only known to be later.
    if (row.reason == "entry date") {
      // The same timeline, its second entry shown now.
      EXPECT_EQ(double(b["date"]), firstDate + 1);
      EXPECT_EQ(std::int64_t(b["index"]), firstIndex + 1);
    } else {
      EXPECT_GT(double(b["date"]), firstDate) << "the provider was not asked again";
    }
    // The next row needs a new process, as the entries and the policy are read from the
    // environment it was started with.
    stop();
  }
}

TEST_F(WidgetHostService, AReloadRequestIsChangedAtOnceToEveryClientForTheKindsItCovers) {
  start();
  Listener one, two;
  // The greeting's timeline never ends: it is drawn from until the app asks.
  const std::string greeting = dir_.path() + "/greeting.txt";
  // This first drawing makes the service hold the greeting's timeline. The second one still says
  // "Hello, World" although the file has been written, which shows that the held timeline is used.
  EXPECT_TRUE(contains(render(kGreeting, "small").json, "Hello, World"));
  wexl::testing::writeFile(greeting, "Good morning\n");
  EXPECT_TRUE(contains(render(kGreeting, "small").json, "Hello, World"));

  // Another kind is none of the plug-in's: nothing. Then every control, then every widget.
  EXPECT_TRUE(wk::WidgetCenter::reloadTimelines("co.example.other"));
  EXPECT_TRUE(wk::ControlCenter::reloadAllControls());
  EXPECT_TRUE(wk::WidgetCenter::reloadAllTimelines());
  EXPECT_TRUE(wk::WidgetCenter::reloadTimelines(kGreeting));
  // Four requests give 0 + 1 + 2 + 1 signals: none for the unknown kind, one for the only control,
  // one for each of the two widgets, and one for the greeting named by itself.
  const std::vector<std::pair<std::string, std::string>> expected{{kLamp, "reload requested"},
                                                                  {kCounter, "reload requested"},
                                                                  {kGreeting, "reload requested"},
                                                                  {kGreeting, "reload requested"}};
  // Both clients have to hear the same signals in the same order.
  EXPECT_EQ(one.await(expected.size()), expected);
  EXPECT_EQ(two.await(expected.size()), expected);
  // The request made the service drop the held timeline, so the provider was asked again and read
  // the file.
  EXPECT_TRUE(contains(render(kGreeting, "small").json, "Good morning"));
}

TEST_F(WidgetHostService, WithIdleExitItEndsOnceNothingWasAskedForThatLong) {
  start({"--idle-exit", "1"});
  EXPECT_TRUE(isPNG(render(kCounter, "small").png));
  // No signal is sent: the service has to end by itself, and the reading of its output waits for
  // that.
  const auto [status, rest] = served_->end(false);
  EXPECT_EQ(status, 0) << rest;
  EXPECT_TRUE(contains(rest, R"({"event":"stopped","reason":"idle"})")) << rest;
  // The name must be free again, so that a later start can take it.
  EXPECT_EQ(client_->ownerOf(wk::hostServiceName()), std::nullopt);
  // The process has already ended; without this TearDown would try to stop it and expect the event
  // of a signal.
  served_.reset();
}

TEST_F(WidgetHostService, ItFailsWithoutABusWithTheNameTakenOrOnABadCommandLine) {
  struct Row {
    std::string what;
    std::vector<std::string> args;
    // Empty means that the row runs on the private bus of the fixture.
    std::optional<std::string> address;
    int status;
    std::string message;
  };
  // This service holds the name for the whole test, which the row with the name taken depends on.
  start();
  const std::vector<Row> rows{
      {"no session bus", {"serve", TEST_WIDGETS}, "disabled:", 1, "widget-host serve: there is no session bus to serve on"},
      {"the name taken",
       {"serve", TEST_WIDGETS},
       std::nullopt,
       1,
       "widget-host serve: cannot serve as " + wk::hostServiceName() + " on the session bus: Another process owns " +
           wk::hostServiceName() + " on this bus. (org.freedesktop.DBus.Error.AddressInUse)"},
      {"a plug-in of another version", {"serve", WRONG_VERSION_WIDGETS}, std::nullopt, 1,
       "widget-host serve: the plug-in " WRONG_VERSION_WIDGETS " was built for widget interface version 9999"},
      {"no idle time", {"serve", TEST_WIDGETS, "--idle-exit", "0"}, std::nullopt, 2, "--idle-exit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Made anew for each row, so that the address is restored before the next one runs.
    std::optional<ScopedEnv> address;
    if (row.address) address.emplace("DBUS_SESSION_BUS_ADDRESS", *row.address);
    std::vector<std::string> args{WIDGET_HOST};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProgramResult r = wexl::testing::runProgram(args);
    // Status 1 stands for a service that could not start and 2 for a command line that is wrong in
    // itself.
    EXPECT_EQ(r.exitStatus, row.status);
    EXPECT_TRUE(contains(r.err, row.message)) << r.err;
    // With --json not given and nothing served, not a word may appear on standard output.
    EXPECT_EQ(r.out, "");
  }
  // The service that has the name is undisturbed.
  EXPECT_TRUE(isPNG(render(kCounter, "small").png));
}

}  // namespace
