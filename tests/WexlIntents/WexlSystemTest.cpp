/*
 * Checks links of the wexl scheme in both directions, text to link or group and back to a URL, and
 * pins the identifiers of the widgets, controls and app group. The helpers parse the text as a URL
 * first and then ask WexlSystem, while the round trips start from a URL that WexlSystem built and
 * read it back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "WexlIntents/WexlSystem.h"

namespace wexl {
namespace {

using WexlSystem::Link;

// Gives nullopt both for text that is no URL and for a URL that is not one of the app's links, so
// a row expecting nullopt does not tell which step refused it.
std::optional<Link> linkOf(const char* text) {
  const std::optional<fnd::URL> url = fnd::URL::fromString(text);
  if (!url) return std::nullopt;
  return WexlSystem::link(*url);
}

std::optional<std::string> groupOf(const char* text) {
  const std::optional<fnd::URL> url = fnd::URL::fromString(text);
  if (!url) return std::nullopt;
  return WexlSystem::group(*url);
}

TEST(WexlSystemLink, ParsesOnlyTheAppsLinks) {
  struct Row {
    const char* url;
    std::optional<Link> link;
  };
  // Scheme and host must match exactly, case included. A single trailing slash, a query and a
  // fragment are tolerated, but a further path is not. "ho%6De" would decode to "home" and is
  // still refused, so the host is compared without decoding.
  for (const Row& row : std::vector<Row>{
           {"wexl://home", Link::home},
           {"wexl://home/", Link::home},
           {"wexl://home/settings", std::nullopt},
           {"WEXL://home", std::nullopt},
           {"wexl://Home", std::nullopt},
           {"wexl://proxies?group=Auto#x", Link::proxies},
           {"wexl://tailscale", Link::tailscale},
           {"wexl://send?folder=a", std::nullopt},
           {"wexl:home", std::nullopt},
           {"wexl://", std::nullopt},
           {"wexl://ho%6De", std::nullopt},
           {"https://home", std::nullopt},
       }) {
    EXPECT_EQ(linkOf(row.url), row.link) << row.url;
  }
  // Each link must survive being built and parsed again, and its raw value must be the host in the
  // URL, so renaming a raw value changes the links as well.
  for (Link link : WexlSystem::kAllLinks) {
    EXPECT_EQ(WexlSystem::link(WexlSystem::url(link)), link);
    EXPECT_EQ(WexlSystem::url(link).absoluteString(), "wexl://" + std::string(fnd::rawValue(link)));
    EXPECT_EQ(fnd::fromRawValue<WexlSystem::Link>(fnd::rawValue(link)), link);
  }
  EXPECT_EQ(fnd::fromRawValue<WexlSystem::Link>("Home"), std::nullopt);
}

TEST(WexlSystemLink, ProxiesLinkCarriesTheGroup) {
  EXPECT_EQ(WexlSystem::proxies(std::nullopt).absoluteString(), "wexl://proxies");
  EXPECT_EQ(WexlSystem::proxies("Auto").absoluteString(), "wexl://proxies?group=Auto");
  // An empty name still writes "group=", unlike nullopt, although reading that URL back gives no
  // group.
  EXPECT_EQ(WexlSystem::proxies("").absoluteString(), "wexl://proxies?group=");
  EXPECT_EQ(WexlSystem::proxies("Hong Kong").absoluteString(), "wexl://proxies?group=Hong%20Kong");
  EXPECT_EQ(WexlSystem::proxies("a&b").absoluteString(), "wexl://proxies?group=a%26b");
}

TEST(WexlSystemLink, AwkwardGroupNamesComeBackUnchanged) {
  // These names hold characters with a meaning in URLs. "%41" must not come back as "A", nor "a+b"
  // as "a b", and an unescaped "&" or "#" would cut the name short.
  for (const char* name :
       {"Auto", "Hong Kong", "a&b", "a=b", "a+b", "a#b", "100%", "%41", "\u6771\u4eac \U0001F1EF\U0001F1F5",
        "&=+#%/?:@ ", "tab\tand\nline", "'quoted' (x) [y] {z}"}) {
    const fnd::URL url = WexlSystem::proxies(name);
    EXPECT_EQ(WexlSystem::link(url), Link::proxies) << name;
    EXPECT_EQ(WexlSystem::group(url), std::optional<std::string>(name)) << name << " as " << url.absoluteString();
  }
}

TEST(WexlSystemLink, GroupOfAURL) {
  struct Row {
    const char* url;
    std::optional<std::string> group;
  };
  // The first "group" wins over later ones, its name is case-sensitive, and it counts only on the
  // proxies link. A missing or empty value gives nullopt, and "+" stays a plus instead of turning
  // into a space.
  for (const Row& row : std::vector<Row>{
           {"wexl://proxies?group=Auto", "Auto"},
           {"wexl://proxies?group=", std::nullopt},
           {"wexl://proxies?group", std::nullopt},
           {"wexl://proxies", std::nullopt},
           {"wexl://proxies?x=1&group=B&group=C", "B"},
           {"wexl://proxies/?group=B", "B"},
           {"wexl://home?group=B", std::nullopt},
           {"wexl://proxies?Group=B", std::nullopt},
           {"wexl://proxies?group=a+b", "a+b"},
       }) {
    EXPECT_EQ(groupOf(row.url), row.group) << row.url;
  }
}

// The values are written out in full, so a change to one of these identifiers fails here instead
// of passing unnoticed.
TEST(WexlSystemConstants, KindsAndAppGroup) {
  EXPECT_EQ(WexlSystem::appGroupID, "Q4T7M1XRBD.group.co.vek.wexl.shared");
  EXPECT_EQ(WexlSystem::connectionWidget, "co.vek.wexl.widget.connection");
  EXPECT_EQ(WexlSystem::connectionControl, "co.vek.wexl.control.connection");
  EXPECT_EQ(WexlSystem::groupWidget, "co.vek.wexl.widget.group");
  EXPECT_EQ(WexlSystem::modeControl, "co.vek.wexl.control.mode");
  EXPECT_EQ(WexlSystem::exitControl, "co.vek.wexl.control.exit");
}

}  // namespace
}  // namespace wexl
