#include "WexlIntents/IntentsPackage.h"

#include "WexlIntents/RoutingIntents.h"

namespace wexl {

void WexlIntentsPackage::registerIntents(ai::IntentRegistry& registry) {
  registry.add<SetModeIntent>();
  registry.add<SetModeSwitchIntent>();
}

}  // namespace wexl
