// `wexl open URL`: the app's handler of its deep links, as the desktop hands them over.
//
// "wexl://send?folder=NAME" sends a share folder of the Taildrop outbox: NAME must be the canonical text
// of a UUID and name a real directory directly under `<container>/tailscale/outbox` (no path from the link
// is trusted); its regular files, also those in subfolders, go to a device with the sample app's
// simulated Taildrop, each opened from the folder without following a link, and links and special files
// are skipped. Each file is sent at most once: one that arrived leaves the folder at once, one that
// cannot be sent stays, with a line on the failure stream saying why (the status is then 1), and the
// folder is removed once everything was sent. The device is the one given, or else the first of the file
// targets. "wexl://home", "wexl://proxies[?group=G]" and "wexl://tailscale" say where the app would go.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace wexl::app {

class SampleWexl;

struct OpenOptions {
  std::string url;
  std::optional<std::string> device;  // the device to send a share to, by name
};

CLI::App* addOpenCommand(CLI::App& app, OpenOptions& options);

// Handles the link; gives the exit status: 2 for a link the app does not handle or one naming no share
// folder, 1 when a share could not be sent (wholly or in part). Messages on `out`, failures on `err`.
int runOpenCommand(const OpenOptions& options, SampleWexl& wexl, std::ostream& out, std::ostream& err);

}  // namespace wexl::app
