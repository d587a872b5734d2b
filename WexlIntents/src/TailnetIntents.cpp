/*
 * Declares the tailnet intents and runs them: pinging, sending files, using or leaving an exit
 * node, switching accounts, reading the status and setting DNS. For each, typeInfo supplies the
 * texts, the parameters bound to members and a factory, and perform reads those members and leaves
 * the work to a call on `wexl`. Actions answer with the sentence that call returns, except the
 * exit node switch, whose result is empty. Ping and status also return a value with properties to
 * display.
 */
#include "WexlIntents/TailnetIntents.h"

#include <Foundation/LocalizedString.h>
#include <Foundation/NumberFormatter.h>

#include "PublicIntent.h"
#include "SharedWords.h"

using wexl::TailnetDNSChoice;

ai::TypeDisplayRepresentation ai::AppEnum<TailnetDNSChoice>::typeDisplayRepresentation() {
  return {fnd::localized("Tailscale DNS", "")};
}

ai::DisplayRepresentation ai::AppEnum<TailnetDNSChoice>::caseDisplayRepresentation(TailnetDNSChoice c) {
  switch (c) {
    case TailnetDNSChoice::on: return {fnd::localized("On", "")};
    case TailnetDNSChoice::off: return {fnd::localized("Off", "")};
    // Accounts can differ, so the subtitle says what a toggle means for a mixture: with one
    // account on and another off, the outcome is on.
    case TailnetDNSChoice::toggle:
      return {.title = fnd::localized("Toggle", ""),
              .subtitle = fnd::localized("Off if every account has it on, otherwise on", "")};
  }
  // Reached only by a value outside the listed cases; without it the function could end without
  // returning.
  return {fnd::localized("Toggle", "")};
}

namespace wexl {

namespace {

// What every tailnet intent with a description says of itself.
ai::IntentDescription described(std::string text) {
  return ai::IntentDescription{.text = std::move(text), .categoryName = fnd::localized("Tailscale", "")};
}

// Gives a result with dialog only, and no value for a later step to use.
ai::IntentResult saying(std::string text) {
  return ai::IntentResult{.dialog = std::move(text)};
}

}  // namespace

// The properties are texts for display, while `.value` carries the entity itself. Without a
// latency the row stays and shows an empty text. The number keeps up to three fraction digits
// here, whereas the sentence rounds more: 12.3456 appears as 12.346 in the property and as 12 in
// the sentence.
ai::ResultValue resultValue(const TailnetPingEntity& ping) {
  const std::optional<double>& latency = ping.latency();
  return ai::ResultValue{
      .type = {fnd::localized("Tailnet Ping", "")},
      .display = {ping.sentence()},
      .properties =
          {
              {fnd::localized("Device", ""), ping.device()},
              {fnd::localized("Answered", ""), words::yesNo(ping.answered())},
              {fnd::localized("Latency in Milliseconds", ""),
               latency ? fnd::NumberFormatter::decimal(*latency, 0, 3) : std::string()},
              {fnd::localizedKey("tailnet.device.path", "Path",
                                 "How traffic reaches a tailnet device: Direct, or Relay with the relay's city."),
               ping.path()},
          },
      .value = ping,
  };
}

// All four rows are given in every state, unlike the sentence, which leaves out the names when no
// tailnet is connected.
ai::ResultValue resultValue(const TailnetStatusEntity& status) {
  return ai::ResultValue{
      .type = {fnd::localized("Tailnet Status", "")},
      .display = {status.sentence()},
      .properties =
          {
              {fnd::localized("Connected", ""), words::yesNo(status.connected())},
              {fnd::localized("Account Name", ""), status.accountName()},
              {fnd::localized("Using Exit Node", ""), words::yesNo(status.usingExitNode())},
              {fnd::localized("Exit Node Name", ""), status.exitNodeName()},
          },
      .value = status,
  };
}

ai::IntentInfo PingTailnetDeviceIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "PingTailnetDeviceIntent", .title = fnd::localized("Ping Tailnet Device", "")};
  info.description = described(fnd::localized(
      "Pings a device of a tailnet through Wexl's tunnel, and returns whether it answered, how fast and by which "
      "path.",
      ""));
  asPublicIntent(info);
  // The name in the placeholder has to match the key of the parameter declared below; rename both
  // together. The other summaries depend on the same match.
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Ping ${device}", "")};
  info.parameters = {ai::parameter("device", fnd::localized("Device", ""), &PingTailnetDeviceIntent::device)};
  info.make = [] { return std::make_unique<PingTailnetDeviceIntent>(); };
  return info;
}

ai::IntentResult PingTailnetDeviceIntent::perform() {
  // The device is pinged once and the one result feeds both the dialog and the value, so the two
  // cannot disagree.
  const TailnetPingEntity ping = wexl->ping(ai::required(device, fnd::localized("Device", "")));
  return ai::IntentResult{.dialog = ping.sentence(), .value = resultValue(ping)};
}

ai::IntentInfo SendTailnetFileIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SendTailnetFileIntent", .title = fnd::localized("Send File with Taildrop", "")};
  info.description = described(
      fnd::localized("Sends files to one of your own tailnet devices that's online and accepts Taildrop.", ""));
  asPublicIntent(info);
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Send ${files} to ${device}", "")};
  // Built apart from the list because its content types have to be set before it is moved in.
  ai::ParameterInfo files = ai::parameter("files", fnd::localized("Files", ""), &SendTailnetFileIntent::files);
  // Any file at all: the most general type.
  files.supportedContentTypes = {"public.item"};
  // The device parameter names its query explicitly. The entity's default query would suggest
  // devices that are not file targets.
  info.parameters = {
      std::move(files),
      ai::entityParameter<TailnetFileTargetQuery>("device", fnd::localized("Device", ""),
                                                  &SendTailnetFileIntent::device),
  };
  info.make = [] { return std::make_unique<SendTailnetFileIntent>(); };
  return info;
}

ai::IntentResult SendTailnetFileIntent::perform() {
  // Being a statement of its own, this checks the files before the device; as two arguments of one
  // call, the order would be unspecified.
  const std::vector<ai::IntentFile>& chosen = ai::required(files, fnd::localized("Files", ""));
  return saying(wexl->send(chosen, ai::required(device, fnd::localized("Device", ""))));
}

ai::IntentInfo UseExitNodeIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "UseExitNodeIntent", .title = fnd::localized("Use Exit Node", "")};
  info.description = described(fnd::localized(
      "Sends this device's internet traffic through an exit node of a tailnet. Wexl must be connected.", ""));
  asPublicIntent(info);
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Use ${node} as the exit node", "")};
  info.parameters = {ai::parameter("node", fnd::localized("Exit Node", ""), &UseExitNodeIntent::node)};
  info.make = [] { return std::make_unique<UseExitNodeIntent>(); };
  return info;
}

ai::IntentResult UseExitNodeIntent::perform() {
  // Whether Wexl is connected is not checked here; that is left to useExitNode.
  return saying(wexl->useExitNode(ai::required(node, fnd::localized("Exit Node", ""))));
}

ai::IntentInfo StopUsingExitNodeIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "StopUsingExitNodeIntent", .title = fnd::localized("Stop Using Exit Node", "")};
  info.description = described(fnd::localized("Leaves the exit node in use: your profile decides again.", ""));
  asPublicIntent(info);
  info.make = [] { return std::make_unique<StopUsingExitNodeIntent>(); };
  return info;
}

ai::IntentResult StopUsingExitNodeIntent::perform() {
  return saying(wexl->stopUsingExitNode());
}

ai::IntentInfo SetExitNodeIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetExitNodeIntent", .title = fnd::localized("Set Exit Node", "")};
  // Not discoverable; UseExitNodeIntent and StopUsingExitNodeIntent are the discoverable intents
  // for exit nodes.
  info.isDiscoverable = false;
  asPublicIntent(info);
  info.parameters = {ai::parameter("value", fnd::localized("On", ""), &SetExitNodeIntent::value)};
  // `value` is the only parameter, so the first one is the right one to flag; another parameter
  // placed before it would take the flag instead.
  info.parameters.front().isSetValue = true;
  info.make = [] { return std::make_unique<SetExitNodeIntent>(); };
  return info;
}

ai::IntentResult SetExitNodeIntent::perform() {
  wexl->setExitNode(ai::required(value, fnd::localized("On", "")));
  return {};
}

ai::IntentInfo SwitchTailnetAccountIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SwitchTailnetAccountIntent", .title = fnd::localized("Switch Tailnet Account", "")};
  info.description = described(fnd::localized(
      "Turns one tailnet account on and the others off, as tailscale switch does. Wexl can run several at once: "
      "those turned off stay off until you turn them on. Without an account, it asks which.",
      ""));
  asPublicIntent(info);
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Switch to ${account}", "")};
  info.parameters = {
      ai::parameter("account", fnd::localized("Account", ""), &SwitchTailnetAccountIntent::account, true)};
  info.make = [] { return std::make_unique<SwitchTailnetAccountIntent>(); };
  return info;
}

ai::IntentResult SwitchTailnetAccountIntent::perform() {
  // A missing account is asked for with its own question instead of going through ai::required.
  // The key "account" must match the one in typeInfo. The dereference below needs the account to
  // be set, so requestValue must not return while it is still empty.
  if (!account) {
    ai::requestValue(*this, &SwitchTailnetAccountIntent::account, "account", fnd::localized("Which account?", ""));
  }
  return saying(wexl->switchTailnetAccount(*account));
}

ai::IntentInfo GetTailnetStatusIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "GetTailnetStatusIntent", .title = fnd::localized("Get Tailnet Status", "")};
  info.description = described(
      fnd::localized("Returns whether a tailnet is connected, which accounts are, and the exit node in use.", ""));
  asPublicIntent(info);
  info.make = [] { return std::make_unique<GetTailnetStatusIntent>(); };
  return info;
}

ai::IntentResult GetTailnetStatusIntent::perform() {
  // The status is read once, so the sentence and the properties describe the same moment.
  const TailnetStatusEntity status = wexl->tailnetStatus();
  return ai::IntentResult{.dialog = status.sentence(), .value = resultValue(status)};
}

ai::IntentInfo SetTailscaleDNSIntent::typeInfo() {
  ai::IntentInfo info{.typeName = "SetTailscaleDNSIntent", .title = fnd::localized("Set Tailscale DNS", "")};
  info.description = described(fnd::localized(
      "Turns Tailscale DNS on or off for every tailnet account that's on, and says which those are.", ""));
  asPublicIntent(info);
  info.parameterSummary = ai::ParameterSummary{fnd::localized("Set Tailscale DNS to ${choice}", "")};
  info.parameters = {ai::parameter("choice", fnd::localized("Tailscale DNS", ""), &SetTailscaleDNSIntent::choice)};
  info.make = [] { return std::make_unique<SetTailscaleDNSIntent>(); };
  return info;
}

ai::IntentResult SetTailscaleDNSIntent::perform() {
  // Toggle is passed on just like on and off; working out its meaning from the accounts' current
  // settings is left to setTailscaleDNS.
  return saying(wexl->setTailscaleDNS(ai::required(choice, fnd::localized("Tailscale DNS", ""))));
}

}  // namespace wexl
