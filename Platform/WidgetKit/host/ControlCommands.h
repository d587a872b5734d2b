// The widget host's control commands: `control` shows a control's toggle as a Control Center tile (text,
// JSON, PNG, SVG) and `control-click` runs what a click on it runs, in the app's process.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace wk::host {

class ControlCommands {
 public:
  // Adds the two commands to `app`.
  explicit ControlCommands(CLI::App& app);
  ControlCommands(const ControlCommands&) = delete;
  ControlCommands& operator=(const ControlCommands&) = delete;

  // Runs the command chosen on the parsed command line; none when it was neither of these. Throws
  // UsageError for a mistake of the command line, and what loading or asking the plug-in throws.
  std::optional<int> run(std::ostream& out, std::ostream& err) const;

  struct Options {
    std::string kind;
    std::string plugin;
    std::vector<std::string> config;
    bool preview = false;
    std::string appearance = "light";
    std::string textSize = "regular";
    double scale = 2;
    std::string png;
    std::string svg;
    bool json = false;
  };

 private:
  CLI::App* show_ = nullptr;
  CLI::App* click_ = nullptr;
  Options showOptions_;
  Options clickOptions_;
};

}  // namespace wk::host
