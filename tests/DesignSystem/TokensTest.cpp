// The palette's two values per token, resolved through the appearance match: dark for darkAqua and its
// variants, light for aqua, its variants and any appearance that matches neither.
#include <gtest/gtest.h>

#include "AppKit/Appearance.h"
#include "DesignSystem/AdaptiveColor.h"
#include "DesignSystem/Tokens.h"

namespace wexl {
namespace {

using Name = ak::Appearance::Name;

ak::ColorComponents rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

TEST(TokensTest, EachTokenHasItsLightAndDarkValue) {
  struct Row {
    const char* name;
    const ui::Color& token;
    ak::ColorComponents light, dark;
  };
  for (const Row& row : {Row{"accent", Tokens::accent(), rgb(47, 122, 31), rgb(185, 242, 107)},
                         Row{"hero", Tokens::hero(), rgb(18, 48, 42), rgb(22, 58, 49)},
                         Row{"heroWell", Tokens::heroWell(), rgb(31, 64, 57), rgb(35, 74, 65)},
                         Row{"heroInk", Tokens::heroInk(), rgb(238, 245, 236), rgb(238, 245, 236)},
                         Row{"heroSecondary", Tokens::heroSecondary(), rgb(168, 189, 180), rgb(168, 189, 180)},
                         Row{"lime", Tokens::lime(), rgb(185, 242, 107), rgb(185, 242, 107)}}) {
    ui::ColorValue light = row.token.resolved(ui::ColorScheme::light);
    ui::ColorValue dark = row.token.resolved(ui::ColorScheme::dark);
    EXPECT_EQ((ak::ColorComponents{light.r, light.g, light.b, light.a}), row.light) << row.name;
    EXPECT_EQ((ak::ColorComponents{dark.r, dark.g, dark.b, dark.a}), row.dark) << row.name;
  }
  EXPECT_EQ(&Tokens::hero(), &Tokens::hero()) << "made once";
}

TEST(TokensTest, TheColourFollowsTheBestMatchOfTheAppearance) {
  ak::Color c = adaptivePlatformColor(rgb(255, 255, 255), rgb(0, 0, 0));
  struct Row {
    Name name;
    bool dark;
  };
  for (const Row& row : {Row{Name::aqua, false}, Row{Name::darkAqua, true}, Row{Name::vibrantLight, false},
                         Row{Name::vibrantDark, true}, Row{Name::accessibilityHighContrastAqua, false},
                         Row{Name::accessibilityHighContrastDarkAqua, true},
                         Row{Name::accessibilityHighContrastVibrantLight, false},
                         Row{Name::accessibilityHighContrastVibrantDark, true},
                         Row{Name{"ExampleCustomAppearance"}, false}}) {
    EXPECT_EQ(c.resolved(ak::Appearance::named(row.name)), row.dark ? rgb(0, 0, 0) : rgb(255, 255, 255))
        << row.name.rawValue;
  }
}

TEST(AppearanceTest, BestMatchPrefersTheOwnNameThenTheFamilyAndElseNothing) {
  ak::Appearance hcDark(Name::accessibilityHighContrastVibrantDark);
  EXPECT_EQ(hcDark.bestMatch({Name::darkAqua, Name::aqua}), Name::darkAqua);
  EXPECT_EQ(hcDark.bestMatch({Name::darkAqua, Name::vibrantDark}), Name::vibrantDark);
  EXPECT_EQ(hcDark.bestMatch({Name::aqua, Name::accessibilityHighContrastVibrantDark}),
            Name::accessibilityHighContrastVibrantDark);
  EXPECT_EQ(hcDark.bestMatch({Name::aqua, Name::vibrantLight}), std::nullopt);
  EXPECT_EQ(ak::Appearance(Name{"Other"}).bestMatch({Name::darkAqua, Name::aqua}), std::nullopt);
  EXPECT_EQ(ak::Appearance(Name::aqua).bestMatch({}), std::nullopt);
}

}  // namespace
}  // namespace wexl
