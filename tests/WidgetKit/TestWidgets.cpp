// A widget plug-in of the tests' own: a counter widget with a button that carries an intent, a toggle and a
// widget URL; a greeting widget configured by an intent; a lamp control. What the providers answer is
// steered by the environment, so that one plug-in serves every host test:
//   TEST_WIDGET_ENTRIES  entry dates as seconds from the request, comma-separated (default "0")
//   TEST_WIDGET_RELOAD   "after:SECONDS" (default after:3600), "atEnd" or "never"
//   TEST_WIDGET_LAMP     "on" shows the lamp on
//   TEST_WIDGET_NO_LAMP  set: the bundle leaves the lamp control out
//   TEST_WIDGET_APP      the containing app's identifier (default co.example.test; "none": no app)
// and by the app group containers: the greeting's timeline says the first line of
// $APP_GROUP_CONTAINERS/greeting.txt when that file is there, and the lamp is on when
// $APP_GROUP_CONTAINERS/lamp-on is there. The greeting adds "(large type)" at an accessibility text size.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "AppIntents/IntentCall.h"
#include "WidgetKit/WidgetBundle.h"

namespace {

// Builds a plug-in whose widgets and control give answers that a test can predict. Providers make
// entries, content functions turn entries into views, and the views carry intents that describe
// themselves but do nothing when performed. The lamp and the greeting are looked up anew at each
// request, so a changed file shows at the next one, while environment variables have to be set
// before the host process starts. At the end the bundle of all members is handed to the plug-in
// macro.
std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  // The fallback stands in only for a variable that is not set. One set to the empty string stays
  // empty, so an empty TEST_WIDGET_ENTRIES gives a timeline without entries.
  return v ? v : fallback;
}

bool lampOn() {
  // The variable can only switch the lamp on: with any other value, "off" included, the file
  // decides.
  if (env("TEST_WIDGET_LAMP") == "on") return true;
  const std::string root = env("APP_GROUP_CONTAINERS");
  // With no containers folder the lamp is off. Without the check for an empty root the path would
  // become /lamp-on, at the top of the file system.
  return !root.empty() && std::ifstream(root + "/lamp-on").good();
}

// Carries a value from the view to whoever performs the intent. info() ties the parameter's name
// to the member, and `make` creates an empty instance that can then be filled by name.
struct AddIntent : ai::AnyIntent {
  std::optional<std::string> amount;
  ai::IntentInfo info() const override {
    ai::IntentInfo i{.typeName = "AddIntent", .title = "Add"};
    i.parameters = {ai::parameter("amount", "Amount", &AddIntent::amount)};
    i.make = [] { return std::make_unique<AddIntent>(); };
    return i;
  }
  ai::IntentResult perform() override { return {}; }
};

struct SetLampIntent : ai::AnyIntent {
  std::optional<bool> value;
  std::optional<std::string> room;
  ai::IntentInfo info() const override {
    ai::IntentInfo i{.typeName = "SetLampIntent", .title = "Set Lamp"};
    i.parameters = {ai::parameter("value", "On", &SetLampIntent::value),
                    ai::parameter("room", "Room", &SetLampIntent::room)};
    // Marks `value` as the parameter that takes the state asked for. It is found by position, so
    // it has to stay first in the list above, or the room would be marked instead.
    i.parameters.front().isSetValue = true;
    i.make = [] { return std::make_unique<SetLampIntent>(); };
    return i;
  }
  ai::IntentResult perform() override { return {}; }
};

struct GreetingIntent : ai::AnyIntent {
  std::optional<std::string> name;
  ai::IntentInfo info() const override {
    ai::IntentInfo i{.typeName = "GreetingIntent", .title = "Greeting"};
    // "World" is the parameter's default, and the provider uses the same word when it is given no
    // name.
    i.parameters = {ai::parameter("name", "Name", &GreetingIntent::name, true, std::optional<std::string>("World"))};
    i.make = [] { return std::make_unique<GreetingIntent>(); };
    return i;
  }
  ai::IntentResult perform() override { return {}; }
};

// One entry type serves both widgets: a date and the text to show.
struct CounterEntry {
  fnd::Date date;
  std::string label;
};

// Each way of asking gives a label of its own, "Placeholder", "Gallery", "Snapshot" or "Entry 1 at
// 170", so a drawing tells which call it came from.
class CounterProvider final : public wk::TimelineProvider<CounterEntry> {
 public:
  CounterEntry placeholder(const wk::TimelineProviderContext&) const override { return {fnd::Date::now(), "Placeholder"}; }
  void getSnapshot(const wk::TimelineProviderContext& context, std::function<void(CounterEntry)> done) const override {
    const CounterEntry entry{fnd::Date::now(), context.isPreview ? "Gallery" : "Snapshot"};
    // The callback runs on a detached thread, possibly after this method has returned, so callback
    // and entry are moved or copied into it and nothing refers to the caller's context.
    std::thread([done = std::move(done), entry] { done(entry); }).detach();
  }
  void getTimeline(const wk::TimelineProviderContext& context,
                   std::function<void(wk::Timeline<CounterEntry>)> done) const override {
    // Read once, so that all entries and the reload date count from the same moment.
    const fnd::Date now = fnd::Date::now();
    wk::Timeline<CounterEntry> t;
    std::stringstream offsets(env("TEST_WIDGET_ENTRIES", "0"));
    std::string item;
    // "0,1" gives two entries, "Entry 1 at 170" now and "Entry 2 at 170" one second later, for a
    // display 170 points wide. The number is the size before the entry is added, plus one. An item
    // that is no number makes std::stod throw.
    while (std::getline(offsets, item, ',')) {
      t.entries.push_back({now + std::stod(item), "Entry " + std::to_string(t.entries.size() + 1) + " at " +
                                                      std::to_string(static_cast<int>(context.displaySize.width))});
    }
    const std::string reload = env("TEST_WIDGET_RELOAD", "after:3600");
    if (reload == "atEnd") {
      t.policy = wk::TimelineReloadPolicy::atEnd();
    } else if (reload == "never") {
      t.policy = wk::TimelineReloadPolicy::never();
    } else {
      // Takes what follows the colon: in "after:1" it stands at index 5, so the text from index 6,
      // "1", is read. Without a colon npos + 1 wraps to 0 and the whole text is read as the
      // number.
      t.policy = wk::TimelineReloadPolicy::after(now + std::stod(reload.substr(reload.find(':') + 1)));
    }
    // Answered from another thread, as a provider that reads files would.
    std::thread([done = std::move(done), t = std::move(t)]() mutable { done(std::move(t)); }).detach();
  }
};

ui::View counterView(const CounterEntry& e) {
  AddIntent add;
  add.amount = "2";
  SetLampIntent lamp;
  // The toggle asks for the opposite of what it shows, so with the lamp off its intent carries
  // value true.
  lamp.value = !lampOn();
  lamp.room = "Hall";
  const ui::View button =
      ui::Button(ai::intentAction(add), ui::Text("Add 2")
                                            .font(ui::Font::caption())
                                            .padding(ui::Edges::all, 6)
                                            .background(ui::fill(ui::Shape::capsule(), ui::Color::rgb(1, 0.6, 0.1)))
                                            .contentShape(ui::Shape::capsule()));
  const ui::View toggle = ui::Toggle(lampOn(), ai::intentAction(lamp), "Lamp",
                                     ui::Symbol("power")
                                         .frame(28, 28)
                                         .background(ui::fill(ui::Shape::circle(), lampOn()
                                                                                       ? ui::Color::rgb(0.2, 0.8, 0.3)
                                                                                       : ui::Color::rgb(0.5, 0.5, 0.5, 0.4)))
                                         .contentShape(ui::Shape::circle()))
                              .accessibilityLabel("Lamp");
  // The button comes before the toggle, which makes them actions 0 and 1 of the drawing; the
  // service test finds them by these positions. The frame takes all the space offered, and the
  // spacer pushes the row with both to the bottom.
  return ui::VStack(ui::HorizontalAlignment::leading, 4,
                    {ui::Text("Counter").font(ui::Font::headline()).widgetAccentable(),
                     ui::Text(e.label).font(ui::Font::subheadline()).foregroundStyle(ui::ShapeStyle::secondary()),
                     ui::Spacer(), ui::HStack({button, ui::Spacer(), toggle})})
      .frame(ui::FlexFrame{.maxWidth = ui::infinity, .maxHeight = ui::infinity, .alignment = ui::Alignment::topLeading()});
}

// Unlike the counter's provider this one answers before it returns, on the caller's thread, so
// hosts meet both ways of answering.
class GreetingProvider final : public wk::AppIntentTimelineProvider<CounterEntry, GreetingIntent> {
 public:
  CounterEntry placeholder(const wk::TimelineProviderContext&) const override { return {fnd::Date::now(), "Hello"}; }
  void snapshot(const GreetingIntent& c, const wk::TimelineProviderContext&,
                std::function<void(CounterEntry)> done) const override {
    done({fnd::Date::now(), "Hello, " + c.name.value_or("World")});
  }
  void timeline(const GreetingIntent& c, const wk::TimelineProviderContext&,
                std::function<void(wk::Timeline<CounterEntry>)> done) const override {
    std::string label = "Hello, " + c.name.value_or("World");
    if (const char* root = std::getenv("APP_GROUP_CONTAINERS")) {
      std::ifstream file(std::string(root) + "/greeting.txt");
      // The first line of the file replaces the whole greeting, the configured name included. A
      // missing or empty file leaves the label as it was, while a file that starts with a blank
      // line makes it empty.
      if (std::string line; std::getline(file, line)) label = line;
    }
    // With the policy `never` there is no reload date, so a later change of the file shows only
    // after the host has been asked to reload.
    done({{{fnd::Date::now(), label}}, wk::TimelineReloadPolicy::never()});
  }
};

// The preview is off whatever the lamp's state is; only the current value looks at it.
class LampProvider final : public wk::ControlValueProvider<bool> {
 public:
  bool previewValue() const override { return false; }
  void currentValue(std::function<void(bool)> done) const override { done(lampOn()); }
};

wk::WidgetBundle makeBundle() {
  // The members are made when the bundle calls this function, and the lamp variable is read then.
  // The app's identifier is read at once, when the bundle is constructed; "none" gives an empty
  // optional.
  return wk::WidgetBundle([] {
    std::vector<wk::WidgetBundleMember> members;
    members.emplace_back(wk::StaticConfiguration<CounterEntry>{
        .kind = "co.example.test.counter",
        .provider = std::make_shared<CounterProvider>(),
        .content = counterView,
        .displayName = "Counter",
        .description = "Counts, with a button and a lamp switch.",
        .supportedFamilies = {wk::WidgetFamily::systemSmall, wk::WidgetFamily::systemMedium},
        .widgetURL = "example://counter",
        .containerBackground = ui::View(ui::Color::rgb(0.12, 0.35, 0.75)),
    });
    members.emplace_back(wk::AppIntentConfiguration<CounterEntry, GreetingIntent>{
        .kind = "co.example.test.greeting",
        .provider = std::make_shared<GreetingProvider>(),
        // At an accessibility text size the greeting says so, as a widget that lays out anew there would.
        .content =
            [](const CounterEntry& e) {
              // The label is copied because the inner function may run after the entry it was
              // taken from is gone.
              const std::string label = e.label;
              return ui::EnvironmentReader([label](const ui::EnvironmentValues& env) {
                return ui::View(ui::Text(ui::isAccessibilitySize(env.dynamicTypeSize) ? label + " (large type)" : label)
                                    .font(ui::Font::title3()));
              });
            },
        .displayName = "Greeting",
        .description = "Greets whom you name.",
        .supportedFamilies = {wk::WidgetFamily::systemSmall},
    });
    // Setting the variable to the empty string counts as not set and keeps the lamp.
    if (env("TEST_WIDGET_NO_LAMP").empty()) {
      members.emplace_back(wk::StaticControlConfiguration<bool>{
          .kind = "co.example.test.lamp",
          .provider = std::make_shared<LampProvider>(),
          .content =
              [](const bool& on) {
                // Only the room is filled in. `value` stays empty for whoever flips the control to
                // supply, so a performed intent lists the room before the value.
                SetLampIntent lamp;
                lamp.room = "Hall";
                return wk::ControlToggle{.title = "Lamp", .symbol = "power", .isOn = on, .action = ai::intentAction(lamp),
                                         .tint = ui::Color::rgb(1, 0.8, 0)};
              },
          .displayName = "Lamp",
          .description = "Turns the hall lamp on or off.",
      });
    }
    // The order matters to the tests: the service is expected to list the counter before the
    // greeting.
    return members;
  },
  env("TEST_WIDGET_APP", "co.example.test") == "none"
      ? std::nullopt
      : std::optional<std::string>(env("TEST_WIDGET_APP", "co.example.test")));
}

}  // namespace

// Names the factory for the bundle. Without this line the shared object would have no entry point
// and would be no widget plug-in.
WK_WIDGET_PLUGIN(makeBundle)
