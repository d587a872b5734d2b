/*
 * Looks up one widget or control of a loaded plug-in by its kind and reports the parameters of its
 * configuration intent, with the values each one offers. Options are bound to the command line
 * first; after parsing, configure loads the plug-in, finds the item and collects the offered
 * values before it prints anything. JSON and plain text are then two renderings of the same
 * collected data, matched to the parameters by index.
 */
#include "ConfigureCommand.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "AppIntents/InApp.h"
#include "CommandLine/CommandLine.h"
#include "WidgetHost.h"

namespace wk::host {
namespace {

// An absent info marks an item that takes no configuration; fresh is the newly made intent that
// each parameter's offeredValues is called with.
struct Configurable {
  std::string kind;
  bool control = false;
  std::optional<ai::IntentInfo> info;
  std::unique_ptr<ai::AnyIntent> fresh;
};

// Widgets are searched before controls, so a kind used by both yields the widget. If neither has
// it, the error lists what exists: widgets A and B and control C give “A, B, C”.
Configurable find(const WidgetBundle& bundle, const std::string& kind) {
  if (std::optional<WidgetConfiguration> w = bundle.widget(kind)) {
    return {kind, false, w->configurationInfo(), w->makeConfiguration()};
  }
  if (std::optional<ControlConfiguration> c = bundle.control(kind)) {
    return {kind, true, c->configurationInfo(), c->makeConfiguration()};
  }
  std::string kinds;
  for (const WidgetConfiguration& w : bundle.widgets()) kinds += std::string(kinds.empty() ? "" : ", ") + w.kind();
  for (const ControlConfiguration& c : bundle.controls()) kinds += std::string(kinds.empty() ? "" : ", ") + c.kind();
  throw UsageError("the plug-in has no widget or control “" + kind + "”; it offers " + (kinds.empty() ? "none" : kinds));
}

// Absent text becomes a bare null, which a JSON reader can tell from an empty string.
std::string optionalJSON(const std::optional<std::string>& text) { return text ? jsonString(*text) : "null"; }

}  // namespace

CLI::App* addConfigureCommand(CLI::App& app, ConfigureOptions& options) {
  CLI::App* c = app.add_subcommand(
      "configure", "List what a configurable widget or control can be set to: its parameters and the values offered");
  // CLI11 keeps references to the fields of options and writes them during the parse, so options
  // must live at least that long.
  c->add_option("KIND", options.kind, "The widget's or control's kind")->required();
  c->add_option("PLUGIN", options.plugin, "The plug-in to load (default: $WIDGET_PLUGIN, else the installed one)");
  cmd::addJSONFlag(*c, options.json);
  return c;
}

int configure(const ConfigureOptions& options, std::ostream& out) {
  const WidgetPlugin plugin = WidgetPlugin::load(options.plugin.empty() ? defaultPluginPath() : options.plugin);
  // Queries that run in the app reach the app the plug-in belongs to, as the host's other commands do.
  ai::setMainAppIdentifier(plugin.bundle().containingAppIdentifier());
  const Configurable item = find(plugin.bundle(), options.kind);

  // The values offered for each parameter, asked once, in the parameters' order.
  std::vector<std::vector<std::pair<std::string, ai::DisplayRepresentation>>> offered;
  if (item.info && item.fresh) {
    for (const ai::ParameterInfo& p : item.info->parameters) {
      // A parameter without offeredValues still gets an empty list, because both printers below
      // read offered[i] for parameters[i].
      offered.push_back(p.offeredValues ? p.offeredValues(*item.fresh)
                                        : std::vector<std::pair<std::string, ai::DisplayRepresentation>>{});
    }
  }

  if (options.json) {
    out << "{\"kind\":" << jsonString(item.kind) << ",\"control\":" << (item.control ? "true" : "false")
        << ",\"configurable\":" << (item.info ? "true" : "false");
    if (item.info) {
      out << ",\"intent\":{\"type\":" << jsonString(item.info->typeName) << ",\"title\":" << jsonString(item.info->title)
          << "}";
    }
    out << ",\"parameters\":[";
    // Testing item.info first leaves the array empty for an item that is not configurable, so the
    // parameters key is written either way.
    for (std::size_t i = 0; item.info && i < item.info->parameters.size(); ++i) {
      const ai::ParameterInfo& p = item.info->parameters[i];
      out << (i ? "," : "") << "{\"name\":" << jsonString(p.name) << ",\"title\":" << jsonString(p.title)
          << ",\"type\":" << jsonString(p.typeName) << ",\"kind\":" << jsonString(fnd::rawValue(p.kind))
          << ",\"optional\":" << (p.optional ? "true" : "false") << ",\"default\":" << optionalJSON(p.defaultValue)
          << ",\"options\":[";
      for (std::size_t j = 0; j < offered[i].size(); ++j) {
        const auto& [id, display] = offered[i][j];
        out << (j ? "," : "") << "{\"id\":" << jsonString(id) << ",\"title\":" << jsonString(display.title)
            << ",\"subtitle\":" << optionalJSON(display.subtitle) << "}";
      }
      out << "]}";
    }
    out << "]}\n";
    return cmd::kSuccess;
  }

  if (!item.info) {
    out << item.kind << ": not configurable\n";
    return cmd::kSuccess;
  }
  out << item.kind << ": configured by " << item.info->typeName << " (“" << item.info->title << "”)\n";
  if (item.info->parameters.empty()) out << "  no parameters\n";
  for (std::size_t i = 0; i < item.info->parameters.size(); ++i) {
    const ai::ParameterInfo& p = item.info->parameters[i];
    out << "  " << p.name << ": " << p.title << " (" << p.typeName << (p.optional ? ", optional" : "")
        << (p.defaultValue ? ", default " + *p.defaultValue : std::string(", no default")) << ")\n";
    if (offered[i].empty()) out << "    no values offered\n";
    for (const auto& [id, display] : offered[i]) {
      out << "    " << id;
      // The title is left out when it would only repeat the identifier and there is no subtitle:
      // id “red” with title “red” prints “red”, while title “Red” and subtitle “Warm” print “red:
      // Red — Warm”.
      if (display.title != id || display.subtitle) {
        out << ": " << display.title << (display.subtitle ? " — " + *display.subtitle : std::string());
      }
      out << "\n";
    }
  }
  return cmd::kSuccess;
}

}  // namespace wk::host
