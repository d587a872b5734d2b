/*
 * Gives the process one dependency manager, created on first use and never destroyed.
 */
#include "AppIntents/Dependency.h"

namespace ai {

AppDependencyManager& AppDependencyManager::shared() {
  static AppDependencyManager* const manager = new AppDependencyManager;
  return *manager;
}

}  // namespace ai
