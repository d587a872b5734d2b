// The composed sample card as a reviewer reads it: its layout dump and accessibility tree on the layer's
// real fonts, compared with golden files, in both appearances and with redaction.
#include <gtest/gtest.h>

#include "SampleCard.h"
#include "UI/Accessibility.h"
#include "UI/TextSystem.h"
#include "support/Golden.h"

namespace ui {
namespace {

TextSystem& text() {
  static TextSystem system;
  return system;
}

TEST(LayoutDumpTest, TheSampleCardAsAReviewerReadsIt) {
  struct Row {
    const char* golden;
    ColorScheme scheme;
    RedactionReasons redaction;
  };
  for (const Row& row : {Row{"ui/sample-card-light.txt", ColorScheme::light, {}},
                         Row{"ui/sample-card-dark-privacy.txt", ColorScheme::dark, {false, true}}}) {
    EnvironmentValues env;
    env.colorScheme = row.scheme;
    env.redactionReasons = row.redaction;
    PlacedView root = layout(testing::sampleCard("Tokyo", "Proxy · Global", "1h 2m", "1.22 GB"), {360, {}}, env, text());
    std::string out = layoutDump(root) + "\naccessibility:\n" +
                      wexl::testing::prettyJSON(accessibilityJSON(accessibilityTree(root))) + "\nhit regions:\n" +
                      wexl::testing::prettyJSON(hitRegionsJSON(hitRegions(root))) + "\n";
    wexl::testing::expectMatchesGolden(out, row.golden);
  }
}

}  // namespace
}  // namespace ui
