// The tailnet intents: ping a device, send files with Taildrop, use, stop using or switch the exit node,
// switch the tailnet account, read the tailnet status and set Tailscale DNS.
//
// Each makes exactly one call of `WexlControl` and shows what the app answers, adding no words of its
// own; failures of the app pass through unchanged. The ping and status results are transient entities
// whose sentence is the dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <AppIntents/Dependency.h>
#include <AppIntents/Intent.h>
#include <AppIntents/IntentFile.h>

#include "WexlIntents/Entities.h"
#include "WexlIntents/TailnetEntities.h"
#include "WexlIntents/WexlControl.h"

template <>
struct ai::AppEnum<wexl::TailnetDNSChoice> {
  static constexpr const char* typeName = "TailnetDNSChoice";
  // "Tailscale DNS".
  static TypeDisplayRepresentation typeDisplayRepresentation();
  static std::vector<wexl::TailnetDNSChoice> allCases() {
    return {std::begin(wexl::kAllTailnetDNSChoices), std::end(wexl::kAllTailnetDNSChoices)};
  }
  static DisplayRepresentation caseDisplayRepresentation(wexl::TailnetDNSChoice c);
};

namespace wexl {

// The ping and the status as intent results: type, sentence as title, displayed properties.
ai::ResultValue resultValue(const TailnetPingEntity& ping);
ai::ResultValue resultValue(const TailnetStatusEntity& status);

class PingTailnetDeviceIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  std::optional<TailnetDeviceEntity> device;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SendTailnetFileIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  std::optional<std::vector<ai::IntentFile>> files;
  std::optional<TailnetDeviceEntity> device;  // one of the file targets
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class UseExitNodeIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  std::optional<TailnetExitNodeEntity> node;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class StopUsingExitNodeIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

// The exit node control's intent: the system sets `value` when the switch is flipped.
class SetExitNodeIntent : public ai::AnyIntent {
 public:
  SetExitNodeIntent() = default;
  explicit SetExitNodeIntent(bool on) : value(on) {}

  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Turns use of the exit node chosen in the app on or off; an empty result.
  ai::IntentResult perform() override;

  std::optional<bool> value;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SwitchTailnetAccountIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  // Without an account, asks "Which account?" first; a cancelled request ends it before the app is
  // called.
  ai::IntentResult perform() override;

  std::optional<TailnetAccountEntity> account;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class GetTailnetStatusIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

class SetTailscaleDNSIntent : public ai::AnyIntent {
 public:
  static ai::IntentInfo typeInfo();
  ai::IntentInfo info() const override { return typeInfo(); }
  ai::IntentResult perform() override;

  std::optional<TailnetDNSChoice> choice;
  ai::AppDependency<WexlControl> wexl{"WexlControl"};
};

}  // namespace wexl
