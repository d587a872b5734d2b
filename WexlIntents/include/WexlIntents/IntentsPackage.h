// The framework's intents package: every intent type the framework offers, for a program's registry.
#pragma once

#include <AppIntents/QueryRegistry.h>
#include <AppIntents/Registry.h>

namespace wexl {

struct WexlIntentsPackage {
  // Adds every intent of the framework to `registry`, public and hidden ones alike.
  static void registerIntents(ai::IntentRegistry& registry);
  // Adds every entity query of the framework to `registry`, the default queries of the entities first.
  static void registerQueries(ai::QueryRegistry& registry);
};

}  // namespace wexl
