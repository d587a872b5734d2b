/*
 * Builds three system switches: the connection, a fixed mode, and the tailnet exit node. For each
 * one a provider supplies a value, toggle() turns that value into a title, an on state, an action
 * and a label, and configuration() ties the two together under a kind string. Live values come
 * through currentGlance(), while previews are put together on the spot from samples. The
 * ControlIntents argument travels from configuration() into toggle() and decides only which intent
 * a click runs. controlsForRunningSystem() picks the set that fits the system version.
 */
#include "WexlWidgets/ConnectionControl.h"

#include <memory>
#include <string>
#include <utility>

#include <AppIntents/IntentCall.h>
#include <Foundation/Executor.h>
#include <Foundation/LocalizedString.h>
#include <Foundation/ProcessInfo.h>

#include "DesignSystem/Tokens.h"
#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/ConnectionIntents.h"
#include "WexlIntents/ControlValues.h"
#include "WexlIntents/InAppIntents.h"
#include "WexlIntents/RoutingIntents.h"
#include "WexlIntents/TailnetIntents.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl {

using Phase = ConnectionGlance::Phase;

// Reads the glance inside a task on the shared executor, so the caller does not wait for the read.
// The completion runs in that same task, not in the caller's code.
void currentGlance(std::function<void(ConnectionGlance)> completion) {
  fnd::Executor::shared().submit(
      [completion = std::move(completion)] { completion(ConnectionGlance::current().get()); });
}

// --- The connection switch ---

std::string ConnectionControl::displayName() {
  return fnd::localized("Wexl", "The connection control's name");
}

std::string ConnectionControl::description() {
  return fnd::localized("Connect or disconnect Wexl.", "The connection control's description in the controls gallery");
}

ConnectionGlance ConnectionControl::Provider::previewValue() const {
  return ConnectionGlance::preview();
}

void ConnectionControl::Provider::currentValue(std::function<void(ConnectionGlance)> completion) const {
  currentGlance(std::move(completion));
}

// The intent receives only whether the status is known; unlike PowerToggle, no wanted on or off
// state is passed here. The label closure holds its own copy of the glance, because it can be
// called after this function has returned and the reference is gone.
wk::ControlToggle ConnectionControl::toggle(const ConnectionGlance& glance, ControlIntents intents) {
  // Without a known phase the shown state may be wrong, so the click toggles instead of setting.
  const bool statusKnown = glance.phase != Phase::unknown;
  return wk::ControlToggle{
      .title = fnd::localized("Wexl", "The connection control's name"),
      .symbol = "power",
      .isOn = glance.switchedOn(),
      .action = intents == ControlIntents::publicIntents ? ai::intentAction(SetConnectionIntent(statusKnown))
                                                         : ai::intentAction(SetConnectionInAppIntent(statusKnown)),
      .valueLabel =
          [glance](bool shownOn) {
            // The text depends on shownOn, the state the switch is drawn in, which can differ from
            // the isOn computed above from the glance.
            return wk::ControlValueLabel{ControlValue::connection(glance, shownOn), "power"};
          },
      .tint = Tokens::accent(),
  };
}

// The intents choice is captured by value, so the content closure keeps it for as long as the
// configuration lives.
wk::ControlConfiguration ConnectionControl::configuration(ControlIntents intents) {
  return wk::StaticControlConfiguration<ConnectionGlance>{
      .kind = std::string(WexlSystem::connectionControl),
      .provider = std::make_shared<Provider>(),
      .content = [intents](const ConnectionGlance& glance) { return toggle(glance, intents); },
      .displayName = displayName(),
      .description = description(),
  };
}

// --- The mode switch ---

std::string ModeControl::displayName() {
  return fnd::localized("Wexl Mode", "The mode control's name");
}

std::string ModeControl::description() {
  return fnd::localized("Switch Wexl to Global or Direct mode, and back to Rule.",
                        "The mode control's description in the controls gallery");
}

// Describes the mode control's settings. The default given here, global, has to agree with the
// fallback in modeOf(), or an unset control would show one mode in its settings and act on
// another.
ai::IntentInfo ModeControl::Configuration::typeInfo() {
  ai::IntentInfo info{.typeName = "ModeControl.Configuration",
                      .title = fnd::localized("Wexl Mode", "The mode control's name")};
  // This type only holds a setting and does nothing when run, so it is kept out of discovery.
  info.isDiscoverable = false;
  info.parameters = {ai::parameter("mode", fnd::localized("Mode", ""), &Configuration::mode, false,
                                   std::optional(ControlMode::global))};
  info.make = [] { return std::make_unique<Configuration>(); };
  return info;
}

// An unset mode counts as global. The providers go through here, so the preview and the live value
// agree on the mode.
ControlMode ModeControl::modeOf(const Configuration& configuration) {
  return configuration.mode.value_or(ControlMode::global);
}

// Takes the profile and exit from the shared sample but sets the phase to on and the glance's mode
// to the configured one. With direct configured, for example, both the value's mode and its glance
// say direct.
ModeControl::Value ModeControl::Provider::previewValue(const Configuration& configuration) const {
  const ControlMode mode = modeOf(configuration);
  const ConnectionGlance& sample = ConnectionGlance::preview();
  ConnectionGlance glance;
  glance.phase = Phase::on;
  glance.profile = sample.profile;
  glance.exit = sample.exit;
  glance.mode = wexl::mode(mode);
  return {mode, std::move(glance)};
}

void ModeControl::Provider::currentValue(const Configuration& configuration,
                                         std::function<void(Value)> completion) const {
  // The mode is resolved before the read is queued, since the configuration is a reference that
  // may be gone when the task runs.
  const ControlMode mode = modeOf(configuration);
  currentGlance([mode, completion = std::move(completion)](ConnectionGlance glance) {
    completion(Value{mode, std::move(glance)});
  });
}

wk::ControlToggle ModeControl::toggle(const Value& value, ControlIntents intents) {
  const ControlMode mode = value.mode;
  // A copy, because the label closure below outlives the value passed in.
  const ConnectionGlance glance = value.glance;
  return wk::ControlToggle{
      .title = title(wexl::mode(mode)),
      .isOn = ControlValue::modeIsOn(mode, glance),
      .action = intents == ControlIntents::publicIntents ? ai::intentAction(SetModeSwitchIntent(mode))
                                                         : ai::intentAction(SetModeSwitchInAppIntent(mode)),
      .valueLabel =
          [mode, glance](bool shownOn) {
            // The symbols match ModeBar::symbolName() for the same modes; change them together.
            return wk::ControlValueLabel{ControlValue::mode(mode, glance, shownOn),
                                         mode == ControlMode::direct ? "arrow.up.right" : "globe"};
          },
      .tint = Tokens::accent(),
  };
}

wk::ControlConfiguration ModeControl::configuration(ControlIntents intents) {
  return wk::AppIntentControlConfiguration<Value, Configuration>{
      .kind = std::string(WexlSystem::modeControl),
      .provider = std::make_shared<Provider>(),
      .content = [intents](const Value& value) { return toggle(value, intents); },
      .displayName = displayName(),
      .description = description(),
  };
}

// --- The exit node switch ---

std::string ExitNodeControl::displayName() {
  return fnd::localized("Exit Node", "");
}

std::string ExitNodeControl::description() {
  return fnd::localized("Use the tailnet exit node last chosen, or stop using it.",
                        "The exit node control's description in the controls gallery");
}

// Shows the sample device in use. It is entered both as the exit and as the tailnet exit: toggle()
// takes its title and state from tailnetExit, while the label is given the whole glance.
ConnectionGlance ExitNodeControl::Provider::previewValue() const {
  ConnectionGlance glance;
  glance.phase = Phase::on;
  glance.profile = ConnectionGlance::preview().profile;
  glance.mode = WexlMode::rule;
  glance.exit = ConnectionGlance::Exit{
      kSampleDevice, fnd::localized("Exit node", "What a tailnet device is when traffic leaves through it")};
  glance.tailnetExit = ConnectionGlance::TailnetExit{kSampleDevice, true};
  return glance;
}

void ExitNodeControl::Provider::currentValue(std::function<void(ConnectionGlance)> completion) const {
  currentGlance(std::move(completion));
}

// With no tailnet exit in the glance the title falls back to the general name and the switch is
// off; the check before the dereference makes that case work. The intent is built without a device
// or a wanted state.
wk::ControlToggle ExitNodeControl::toggle(const ConnectionGlance& glance, ControlIntents intents) {
  return wk::ControlToggle{
      .title = glance.tailnetExit ? glance.tailnetExit->title : fnd::localized("Exit Node", ""),
      .isOn = glance.tailnetExit && glance.tailnetExit->on,
      .action = intents == ControlIntents::publicIntents ? ai::intentAction(SetExitNodeIntent())
                                                         : ai::intentAction(SetExitNodeInAppIntent()),
      .valueLabel =
          [glance](bool shownOn) {
            return wk::ControlValueLabel{ControlValue::exit(glance, shownOn),
                                         shownOn ? "arrow.up.forward.circle.fill" : "arrow.up.forward.circle"};
          },
      .tint = Tokens::accent(),
  };
}

wk::ControlConfiguration ExitNodeControl::configuration(ControlIntents intents) {
  return wk::StaticControlConfiguration<ConnectionGlance>{
      .kind = std::string(WexlSystem::exitControl),
      .provider = std::make_shared<Provider>(),
      .content = [intents](const ConnectionGlance& glance) { return toggle(glance, intents); },
      .displayName = displayName(),
      .description = description(),
  };
}

// Version 27 takes the first list and version 26 the second. The Before27 types forward to the
// same configuration() functions and so carry the same kind strings, which is why only one of the
// two lists may be registered at a time.
std::vector<wk::ControlConfiguration> controlsForRunningSystem() {
  if (fnd::operatingSystemVersion().majorVersion >= 27) {
    return {ConnectionControl::configuration(), ModeControl::configuration(), ExitNodeControl::configuration()};
  }
  return {ConnectionControlBefore27::configuration(), ModeControlBefore27::configuration(),
          ExitNodeControlBefore27::configuration()};
}

}  // namespace wexl
