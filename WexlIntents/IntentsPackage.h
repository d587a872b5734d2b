// The framework's intents package: every intent type the framework offers, for a program's registry.
#pragma once

#include <AppIntents/Registry.h>

namespace wexl {

struct WexlIntentsPackage {
  // Adds every intent of the framework to `registry`, public and hidden ones alike.
  static void registerIntents(ai::IntentRegistry& registry);
};

}  // namespace wexl
