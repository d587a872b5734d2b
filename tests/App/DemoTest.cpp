// scripts/demo.sh run as a user runs it, on the programs of this build: it ends well, every step shows
// something, its German step is German, it draws the gallery and says where to open it, and each
// command it prints is the command it ran, as a shell reads the printed line back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace wexl {
namespace {

using Argv = std::vector<std::string>;

// The notes below: one record per run, ended by \036, its words separated by \037 (no word of the demo
// holds either).
constexpr char kNote[] =
    "note() { printf '%s' \"$1\"; shift; for word in \"$@\"; do printf '\\037%s' \"$word\"; done; printf '\\036'; }\n";

std::vector<Argv> records(const std::string& text) {
  std::vector<Argv> out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\036', at)) != std::string::npos; at = end + 1) {
    Argv words;
    const std::string record = text.substr(at, end - at);
    std::size_t from = 0;
    for (std::size_t sep; (sep = record.find('\037', from)) != std::string::npos; from = sep + 1) {
      words.push_back(record.substr(from, sep - from));
    }
    words.push_back(record.substr(from));
    out.push_back(std::move(words));
  }
  return out;
}

void writeProgram(const std::string& path, const std::string& text) {
  testing::writeFile(path, text);
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0) << path;
}

// A step of the demo: the command line it printed (without "$ ") and what followed until the next step,
// section or comment.
struct Step {
  std::string line;
  std::string output;
};

std::vector<Step> steps(const std::string& out) {
  std::vector<Step> found;
  std::istringstream lines(out);
  bool inStep = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("$ ")) {
      found.push_back(Step{line.substr(2), {}});
      inStep = true;
    } else if (line.starts_with("== ") || line.starts_with("# ")) {
      inStep = false;
    } else if (inStep) {
      found.back().output += line + "\n";
    }
  }
  return found;
}

const Step* stepOf(const std::vector<Step>& all, const std::string& line) {
  const auto it = std::find_if(all.begin(), all.end(), [&](const Step& s) { return s.line == line; });
  return it == all.end() ? nullptr : &*it;
}

TEST(Demo, RunsThroughInGermanWherePromisedAndPrintsWhatItRuns) {
  testing::TemporaryDirectory dir;
  const std::string log = dir.path() + "/ran";
  // A build whose programs note how they were run, then run this build's programs.
  ASSERT_EQ(::mkdir((dir.path() + "/build").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/build/bin").c_str(), 0700), 0);
  for (const auto& [name, program] :
       std::map<std::string, std::string>{{"wexl", WEXL_PROGRAM}, {"wexl-share", WEXL_SHARE_PROGRAM}}) {
    writeProgram(dir.path() + "/build/bin/" + name, std::string("#!/bin/bash\n") + kNote + "note " + name +
                                                        " \"$@\" >>'" + log + "'\nexec '" + program + "' \"$@\"\n");
  }
  // The widget host and the plug-in as they are, for the gallery.
  ASSERT_EQ(::symlink(WIDGET_HOST, (dir.path() + "/build/bin/widget-host").c_str()), 0);
  std::filesystem::create_directories(dir.path() + "/build/lib/wexl/widgets");
  ASSERT_EQ(::symlink(WEXL_WIDGETS, (dir.path() + "/build/lib/wexl/widgets/WexlWidgets.so").c_str()), 0);
  testing::ScopedEnv build("WEXL_DEMO_BUILD", dir.path() + "/build");
  testing::ScopedEnv temporary("TMPDIR", dir.path());
  // No board: it would wait for its window to be closed.
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);

  const testing::ProgramResult demo = testing::runProgram({"/bin/bash", WEXL_DEMO_SCRIPT});
  ASSERT_EQ(demo.exitStatus, 0) << demo.err << demo.out;
  EXPECT_EQ(demo.err, "");

  // The gallery, and where to open it.
  const std::string index = dir.path() + "/build/gallery/index.html";
  EXPECT_NE(demo.out.find("Open file://" + index + "\n"), std::string::npos) << demo.out;
  EXPECT_TRUE(std::filesystem::exists(index));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/build/gallery/on-exit/extra-1.png")) << "with the cards";

  const std::vector<Step> all = steps(demo.out);
  ASSERT_GE(all.size(), 20u) << demo.out;
  for (const Step& s : all)
    EXPECT_NE(s.output.find_first_not_of(" \n"), std::string::npos) << "prints nothing: " << s.line;

  // The glance's words, in English and then in German.
  const Step* english = stepOf(all, "wexl glance --words");
  const Step* german = stepOf(all, "LANG=de_DE.UTF-8 wexl glance --words");
  ASSERT_TRUE(english && german) << demo.out;
  EXPECT_NE(english->output.find("Connected"), std::string::npos) << english->output;
  EXPECT_EQ(english->output.find("Verbunden"), std::string::npos) << english->output;
  EXPECT_NE(german->output.find("Verbunden"), std::string::npos) << german->output;
  EXPECT_EQ(german->output.find("Connected"), std::string::npos) << german->output;

  // The printed lines read back by a shell in which wexl and wexl-share only note their words (and no other
  // program can be found): the words of each are those of a run, in the order they ran.
  std::string script = std::string("PATH=/nonexistent\ncommand_not_found_handle() { return 0; }\n") + kNote +
                       "wexl() { note wexl \"$@\"; }\nwexl-share() { note wexl-share \"$@\"; }\n";
  for (const Step& s : all) script += s.line + "\n";
  testing::writeFile(dir.path() + "/read-back", script);
  const testing::ProgramResult readBack = testing::runProgram({"/bin/bash", dir.path() + "/read-back"});
  ASSERT_EQ(readBack.exitStatus, 0) << readBack.err;
  EXPECT_EQ(readBack.err, "");
  const std::vector<Argv> printed = records(readBack.out);
  const std::vector<Argv> ran = records(testing::readFile(log));
  ASSERT_GE(printed.size(), 20u);
  auto next = ran.begin();
  for (const Argv& words : printed) {
    next = std::find(next, ran.end(), words);
    if (next == ran.end()) {
      std::string shown;
      for (const std::string& w : words) shown += "[" + w + "] ";
      ADD_FAILURE() << "printed but not run (or not in this order): " << shown;
      break;
    }
    ++next;
  }
}

}  // namespace
}  // namespace wexl
