// `wexl intents run NAME --snippet FILE.png --snippet-dump`: the card the intent returned, drawn and
// dumped the way the runtime shows it under the sentence, and the errors around it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include <Foundation/Locale.h>
#include <Foundation/TimeZone.h>

#include "support/ScopedLocale.h"
#include "support/TestSupport.h"
#include "support/WexlCommand.h"

namespace wexl {
namespace {

using testing::CommandRun;
using testing::runWexl;

// The locale and time zone are pinned because the dump test matches English words. The process id
// in the PNG's name keeps test processes running side by side from overwriting one another's
// picture. Removing the file is no error when a test drew nothing.
class SnippetCommand : public ::testing::Test {
 protected:
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
  testing::ScopedTimeZone zone_{fnd::TimeZone("UTC")};
  testing::AppGroupRoot root_;
  std::filesystem::path png_ = std::filesystem::temp_directory_path() / ("card-" + std::to_string(::getpid()) + ".png");
  ~SnippetCommand() override { std::filesystem::remove(png_); }
};

// The width and height of a PNG from its header.
std::pair<unsigned, unsigned> pngSize(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A PNG opens with an 8-byte signature, then the length and type of its IHDR chunk, 4 bytes
  // each, so the width sits at byte 16 and the height at 20. The buffer starts zeroed: a missing
  // file reads as 0 by 0 and fails the checks.
  std::vector<unsigned char> head(24);
  in.read(reinterpret_cast<char*>(head.data()), 24);
  auto word = [&](int at) {
    // PNG numbers are big-endian: bytes 0, 0, 2, 208 give 2 * 256 + 208 = 720.
    return (unsigned{head[at]} << 24) | (unsigned{head[at + 1]} << 16) | (unsigned{head[at + 2]} << 8) | head[at + 3];
  };
  return {word(16), word(20)};
}

TEST_F(SnippetCommand, TheCardIsDrawnAtTheRuntimesWidthAndScale) {
  struct Row {
    std::vector<const char*> extra;
    unsigned width;
  };
  // The widths are 360 times the scale, and the first row shows that the default scale is 2. The
  // rows share one file, but their widths differ, so a picture left by the previous row would
  // fail.
  for (const Row& row : {Row{{}, 720}, Row{{"--scale", "1"}, 360}, Row{{"--appearance", "dark", "--scale", "3"}, 1080}}) {
    std::vector<const char*> args{"intents", "run", "GetConnectionStatusIntent", "--snippet", png_.c_str()};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    CommandRun run = runWexl(args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto [w, h] = pngSize(png_);
    EXPECT_EQ(w, row.width);
    EXPECT_GT(h, 0u);
  }
}

TEST_F(SnippetCommand, TheDumpShowsTheCardAndItsAccessibility) {
  CommandRun off = runWexl({"intents", "run", "GetConnectionStatusIntent", "--snippet-dump"});
  ASSERT_EQ(off.status, 0) << off.err;
  // The stack's 320 is the card's 360 less 20 on either side.
  EXPECT_NE(off.out.find("HStack (20, 18, 320,"), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("accessibility: [{\"role\":\"element\",\"label\":\"Off"), std::string::npos) << off.out;
  CommandRun large =
      runWexl({"intents", "run", "GetConnectionStatusIntent", "--snippet-dump", "--text-size", "accessibility3"});
  ASSERT_EQ(large.status, 0) << large.err;
  // Large text must change the layout itself: a column at the same corner, with no spacer left.
  EXPECT_NE(large.out.find("VStack (20, 18,"), std::string::npos) << large.out;
  EXPECT_EQ(large.out.find("Spacer"), std::string::npos) << large.out;
}

TEST_F(SnippetCommand, BadOptionsAndUnwritableFilesAreRefused) {
  struct Row {
    std::vector<const char*> args;
    int status;
    const char* says;
  };
  // A bad option value exits with 2 and names the option; a file that cannot be written exits with
  // 1 and names its path.
  for (const Row& row : {
           Row{{"intents", "run", "GetConnectionStatusIntent", "--appearance", "blue", "--snippet-dump"}, 2, "appearance"},
           Row{{"intents", "run", "GetConnectionStatusIntent", "--text-size", "huge", "--snippet-dump"}, 2, "text-size"},
           Row{{"intents", "run", "GetConnectionStatusIntent", "--scale", "0", "--snippet", "x.png"}, 2, "scale"},
           Row{{"intents", "run", "GetConnectionStatusIntent", "--snippet", "/nonexistent/dir/card.png"}, 1,
               "/nonexistent/dir/card.png"},
       }) {
    CommandRun run = runWexl(row.args);
    EXPECT_EQ(run.status, row.status) << row.says << ": " << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace wexl
