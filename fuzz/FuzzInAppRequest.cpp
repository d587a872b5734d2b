// The app's side of an intent handed to its process: any request text gives one reply, never a crash,
// whatever intent and parameters it names (no control is registered, so nothing is acted on).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <AppIntents/InApp.h>
#include <AppIntents/Registry.h>
#include <Foundation/JSON.h>

#include "WexlIntents/IntentsPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ai::IntentRegistry registry = [] {
    ai::IntentRegistry r;
    wexl::WexlIntentsPackage::registerIntents(r);
    return r;
  }();
  const std::string reply =
      ai::answerInAppRequest(registry, std::string_view(reinterpret_cast<const char*>(data), size));
  // Every reply is one JSON object a caller can read.
  if (reply.empty() || reply.front() != '{' || reply.back() != '\n') __builtin_trap();
  return 0;
}
