// How the sample app's connection uses the real tunnel: when the tunnel extension (wexl-tunnel) answers,
// connecting starts `wexl tunnel up --no-status` in the background to hold the tunnel for the session (its
// process id in `<container>/tunnel-up.pid`, its output in `<container>/tunnel-up.log`), and
// disconnecting ends it. When the extension does not answer, the connection stays simulated.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace wexl::app {

// Whether something accepts connections on the tunnel extension's link socket now.
bool tunnelServiceAnswers();

// Starts the tunnel holder for the session in `container` and waits (a few seconds at most) until it
// says the tunnel is up. Says on `report` what happened. Gives whether the tunnel is up.
bool startTunnelHolder(const std::string& container, std::ostream& report);

// Ends the holder named by `<container>/tunnel-up.pid`, if it is one of ours and still runs.
void stopTunnelHolder(const std::string& container);

}  // namespace wexl::app
