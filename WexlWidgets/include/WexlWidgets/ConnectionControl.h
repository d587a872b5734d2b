// The plug-in's three Control Center controls: the connection switch (`ConnectionControl`), the switch for
// one routing mode the user picks, Global or Direct (`ModeControl`), and the tailnet exit node switch
// (`ExitNodeControl`); and their twins for systems before version 27, which are the same controls in every
// respect but run the in-app variant of each intent (ControlsBefore27.cpp).
//
// Each control reads the connection glance afresh whenever it is asked for its current value, shows a
// toggle tinted with the accent, and runs a set-value intent of the framework when clicked: the host sets
// the intent's value to the state the user asks for, the control supplies the other parameters. The
// controls keep no state.
//
// Thread safety: everything here may be used from any thread; providers answer their current values from
// the shared executor.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <AppIntents/Intent.h>
#include <WidgetKit/ControlConfiguration.h>

#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/WexlMode.h"

namespace wexl {

// Which intents a control's action builds: the framework's public ones, or their in-app twins.
enum class ControlIntents { publicIntents, inApp };

// The glance's provider shared by the connection and exit node controls' current values: the glance as
// `ConnectionGlance::current()` gives it, read on the shared executor.
void currentGlance(std::function<void(ConnectionGlance)> completion);

struct ConnectionControl {
  static std::string displayName();  // "Wexl"
  static std::string description();  // "Connect or disconnect Wexl."

  class Provider final : public wk::ControlValueProvider<ConnectionGlance> {
   public:
    // The gallery's sample glance.
    ConnectionGlance previewValue() const override;
    void currentValue(std::function<void(ConnectionGlance)> completion) const override;
  };

  // On while the glance is switched on (connecting or on); the label "Wexl" with "power"; the click
  // connects or disconnects, or toggles when the phase is not known.
  static wk::ControlToggle toggle(const ConnectionGlance& glance, ControlIntents intents);
  static wk::ControlConfiguration configuration(ControlIntents intents = ControlIntents::publicIntents);
};

struct ModeControl {
  static std::string displayName();  // "Wexl Mode"
  static std::string description();

  // The control's settings: which mode the switch stands for, Global unless chosen.
  class Configuration final : public ai::AnyIntent {
   public:
    Configuration() = default;
    explicit Configuration(ControlMode mode) : mode(mode) {}

    static ai::IntentInfo typeInfo();
    ai::IntentInfo info() const override { return typeInfo(); }
    // A configuration does nothing when run.
    ai::IntentResult perform() override { return {}; }

    std::optional<ControlMode> mode = ControlMode::global;
  };

  struct Value {
    ControlMode mode = ControlMode::global;
    ConnectionGlance glance;
    friend bool operator==(const Value&, const Value&) = default;
  };

  class Provider final : public wk::AppIntentControlValueProvider<Value, Configuration> {
   public:
    // The configured mode with a connected glance in that mode (the preview glance's profile and exit).
    Value previewValue(const Configuration& configuration) const override;
    void currentValue(const Configuration& configuration, std::function<void(Value)> completion) const override;
  };

  // The mode a configuration stands for: its `mode`, Global when it has none.
  static ControlMode modeOf(const Configuration& configuration);

  // On exactly while the glance's mode is the value's; titled with that mode's title; the click asks for
  // that mode (on) or Rule (off).
  static wk::ControlToggle toggle(const Value& value, ControlIntents intents);
  static wk::ControlConfiguration configuration(ControlIntents intents = ControlIntents::publicIntents);
};

struct ExitNodeControl {
  static std::string displayName();  // "Exit Node"
  static std::string description();

  // The sample device the gallery's glance names as its exit node.
  static constexpr const char* kSampleDevice = "homelab";

  class Provider final : public wk::ControlValueProvider<ConnectionGlance> {
   public:
    // Connected in Rule mode through the sample device, which is the tailnet exit in use.
    ConnectionGlance previewValue() const override;
    void currentValue(std::function<void(ConnectionGlance)> completion) const override;
  };

  // On only while the glance has a tailnet exit in use; titled with that exit, else "Exit Node".
  static wk::ControlToggle toggle(const ConnectionGlance& glance, ControlIntents intents);
  static wk::ControlConfiguration configuration(ControlIntents intents = ControlIntents::publicIntents);
};

// The twins for systems before version 27: the same kinds, names, descriptions, values and looks; the
// clicks run the in-app intents.
struct ConnectionControlBefore27 {
  static wk::ControlConfiguration configuration();
};
struct ModeControlBefore27 {
  static wk::ControlConfiguration configuration();
};
struct ExitNodeControlBefore27 {
  static wk::ControlConfiguration configuration();
};

// The three controls for the running system: the plain ones on version 27 or later, else the twins
// (by `fnd::operatingSystemVersion()`, asked on every call).
std::vector<wk::ControlConfiguration> controlsForRunningSystem();

}  // namespace wexl
