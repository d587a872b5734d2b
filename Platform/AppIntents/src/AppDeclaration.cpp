// Which app the process belongs to, and how that app declares it performs intents (the declarations
// themselves are AppKit's: the same file tells how the app opens links).
#include <cstdlib>
#include <mutex>

#include "AppIntents/InApp.h"
#include "InAppCommon.h"

namespace ai {

namespace {

using Reason = InAppError::Reason;

std::mutex& mainAppMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::string>& mainAppSlot() {
  static std::optional<std::string> identifier;
  return identifier;
}

}  // namespace

bool detail::validAppIdentifier(std::string_view id) {
  return ak::validAppIdentifier(id);
}

std::optional<std::string> mainAppIdentifier() {
  {
    std::lock_guard lock(mainAppMutex());
    if (mainAppSlot()) return mainAppSlot();
  }
  if (const char* given = std::getenv("APP_INTENTS_MAIN_APP"); given != nullptr && given[0] != '\0') {
    return std::string(given);
  }
  return std::nullopt;
}

void setMainAppIdentifier(std::optional<std::string> identifier) {
  std::lock_guard lock(mainAppMutex());
  mainAppSlot() = std::move(identifier);
}

AppDeclaration findAppDeclaration(std::string_view appIdentifier) {
  try {
    return ak::findAppDeclaration(appIdentifier);
  } catch (const ak::AppDeclarationError& e) {
    throw InAppError(e.reason() == ak::AppDeclarationError::Reason::unsafe ? Reason::unsafe : Reason::notDeclared,
                     e.what());
  }
}

}  // namespace ai
