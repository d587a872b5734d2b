// Parses arbitrary text as a network, as the tunnel commands read --address, --route and --exclude.
// A refusal is an IPNetworkError naming the text; a network that parses must parse again, written
// back as ADDRESS/LENGTH, to itself, and an IPv4 one's subnet mask must give its length back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <NetworkExtension/IPNetwork.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ne::IPNetwork network;
  try {
    network = ne::IPNetwork::parse(text);
  } catch (const ne::IPNetworkError& e) {
    if (e.text() != text) std::abort();
    return 0;
  }
  const std::string written = network.address + "/" + std::to_string(network.prefixLength);
  if (ne::IPNetwork::parse(written) != network) std::abort();
  if (network.family == ne::IPNetwork::Family::ipv4) {
    const std::optional<ne::IPv4Bytes> mask = ne::parseIPv4(ne::subnetMask(network.prefixLength));
    if (!mask || ne::prefixLength(*mask) != network.prefixLength) std::abort();
  } else if (!ne::parseIPv6(network.address)) {
    std::abort();
  }
  return 0;
}
