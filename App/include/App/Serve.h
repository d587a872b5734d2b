// `wexl serve`: keeps a running session's status record fresh so that displays keep treating it as
// live, until SIGINT or SIGTERM, and meanwhile performs the intents the App Intents runtime hands to the
// running app (listening at `ai::inAppSocketPath` while $XDG_RUNTIME_DIR names a runtime directory).
#pragma once

#include <iosfwd>

namespace wexl::app {

struct ServeOptions {
  // Displays count a record as live for 120 seconds; the default leaves room for three missed rounds.
  static constexpr double kDefaultInterval = 30;
  static constexpr double kMinInterval = 0.1;
  static constexpr double kMaxInterval = 60;

  double interval = kDefaultInterval;  // seconds between refreshes
};

// Refreshes the record at once and then every `interval` seconds while the state says running; other
// states are left alone and looked at again each round. A failed round is reported on `err` and the
// next one tried. On SIGINT or SIGTERM it stops, leaves the state as it is and gives 0; it gives 1 when
// the interval is out of range or the app group has no container. The two signals are blocked on the
// calling thread while it runs.
int serve(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace wexl::app
