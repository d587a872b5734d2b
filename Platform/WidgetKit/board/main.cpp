// The desktop board program: its command line, then the board.
#include <CLI/CLI.hpp>
#include <iostream>

#include "Board.h"
#include "CommandLine/CommandLine.h"
#include "Foundation/EnumNames.h"
#include "Foundation/Error.h"
#include "WidgetHost.h"
#include "WidgetKit/Plugin.h"

#ifndef WIDGET_HOST_VERSION
// Used when the build passes no version of its own.
#define WIDGET_HOST_VERSION "0"
#endif

namespace {

const char* const kWho = "widget-host board";

// KIND or KIND:FAMILY; throws UsageError for a family that is none.
std::pair<std::string, std::optional<wk::WidgetFamily>> widgetChoice(const std::string& text) {
  // The last colon splits the text, so a kind may itself hold colons if a family follows:
  // “a:b:small” gives the kind “a:b” and the family small. Without a family, “a:b” would have its
  // “b” read as one.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {text, std::nullopt};
  const std::string family = text.substr(colon + 1);
  const std::optional<wk::WidgetFamily> f = wk::familyNamed(family);
  // A colon at position 0 leaves no kind, so “:small” is refused as well as an unknown family.
  if (!f || colon == 0)
    throw wk::host::UsageError("--widget wants KIND or KIND:small|medium|large, not “" + text + "”");
  return {text.substr(0, colon), f};
}

}  // namespace

// PLUGIN and the JSON flag are written straight into the settings. The other options are first
// held as text or a flag and converted once parsing has succeeded.
int main(int argc, char** argv) {
  CLI::App app("Shows the plug-in's widgets on a desktop board: kept current, clickable, readable by screen readers");
  cmd::configure(app, kWho, WIDGET_HOST_VERSION);
  wk::board::BoardSettings settings;
  std::vector<std::string> widgets;
  std::string appearance = "auto", rendering = "full", textSize = "regular";
  app.add_option("PLUGIN", settings.plugin, "The plug-in to load (default: $WIDGET_PLUGIN, else the installed one)");
  app.add_option("--widget", widgets,
                 "Show this widget, KIND or KIND:FAMILY (repeatable; default: every widget in each family it offers)");
  bool noControls = false;
  app.add_flag("--no-controls", noControls, "Leave out the Control Center strip of the plug-in's controls");
  app.add_option("--appearance", appearance, "auto (the desktop's preference), light or dark (default auto)")
      ->check(CLI::IsMember({"auto", "light", "dark"}));
  app.add_option("--rendering", rendering, "full, accented or vibrant (default full)")
      ->check(CLI::IsMember({"full", "accented", "vibrant"}));
  app.add_option("--text-size", textSize, "regular or accessibility1 … accessibility5 (default regular)")
      ->check(CLI::IsMember(wk::host::textSizeNames()));
  cmd::addJSONFlag(app, settings.json)
      ->description("Print each event as one JSON object a line, for programs, instead of text for people");
  // A value here means the run ends now with that status, before a plug-in is touched.
  if (const std::optional<int> early = cmd::parse(app, argc, argv, std::cout, std::cerr)) return *early;
  try {
    settings.controls = !noControls;
    // Converted inside the try, so a malformed choice ends as a usage error. The order typed is
    // kept, and repeats are not merged.
    for (const std::string& w : widgets) settings.widgets.push_back(widgetChoice(w));
    settings.appearance = appearance == "light"  ? wk::board::Appearance::light
                          : appearance == "dark" ? wk::board::Appearance::dark
                                                 : wk::board::Appearance::automatic;
    // Dereferenced without a test: the membership checks above admit just the listed names, so
    // those lists and the lookup functions must stay in step.
    settings.rendering = *wk::renderingModeNamed(rendering);
    settings.textSize = *wk::host::textSizeNamed(textSize);
    return wk::board::runBoard(settings);
  } catch (const wk::host::UsageError& e) {
    cmd::printError(std::cerr, kWho, e.what());
    return cmd::kUsageError;
  } catch (const std::system_error& e) {
    // Caught ahead of std::exception, its base, so that the error code still reaches the message.
    cmd::printError(std::cerr, kWho, fnd::errorFrom(e));
  } catch (const std::exception& e) {
    cmd::printError(std::cerr, kWho, e.what());
  }
  return cmd::kFailure;
}
