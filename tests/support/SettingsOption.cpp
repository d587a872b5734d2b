/*
 * Bridges test tunnel providers and their asynchronous settings call: one function decodes
 * settings from the start options and passes the completion on, the other blocks its caller until
 * the completion has run.
 */
#include "support/SettingsOption.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

#include "NetworkExtension/SettingsArchive.h"
#include "NetworkExtension/VPNError.h"

namespace wexl::testing {

void applySettingsOption(ne::NEPacketTunnelProvider& provider, const ne::NEPacketTunnelProvider::Options& options,
                         ne::NEPacketTunnelProvider::StartCompletion completion) {
  const auto it = options.find("settings");
  const xpc::Value::Bytes* data = it == options.end() ? nullptr : it->second.asBytes();
  // A missing option leaves `data` null and so gives no settings, which joins the path of an
  // archive that cannot be decoded.
  std::optional<ne::PacketTunnelNetworkSettings> settings = data ? ne::unarchive(*data) : std::nullopt;
  if (!settings) {
    completion(ne::vpnError(ne::VPNErrorCode::configurationInvalid, "The settings could not be read."));
    return;
  }
  provider.setTunnelNetworkSettings(*settings, std::move(completion));
}

std::optional<fnd::Error> applyAndWait(ne::NEPacketTunnelProvider& provider,
                                       std::optional<ne::PacketTunnelNetworkSettings> settings) {
  std::promise<std::optional<fnd::Error>> done;
  auto future = done.get_future();
  provider.setTunnelNetworkSettings(std::move(settings), [&done](std::optional<fnd::Error> e) { done.set_value(e); });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the settings' completion never ran";
    // Returning instead would destroy `done` while the completion still refers to it, and a late
    // call would write to a dead promise.
    std::abort();
  }
  return future.get();
}

}  // namespace wexl::testing
