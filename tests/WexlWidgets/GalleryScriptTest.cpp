// scripts/gallery.sh on this build: the reference app makes each state of the table, the host draws every
// widget of the real plug-in in each of them beside the app's connection cards, and each state shows what
// it is; the page shows every picture in Chromium, and a second run writes the same files byte for byte.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/GalleryPage.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using wexl::testing::ProgramResult;
using wexl::testing::runProgram;

ProgramResult gallery(const std::string& out, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"/bin/bash", GALLERY_SCRIPT, "--build", BUILD_DIR, "--out", out};
  args.insert(args.end(), more.begin(), more.end());
  return runProgram(args);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What each state's widgets say: the connection widget (medium) and the group widget (large), light, in
// full colour, at the regular size; and which controls its values show on (connection, mode, exit node).
const struct StateCase {
  std::string name;
  std::string caption;
  std::string connection;
  std::string group;
  bool connectionOn, globalOn, exitOn;
} kStates[] = {
    {"off", "Off", "\"label\":\"Off\"", "\"label\":\"Tokyo\"", false, false, false},
    {"off-needs-proxies", "Off, waiting for proxies", "Add proxies in Wexl", "no group to pick a proxy in", false,
     false, false},
    {"connecting", "Connecting", "Connecting", "Proxy, Connecting", true, false, false},
    {"on-exit", "On, with an exit, traffic and a tailnet exit node", "Stop using vps-frankfurt", "Proxy, Connected",
     true, false, true},
    {"on-direct", "On, in Direct mode", "Downloaded 39 MB", "Not used in Direct mode", true, false, false},
    {"disconnecting", "Disconnecting", "Disconnecting", "Proxy, Disconnecting", false, false, false},
    {"unknown", "Status unknown (the record is stale)", "Status Unavailable", "Proxy, Status Unavailable", false,
     false, false},
    {"big-group-rule", "A big group (1500 proxies), Rule mode", "\"label\":\"Tokyo\"", "1496 more in Wexl", true,
     false, false},
    {"big-group-global", "A big group (1500 proxies), Global mode", "\"label\":\"Tokyo\"",
     "Not used in Global mode", true, true, false},
    {"no-groups-glance", "On, with no groups glance published", "Downloaded 18 KB", "no group to pick a proxy in",
     true, false, false},
};
constexpr std::size_t kCardsPerState = 4;  // light and dark, regular and accessibility text

TEST(GalleryScript, EveryStateOfTheTableIsDrawnAndTwoRunsWriteTheSameFiles) {
  wexl::testing::TemporaryDirectory dir;
  const std::string one = dir.path() + "/one", two = dir.path() + "/two";
  // The first run replaces an earlier gallery, leftovers and all.
  fs::create_directories(one + "/dropped-state");
  wexl::testing::writeFile(one + "/index.html", "<meta name=\"generator\" content=\"widget-host gallery\">\n");
  const ProgramResult first = gallery(one, {"--work", dir.path() + "/work"});
  ASSERT_EQ(first.exitStatus, 0) << first.err << first.out;
  EXPECT_FALSE(fs::exists(one + "/dropped-state"));
  EXPECT_NE(first.out.find("Open file://" + one + "/index.html"), std::string::npos) << first.out;
  const ProgramResult second = gallery(two);
  ASSERT_EQ(second.exitStatus, 0) << second.err;

  const std::map<std::string, std::string> a = wexl::testing::filesUnder(one), b = wexl::testing::filesUnder(two);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [path, bytes] : a) {
    ASSERT_TRUE(b.count(path)) << path;
    EXPECT_TRUE(b.at(path) == bytes) << path << " differs between two runs";
  }

  // The host alone on the states the script kept, with only --at and no fixed clock around it, draws
  // the same: the providers judge the records at the moment shown, not at the wall clock's.
  {
    wexl::testing::ScopedEnv unfixed("CLOCK_FIXED_AT", std::nullopt);
    const std::string three = dir.path() + "/three";
    const ProgramResult alone = runProgram({WIDGET_HOST, "gallery", WEXL_WIDGETS, "--manifest",
                                            dir.path() + "/work/manifest.json", "--out", three, "--at",
                                            "2027-01-04T09:41:00Z"});
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    const std::map<std::string, std::string> c = wexl::testing::filesUnder(three);
    ASSERT_EQ(c.size(), a.size());
    for (const auto& [path, bytes] : a) EXPECT_TRUE(c.count(path) && c.at(path) == bytes) << path;
  }

  // The table's count: every family of every widget the plug-in lists, 12 ways, every control 8 ways (on
  // and off, light and dark, two text sizes), and the cards, per state.
  const ProgramResult list = runProgram({WIDGET_HOST, "list", WEXL_WIDGETS, "--json"});
  ASSERT_EQ(list.exitStatus, 0) << list.err;
  simdjson::dom::parser parser;
  const simdjson::dom::element offered = parser.parse(simdjson::padded_string(list.out));
  std::size_t families = 0;
  for (simdjson::dom::element w : offered["widgets"].get_array()) families += w["families"].get_array().size();
  const std::size_t controls = offered["controls"].get_array().size();
  const std::size_t perState = families * 12 + controls * 8 + kCardsPerState;
  const std::size_t figures = std::size(kStates) * perState;
  const std::string page = a.at("index.html");
  EXPECT_EQ(count(page, "<section "), std::size(kStates));
  EXPECT_EQ(count(page, "<figure "), figures);

  for (const StateCase& s : kStates) {
    SCOPED_TRACE(s.name);
    EXPECT_NE(page.find("id=\"state-" + s.name + "\""), std::string::npos);
    const std::string connection = s.name + "/co.vek.wexl.widget.connection/medium-light-full-regular.json";
    const std::string group = s.name + "/co.vek.wexl.widget.group/large-light-full-regular.json";
    ASSERT_TRUE(a.count(connection) && a.count(group));
    EXPECT_NE(a.at(connection).find(s.connection), std::string::npos) << a.at(connection);
    EXPECT_NE(a.at(group).find(s.group), std::string::npos) << a.at(group);
    for (const auto& [control, on] : {std::pair<std::string, bool>{"Wexl", s.connectionOn}, {"Wexl Mode", s.globalOn},
                                      {"Exit Node", s.exitOn}}) {
      const std::string caption = "data-caption=\"" + s.caption + " · " + control + " · Shown " + (on ? "on" : "off") +
                                  " (its value now) · Light · Regular text\"";
      EXPECT_NE(page.find(caption), std::string::npos) << caption;
    }
    std::size_t pngs = 0;
    for (const auto& [path, bytes] : a) {
      if (!path.starts_with(s.name + "/") || !path.ends_with(".png")) continue;
      ++pngs;
      EXPECT_FALSE(wexl::testing::isBlankPNG(one + "/" + path)) << path;
    }
    EXPECT_EQ(pngs, perState);
  }

  std::string why;
  const std::optional<wexl::testing::PageReport> report = wexl::testing::openInChromium(one + "/index.html", dir.path(), why);
  if (!report) GTEST_SKIP() << "the page could not be opened in headless Chromium: " << why;
  ASSERT_TRUE(report->reported) << "the page's script wrote no report into the DOM";
  EXPECT_EQ(report->figures, static_cast<int>(figures));
  EXPECT_EQ(report->images, static_cast<int>(figures));
  EXPECT_EQ(report->loaded, report->images) << "every image loads";
}

TEST(GalleryScript, AFolderThatIsNoGalleryIsRefusedBeforeAnythingRuns) {
  wexl::testing::TemporaryDirectory dir;
  const std::string out = dir.path() + "/gallery";
  fs::create_directories(out);
  wexl::testing::writeFile(out + "/keep.txt", "mine\n");
  const ProgramResult refused = gallery(out);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("holds files that are not a gallery"), std::string::npos) << refused.err;
  EXPECT_EQ(wexl::testing::readFile(out + "/keep.txt"), "mine\n") << "nothing of it is lost";
  EXPECT_EQ(wexl::testing::filesUnder(out).size(), 1u);

  const ProgramResult bad = runProgram({"/bin/bash", GALLERY_SCRIPT, "--at", "noon"});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_NE(bad.err.find("--at wants YYYY-MM-DDTHH:MM:SSZ"), std::string::npos) << bad.err;
}

}  // namespace
