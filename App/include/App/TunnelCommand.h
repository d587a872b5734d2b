// `wexl tunnel up|apply|status`: the app's side of the packet tunnel extension (wexl-tunnel).
//
// `up` connects to the extension's link service, claims the tunnel with a fresh start token, starts the
// tunnel through the system's session with the options "owner" (the token) and "settings" (archived
// settings), takes the tunnel's descriptor and then keeps the connection open while it reads the packets
// the system routes into the tunnel, counting them into the traffic of the status file it writes. It
// ends on SIGINT or SIGTERM (or after `--seconds`): closing the connection cancels the tunnel. While it
// runs it answers `apply` requests of this app (its control service), which it forwards over the same
// connection, the only one the extension accepts settings from. `status` prints the session's status.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <Foundation/Clock.h>

namespace CLI {
class App;
}

namespace wexl::app {

struct TunnelOptions {
  std::vector<std::string> addresses;  // "10.77.0.2/24", "fd77::2/64"
  std::vector<std::string> routes;     // included: "10.78.0.0/16", "default", "::/0"
  std::vector<std::string> excluded;
  std::vector<std::string> dnsServers;
  std::vector<std::string> searchDomains;
  std::optional<int> mtu;
  std::string remote = "192.0.2.1";
  std::optional<double> seconds;  // `up`: end after this long
  bool noStatus = false;          // `up`: leave the status file to the app's session
  bool json = false;              // `status`: one JSON object
};

// The service `wexl tunnel up` answers `apply` on.
inline constexpr const char* kTunnelControlService = "co.vek.wexl.tunnel-control";

CLI::App* addTunnelCommands(CLI::App& app, TunnelOptions& options);
// Runs the tunnel command `tunnel` parsed into `options`; `up` dates its status records by `clock`.
int runTunnelCommand(const CLI::App& tunnel, const TunnelOptions& options, std::ostream& out, std::ostream& err,
                     const fnd::Clock& clock = fnd::Clock::system());

}  // namespace wexl::app
