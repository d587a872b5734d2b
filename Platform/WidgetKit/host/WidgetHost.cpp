#include "WidgetHost.h"
#include "Foundation/JSON.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "AppIntents/IntentCall.h"
#include "AppKit/MainActor.h"
#include "UI/Accessibility.h"

#ifndef WIDGET_HOST_LIBDIR
#define WIDGET_HOST_LIBDIR "lib"
#endif

namespace wk::host {
namespace {

// The shortest text that reads back as `v`.
std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v);
  return ec == std::errc() ? std::string(buffer, end) : std::string("null");
}

// Layout sums leave traces of binary fractions (40.519999999999996); points are kept to a millionth.
double points(double v) { return std::round(v * 1e6) / 1e6; }

}  // namespace

std::string frameJSON(const ui::Rect& r) {
  return "{\"x\":" + number(points(r.x)) + ",\"y\":" + number(points(r.y)) + ",\"width\":" +
         number(points(r.width)) + ",\"height\":" + number(points(r.height)) + "}";
}

std::string elementJSON(const ui::AccessibilityElement& e) {
  std::string out = "{\"role\":" + jsonString(e.role) + ",\"label\":" + jsonString(e.label) +
                    ",\"value\":" + jsonString(e.value) + ",\"traits\":[";
  std::vector<std::string> traits;
  if (e.traits.isButton) traits.push_back("button");
  if (e.traits.isSelected) traits.push_back("selected");
  if (e.traits.isHeader) traits.push_back("header");
  for (std::size_t i = 0; i < traits.size(); ++i) out += std::string(i ? "," : "") + jsonString(traits[i]);
  out += "],\"frame\":" + frameJSON(e.frame);
  if (!e.children.empty()) {
    out += ",\"children\":[";
    for (std::size_t i = 0; i < e.children.size(); ++i) out += std::string(i ? "," : "") + elementJSON(e.children[i]);
    out += "]";
  }
  return out + "}";
}

namespace {

// The system's widget background where a widget names none.
ui::View systemBackground() {
  return ui::EnvironmentReader([](const ui::EnvironmentValues& env) {
    return ui::View(env.colorScheme == ui::ColorScheme::dark ? ui::Color::rgb(0.17, 0.17, 0.18)
                                                              : ui::Color::rgb(0.98, 0.98, 0.98));
  });
}

}  // namespace

template <class T>
T awaitValue(const std::function<void(std::function<void(T)>)>& start, const std::string& what) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool finished = false;  // the wait is over, one way or the other
  };
  auto state = std::make_shared<State>();
  start([state](T value) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->value || state->finished) return;  // exactly once, and not after the host gave up
      state->value = std::move(value);
    }
    state->changed.notify_all();
    ak::MainActor::wake();
  });
  bool timedOut = false;
  std::thread timer([state, &timedOut] {
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->changed.wait_for(lock, std::chrono::duration<double>(kProviderDeadline),
                                 [&] { return state->value.has_value() || state->finished; })) {
      timedOut = true;
      state->finished = true;
    }
    lock.unlock();
    ak::MainActor::wake();
  });
  ak::MainActor::runUntil([&] {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->value.has_value() || state->finished;
  });
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
  }
  state->changed.notify_all();
  timer.join();
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->value || timedOut) {
    throw std::runtime_error("the provider did not answer the " + what + " request within " +
                             number(kProviderDeadline) + " seconds");
  }
  return std::move(*state->value);
}

template ControlToggle awaitValue<ControlToggle>(const std::function<void(std::function<void(ControlToggle)>)>&,
                                                const std::string&);

std::string jsonNumber(double value) { return number(value); }

std::string intentJSON(const ai::IntentCall& call) {
  std::string out = "{\"type\":" + jsonString(call.type) + ",\"parameters\":{";
  // A list parameter gives one pair per element: its values are gathered into an array.
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  for (const auto& [name, value] : call.parameters) {
    if (!grouped.empty() && grouped.back().first == name) {
      grouped.back().second.push_back(value);
    } else {
      grouped.push_back({name, {value}});
    }
  }
  for (std::size_t i = 0; i < grouped.size(); ++i) {
    out += std::string(i ? "," : "") + jsonString(grouped[i].first) + ":";
    if (grouped[i].second.size() == 1) {
      out += jsonString(grouped[i].second.front());
    } else {
      out += "[";
      for (std::size_t j = 0; j < grouped[i].second.size(); ++j) out += std::string(j ? "," : "") + jsonString(grouped[i].second[j]);
      out += "]";
    }
  }
  return out + "}}";
}

std::string jsonString(std::string_view text) { return fnd::jsonStringLiteral(text); }

std::string defaultPluginPath() {
  if (const char* env = std::getenv("WIDGET_PLUGIN"); env && *env) return env;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path base = ec ? std::filesystem::path(".") : exe.parent_path().parent_path();
  // The host lives in <prefix>/bin, the board in <prefix>/<libexecdir>/widget-host.
  for (const std::filesystem::path& prefix : {base, base.parent_path()}) {
    for (const char* libdir : {WIDGET_HOST_LIBDIR, "lib"}) {
      const std::filesystem::path candidate = prefix / libdir / "wexl" / "widgets" / "WexlWidgets.so";
      if (std::filesystem::exists(candidate, ec)) return candidate.string();
    }
  }
  return (base / WIDGET_HOST_LIBDIR / "wexl" / "widgets" / "WexlWidgets.so").string();
}

std::optional<Request> requestNamed(std::string_view name) {
  if (name == "placeholder") return Request::placeholder;
  if (name == "snapshot") return Request::snapshot;
  if (name == "timeline") return Request::timeline;
  return std::nullopt;
}

std::string_view nameOf(Request request) {
  switch (request) {
    case Request::placeholder: return "placeholder";
    case Request::snapshot: return "snapshot";
    case Request::timeline: return "timeline";
  }
  return "timeline";
}

WidgetConfiguration widgetOf(const WidgetBundle& bundle, std::string_view kind) {
  if (std::optional<WidgetConfiguration> w = bundle.widget(kind)) return *w;
  std::string kinds;
  for (const WidgetConfiguration& w : bundle.widgets()) kinds += std::string(kinds.empty() ? "" : ", ") + w.kind();
  throw UsageError("the plug-in has no widget “" + std::string(kind) + "”; its widgets are " +
                   (kinds.empty() ? "none" : kinds));
}

void checkFamily(const WidgetConfiguration& w, WidgetFamily family) {
  if (w.supports(family)) return;
  std::string families;
  for (WidgetFamily f : w.info().supportedFamilies) families += std::string(families.empty() ? "" : ", ") + std::string(shortName(f));
  throw UsageError("the widget " + w.kind() + " is not offered in the " + std::string(shortName(family)) +
                   " family; it is offered in " + (families.empty() ? "none" : families));
}

ControlConfiguration controlOf(const WidgetBundle& bundle, std::string_view kind) {
  if (std::optional<ControlConfiguration> c = bundle.control(kind)) return *c;
  std::string kinds;
  for (const ControlConfiguration& c : bundle.controls()) kinds += std::string(kinds.empty() ? "" : ", ") + c.kind();
  throw UsageError("the plug-in has no control “" + std::string(kind) + "”; its controls are " +
                   (kinds.empty() ? "none" : kinds));
}

std::unique_ptr<ai::AnyIntent> configurationFor(const std::optional<ai::IntentInfo>& info,
                                                std::unique_ptr<ai::AnyIntent> fresh,
                                                const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (!info || !fresh) {
    if (!pairs.empty()) throw UsageError("this widget has no configuration to set");
    return nullptr;
  }
  for (const auto& [name, value] : pairs) {
    const ai::ParameterInfo* p = info->parameter(name);
    if (!p || !p->setFromText) {
      std::string known;
      for (const ai::ParameterInfo& q : info->parameters) known += std::string(known.empty() ? "" : ", ") + q.name;
      throw UsageError("the configuration has no parameter “" + name + "”; its parameters are " +
                       (known.empty() ? "none" : known));
    }
    try {
      p->setFromText(*fresh, value);
    } catch (const std::exception& e) {
      throw UsageError("“" + value + "” is no value of " + name + ": " + e.what());
    }
  }
  return fresh;
}

fnd::Date momentOf(const RenderSettings& settings) { return settings.at.value_or(fnd::Date::now()); }

Answer ask(const WidgetConfiguration& widget, const RenderSettings& settings, const ai::AnyIntent* configuration,
           const WidgetMetrics& metrics) {
  const TimelineProviderContext context{settings.family, metrics.size(settings.family), settings.preview};
  Answer answer;
  answer.request = settings.request;
  switch (settings.request) {
    case Request::placeholder: answer.timeline.entries.push_back(widget.placeholder(context)); break;
    case Request::snapshot:
      answer.timeline.entries.push_back(awaitValue<WidgetEntry>(
          [&](std::function<void(WidgetEntry)> done) { widget.snapshot(context, configuration, std::move(done)); },
          "snapshot"));
      break;
    case Request::timeline:
      answer.timeline = awaitValue<WidgetTimeline>(
          [&](std::function<void(WidgetTimeline)> done) { widget.timeline(context, configuration, std::move(done)); },
          "timeline");
      if (answer.timeline.entries.empty()) throw std::runtime_error("the provider answered a timeline with no entries");
      break;
  }
  for (const WidgetEntry& e : answer.timeline.entries) {
    if (!e.content) throw std::runtime_error("the provider answered an entry without content");
  }
  answer.receivedAt = fnd::Date::now();
  if (settings.request == Request::timeline) {
    answer.reloadAt =
        reloadDate(answer.timeline.policy, answer.timeline.dates(), answer.receivedAt, kMinimumReloadInterval);
  }
  return answer;
}

DrawnWidget draw(const WidgetConfiguration& widget, const Answer& answer, const RenderSettings& settings,
                 const WidgetMetrics& metrics, ui::TextSystem& text) {
  DrawnWidget drawn;
  const fnd::Date moment = momentOf(settings);
  drawn.entryIndex = entryIndexAt(answer.timeline.dates(), moment).value_or(0);
  const WidgetEntry& entry = answer.timeline.entries.at(drawn.entryIndex);

  ui::EnvironmentValues env;
  env.colorScheme = settings.appearance;
  env.widgetRenderingMode = toUI(settings.rendering);
  env.dynamicTypeSize = settings.textSize;
  env.widgetFamily = std::string(rawValue(settings.family));
  env.now = moment;
  env.redactionReasons.placeholder = answer.request == Request::placeholder;

  const ui::Size size = metrics.size(settings.family);
  const ui::Size inner = metrics.contentSize(settings.family);
  const ui::View view = entry.content()
                            .frame(inner.width, inner.height)
                            .padding(metrics.contentMargin)
                            .containerBackground(widget.info().containerBackground.value_or(systemBackground()));
  drawn.root = ui::layout(view, {size.width, size.height}, env, text);
  drawn.renderOptions.scale = settings.scale;
  drawn.renderOptions.clip = ui::Shape::roundedRectangle(metrics.cornerRadius, ui::RoundedCornerStyle::continuous);
  return drawn;
}

std::optional<std::string> widgetLink(const WidgetConfiguration& widget, const DrawnWidget& drawn) {
  if (std::optional<std::string> url = ui::widgetURL(drawn.root)) return url;
  return widget.info().widgetURL;
}

std::optional<ClickTarget> clickTarget(const WidgetConfiguration& widget, const DrawnWidget& drawn, ui::Point point) {
  if (std::optional<ui::HitRegion> hit = ui::hitTest(drawn.root, point)) {
    ClickTarget target{hit->control, std::nullopt, std::nullopt};
    if (const ai::IntentCall* call = ai::intentCallOf(hit->action)) {
      target.intent = hit->control == "toggle" ? withRequestedValue(*call, !hit->isOn) : *call;
    } else if (hit->action.isURL()) {
      target.url = hit->action.url();
    }
    return target;
  }
  if (std::optional<std::string> url = widgetLink(widget, drawn)) return ClickTarget{"widget", std::nullopt, *url};
  return std::nullopt;
}

namespace {

void findClicked(const std::vector<ui::AccessibilityElement>& elements, ui::Point point, std::string& label) {
  for (const ui::AccessibilityElement& e : elements) {
    const ui::Rect& f = e.frame;
    const bool holds = point.x >= f.x && point.y >= f.y && point.x < f.x + f.width && point.y < f.y + f.height;
    if (holds && (e.role == "button" || e.role == "toggle" || e.role == "link")) label = e.label;
    findClicked(e.children, point, label);
  }
}

}  // namespace

std::string clickedLabel(const DrawnWidget& drawn, ui::Point point) {
  std::string label;
  findClicked(ui::accessibilityTree(drawn.root), point, label);
  return label;
}

std::string renderJSON(const WidgetConfiguration& widget, const Answer& answer, const DrawnWidget& drawn,
                       const RenderSettings& settings, const WidgetMetrics& metrics) {
  const ui::Size size = metrics.size(settings.family);
  const WidgetEntry& entry = answer.timeline.entries.at(drawn.entryIndex);
  std::string out = "{\"kind\":" + jsonString(widget.kind()) + ",\"family\":" + jsonString(shortName(settings.family)) +
                    ",\"size\":{\"width\":" + number(size.width) + ",\"height\":" + number(size.height) + "}" +
                    ",\"request\":" + jsonString(nameOf(answer.request)) + ",\"rendering\":" +
                    jsonString(rawValue(settings.rendering)) + ",\"entry\":{\"date\":" +
                    number(entry.date.timeIntervalSinceReferenceDate) + ",\"index\":" +
                    std::to_string(drawn.entryIndex) + ",\"count\":" + std::to_string(answer.timeline.entries.size());
  if (answer.request == Request::timeline) {
    const TimelineReloadPolicy& policy = answer.timeline.policy;
    if (policy.kind == TimelineReloadPolicy::Kind::after) {
      out += ",\"reloadAfter\":" + number(policy.date.timeIntervalSinceReferenceDate);
    } else {
      out += ",\"policy\":" + jsonString(policy.name());
    }
  }
  out += "},\"accessibility\":[";
  const std::vector<ui::AccessibilityElement> elements = ui::accessibilityTree(drawn.root);
  for (std::size_t i = 0; i < elements.size(); ++i) out += std::string(i ? "," : "") + elementJSON(elements[i]);
  out += "],\"actions\":[";
  const std::vector<ui::HitRegion> regions = ui::hitRegions(drawn.root);
  bool first = true;
  for (const ui::HitRegion& r : regions) {
    out += std::string(first ? "" : ",") + "{\"control\":" + jsonString(r.control) + ",\"frame\":" + frameJSON(r.frame) +
           ",\"shape\":" + jsonString(r.shape.describe());
    if (r.control == "toggle") out += std::string(",\"isOn\":") + (r.isOn ? "true" : "false");
    if (const ai::IntentCall* call = ai::intentCallOf(r.action)) {
      out += ",\"intent\":" + intentJSON(*call);
    } else if (r.action.isURL()) {
      out += ",\"url\":" + jsonString(r.action.url());
    }
    out += "}";
    first = false;
  }
  if (const std::optional<std::string> url = widgetLink(widget, drawn)) {
    out += std::string(first ? "" : ",") + "{\"control\":\"widget\",\"frame\":" +
           frameJSON({0, 0, size.width, size.height}) + ",\"shape\":" +
           jsonString(ui::Shape::roundedRectangle(metrics.cornerRadius).describe()) + ",\"url\":" + jsonString(*url) + "}";
  }
  out += "],\"layout\":" + jsonString(ui::layoutDump(drawn.root)) + "}";
  return out;
}

namespace {

struct TextSizeName {
  const char* name;
  ui::DynamicTypeSize size;
};
constexpr TextSizeName kTextSizes[] = {
    {"regular", ui::DynamicTypeSize::large},
    {"accessibility1", ui::DynamicTypeSize::accessibility1},
    {"accessibility2", ui::DynamicTypeSize::accessibility2},
    {"accessibility3", ui::DynamicTypeSize::accessibility3},
    {"accessibility4", ui::DynamicTypeSize::accessibility4},
    {"accessibility5", ui::DynamicTypeSize::accessibility5},
};

}  // namespace

const std::vector<std::string>& textSizeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const TextSizeName& t : kTextSizes) out.emplace_back(t.name);
    return out;
  }();
  return names;
}

std::optional<ui::DynamicTypeSize> textSizeNamed(std::string_view name) {
  for (const TextSizeName& t : kTextSizes) {
    if (name == t.name) return t.size;
  }
  return std::nullopt;
}

std::string_view textSizeName(ui::DynamicTypeSize size) {
  for (const TextSizeName& t : kTextSizes) {
    if (t.size == size) return t.name;
  }
  return kTextSizes[0].name;
}

std::string isoDate(fnd::Date date) {
  const double unix = date.timeIntervalSince1970();
  const std::time_t whole = static_cast<std::time_t>(std::floor(unix));
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &tm);
  const int millis = static_cast<int>(std::lround((unix - std::floor(unix)) * 1000));
  std::string out = buffer;
  if (millis > 0 && millis < 1000) {
    char frac[8];
    std::snprintf(frac, sizeof(frac), ".%03d", millis);
    out += frac;
  }
  return out + "Z";
}

std::optional<fnd::Date> parseDate(std::string_view text) {
  const std::string s(text);
  if (s.empty() || s.size() > 64) return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(s.c_str(), &end);
  if (end == s.c_str() + s.size() && std::isfinite(seconds)) return fnd::Date{seconds};
  std::tm tm{};
  const char* rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  double fraction = 0;
  if (*rest == '.') {
    char* fracEnd = nullptr;
    fraction = std::strtod(rest, &fracEnd);
    rest = fracEnd;
  }
  if (std::string_view(rest) != "Z") return std::nullopt;
  return fnd::Date::sinceUnixEpoch(static_cast<double>(timegm(&tm)) + fraction);
}

}  // namespace wk::host
