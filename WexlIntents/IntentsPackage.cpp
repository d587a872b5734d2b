#include "WexlIntents/IntentsPackage.h"

#include "WexlIntents/ConnectionIntents.h"
#include "WexlIntents/ProxyIntents.h"
#include "WexlIntents/RoutingIntents.h"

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
}

}  // namespace wexl
