// Unarchives arbitrary bytes as tunnel network settings. Settings that come out must validate, and
// archive and unarchive back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "NetworkExtension/SettingsArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<ne::PacketTunnelNetworkSettings> settings = ne::unarchive(std::span(data, size));
  if (!settings) return 0;
  if (ne::validate(*settings)) std::abort();
  const std::optional<ne::PacketTunnelNetworkSettings> back = ne::unarchive(ne::archive(*settings));
  if (!back || !(*back == *settings)) std::abort();
  return 0;
}
