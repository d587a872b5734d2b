#include <algorithm>

#include "WidgetKit/ControlConfiguration.h"
#include "WidgetKit/WidgetBundle.h"
#include "WidgetKit/WidgetConfiguration.h"

namespace wk {

std::vector<fnd::Date> WidgetTimeline::dates() const {
  std::vector<fnd::Date> out;
  out.reserve(entries.size());
  for (const WidgetEntry& e : entries) out.push_back(e.date);
  return out;
}

bool WidgetConfiguration::supports(WidgetFamily family) const {
  return std::find(info_.supportedFamilies.begin(), info_.supportedFamilies.end(), family) !=
         info_.supportedFamilies.end();
}

std::optional<ai::IntentInfo> WidgetConfiguration::configurationInfo() const {
  if (!makeConfiguration_) return std::nullopt;
  return makeConfiguration_()->info();
}

std::unique_ptr<ai::AnyIntent> WidgetConfiguration::makeConfiguration() const {
  return makeConfiguration_ ? makeConfiguration_() : nullptr;
}

WidgetEntry WidgetConfiguration::placeholder(const TimelineProviderContext& context) const {
  return placeholder_(context);
}

void WidgetConfiguration::snapshot(const TimelineProviderContext& context, const ai::AnyIntent* configuration,
                                   std::function<void(WidgetEntry)> completion) const {
  snapshot_(context, configuration, std::move(completion));
}

void WidgetConfiguration::timeline(const TimelineProviderContext& context, const ai::AnyIntent* configuration,
                                   std::function<void(WidgetTimeline)> completion) const {
  timeline_(context, configuration, std::move(completion));
}

ai::IntentCall withRequestedValue(ai::IntentCall call, bool value) {
  const std::string text = value ? "true" : "false";
  // A list parameter never carries a set value, so one pair at most is replaced.
  for (auto& [name, v] : call.parameters) {
    if (name == kSetValueParameter) {
      v = text;
      return call;
    }
  }
  call.parameters.emplace_back(std::string(kSetValueParameter), text);
  return call;
}

ControlValueLabel ControlToggle::valueLabelFor(bool shownOn) const {
  if (valueLabel) return valueLabel(shownOn);
  return {shownOn ? "On" : "Off"};
}

ai::IntentCall ControlToggle::clickCall() const {
  const ai::IntentCall* call = ai::intentCallOf(action);
  if (!call) throw std::logic_error("the toggle " + title + " carries no intent");
  return withRequestedValue(*call, !isOn);
}

std::optional<ai::IntentInfo> ControlConfiguration::configurationInfo() const {
  if (!makeConfiguration_) return std::nullopt;
  return makeConfiguration_()->info();
}

std::unique_ptr<ai::AnyIntent> ControlConfiguration::makeConfiguration() const {
  return makeConfiguration_ ? makeConfiguration_() : nullptr;
}

ControlToggle ControlConfiguration::preview(const ai::AnyIntent* configuration) const { return preview_(configuration); }

void ControlConfiguration::current(const ai::AnyIntent* configuration,
                                   std::function<void(ControlToggle)> completion) const {
  current_(configuration, std::move(completion));
}

WidgetBundle::WidgetBundle(std::function<std::vector<WidgetBundleMember>()> body,
                           std::optional<std::string> containingApp, std::optional<DesktopSurface> desktopSurface)
    : body_(std::move(body)), containingApp_(std::move(containingApp)), desktopSurface_(std::move(desktopSurface)) {
  if (!body_) throw std::invalid_argument("a widget bundle needs a body");
}

std::vector<WidgetBundleMember> WidgetBundle::members() const { return body_(); }

std::vector<WidgetConfiguration> WidgetBundle::widgets() const {
  std::vector<WidgetConfiguration> out;
  for (WidgetBundleMember& m : members()) {
    if (auto* w = std::get_if<WidgetConfiguration>(&m)) out.push_back(std::move(*w));
  }
  return out;
}

std::vector<ControlConfiguration> WidgetBundle::controls() const {
  std::vector<ControlConfiguration> out;
  for (WidgetBundleMember& m : members()) {
    if (auto* c = std::get_if<ControlConfiguration>(&m)) out.push_back(std::move(*c));
  }
  return out;
}

std::optional<WidgetConfiguration> WidgetBundle::widget(std::string_view kind) const {
  for (WidgetConfiguration& w : widgets()) {
    if (w.kind() == kind) return std::move(w);
  }
  return std::nullopt;
}

std::optional<ControlConfiguration> WidgetBundle::control(std::string_view kind) const {
  for (ControlConfiguration& c : controls()) {
    if (c.kind() == kind) return std::move(c);
  }
  return std::nullopt;
}

}  // namespace wk
