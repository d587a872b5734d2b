// The three controls' tiles as the host draws them, for each case a reviewer should read: the layout dump,
// the accessibility element and the click region, light at the regular text size and dark at an
// accessibility size. Golden files under tests/golden/controls/; scripts/rebaseline.sh rewrites them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTile.h"
#include "UI/Accessibility.h"
#include "UI/TextSystem.h"
#include "WexlWidgets/ConnectionControl.h"
#include "support/Golden.h"
#include "support/ScopedLocale.h"

namespace wexl {
namespace {

using Phase = ConnectionGlance::Phase;

// The defaults are rule mode and no tailnet exit, so a case names just what it is about. Being on
// implies the Tokyo exit, whatever the mode.
ConnectionGlance glance(Phase phase, WexlMode mode = WexlMode::rule,
                        std::optional<ConnectionGlance::TailnetExit> tailnet = std::nullopt) {
  ConnectionGlance g;
  g.phase = phase;
  g.profile = "Home";
  g.mode = mode;
  if (phase == Phase::on) g.exit = ConnectionGlance::Exit{"Tokyo", "Proxy"};
  g.tailnetExit = std::move(tailnet);
  return g;
}

// The name becomes part of the golden file's path, so two cases sharing one would be compared with
// the same file, and renaming a case means renaming its files.
struct Case {
  std::string name;
  wk::ControlToggle toggle;
};

std::vector<Case> cases() {
  const ControlIntents p = ControlIntents::publicIntents;
  const ConnectionGlance::TailnetExit inUse{"homelab", true}, chosen{"homelab", false};
  // The mode cases pair the control's own mode, given first, with the mode in the glance: equal
  // for "mode-direct-on", different for "mode-direct-off-rule". "mode-global-next-start" has them
  // equal while the phase is off.
  return {
      {"connection-on-tokyo", ConnectionControl::toggle(glance(Phase::on, WexlMode::global), p)},
      {"connection-connecting", ConnectionControl::toggle(glance(Phase::connecting), p)},
      {"connection-off", ConnectionControl::toggle(glance(Phase::off), p)},
      {"connection-unknown", ConnectionControl::toggle(glance(Phase::unknown), p)},
      {"mode-direct-on", ModeControl::toggle({ControlMode::direct, glance(Phase::on, WexlMode::direct)}, p)},
      {"mode-direct-off-rule", ModeControl::toggle({ControlMode::direct, glance(Phase::on, WexlMode::rule)}, p)},
      {"mode-global-next-start", ModeControl::toggle({ControlMode::global, glance(Phase::off, WexlMode::global)}, p)},
      {"exit-in-use", ExitNodeControl::toggle(glance(Phase::on, WexlMode::rule, inUse), p)},
      {"exit-chosen-off", ExitNodeControl::toggle(glance(Phase::on, WexlMode::rule, chosen), p)},
      {"exit-none", ExitNodeControl::toggle(glance(Phase::off), p)},
  };
}

TEST(ControlTileGoldenTest, EveryControlCaseAsAReviewerReadsIt) {
  // Has to stand before cases() and the drawing, since the golden files hold English texts.
  testing::ScopedLocale locale{fnd::Locale("en_US")};
  ui::TextSystem text;
  struct Setting {
    std::string name;
    wk::host::ControlTileSettings settings;
  };
  const Setting settings[] = {
      {"light-regular", {ui::ColorScheme::light, ui::DynamicTypeSize::large, 2}},
      {"dark-accessibility3", {ui::ColorScheme::dark, ui::DynamicTypeSize::accessibility3, 2}},
  };
  for (const Case& c : cases()) {
    // Ten cases in two settings make twenty golden files; a new case adds two.
    for (const Setting& s : settings) {
      const wk::host::DrawnControl drawn = wk::host::drawControl(c.toggle, s.settings, text);
      // The three sections come from the same drawn root, so they describe one drawing. The
      // headings and line breaks are part of the compared text: changing them changes each golden
      // file.
      const std::string out = ui::layoutDump(drawn.root) + "\naccessibility:\n" +
                              testing::prettyJSON(ui::accessibilityJSON(ui::accessibilityTree(drawn.root))) +
                              "\nactions:\n" + testing::prettyJSON(ui::hitRegionsJSON(ui::hitRegions(drawn.root))) +
                              "\n";
      // For example, "exit-none" in the dark setting is compared with
      // "controls/exit-none-dark-accessibility3.txt".
      testing::expectMatchesGolden(out, "controls/" + c.name + "-" + s.name + ".txt");
    }
  }
}

}  // namespace
}  // namespace wexl
