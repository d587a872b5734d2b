#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "AppIntents/IntentCall.h"
#include "UI/Layout.h"
#include "UI/TextSystem.h"
#include "WidgetKit/WidgetBundle.h"

namespace {

using wk::TimelineReloadPolicy;
using wk::WidgetFamily;

TEST(WidgetFamilyTest, NamesSizesAndContentAreasOfEveryFamily) {
  struct Row {
    WidgetFamily family;
    const char* raw;
    const char* name;
    ui::Size size;
    ui::Size content;
  };
  const Row rows[] = {
      {WidgetFamily::systemSmall, "systemSmall", "small", {170, 170}, {138, 138}},
      {WidgetFamily::systemMedium, "systemMedium", "medium", {364, 170}, {332, 138}},
      {WidgetFamily::systemLarge, "systemLarge", "large", {364, 382}, {332, 350}},
  };
  const wk::WidgetMetrics metrics;
  EXPECT_EQ(metrics.contentMargin, 16);
  EXPECT_EQ(metrics.cornerRadius, 22);
  ASSERT_EQ(wk::allFamilies().size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(wk::rawValue(r.family), r.raw);
    EXPECT_EQ(wk::shortName(r.family), r.name);
    EXPECT_EQ(wk::familyFromRawValue(r.raw), r.family);
    EXPECT_EQ(wk::familyNamed(r.name), r.family);
    EXPECT_EQ(metrics.size(r.family), r.size);
    EXPECT_EQ(metrics.contentSize(r.family), r.content);
  }
  for (const char* bad : {"", "Small", "systemsmall", "extraLarge", "small "}) {
    EXPECT_FALSE(wk::familyNamed(bad)) << bad;
    EXPECT_FALSE(wk::familyFromRawValue(bad)) << bad;
  }
}

TEST(WidgetFamilyTest, EachFigureIsASettingOfItsOwn) {
  wk::WidgetMetrics metrics;
  metrics.setSize(WidgetFamily::systemMedium, {344, 164});
  metrics.contentMargin = 11;
  EXPECT_EQ(metrics.size(WidgetFamily::systemMedium), (ui::Size{344, 164}));
  EXPECT_EQ(metrics.contentSize(WidgetFamily::systemMedium), (ui::Size{322, 142}));
  // The other families keep their sizes.
  EXPECT_EQ(metrics.size(WidgetFamily::systemSmall), (ui::Size{170, 170}));
  EXPECT_EQ(metrics.contentSize(WidgetFamily::systemSmall), (ui::Size{148, 148}));
  // A margin wider than half the widget leaves no content area, not a negative one.
  metrics.contentMargin = 100;
  EXPECT_EQ(metrics.contentSize(WidgetFamily::systemSmall), (ui::Size{0, 0}));
}

TEST(WidgetFamilyTest, RenderingModesMapToTheViewLayer) {
  struct Row {
    const char* name;
    wk::WidgetRenderingMode mode;
    ui::WidgetRenderingMode view;
    const char* raw;
  };
  for (const Row& r : {Row{"full", wk::WidgetRenderingMode::fullColor, ui::WidgetRenderingMode::fullColor, "fullColor"},
                       Row{"accented", wk::WidgetRenderingMode::accented, ui::WidgetRenderingMode::accented, "accented"},
                       Row{"vibrant", wk::WidgetRenderingMode::vibrant, ui::WidgetRenderingMode::vibrant, "vibrant"}}) {
    EXPECT_EQ(wk::renderingModeNamed(r.name), r.mode) << r.name;
    EXPECT_EQ(wk::toUI(r.mode), r.view) << r.name;
    EXPECT_EQ(wk::rawValue(r.mode), r.raw);
  }
  EXPECT_FALSE(wk::renderingModeNamed("fullColor"));
  EXPECT_FALSE(wk::renderingModeNamed("tinted"));
}

fnd::Date at(double s) { return fnd::Date{s}; }

TEST(TimelineTest, ReloadDateFollowsThePolicyAndNeverComesTooSoon) {
  struct Row {
    const char* what;
    TimelineReloadPolicy policy;
    std::vector<fnd::Date> entries;
    std::optional<fnd::Date> expected;
  };
  const fnd::Date received = at(1000);
  const Row rows[] = {
      {"after a later date", TimelineReloadPolicy::after(at(1900)), {at(1000)}, at(1900)},
      {"after a date already past", TimelineReloadPolicy::after(at(10)), {at(1000)}, at(1005)},
      {"after a date inside the minimum interval", TimelineReloadPolicy::after(at(1002)), {}, at(1005)},
      {"at the end of sorted entries", TimelineReloadPolicy::atEnd(), {at(1000), at(1060), at(1120)}, at(1120)},
      {"at the end of unsorted entries", TimelineReloadPolicy::atEnd(), {at(1300), at(1000), at(1120)}, at(1300)},
      {"at the end of entries all past", TimelineReloadPolicy::atEnd(), {at(100), at(200)}, at(1005)},
      {"at the end of no entries", TimelineReloadPolicy::atEnd(), {}, at(1005)},
      {"never", TimelineReloadPolicy::never(), {at(1000), at(5000)}, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(wk::reloadDate(r.policy, r.entries, received, 5), r.expected) << r.what;
  }
  EXPECT_EQ(TimelineReloadPolicy::after(at(1)).name(), "after");
  EXPECT_EQ(TimelineReloadPolicy::atEnd().name(), "atEnd");
  EXPECT_EQ(TimelineReloadPolicy::never().name(), "never");
}

TEST(TimelineTest, TheEntryShownIsTheLatestNotAfterTheMoment) {
  struct Row {
    const char* what;
    std::vector<fnd::Date> entries;
    double moment;
    std::optional<std::size_t> shown;
    std::optional<fnd::Date> next;
  };
  const Row rows[] = {
      {"no entries", {}, 10, std::nullopt, std::nullopt},
      {"before every entry: the first", {at(20), at(30)}, 10, 0, at(20)},
      {"exactly at an entry", {at(10), at(20), at(30)}, 20, 1, at(30)},
      {"between entries", {at(10), at(20), at(30)}, 25, 1, at(30)},
      {"after the last", {at(10), at(20), at(30)}, 99, 2, std::nullopt},
      {"unsorted", {at(30), at(10), at(20)}, 25, 2, at(30)},
      {"unsorted, before all: the earliest", {at(30), at(10), at(20)}, 5, 1, at(10)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(wk::entryIndexAt(r.entries, at(r.moment)), r.shown) << r.what;
    EXPECT_EQ(wk::nextEntryDate(r.entries, at(r.moment)), r.next) << r.what;
  }
}

struct NoteEntry {
  fnd::Date date;
  std::string note;
};

// Answers on another thread, as a provider reading shared state does.
class NoteProvider final : public wk::TimelineProvider<NoteEntry> {
 public:
  NoteEntry placeholder(const wk::TimelineProviderContext& c) const override {
    return {at(1), "placeholder " + std::string(wk::shortName(c.family))};
  }
  void getSnapshot(const wk::TimelineProviderContext& c, std::function<void(NoteEntry)> done) const override {
    std::thread([done, c] { done({at(2), c.isPreview ? "gallery" : "snapshot"}); }).join();
  }
  void getTimeline(const wk::TimelineProviderContext& c,
                   std::function<void(wk::Timeline<NoteEntry>)> done) const override {
    std::thread([done, c] {
      done({{{at(3), "first " + std::to_string(int(c.displaySize.width))}, {at(4), "second"}},
            TimelineReloadPolicy::after(at(60))});
    }).join();
  }
};

struct NameIntent : ai::AnyIntent {
  std::optional<std::string> name;
  ai::IntentInfo info() const override {
    ai::IntentInfo i{.typeName = "NameIntent", .title = "Name"};
    i.parameters = {ai::parameter("name", "Name", &NameIntent::name)};
    i.make = [] { return std::make_unique<NameIntent>(); };
    return i;
  }
  ai::IntentResult perform() override { return {}; }
};
struct OtherIntent : ai::AnyIntent {
  ai::IntentInfo info() const override { return {.typeName = "OtherIntent", .title = "Other"}; }
  ai::IntentResult perform() override { return {}; }
};

class NameProvider final : public wk::AppIntentTimelineProvider<NoteEntry, NameIntent> {
 public:
  NoteEntry placeholder(const wk::TimelineProviderContext&) const override { return {at(1), "someone"}; }
  void snapshot(const NameIntent& i, const wk::TimelineProviderContext&, std::function<void(NoteEntry)> d) const override {
    d({at(2), i.name.value_or("nobody")});
  }
  void timeline(const NameIntent& i, const wk::TimelineProviderContext&,
                std::function<void(wk::Timeline<NoteEntry>)> d) const override {
    d({{{at(3), "hello " + i.name.value_or("nobody")}}, TimelineReloadPolicy::never()});
  }
};

// The text a bound entry's content shows, laid out as a host would.
std::string shown(const wk::WidgetEntry& e) {
  ui::TextSystem text;
  return ui::layoutDump(ui::layout(e.content(), {200, 200}, ui::EnvironmentValues{}, text));
}

wk::WidgetConfiguration noteWidget() {
  return wk::StaticConfiguration<NoteEntry>{
      .kind = "test.note",
      .provider = std::make_shared<NoteProvider>(),
      .content = [](const NoteEntry& e) { return ui::Text(e.note); },
      .supportedFamilies = {WidgetFamily::systemMedium},
  };
}

TEST(WidgetConfigurationTest, StaticRequestsBindEachEntryToTheContent) {
  const wk::WidgetConfiguration w = noteWidget();
  EXPECT_FALSE(w.isConfigurable());
  EXPECT_EQ(w.makeConfiguration(), nullptr);
  EXPECT_TRUE(w.supports(WidgetFamily::systemMedium));
  EXPECT_FALSE(w.supports(WidgetFamily::systemSmall));
  const wk::TimelineProviderContext context{WidgetFamily::systemMedium, {364, 170}, false};

  const wk::WidgetEntry placeholder = w.placeholder(context);
  EXPECT_EQ(placeholder.date, at(1));
  EXPECT_NE(shown(placeholder).find("placeholder medium"), std::string::npos);

  std::optional<wk::WidgetEntry> snapshot;
  w.snapshot({WidgetFamily::systemMedium, {364, 170}, true}, nullptr, [&](wk::WidgetEntry e) { snapshot = e; });
  ASSERT_TRUE(snapshot);
  EXPECT_NE(shown(*snapshot).find("gallery"), std::string::npos);

  std::optional<wk::WidgetTimeline> timeline;
  w.timeline(context, nullptr, [&](wk::WidgetTimeline t) { timeline = t; });
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->dates(), (std::vector<fnd::Date>{at(3), at(4)}));
  EXPECT_EQ(timeline->policy, TimelineReloadPolicy::after(at(60)));
  EXPECT_NE(shown(timeline->entries[0]).find("first 364"), std::string::npos);
  EXPECT_NE(shown(timeline->entries[1]).find("second"), std::string::npos);
}

TEST(WidgetConfigurationTest, IntentConfigurationHandsTheProviderTheConfigurationOrItsDefaults) {
  const wk::WidgetConfiguration w = wk::AppIntentConfiguration<NoteEntry, NameIntent>{
      .kind = "test.name",
      .provider = std::make_shared<NameProvider>(),
      .content = [](const NoteEntry& e) { return ui::Text(e.note); },
  };
  EXPECT_TRUE(w.isConfigurable());
  ASSERT_TRUE(w.configurationInfo());
  EXPECT_EQ(w.configurationInfo()->typeName, "NameIntent");
  EXPECT_EQ(w.info().supportedFamilies, wk::allFamilies());

  std::unique_ptr<ai::AnyIntent> configuration = w.makeConfiguration();
  ASSERT_NE(dynamic_cast<NameIntent*>(configuration.get()), nullptr);
  static_cast<NameIntent&>(*configuration).name = "Ada";
  std::optional<wk::WidgetTimeline> configured, defaults;
  w.timeline({}, configuration.get(), [&](wk::WidgetTimeline t) { configured = t; });
  w.timeline({}, nullptr, [&](wk::WidgetTimeline t) { defaults = t; });
  ASSERT_TRUE(configured && defaults);
  EXPECT_NE(shown(configured->entries.at(0)).find("hello Ada"), std::string::npos);
  EXPECT_NE(shown(defaults->entries.at(0)).find("hello nobody"), std::string::npos);

  const OtherIntent other;
  EXPECT_THROW(w.snapshot({}, &other, [](wk::WidgetEntry) {}), std::invalid_argument);
}

TEST(WidgetConfigurationTest, AConfigurationWithoutProviderOrContentIsRefused) {
  EXPECT_THROW(wk::WidgetConfiguration(wk::StaticConfiguration<NoteEntry>{.kind = "x", .provider = nullptr,
                                                                          .content = [](const NoteEntry&) { return ui::View(); }}),
               std::invalid_argument);
  EXPECT_THROW(wk::WidgetConfiguration(
                   wk::StaticConfiguration<NoteEntry>{.kind = "x", .provider = std::make_shared<NoteProvider>(), .content = {}}),
               std::invalid_argument);
}

TEST(ControlToggleTest, AClickAsksForTheOppositeOfTheStateShown) {
  struct Row {
    const char* what;
    ai::IntentCall call;
    bool isOn;
    ai::IntentCall expected;
  };
  const Row rows[] = {
      {"shown off, no value yet", {"SetIntent", {{"room", "Hall"}}}, false, {"SetIntent", {{"room", "Hall"}, {"value", "true"}}}},
      {"shown on, no value yet", {"SetIntent", {}}, true, {"SetIntent", {{"value", "false"}}}},
      {"a stale value is replaced in place",
       {"SetIntent", {{"value", "false"}, {"room", "Hall"}}},
       false,
       {"SetIntent", {{"value", "true"}, {"room", "Hall"}}}},
  };
  for (const Row& r : rows) {
    const wk::ControlToggle toggle{.title = "Lamp", .isOn = r.isOn, .action = ui::Action::of(r.call, r.call.description())};
    EXPECT_EQ(toggle.clickCall(), r.expected) << r.what;
  }
  const wk::ControlToggle noIntent{.title = "Lamp", .action = ui::Action::openURL("example://x")};
  EXPECT_THROW(noIntent.clickCall(), std::logic_error);
}

TEST(ControlToggleTest, ValueLabelsDefaultToOnAndOff) {
  const wk::ControlToggle plain{.title = "Lamp"};
  EXPECT_EQ(plain.valueLabelFor(true), (wk::ControlValueLabel{"On"}));
  EXPECT_EQ(plain.valueLabelFor(false), (wk::ControlValueLabel{"Off"}));
  const wk::ControlToggle labelled{.title = "Lamp", .valueLabel = [](bool on) {
                                     return wk::ControlValueLabel{on ? "Lit" : "Dark", on ? "sun" : "moon"};
                                   }};
  EXPECT_EQ(labelled.valueLabelFor(true), (wk::ControlValueLabel{"Lit", "sun"}));
  EXPECT_EQ(labelled.valueLabelFor(false), (wk::ControlValueLabel{"Dark", "moon"}));
}

class RoomProvider final : public wk::AppIntentControlValueProvider<std::string, NameIntent> {
 public:
  std::string previewValue(const NameIntent& i) const override { return "preview " + i.name.value_or("-"); }
  void currentValue(const NameIntent& i, std::function<void(std::string)> done) const override {
    std::thread([done, name = i.name] { done("current " + name.value_or("-")); }).join();
  }
};

TEST(ControlConfigurationTest, PreviewAtOnceCurrentThroughTheCompletion) {
  const wk::ControlConfiguration c = wk::AppIntentControlConfiguration<std::string, NameIntent>{
      .kind = "test.room",
      .provider = std::make_shared<RoomProvider>(),
      .content = [](const std::string& v) { return wk::ControlToggle{.title = v, .isOn = v.starts_with("current")}; },
      .displayName = "Room",
  };
  EXPECT_TRUE(c.isConfigurable());
  EXPECT_EQ(c.preview(nullptr).title, "preview -");
  NameIntent hall;
  hall.name = "Hall";
  EXPECT_EQ(c.preview(&hall).title, "preview Hall");
  std::optional<wk::ControlToggle> current;
  c.current(&hall, [&](wk::ControlToggle t) { current = t; });
  ASSERT_TRUE(current);
  EXPECT_EQ(current->title, "current Hall");
  EXPECT_TRUE(current->isOn);
}

// A static control: no configuration to make, the preview value at once, the current one from another
// thread; an intent-configured one refuses a configuration of another intent type.
TEST(ControlConfigurationTest, AStaticControlHasNoConfigurationAndAnswersOnAnotherThread) {
  struct Level final : wk::ControlValueProvider<int> {
    int previewValue() const override { return 1; }
    void currentValue(std::function<void(int)> done) const override { std::thread([done] { done(7); }).detach(); }
  };
  const wk::ControlConfiguration c = wk::StaticControlConfiguration<int>{
      .kind = "test.level",
      .provider = std::make_shared<Level>(),
      .content = [](const int& v) { return wk::ControlToggle{.title = std::to_string(v), .isOn = v > 5}; },
      .displayName = "Level",
      .description = "How high.",
  };
  EXPECT_FALSE(c.isConfigurable());
  EXPECT_FALSE(c.configurationInfo());
  EXPECT_EQ(c.makeConfiguration(), nullptr);
  EXPECT_EQ(c.displayName(), "Level");
  EXPECT_EQ(c.description(), "How high.");
  const wk::ControlToggle preview = c.preview(nullptr);
  EXPECT_EQ(preview.title, "1");
  EXPECT_FALSE(preview.isOn);
  std::promise<wk::ControlToggle> answer;
  c.current(nullptr, [&answer](wk::ControlToggle t) { answer.set_value(std::move(t)); });
  const wk::ControlToggle current = answer.get_future().get();
  EXPECT_EQ(current.title, "7");
  EXPECT_TRUE(current.isOn);

  const wk::ControlConfiguration room = wk::AppIntentControlConfiguration<std::string, NameIntent>{
      .kind = "test.room",
      .provider = std::make_shared<RoomProvider>(),
      .content = [](const std::string& v) { return wk::ControlToggle{.title = v}; },
  };
  ASSERT_TRUE(room.configurationInfo());
  EXPECT_EQ(room.configurationInfo()->typeName, "NameIntent");
  EXPECT_NE(dynamic_cast<NameIntent*>(room.makeConfiguration().get()), nullptr);
  const OtherIntent other;
  EXPECT_THROW(room.preview(&other), std::invalid_argument);
  EXPECT_THROW(room.current(&other, [](wk::ControlToggle) {}), std::invalid_argument);
  EXPECT_THROW(wk::ControlConfiguration(wk::StaticControlConfiguration<int>{.kind = "x", .provider = nullptr, .content = {}}),
               std::invalid_argument);
}

TEST(WidgetBundleTest, MembersAreChosenEachTimeTheyAreAskedFor) {
  std::atomic<bool> newSystem{true};
  auto control = [](std::string kind) {
    struct Flag final : wk::ControlValueProvider<bool> {
      bool previewValue() const override { return false; }
      void currentValue(std::function<void(bool)> d) const override { d(true); }
    };
    return wk::ControlConfiguration(wk::StaticControlConfiguration<bool>{
        .kind = std::move(kind), .provider = std::make_shared<Flag>(), .content = [](const bool& on) {
          return wk::ControlToggle{.title = "t", .isOn = on};
        }});
  };
  const wk::WidgetBundle bundle([&] {
    std::vector<wk::WidgetBundleMember> m{noteWidget()};
    m.emplace_back(newSystem ? control("test.control.new") : control("test.control.old"));
    return m;
  });
  auto kinds = [&] {
    std::vector<std::string> out;
    for (const auto& w : bundle.widgets()) out.push_back(w.kind());
    for (const auto& c : bundle.controls()) out.push_back(c.kind());
    return out;
  };
  EXPECT_EQ(kinds(), (std::vector<std::string>{"test.note", "test.control.new"}));
  EXPECT_TRUE(bundle.control("test.control.new"));
  newSystem = false;
  EXPECT_EQ(kinds(), (std::vector<std::string>{"test.note", "test.control.old"}));
  EXPECT_FALSE(bundle.control("test.control.new"));
  EXPECT_TRUE(bundle.widget("test.note"));
  EXPECT_FALSE(bundle.widget("test.control.old"));  // a control is no widget
  EXPECT_THROW(wk::WidgetBundle(nullptr), std::invalid_argument);
}

}  // namespace
