// How the sample app's connection uses the real tunnel: when the tunnel extension (wexl-tunnel) answers,
// connecting starts `wexl tunnel up --no-status` in the background to hold the tunnel for the session (its
// process id in `<container>/tunnel-up.pid`, its output in `<container>/tunnel-up.log`), and
// disconnecting ends it. When the extension does not answer, the connection stays simulated.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace wexl::app {

// Whether something accepts connections on the tunnel extension's link socket now, or is there but
// refuses this user (a socket it may not open): then `wexl tunnel up` says why.
bool tunnelServiceAnswers();

// For a failure to reach the tunnel extension's service `serviceName`: when this process's user may not
// use the tunnel, what to do about it. That is the case when the service's socket is there but closed to
// the user by its group, or the peer policy's rule for the app (the one the service checks) neither lists
// the user nor a group the user is in (the user database's groups, as the service counts them). The
// words name the group and the command that joins it; none when the user is allowed, when the policy
// names no group, or when nothing can be told.
std::optional<std::string> tunnelAccessAdvice(std::string_view serviceName);

// Starts the tunnel holder for the session in `container` and waits (a few seconds at most) until it
// says the tunnel is up. Says on `report` what happened. Gives whether the tunnel is up.
bool startTunnelHolder(const std::string& container, std::ostream& report);

// Ends the holder named by `<container>/tunnel-up.pid`, if it is one of ours and still runs.
void stopTunnelHolder(const std::string& container);

}  // namespace wexl::app
