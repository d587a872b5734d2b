// `wexl serve`: the running app. It keeps a running session's status record fresh, so that displays keep
// treating it as live, and on the desktop's session bus it is the app's service `co.vek.wexl`:
//
//   /co/vek/wexl  co.vek.wexl.Intents1            Perform: intents performed in the app's process
//                 org.freedesktop.Application     Activate, Open (wexl:// links), ActivateAction
//                                                 ("connect", "disconnect": the desktop entry's actions)
//
// The bus starts it for the first call (a click on a widget, a link, a desktop action); run by hand it is
// the same service in a terminal. Without a session bus it only refreshes the record.
#pragma once

#include <iosfwd>
#include <optional>

namespace wexl::app {

struct ServeOptions {
  // Displays count a record as live for 120 seconds; the default leaves room for three missed rounds.
  static constexpr double kDefaultInterval = 30;
  static constexpr double kMinInterval = 0.1;
  static constexpr double kMaxInterval = 60;
  static constexpr double kMinIdle = 1;
  static constexpr double kMaxIdle = 86400;

  double interval = kDefaultInterval;  // seconds between refreshes
  // With a value: the service ends once the connection is off and nothing has asked anything of it for
  // that many seconds (a service the bus started). None: it runs until SIGINT or SIGTERM.
  std::optional<double> idleExit = std::nullopt;
};

// Refreshes the record at once and then every `interval` seconds while the state says running; other
// states are left alone and looked at again each round. A failed round is reported on `err` and the
// next one tried. On SIGINT or SIGTERM, or when idle as above, it stops, leaves the state as it is and
// gives 0; it gives 1 when the interval is out of range, the app group has no container or another
// process is already the app's service on the bus. The two signals are blocked on the calling thread
// while it runs.
int serve(const ServeOptions& options, std::ostream& out, std::ostream& err);

// A connection made outside the service (the command line, a desktop action's program) stays live only
// while the service refreshes its record: when the connection runs and there is a session bus, the bus is
// asked to start the service (nothing happens when it runs already, or the bus cannot start it).
void keepRunningSessionServed();

}  // namespace wexl::app
