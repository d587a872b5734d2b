/*
 * Lists the intents and entity queries of this package and adds them to the registries the caller
 * passes in. It keeps no state, and a new intent or query needs its own line in the matching
 * method.
 */
#include "WexlIntents/IntentsPackage.h"

#include "PublicIntent.h"
#include "WexlIntents/ConnectionIntents.h"
#include "WexlIntents/InAppIntents.h"
#include "WexlIntents/ProxyIntents.h"
#include "WexlIntents/RoutingIntents.h"
#include "WexlIntents/TailnetIntents.h"

namespace wexl {

void WexlIntentsPackage::registerIntents(ai::IntentRegistry& registry) {
  registry.add<ConnectIntent>();
  registry.add<DisconnectIntent>();
  registry.add<ToggleConnectionIntent>();
  registry.add<SetConnectionIntent>();
  registry.add<GetConnectionStatusIntent>();
  registry.add<SetModeIntent>();
  registry.add<SetModeSwitchIntent>();
  registry.add<UseProfileIntent>();
  registry.add<SelectProxyIntent>();
  registry.add<PingTailnetDeviceIntent>();
  registry.add<SendTailnetFileIntent>();
  registry.add<UseExitNodeIntent>();
  registry.add<StopUsingExitNodeIntent>();
  registry.add<SetExitNodeIntent>();
  registry.add<SwitchTailnetAccountIntent>();
  registry.add<GetTailnetStatusIntent>();
  registry.add<SetTailscaleDNSIntent>();
  // The in-app intents are registered like the others; what sets them apart is asInAppIntent(),
  // which makes them not discoverable in their own typeInfo().
  registry.add<SetConnectionInAppIntent>();
  registry.add<SetModeSwitchInAppIntent>();
  registry.add<SetModeInAppIntent>();
  registry.add<SetExitNodeInAppIntent>();
  registry.add<SelectProxyInAppIntent>();
}

// Queries are added with an explicit name, which repeats the type's name and has to be changed
// along with it. All of them get the same public attributes.
void WexlIntentsPackage::registerQueries(ai::QueryRegistry& registry) {
  registry.add<ProfileQuery>("ProfileQuery", publicQueryAttributes());
  registry.add<ProxyGroupQuery>("ProxyGroupQuery", publicQueryAttributes());
  registry.add<ProxyQuery>("ProxyQuery", publicQueryAttributes());
  registry.add<TailnetAccountQuery>("TailnetAccountQuery", publicQueryAttributes());
  registry.add<TailnetDeviceQuery>("TailnetDeviceQuery", publicQueryAttributes());
  registry.add<TailnetExitNodeQuery>("TailnetExitNodeQuery", publicQueryAttributes());
  registry.add<TailnetFileTargetQuery>("TailnetFileTargetQuery", publicQueryAttributes());
}

}  // namespace wexl
