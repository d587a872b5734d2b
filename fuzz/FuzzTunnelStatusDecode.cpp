// Decodes arbitrary bytes as a tunnel status record. A record that decodes must encode and decode back to
// the same value, and the reader's checks must give an answer for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Shared/TunnelStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wexl::TunnelStatus;
  Snapshot snapshot;
  try {
    snapshot = decodeSnapshot(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const fnd::DecodingError&) {
    return 0;
  }
  (void)invalidity(snapshot);
  const fnd::Data encoded = encodeSnapshot(snapshot);
  const Snapshot back = decodeSnapshot(fnd::stringView(encoded));
  if (!(back == snapshot) || back.session.began != snapshot.session.began) std::abort();
  return 0;
}
