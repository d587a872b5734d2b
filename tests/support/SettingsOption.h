// What the tests' tunnel providers do with their settings: apply the archived settings that the app
// hands over in start option "settings", and wait for an apply to complete. Needs the NetworkExtension
// layer (the NETestSupport target).
//
// Thread safety: as the provider's own `setTunnelNetworkSettings`.
#pragma once

#include <optional>

#include <Foundation/Error.h>

#include "NetworkExtension/NEPacketTunnelProvider.h"

namespace wexl::testing {

// Applies the settings archived in `options["settings"]` to `provider` and completes with what the
// apply gives; without readable settings there, completes at once with configurationInvalid ("The
// settings could not be read.").
void applySettingsOption(ne::NEPacketTunnelProvider& provider, const ne::NEPacketTunnelProvider::Options& options,
                         ne::NEPacketTunnelProvider::StartCompletion completion);

// `provider.setTunnelNetworkSettings(settings)`, waited for: what its completion gave. A completion that
// has not run after 20 seconds fails the test and ends the program, so that a hang cannot stall the suite.
std::optional<fnd::Error> applyAndWait(ne::NEPacketTunnelProvider& provider,
                                       std::optional<ne::PacketTunnelNetworkSettings> settings);

}  // namespace wexl::testing
