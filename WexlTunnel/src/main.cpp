// wexl-tunnel: the packet tunnel extension. It publishes the link service and the system's tunnel
// session, then runs until it is told to stop (SIGTERM or SIGINT), stopping a running tunnel on the way.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include <CommandLine/CommandLine.h>

#include <NetworkExtension/NEProvider.h>
#include <NetworkExtension/TunnelDriver.h>

#include "Shared/TunnelLink.h"
#include "WexlTunnel/LinkService.h"
#include "WexlTunnel/PacketTunnelProvider.h"

int main(int argc, char** argv) {
  CLI::App app{
      "The Wexl packet tunnel extension: publishes the tunnel's link service\n"
      "(Q4T7M1XRBD.group.co.vek.wexl.shared.tunnel) and its session service, and runs until SIGTERM\n"
      "or SIGINT. Sockets live in $XPC_SERVICE_DIR, else /run (root) or $XDG_RUNTIME_DIR; who may\n"
      "connect is the peer policy's ($XPC_PEER_POLICY, else /etc/wexl/xpc-peers.conf)."};
  cmd::configure(app, "wexl-tunnel", WEXL_VERSION);
  if (const std::optional<int> early = cmd::parse(app, argc, argv, std::cout, std::cerr)) return *early;
  // Every thread started from here on inherits the mask, so only sigwait below sees the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    // Before any connection is accepted: the app finds the tunnel's descriptor by a scan of the low
    // numbers, which many held connections would otherwise fill.
    ne::TunnelDriver::reserveDeviceDescriptor();
    std::shared_ptr<wexl::LinkService> service = wexl::LinkService::shared();
    service->listener().setDelegate(service.get());
    service->listener().resume();
    ne::registerProvider([] { return std::make_shared<wexl::PacketTunnelProvider>(); });
    ne::declareSystemExtension({.serviceName = std::string(wexl::TunnelLink::sessionServiceName),
                                .clientRequirement = std::string(wexl::TunnelLink::appRequirement),
                                .driver = ne::TunnelDriver::system(),
                                .stopTimeout = std::chrono::seconds(20)});
    ne::NEProvider::startSystemExtensionMode();
    std::fprintf(stderr, "wexl-tunnel: listening on %s\n", service->listener().path().c_str());
    int received = 0;
    sigwait(&stop, &received);
    ne::NEProvider::stopSystemExtensionMode();
    service->listener().invalidate();
    return 0;
  } catch (const fnd::ErrorException& e) {
    cmd::printError(std::cerr, "wexl-tunnel", e.error());
  } catch (const std::system_error& e) {
    cmd::printError(std::cerr, "wexl-tunnel", fnd::errorFrom(e));
  } catch (const std::exception& e) {
    cmd::printError(std::cerr, "wexl-tunnel", e.what());
  }
  return cmd::kFailure;
}
