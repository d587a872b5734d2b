// Decodes arbitrary bytes as a stored connection glance. A glance that decodes must encode and decode
// back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "WexlIntents/ConnectionGlance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wexl::ConnectionGlance glance;
  try {
    glance = wexl::decodeGlance(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const fnd::DecodingError&) {
    return 0;
  }
  const fnd::Data encoded = wexl::encodeGlance(glance);
  if (!(wexl::decodeGlance(fnd::stringView(encoded)) == glance)) std::abort();
  return 0;
}
