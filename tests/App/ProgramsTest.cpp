// What every installed program answers about itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace wexl {
namespace {

TEST(Programs, EachSaysItsNameAndTheProjectVersion) {
  struct Row {
    const char* program;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{{WEXL_PROGRAM, "wexl " WEXL_VERSION "\n"},
                                         {WEXL_SHARE_PROGRAM, "wexl-share " WEXL_VERSION "\n"},
                                         {WEXL_TUNNEL_PROGRAM, "wexl-tunnel " WEXL_VERSION "\n"}}) {
    const testing::ProgramResult run = testing::runProgram({row.program, "--version"});
    EXPECT_EQ(run.exitStatus, 0) << row.program << ": " << run.err;
    EXPECT_EQ(run.out, row.expected) << row.program;
    EXPECT_EQ(run.err, "") << row.program;
  }
}

// The share target is offered through the share menu for files, folders, text and links; it must not
// register as a handler of a URL scheme, or a desktop may take it for a web browser.
TEST(Programs, TheShareTargetHandlesNoURLScheme) {
  const std::string entry = testing::readFile(WEXL_SHARE_DESKTOP);
  const std::size_t line = entry.find("\nMimeType=");
  ASSERT_NE(line, std::string::npos);
  const std::string types = entry.substr(line + 10, entry.find('\n', line + 1) - line - 10);
  EXPECT_EQ(types.find("x-scheme-handler/"), std::string::npos) << types;
  for (const char* type : {"application/octet-stream;", "text/plain;", "text/uri-list;", "inode/directory;"}) {
    EXPECT_NE(types.find(type), std::string::npos) << type << " in " << types;
  }
}

}  // namespace
}  // namespace wexl
