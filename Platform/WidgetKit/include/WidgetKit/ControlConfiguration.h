// Controls: small switches the system shows outside the widget area, each a toggle template filled from
// a value its provider reads. The value provider answers a preview value at once (the gallery) and the
// current value asynchronously; a static control has no settings, an intent-configured one is set up by
// the user through an intent's parameters.
//
// A toggle's action is a set-value intent carried as an `ai::IntentCall`: when the toggle is clicked the
// host sets its value parameter ("value") to the state asked for, the opposite of the state shown, and
// runs it. Without a value label the values shown are "On" and "Off". The tint colours the symbol of the
// on state.
//
// Thread safety: configurations are immutable values; `currentValue` calls its completion exactly once,
// from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "AppIntents/Intent.h"
#include "AppIntents/IntentCall.h"
#include "UI/Action.h"
#include "UI/Color.h"

namespace wk {

// The name of a set-value intent's value parameter, which a host sets when a toggle is clicked.
inline constexpr std::string_view kSetValueParameter = "value";
// `call` with its value parameter set to `value` (replaced, or added last).
ai::IntentCall withRequestedValue(ai::IntentCall call, bool value);

struct ControlValueLabel {
  std::string text;
  std::optional<std::string> symbol = std::nullopt;
  friend bool operator==(const ControlValueLabel&, const ControlValueLabel&) = default;
};

struct ControlToggle {
  std::string title;
  std::optional<std::string> symbol = std::nullopt;  // a label with a symbol; none: the title alone
  bool isOn = false;
  ui::Action action = {};  // carries the set-value intent (see above)
  std::function<ControlValueLabel(bool shownOn)> valueLabel = {};
  std::optional<ui::Color> tint = std::nullopt;

  // The label for the state `shownOn`: the value label's, else "On" or "Off".
  ControlValueLabel valueLabelFor(bool shownOn) const;
  // The intent a click runs: the action's call with its value set to the opposite of `isOn`. Throws
  // std::logic_error when the action carries no intent.
  ai::IntentCall clickCall() const;
};

template <class Value>
class ControlValueProvider {
 public:
  virtual ~ControlValueProvider() = default;
  virtual Value previewValue() const = 0;
  virtual void currentValue(std::function<void(Value)> completion) const = 0;
};

template <class Value, class Intent>
class AppIntentControlValueProvider {
 public:
  virtual ~AppIntentControlValueProvider() = default;
  virtual Value previewValue(const Intent& configuration) const = 0;
  virtual void currentValue(const Intent& configuration, std::function<void(Value)> completion) const = 0;
};

template <class Value>
struct StaticControlConfiguration {
  std::string kind;
  std::shared_ptr<const ControlValueProvider<Value>> provider;
  std::function<ControlToggle(const Value&)> content;
  std::string displayName = {};
  std::string description = {};
};

template <class Value, class Intent>
struct AppIntentControlConfiguration {
  std::string kind;
  std::shared_ptr<const AppIntentControlValueProvider<Value, Intent>> provider;
  std::function<ControlToggle(const Value&)> content;
  std::string displayName = {};
  std::string description = {};
};

class ControlConfiguration {
 public:
  template <class Value>
  ControlConfiguration(StaticControlConfiguration<Value> c);  // NOLINT: a configuration of either form
  template <class Value, class Intent>
  ControlConfiguration(AppIntentControlConfiguration<Value, Intent> c);  // NOLINT

  const std::string& kind() const { return kind_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& description() const { return description_; }
  bool isConfigurable() const { return static_cast<bool>(makeConfiguration_); }
  std::optional<ai::IntentInfo> configurationInfo() const;
  std::unique_ptr<ai::AnyIntent> makeConfiguration() const;  // nullptr when static

  // The toggle for the preview value, at once; and for the current value, through `completion`.
  // `configuration` as for widgets: nullptr gives the defaults; another intent type throws
  // std::invalid_argument.
  ControlToggle preview(const ai::AnyIntent* configuration) const;
  void current(const ai::AnyIntent* configuration, std::function<void(ControlToggle)> completion) const;

 private:
  template <class Intent>
  static const Intent& configurationOf(const ai::AnyIntent* configuration, Intent& fallback) {
    if (!configuration) return fallback;
    if (auto* typed = dynamic_cast<const Intent*>(configuration)) return *typed;
    throw std::invalid_argument("the configuration is an intent of another type");
  }

  std::string kind_, displayName_, description_;
  std::function<std::unique_ptr<ai::AnyIntent>()> makeConfiguration_;
  std::function<ControlToggle(const ai::AnyIntent*)> preview_;
  std::function<void(const ai::AnyIntent*, std::function<void(ControlToggle)>)> current_;
};

template <class Value>
ControlConfiguration::ControlConfiguration(StaticControlConfiguration<Value> c)
    : kind_(c.kind), displayName_(c.displayName), description_(c.description) {
  if (!c.provider || !c.content) throw std::invalid_argument("control " + c.kind + " needs a provider and a content");
  auto provider = c.provider;
  auto content = c.content;
  preview_ = [provider, content](const ai::AnyIntent*) { return content(provider->previewValue()); };
  current_ = [provider, content](const ai::AnyIntent*, std::function<void(ControlToggle)> done) {
    provider->currentValue([content, done = std::move(done)](Value v) { done(content(v)); });
  };
}

template <class Value, class Intent>
ControlConfiguration::ControlConfiguration(AppIntentControlConfiguration<Value, Intent> c)
    : kind_(c.kind), displayName_(c.displayName), description_(c.description) {
  if (!c.provider || !c.content) throw std::invalid_argument("control " + c.kind + " needs a provider and a content");
  auto provider = c.provider;
  auto content = c.content;
  makeConfiguration_ = [] { return std::unique_ptr<ai::AnyIntent>(std::make_unique<Intent>()); };
  preview_ = [provider, content](const ai::AnyIntent* configuration) {
    Intent fallback;
    return content(provider->previewValue(configurationOf(configuration, fallback)));
  };
  current_ = [provider, content](const ai::AnyIntent* configuration, std::function<void(ControlToggle)> done) {
    Intent fallback;
    provider->currentValue(configurationOf(configuration, fallback),
                           [content, done = std::move(done)](Value v) { done(content(v)); });
  };
}

}  // namespace wk
