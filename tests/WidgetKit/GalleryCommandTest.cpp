// widget-host gallery on the tests' own plug-in: every widget in each family it offers, both appearances,
// the three rendering modes and two text sizes, per state, each from its own containers; the page shows
// every picture in Chromium, the files are the same byte for byte on a second run, and bad states or
// manifests are usage errors that name what is wrong.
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

// Runs the widget-host program as a child process and judges it from outside, by its exit status,
// its two output streams and the files it leaves under the --out folder. The fixture first lays
// out two state folders and a manifest in a temporary directory, and works out the expected number
// of pictures from `widget-host list`, so that the expectation follows the plug-in. The tests then
// read the output folder into a map from relative path to bytes and look up pictures, dumps and
// the page there. SetUp needs one successful render before any gallery run, because the manifest
// names the card that render writes.
ProgramResult host(std::vector<std::string> args) {
  args.insert(args.begin(), WIDGET_HOST);
  return runProgram(args);
}

// Counts matches that do not overlap, because each search resumes behind the whole previous match:
// "aa" is found twice in "aaaa" and once in "aaa". `what` must not be empty, as an empty string
// would match at the same place forever.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// GoogleTest makes a new fixture object for each test, so each one starts with a temporary
// directory and state folders of its own.
class GalleryCommandTest : public ::testing::Test {
 protected:
  // The two states differ on purpose: morning has a greeting file and a lit lamp, while configured
  // has an empty folder and gets its greeting from the intent parameter name=Ada. A drawing made
  // from the wrong state therefore shows in its text.
  void SetUp() override {
    for (const char* s : {"morning", "configured"}) fs::create_directories(dir.path() + "/states/" + s);
    wexl::testing::writeFile(dir.path() + "/states/morning/greeting.txt", "Good morning\n");
    // An empty file is enough, since the lamp's provider asks only whether the file can be opened.
    wexl::testing::writeFile(dir.path() + "/states/morning/lamp-on", "");
    // A picture made outside the host, as the manifest's extra image.
    ASSERT_EQ(host({"render", "co.example.test.counter", "--plugin", TEST_WIDGETS, "--scale", "1", "--png",
                    dir.path() + "/card.png"})
                  .exitStatus,
              0);
    // Reached only when the card was drawn, because the ASSERT above leaves SetUp on failure and
    // GoogleTest then skips the test body. The paths in the manifest are relative to the folder
    // the manifest lies in, and the order of its states is the order the page is checked for.
    wexl::testing::writeFile(
        dir.path() + "/manifest.json",
        R"({"title":"Test gallery","states":[)"
        R"({"name":"morning","caption":"Morning","containers":"states/morning",)"
        R"("images":[{"file":"card.png","caption":"A card drawn apart","appearance":"dark","scale":1}]},)"
        R"({"name":"configured","caption":"Configured","containers":"states/configured",)"
        R"("configure":[{"kind":"co.example.test.greeting","set":["name=Ada"]}]}]})");
  }

  // The pictures a gallery of `states` states holds: 12 per family of every widget the bundle lists, and
  // 8 tiles of every control (shown on and off, light and dark, two text sizes).
  std::size_t expectedPictures(std::size_t states) {
    // The list comes from the same program and plug-in as the gallery, so a family added to the
    // plug-in raises the expectation without an edit here.
    const ProgramResult list = host({"list", TEST_WIDGETS, "--json"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    simdjson::dom::parser parser;
    // The element points into the parser's document, so `parser` has to live as long as `doc` is
    // used and must not parse anything else meanwhile.
    const simdjson::dom::element doc = parser.parse(simdjson::padded_string(list.out));
    std::size_t families = 0;
    for (simdjson::dom::element w : doc["widgets"].get_array()) families += w["families"].get_array().size();
    // Without this check and the one for controls, an empty list would give an expectation of
    // zero, which an empty gallery would meet.
    EXPECT_GT(families, 0u);
    const std::size_t controls = doc["controls"].get_array().size();
    EXPECT_GT(controls, 0u);
    // A family has 2 appearances × 3 modes × 2 text sizes = 12 pictures. With the counter in two
    // families, the greeting in one and the lamp as the only control, two states give 2 × (3 × 12
    // + 1 × 8) = 88.
    return states * (families * 12 + controls * 8);
  }

  wexl::testing::TemporaryDirectory dir;
};

// Checks one gallery run in layers: the printed summary, the files, the page's text and last the
// page in a browser. The browser comes last because a skip ends the test there, after everything
// that needs no browser has been checked.
TEST_F(GalleryCommandTest, DrawsEveryVariantOfEveryStateAndAPageThatShowsThemAll) {
  const std::string out = dir.path() + "/gallery";
  const ProgramResult run = host({"gallery", TEST_WIDGETS, "--manifest", dir.path() + "/manifest.json", "--out", out,
                                  "--at", "2027-01-04T09:41:00Z", "--scale", "1", "--json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::size_t pictures = expectedPictures(2);
  simdjson::dom::parser parser;
  const simdjson::dom::element summary = parser.parse(simdjson::padded_string(run.out));
  // The summary counts widget pictures and control tiles apart, so only their sum can be compared.
  // The manifest's one image comes on top in the figures: 88 + 1 = 89 with the present plug-in.
  EXPECT_EQ(std::uint64_t(summary["pictures"]) + std::uint64_t(summary["tiles"]), pictures);
  EXPECT_EQ(std::uint64_t(summary["extras"]), 1u);
  EXPECT_EQ(std::uint64_t(summary["figures"]), pictures + 1);
  // The path is made absolute and cleared of "." and ".." by its text alone, without resolving
  // symbolic links.
  EXPECT_EQ(std::string_view(summary["url"]), "file://" + fs::absolute(out + "/index.html").lexically_normal().string());

  // Every picture with its layout dump and accessibility tree beside it, none blank.
  const std::map<std::string, std::string> files = wexl::testing::filesUnder(out);
  std::size_t pngs = 0;
  for (const auto& [path, bytes] : files) {
    // The manifest's extra image is left out here, as it is no drawing of a widget and is counted
    // separately.
    if (!path.ends_with(".png") || path.find("/extra-") != std::string::npos) continue;
    ++pngs;
    // Dropping the four characters of ".png" leaves the stem that the picture shares with its .txt
    // and .json files.
    const std::string stem = path.substr(0, path.size() - 4);
    EXPECT_TRUE(files.count(stem + ".txt")) << path;
    EXPECT_TRUE(files.count(stem + ".json")) << path;
    EXPECT_FALSE(wexl::testing::isBlankPNG(out + "/" + path)) << path;
  }
  EXPECT_EQ(pngs, pictures);
  // An ASSERT, because at() on the next line throws when the key is missing.
  ASSERT_TRUE(files.count("morning/extra-1.png"));
  // Equal bytes mean that the image was taken over as it is, not decoded and written again.
  EXPECT_EQ(files.at("morning/extra-1.png"), wexl::testing::readFile(dir.path() + "/card.png"));

  // Each state drawn from its own containers, and with its own configuration.
  const struct {
    std::string file;
    std::string says;
    // What would show up if the drawing had used the wrong source: "Hello" in morning if the
    // greeting file was not read, "World" in configured if the parameter name=Ada did not arrive.
    std::string saysNot;
  } drawn[] = {
      {"morning/co.example.test.greeting/small-light-full-regular.txt", "Good morning", "Hello"},
      {"morning/co.example.test.greeting/small-dark-vibrant-accessibility3.json", "Good morning", "Hello"},
      {"configured/co.example.test.greeting/small-dark-accented-regular.txt", "Hello, Ada", "Good morning"},
      {"configured/co.example.test.greeting/small-light-full-accessibility3.json", "Hello, Ada", "World"},
  };
  for (const auto& d : drawn) {
    ASSERT_TRUE(files.count(d.file)) << d.file;
    EXPECT_NE(files.at(d.file).find(d.says), std::string::npos) << d.file << ":\n" << files.at(d.file);
    EXPECT_EQ(files.at(d.file).find(d.saysNot), std::string::npos) << d.file << ":\n" << files.at(d.file);
  }
  // Each control drawn shown on and shown off, with the value its state gives marked.
  EXPECT_TRUE(files.count("configured/co.example.test.lamp/off-dark-accessibility3.png"));
  // The lamp is on in the morning state, yet both tiles exist, because a control is drawn in both
  // values whatever its state says. The dumps of the two must differ.
  EXPECT_NE(files.at("morning/co.example.test.lamp/on-light-regular.json").find("\"label\":\"Lamp\""), std::string::npos);
  EXPECT_NE(files.at("morning/co.example.test.lamp/on-light-regular.txt"),
            files.at("morning/co.example.test.lamp/off-light-regular.txt"));
  // The text size reaches the views; the rendering mode and the appearance reach the drawing.
  EXPECT_EQ(files.at("configured/co.example.test.greeting/small-light-full-regular.txt").find("large type"),
            std::string::npos);
  // The suffix is added by the greeting's own environment reader, so finding it shows that the
  // view was evaluated at that text size and not merely drawn larger.
  EXPECT_NE(files.at("configured/co.example.test.greeting/small-light-full-accessibility3.txt").find("Hello, Ada (large type)"),
            std::string::npos);
  // Whole files are compared. The two names differ in the mode alone, so equal bytes would mean
  // that the mode had no effect; the next check does the same for the appearance.
  EXPECT_NE(files.at("morning/co.example.test.counter/medium-light-full-regular.png"),
            files.at("morning/co.example.test.counter/medium-light-vibrant-regular.png"));
  EXPECT_NE(files.at("morning/co.example.test.counter/medium-light-full-regular.png"),
            files.at("morning/co.example.test.counter/medium-dark-full-regular.png"));

  // The page: one figure per picture and image, captions naming state, widget, family, appearance,
  // mode and text size, links relative, no absolute path of this run.
  const std::string page = files.at("index.html");
  EXPECT_EQ(count(page, "<figure "), pictures + 1);
  EXPECT_NE(page.find("data-caption=\"Configured · Greeting · Small · Dark · Vibrant · Accessibility text 3\""),
            std::string::npos);
  EXPECT_NE(page.find("src=\"configured/co.example.test.greeting/small-dark-vibrant-accessibility3.png\""),
            std::string::npos);
  EXPECT_NE(page.find("data-caption=\"Morning · A card drawn apart\""), std::string::npos);
  // The lamp's value differs between the states: morning has the lamp-on file, so its "on" tile is
  // marked as the value now, while in configured it is the "off" tile. Captions of controls have
  // no family or mode.
  EXPECT_NE(page.find("data-caption=\"Morning · Lamp · Shown on (its value now) · Dark · Regular text\""),
            std::string::npos);
  EXPECT_NE(page.find("data-caption=\"Morning · Lamp · Shown off · Dark · Regular text\""), std::string::npos);
  EXPECT_NE(page.find("data-caption=\"Configured · Lamp · Shown off (its value now) · Light · Accessibility text 3\""),
            std::string::npos);
  // With no trace of the temporary folder in the page, the gallery still works after it has been
  // moved elsewhere.
  EXPECT_EQ(page.find(dir.path()), std::string::npos);
  // This is strict: the letters "http" may not occur anywhere in the page, not even in a caption
  // or a namespace name.
  EXPECT_EQ(page.find("http"), std::string::npos) << "nothing from the network";
  EXPECT_LT(page.find("id=\"state-morning\""), page.find("id=\"state-configured\"")) << "the manifest's order";

  std::string why;
  // An empty result means that the browser could not be used, which skips the test and puts the
  // reason in `why`. A page that opened but wrote no report is a failure.
  const std::optional<wexl::testing::PageReport> report = wexl::testing::openInChromium(out + "/index.html", dir.path(), why);
  if (!report) GTEST_SKIP() << "the page could not be opened in headless Chromium: " << why;
  ASSERT_TRUE(report->reported) << "the page's script wrote no report into the DOM";
  EXPECT_EQ(report->figures, static_cast<int>(pictures + 1));
  EXPECT_EQ(report->images, static_cast<int>(pictures + 1));
  EXPECT_EQ(report->loaded, report->images) << "every image loads";
}

// The second run gets the same arguments except for the output folder, so a file that mentioned
// its own folder would differ between the runs.
TEST_F(GalleryCommandTest, TwoRunsWriteTheSameFilesAndStatesMayComeFromTheCommandLine) {
  std::vector<std::map<std::string, std::string>> runs;
  for (const char* name : {"one", "two"}) {
    const std::string out = dir.path() + "/" + name;
    // The plug-in is given here with --plugin instead of as a plain argument, and the states
    // without a manifest. The same --at in both runs keeps the time of day out of the comparison.
    const ProgramResult run = host({"gallery", "--plugin", TEST_WIDGETS, "--state", "a=" + dir.path() + "/states/morning",
                                    "--state", "b=" + dir.path() + "/states/configured", "--out", out, "--at",
                                    "820748460", "--scale", "1", "--accessibility-size", "accessibility5"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find(" of 2 states into " + out), std::string::npos) << run.out;
    runs.push_back(wexl::testing::filesUnder(out));
  }
  // Two empty maps would compare as equal and prove nothing.
  ASSERT_FALSE(runs[0].empty());
  EXPECT_TRUE(runs[0].count("b/co.example.test.greeting/small-dark-full-accessibility5.png"));
  // Equal sizes, together with every path of the first run being found in the second, mean that
  // both runs wrote the same set of files.
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (const auto& [path, bytes] : runs[0]) {
    ASSERT_TRUE(runs[1].count(path)) << path;
    // The comparison stands inside EXPECT_TRUE so that a failure prints the path and not the raw
    // bytes of two pictures.
    EXPECT_TRUE(runs[1].at(path) == bytes) << path << " differs between two runs";
  }
}

// Each case appends its arguments to a command line that is otherwise complete, and expects status
// 2, a telling message on the error stream and an empty standard output.
TEST_F(GalleryCommandTest, BadStatesAndManifestsAreUsageErrorsThatSayWhatIsWrong) {
  const std::string states = dir.path() + "/states/morning";
  // Writes a manifest and returns its path, so that the table below can hold the text in place.
  // All these files are written while the table is being built, before the first run.
  auto manifest = [&](const std::string& name, const std::string& text) {
    wexl::testing::writeFile(dir.path() + "/" + name, text);
    return dir.path() + "/" + name;
  };
  // The name says PNG and the content does not, so the refusal has to come from looking into the
  // file.
  wexl::testing::writeFile(dir.path() + "/not-a.png", "plain text");
  const struct {
    std::vector<std::string> args;
    // A fragment to search for in the error output, not the whole message.
    std::string message;
  } cases[] = {
      {{}, "no states: give --state NAME=DIR or --manifest FILE"},
      {{"--state", "morning"}, "--state wants NAME=DIR"},
      {{"--state", "../up=" + states}, "the state name “../up” is not a plain name"},
      {{"--state", ".hidden=" + states}, "is not a plain name"},
      {{"--state", "a=" + states, "--state", "a=" + states}, "two states are named a"},
      {{"--state", "a=" + dir.path() + "/nowhere"}, "is not a folder"},
      {{"--manifest", dir.path() + "/missing.json"}, "cannot be read"},
      {{"--manifest", manifest("broken.json", "{\"states\":[")}, "is not a gallery manifest"},
      {{"--manifest", manifest("nameless.json", R"({"states":[{"containers":"states/morning"}]})")},
       "is not a gallery manifest"},
      {{"--manifest", manifest("tone.json", R"({"states":[{"name":"a","containers":"states/morning",)"
                                            R"("images":[{"file":"card.png","appearance":"pink"}]}]})")},
       "an image's appearance is light or dark"},
      {{"--manifest", manifest("text.json", R"({"states":[{"name":"a","containers":"states/morning",)"
                                            R"("images":[{"file":"not-a.png"}]}]})")},
       "is not a PNG file"},
      {{"--manifest", manifest("kind.json", R"({"states":[{"name":"a","containers":"states/morning",)"
                                            R"("configure":[{"kind":"co.example.none","set":["x=1"]}]}]})")},
       "the state a configures co.example.none, which the plug-in does not offer"},
      {{"--manifest", manifest("param.json", R"({"states":[{"name":"a","containers":"states/morning",)"
                                             R"("configure":[{"kind":"co.example.test.greeting","set":["colour=red"]}]}]})")},
       "the configuration has no parameter “colour”"},
      {{"--state", "a=" + states, "--accessibility-size", "huge"}, "huge"},
      {{"--state", "a=" + states, "--at", "tomorrow"}, "“tomorrow” is no date"},
  };
  for (const auto& c : cases) {
    // All cases share one output folder, so the single check after the loop covers every refused
    // run.
    std::vector<std::string> args = {"gallery", TEST_WIDGETS, "--out", dir.path() + "/out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const ProgramResult run = host(args);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/out/index.html")) << "no page for a refused command line";

  // A folder that cannot be made is a failure of the operation, not of the command line.
  wexl::testing::writeFile(dir.path() + "/a-file", "");
  // The output path is an existing regular file, so the command line is valid and only making the
  // folder fails: status 1 instead of 2.
  const ProgramResult unwritable = host({"gallery", TEST_WIDGETS, "--state", "a=" + states, "--out", dir.path() + "/a-file"});
  EXPECT_EQ(unwritable.exitStatus, 1) << unwritable.err;
  EXPECT_NE(unwritable.err.find("cannot make the folder " + dir.path() + "/a-file"), std::string::npos) << unwritable.err;
  EXPECT_EQ(unwritable.out, "");
}

}  // namespace
