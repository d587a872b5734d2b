// Draws the three controls' tiles, on and off, light and dark, at a regular and two accessibility text
// sizes, into a folder for a person to look at (control-state-appearance-size.png), with a sheet of them
// all (sheet.png: for each appearance a panel, a row per state, a column per control). With --sheet FILE,
// writes only the regular-size sheet to FILE (the README's picture).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlTile.h"
#include "Foundation/Locale.h"
#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "WexlWidgets/ConnectionControl.h"

namespace {

using wexl::ConnectionGlance;
using wexl::ControlIntents;
using Phase = ConnectionGlance::Phase;

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: control-gallery FOLDER\n"
               "       control-gallery --sheet FILE\n"
               "Draws the connection, mode and exit node controls on and off, light and dark, at the regular\n"
               "and two accessibility text sizes, into FOLDER (created when missing) as PNG at 2x, with\n"
               "sheet.png of them all; or only the sheet at the regular size into FILE.\n"
               "Exit status: 0 drawn, 1 a picture could not be written, 2 usage error.\n");
}

// Both loops that draw samples index states with 0 and 1 and check no size, so an entry needs two
// toggles, in that order: main() writes index 0 as "-on" and index 1 as "-off". The name starts
// each picture's file name, so it must be unique and fit for a path.
struct Sample {
  std::string name;
  std::vector<wk::ControlToggle> states;  // on, then off
};

ConnectionGlance glance(Phase phase, wexl::WexlMode mode, std::optional<ConnectionGlance::TailnetExit> tailnet) {
  ConnectionGlance g;
  g.phase = phase;
  g.profile = "Home";
  g.mode = mode;
  // The exit is filled in for the on phase alone; an off glance keeps whatever exit
  // ConnectionGlance starts with.
  if (phase == Phase::on) g.exit = ConnectionGlance::Exit{"Tokyo", "Proxy"};
  g.tailnetExit = std::move(tailnet);
  return g;
}

// What turns a sample off differs per control. The connection pair changes the phase; the mode
// pair stays connected and changes the glance's mode from direct to rule while the control's own
// mode stays direct; the exit pair stays connected and changes the flag of the tailnet exit. The
// order here is the order of the sheet's columns.
std::vector<Sample> samples() {
  using wexl::WexlMode;
  const ControlIntents p = ControlIntents::publicIntents;
  const ConnectionGlance::TailnetExit homelab{"homelab", true};
  const ConnectionGlance::TailnetExit homelabOff{"homelab", false};
  return {
      {"connection",
       {wexl::ConnectionControl::toggle(glance(Phase::on, WexlMode::rule, std::nullopt), p),
        wexl::ConnectionControl::toggle(glance(Phase::off, WexlMode::rule, std::nullopt), p)}},
      {"mode-direct",
       {wexl::ModeControl::toggle({wexl::ControlMode::direct, glance(Phase::on, WexlMode::direct, std::nullopt)}, p),
        wexl::ModeControl::toggle({wexl::ControlMode::direct, glance(Phase::on, WexlMode::rule, std::nullopt)}, p)}},
      {"exit",
       {wexl::ExitNodeControl::toggle(glance(Phase::on, WexlMode::rule, homelab), p),
        wexl::ExitNodeControl::toggle(glance(Phase::on, WexlMode::rule, homelabOff), p)}},
  };
}

// Control Center's backdrop behind the tiles.
ui::Color backdrop(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? ui::Color::rgb(0.09, 0.09, 0.11) : ui::Color::rgb(0.82, 0.83, 0.86);
}

// A panel of every sample's tiles in one appearance: a row per state.
ui::View panel(const std::vector<Sample>& all, ui::ColorScheme scheme) {
  std::vector<ui::View> rows;
  // The state is the outer loop, which makes a row of one state across the samples: with three
  // samples, row 0 holds the three on tiles and row 1 the three off tiles.
  for (std::size_t state = 0; state < 2; ++state) {
    std::vector<ui::View> tiles;
    for (const Sample& s : all) tiles.push_back(wk::host::controlTile(s.states[state]));
    rows.push_back(ui::HStack(ui::VerticalAlignment::top, 12, std::move(tiles)));
  }
  // The scheme is needed twice: backdrop() takes it as a plain argument, while the tiles get it
  // through the panel's environment. Setting it per panel is what lets a light and a dark panel
  // stand side by side in one view.
  return ui::VStack(ui::HorizontalAlignment::leading, 12, std::move(rows))
      .padding(16)
      .background(ui::View(backdrop(scheme)))
      .transformEnvironment(scheme == ui::ColorScheme::dark ? "colorScheme=dark" : "colorScheme=light",
                            [scheme](ui::EnvironmentValues& env) { env.colorScheme = scheme; });
}

// The environment built here carries just the text size; each panel sets its own colour scheme on
// top of it.
ui::RenderedImage sheet(const std::vector<Sample>& all, ui::DynamicTypeSize size, ui::TextSystem& text) {
  ui::EnvironmentValues env;
  env.dynamicTypeSize = size;
  const ui::View both = ui::HStack(ui::VerticalAlignment::top, 0,
                                   {panel(all, ui::ColorScheme::light), panel(all, ui::ColorScheme::dark)});
  return ui::render(ui::layout(both, {}, env, text), text, {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  // The option needs its file: "--sheet" alone has argc 2, so this is false and the leading dash
  // below makes it a usage error.
  const bool sheetOnly = argc == 3 && std::strcmp(argv[1], "--sheet") == 0;
  // argc is tested first, so argv[1] is not read when there is no argument. Refusing a leading
  // dash keeps a mistyped option from becoming a folder; a folder whose name really starts with
  // one can be given as "./-name".
  if (!sheetOnly && (argc != 2 || argv[1][0] == '-')) {
    usage(stderr);
    return 2;
  }
  try {
    // The pictures show the English texts whatever the environment says.
    fnd::Locale::setCurrent(fnd::Locale("en_US"));
    ui::TextSystem text;
    // Built after the locale is set, so the toggles' texts are English even where they are looked
    // up on creation.
    const std::vector<Sample> all = samples();
    if (sheetOnly) {
      sheet(all, ui::DynamicTypeSize::large, text).writePNG(argv[2]);
      return 0;
    }
    const std::filesystem::path dir = argv[1];
    // Creates missing parents too and accepts a folder that already exists; on failure it throws,
    // which ends in exit status 1.
    std::filesystem::create_directories(dir);
    struct Size {
      const char* name;
      ui::DynamicTypeSize size;
    };
    const Size sizes[] = {{"regular", ui::DynamicTypeSize::large},
                          {"accessibility3", ui::DynamicTypeSize::accessibility3},
                          {"accessibility5", ui::DynamicTypeSize::accessibility5}};
    // Three samples, two states, two appearances and three sizes give 36 drawings. The first goes
    // to "connection-on-light-regular.png", the last to "exit-off-dark-accessibility5.png".
    for (const Sample& s : all) {
      for (std::size_t state = 0; state < 2; ++state) {
        for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
          for (const Size& z : sizes) {
            const wk::host::DrawnControl drawn = wk::host::drawControl(s.states[state], {scheme, z.size, 2}, text);
            wk::host::writeControlImages(
                drawn, text,
                dir / (s.name + (state == 0 ? "-on" : "-off") +
                       (scheme == ui::ColorScheme::dark ? "-dark-" : "-light-") + z.name + ".png"),
                {});
          }
        }
      }
    }
    sheet(all, ui::DynamicTypeSize::large, text).writePNG(dir / "sheet.png");
    sheet(all, ui::DynamicTypeSize::accessibility3, text).writePNG(dir / "sheet-accessibility3.png");
  } catch (const std::exception& e) {
    // Pictures written before the failure stay in the folder, so a status of 1 can leave a partial
    // set.
    std::fprintf(stderr, "control-gallery: %s\n", e.what());
    return 1;
  }
  return 0;
}
