// The connection intents: connect (optionally with a chosen profile), disconnect, toggle, set the
// connection to a value (the Control Center switch and the widgets' power switch), and report it.
//
// Each asks the app through `WexlControl` and answers with the glance the app returns: Siri's sentence
// as the dialog and a `ConnectionSnippet` card. Connect, Toggle and Get Status first add the live
// session (connected-since time and traffic) read from the tunnel status file in a detached task;
// Disconnect shows the returned glance as it is. Failures of the control pass through unchanged.
//
// "Now" (for the live session and the card's words) comes from the `fnd::Clock` registered with the
// dependency manager, the system clock when none is; the clock is asked once, after the control
// answered.
//
// The status intent also returns a `ConnectionStatusEntity`, a transient entity that shortcuts can
// take apart property by property.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <AppIntents/Dependency.h>
#include <AppIntents/Intent.h>
#include <Foundation/Clock.h>
#include <Foundation/Date.h>

#include "WexlIntents/ConnectionGlance.h"
#include "WexlIntents/Entities.h"
#include "WexlIntents/ProxyIntents.h"
#include "WexlIntents/WexlControl.h"
#include "WexlIntents/WexlMode.h"

namespace wexl {

class ConnectIntent : public ai::AnyIntent {
 public:
  ConnectIntent() = default;
  explicit ConnectIntent(ProfileEntity profile) : profile(std::move(profile)) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Switches to the profile when one is given (a failure ends here, unconnected), then connects.
  ai::IntentResult perform() override;

  std::optional<ProfileEntity> profile;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
  ai::AppDependency<fnd::Clock> clock{"Clock", fnd::Clock::system()};
};

class DisconnectIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
  ai::AppDependency<fnd::Clock> clock{"Clock", fnd::Clock::system()};
};

class ToggleConnectionIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
  ai::AppDependency<fnd::Clock> clock{"Clock", fnd::Clock::system()};
};

class SetConnectionIntent : public ai::AnyIntent {
 public:
  SetConnectionIntent() = default;
  // The connection control's intent: the system sets `value` when the switch is flipped.
  explicit SetConnectionIntent(bool statusKnown) : statusKnown(statusKnown) {}
  // The widgets' power switch and the in-app twin.
  SetConnectionIntent(bool on, bool statusKnown) : value(on), statusKnown(statusKnown) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // The whole effect: with the status known, connects or disconnects by `value`; otherwise toggles,
  // whatever `value` is. The glance the app returns is not used.
  void apply(WexlControl& control) const;
  // Runs `apply` with the app's control and returns an empty result.
  ai::IntentResult perform() override;

  std::optional<bool> value;
  std::optional<bool> statusKnown = true;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class GetConnectionStatusIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // The status as a `ConnectionStatusEntity` value, with the dialog and card of the glance.
  ai::IntentResult perform() override;

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
  ai::AppDependency<fnd::Clock> clock{"Clock", fnd::Clock::system()};
};

// The connection as a transient entity: what the status intent returns for shortcuts to take apart.
class ConnectionStatusEntity {
 public:
  // Not connected, empty state, profile and exit, Rule mode, no session, no bytes.
  ConnectionStatusEntity() = default;
  // The glance's words and live session; byte counts beyond the largest signed 64-bit value are shown
  // as that value.
  explicit ConnectionStatusEntity(const ConnectionGlance& glance);

  bool connected() const { return connected_; }
  const std::string& state() const { return state_; }
  const std::string& profile() const { return profile_; }
  WexlMode mode() const { return mode_; }
  const std::string& exit() const { return exit_; }  // empty unless connected through an exit
  const std::optional<fnd::Date>& sessionStarted() const { return sessionStarted_; }
  std::int64_t downloadedBytes() const { return downloadedBytes_; }
  std::int64_t uploadedBytes() const { return uploadedBytes_; }

  // "Wexl Status".
  static ai::TypeDisplayRepresentation typeDisplayRepresentation();
  // Title: the state. Subtitle: the exit and the mode's title while there is an exit, else the profile.
  ai::DisplayRepresentation displayRepresentation() const;

  friend bool operator==(const ConnectionStatusEntity&, const ConnectionStatusEntity&) = default;

 private:
  bool connected_ = false;
  std::string state_{};
  std::string profile_{};
  WexlMode mode_ = WexlMode::rule;
  std::string exit_{};
  std::optional<fnd::Date> sessionStarted_ = std::nullopt;
  std::int64_t downloadedBytes_ = 0;
  std::int64_t uploadedBytes_ = 0;
};

// The entity as an intent's result value: its type, display and every property (title, value as text)
// in declaration order, with the entity itself as the value.
ai::ResultValue resultValue(const ConnectionStatusEntity& entity);

}  // namespace wexl
