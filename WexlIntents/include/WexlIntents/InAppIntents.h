// The intents that widget buttons and Control Center controls run inside the app: each has the
// parameters and the effect of a public intent (it runs that intent's `apply` or the same single control
// call) but is hidden from Shortcuts and Siri, may bring the app forward when it has to, and shows no
// dialog. Widgets choose between a twin and its public intent by the system's version.
#pragma once

#include <optional>

#include <AppIntents/Dependency.h>
#include <AppIntents/Intent.h>

#include "WexlIntents/Entities.h"
#include "WexlIntents/ProxyIntents.h"
#include "WexlIntents/RoutingIntents.h"
#include "WexlIntents/WexlControl.h"
#include "WexlIntents/WexlMode.h"

namespace wexl {

// What every in-app twin declares alike: hidden, in the background or the foreground as needed, on an
// unlocked device, wherever the system runs it.
void asInAppIntent(ai::IntentInfo& info);

class SetConnectionInAppIntent : public ai::AnyIntent {
 public:
  SetConnectionInAppIntent() = default;
  explicit SetConnectionInAppIntent(bool statusKnown) : statusKnown(statusKnown) {}
  SetConnectionInAppIntent(bool on, bool statusKnown) : value(on), statusKnown(statusKnown) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Switches the connection as SetConnectionIntent does.
  ai::IntentResult perform() override;

  std::optional<bool> value;
  std::optional<bool> statusKnown = true;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SetModeSwitchInAppIntent : public ai::AnyIntent {
 public:
  SetModeSwitchInAppIntent() = default;
  explicit SetModeSwitchInAppIntent(ControlMode mode) : mode(mode) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // On sends the switch's mode, off sends Rule, as SetModeSwitchIntent does.
  ai::IntentResult perform() override;

  std::optional<ControlMode> mode = ControlMode::global;
  std::optional<bool> value;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SetModeInAppIntent : public ai::AnyIntent {
 public:
  SetModeInAppIntent() = default;
  explicit SetModeInAppIntent(WexlMode mode) : mode(mode) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Sets the mode; unlike SetModeIntent, says nothing whatever the connection does.
  ai::IntentResult perform() override;

  std::optional<WexlMode> mode;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SetExitNodeInAppIntent : public ai::AnyIntent {
 public:
  SetExitNodeInAppIntent() = default;
  explicit SetExitNodeInAppIntent(bool on) : value(on) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  std::optional<bool> value;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SelectProxyInAppIntent : public ai::AnyIntent {
 public:
  SelectProxyInAppIntent() = default;
  SelectProxyInAppIntent(ProxyGroupEntity group, ProxyEntity proxy)
      : group(std::move(group)), proxy(std::move(proxy)) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Picks the proxy as SelectProxyIntent does, refusing one of another group before the app is called.
  ai::IntentResult perform() override;

  std::optional<ProxyGroupEntity> group;
  std::optional<ProxyEntity> proxy;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

}  // namespace wexl
