// Parses arbitrary text as a deep link. Parsing must never fail loudly; a proxies link built for any
// group name must give that name back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Foundation/URLComponents.h>
#include <Foundation/Unicode.h>

#include "WexlIntents/WexlSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wexl;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (std::optional<fnd::URL> url = fnd::URL::fromString(text)) {
    (void)WexlSystem::link(*url);
    (void)WexlSystem::group(*url);
    (void)fnd::URLComponents(*url).queryItems();
  }
  // The same bytes as a group name (only valid UTF-8 can be a name).
  if (!text.empty() && fnd::isValidUTF8(text)) {
    const fnd::URL built = WexlSystem::proxies(text);
    if (built.absoluteString() != "wexl://proxies") {
      const std::optional<std::string> back = WexlSystem::group(built);
      if (!back || *back != text) std::abort();
    }
  }
  return 0;
}
