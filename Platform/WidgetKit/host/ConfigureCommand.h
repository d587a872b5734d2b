// The widget-host program's configure command: what a configurable widget or control can be set to.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace wk::host {

struct ConfigureOptions {
  std::string kind;
  std::string plugin;
  bool json = false;
};

// Adds "configure KIND [PLUGIN] [--json]" to `app`, filling `options`.
CLI::App* addConfigureCommand(CLI::App& app, ConfigureOptions& options);

// Lists the configuration intent's parameters (name, title, type, default) and, for each, the values
// offered for it now (an entity parameter's: its query's suggested entities, by identifier and title).
// Throws UsageError for a kind the plug-in does not offer, PluginError when the plug-in is refused.
int configure(const ConfigureOptions& options, std::ostream& out);

}  // namespace wk::host
