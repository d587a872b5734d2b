/*
 * Registers two commands that share one path: load the plug-in, apply the NAME=VALUE settings to
 * the control's configuration, and obtain its toggle. One command then draws that toggle and
 * describes it; the other performs the intent the toggle carries. The command line must be parsed
 * between constructing ControlCommands and calling run, since parsing fills the options and
 * decides which command was chosen. Each command has its own Options, so defaults and values never
 * mix.
 */
#include "ControlCommands.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "AppIntents/InApp.h"
#include "CommandLine/CommandLine.h"
#include "ControlTile.h"
#include "PerformIntent.h"
#include "WidgetHost.h"
#include "WidgetKit/Plugin.h"

namespace wk::host {
namespace {

// With drawn false the drawing options are not registered at all, so control-click rejects them at
// the parse and their fields keep the defaults.
void addOptions(CLI::App& c, ControlCommands::Options& o, bool drawn) {
  c.add_option("KIND", o.kind, "The control's kind")->required();
  c.add_option("PLUGIN", o.plugin, "The plug-in to load (default: $WIDGET_PLUGIN, else the installed one)");
  c.add_option("--config", o.config, "Set a parameter of the control's configuration, NAME=VALUE (repeatable)");
  c.add_flag("--preview", o.preview, "Use the preview value, as the controls gallery shows it, not the current one");
  if (drawn) {
    c.add_option("--appearance", o.appearance, "light or dark (default light)")->check(cmd::oneOf({"light", "dark"}));
    c.add_option("--text-size", o.textSize, "regular or accessibility1 … accessibility5 (default regular)")
        ->check(cmd::oneOf(textSizeNames()));
    c.add_option("--scale", o.scale, "Device pixels per point (default 2)")->check(cmd::number(0.25, 8));
    c.add_option("--png", o.png, "Draw the tile to this PNG file");
    c.add_option("--svg", o.svg, "Draw the tile to this SVG file");
  }
  cmd::addJSONFlag(c, o.json);
}

// A control as the host shows it: its toggle for the preview value or the current one.
struct Prepared {
  // Declared first so that it is destroyed last: members go in reverse order, and the control and
  // toggle obtained from the plug-in are gone before it is.
  WidgetPlugin plugin;
  ControlConfiguration control;
  ControlToggle toggle;
};

Prepared prepare(const ControlCommands::Options& o) {
  WidgetPlugin plugin = WidgetPlugin::load(o.plugin.empty() ? defaultPluginPath() : o.plugin);
  // The plug-in's intents run in the app it belongs to.
  ai::setMainAppIdentifier(plugin.bundle().containingAppIdentifier());
  std::optional<ControlConfiguration> control = controlOf(plugin.bundle(), o.kind);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& pair : o.config) {
    // Only the first “=” splits, so “a=b=c” sets a to “b=c” and “a=” sets a to empty text; “=x”
    // and “x” are refused.
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("--config wants NAME=VALUE, not “" + pair + "”");
    pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  // Settings for a control that cannot take them are an error, so that a user does not believe
  // they had an effect.
  if (!control->isConfigurable() && !pairs.empty()) {
    throw UsageError("the control " + o.kind + " has no configuration to set");
  }
  const std::unique_ptr<ai::AnyIntent> configuration =
      configurationFor(control->configurationInfo(), control->makeConfiguration(), pairs);
  // The preview value is returned directly, while the current one arrives through a callback that
  // awaitValue turns back into a return value. Both see the configuration through a raw pointer;
  // the unique_ptr above keeps it alive during the call.
  ControlToggle toggle = o.preview ? control->preview(configuration.get())
                                   : awaitValue<ControlToggle>(
                                         [&](std::function<void(ControlToggle)> done) {
                                           control->current(configuration.get(), std::move(done));
                                         },
                                         "current value");
  return Prepared{std::move(plugin), std::move(*control), std::move(toggle)};
}

int show(const ControlCommands::Options& o, std::ostream& out) {
  const Prepared p = prepare(o);
  // The dereference of textSizeNamed relies on the option's check, which admits only names from
  // textSizeNames(); a new default for textSize must be one of them too.
  const ControlTileSettings settings{o.appearance == "dark" ? ui::ColorScheme::dark : ui::ColorScheme::light,
                                     *textSizeNamed(o.textSize), o.scale};
  ui::TextSystem text;
  // The tile is drawn even when no image file was asked for, because the JSON report takes the
  // drawing as well. Images are written before any text, so an exception there leaves no report
  // behind.
  const DrawnControl drawn = drawControl(p.toggle, settings, text);
  writeControlImages(drawn, text, o.png, o.svg);
  if (o.json) {
    out << controlJSON(p.control, p.toggle, drawn, settings, o.preview) << "\n";
    return cmd::kSuccess;
  }
  const ControlValueLabel label = p.toggle.valueLabelFor(p.toggle.isOn);
  // The symbol the tile's button shows: the value label's, else the toggle's own.
  const std::optional<std::string> symbol = label.symbol ? label.symbol : p.toggle.symbol;
  out << p.control.kind() << " (" << p.control.displayName() << "): " << (p.toggle.isOn ? "on" : "off") << "\n"
      << "  " << p.toggle.title << " · " << label.text << (symbol ? " (" + *symbol + ")" : std::string()) << "\n";
  // clickCall is used only once the action is known to carry an intent call; click makes the same
  // test before it.
  if (ai::intentCallOf(p.toggle.action)) {
    out << "  A click runs " << p.toggle.clickCall().description() << "\n";
  } else {
    out << "  A click runs nothing\n";
  }
  if (!o.png.empty()) out << "Drew " << o.png << "\n";
  if (!o.svg.empty()) out << "Drew " << o.svg << "\n";
  return cmd::kSuccess;
}

int click(const ControlCommands::Options& o, std::ostream& out, std::ostream& err) {
  // With --preview the click starts from the preview value: a preview that is on makes the call
  // ask for off, whatever the current value is.
  const Prepared p = prepare(o);
  const char* who = "widget-host control-click";
  if (!ai::intentCallOf(p.toggle.action)) {
    cmd::printError(err, who, "the control " + o.kind + " carries no intent");
    return cmd::kFailure;
  }
  // A click asks for the state the tile does not show.
  const ai::IntentCall call = p.toggle.clickCall();
  const IntentOutcome outcome = performIntent(call);
  // JSON is printed for a failed intent too, with performed false; the error text and the failure
  // code still follow. wasOn is the state before the click, as the toggle is not read again.
  if (o.json) {
    out << "{\"kind\":" << jsonString(p.control.kind()) << ",\"wasOn\":" << (p.toggle.isOn ? "true" : "false")
        << ",\"intent\":" << intentJSON(call) << ",\"description\":" << jsonString(call.description())
        << ",\"performed\":" << (outcome.performed ? "true" : "false") << ",\"message\":" << jsonString(outcome.message)
        << "}\n";
  }
  if (!outcome.performed) {
    cmd::printError(err, who, call.description() + ": " + outcome.message);
    return cmd::kFailure;
  }
  if (!o.json) out << "Ran " << call.description() << ": " << outcome.message << "\n";
  return cmd::kSuccess;
}

}  // namespace

ControlCommands::ControlCommands(CLI::App& app) {
  show_ = app.add_subcommand("control",
                             "Show a control's toggle for its current value (or preview) as a Control Center tile");
  // The parser holds references into showOptions_ and clickOptions_, so this object must stay in
  // place until the parse is done; the deleted copy operations help keep it so.
  addOptions(*show_, showOptions_, true);
  click_ = app.add_subcommand(
      "control-click", "Click a control: run its intent, asking for the state it does not show, in the app's process");
  addOptions(*click_, clickOptions_, false);
}

std::optional<int> ControlCommands::run(std::ostream& out, std::ostream& err) const {
  // An App converts to true once its subcommand was parsed. If neither was, the empty result lets
  // the caller try other commands.
  if (*show_) return show(showOptions_, out);
  if (*click_) return click(clickOptions_, out, err);
  return std::nullopt;
}

}  // namespace wk::host
