// The user's runtime directory: $XDG_RUNTIME_DIR only when it is a directory of the user's own that
// nobody else can reach.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/RuntimeDirectory.h"
#include "support/TestSupport.h"

namespace {

using wexl::testing::ScopedEnv;

TEST(FoundationRuntimeDirectory, IsTheUsersOwnPrivateDirectory) {
  wexl::testing::TemporaryDirectory root;
  const std::string t = root.path();
  auto directory = [&](const std::string& name, mode_t mode) {
    std::filesystem::create_directory(t + "/" + name);
    ::chmod((t + "/" + name).c_str(), mode);  // whatever the umask allowed
  };
  directory("good", 0700);
  directory("group-writable", 0720);
  directory("group-readable", 0750);
  directory("others-may-enter", 0701);
  directory("theirs", 0700);
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown((t + "/theirs").c_str(), 65534, 65534), 0);
  }
  wexl::testing::writeFile(t + "/file", "not a directory");
  ::chmod((t + "/file").c_str(), 0600);
  std::filesystem::create_directory_symlink(t + "/good", t + "/link");

  struct Case {
    const char* what;
    std::optional<std::string> value;     // none: unset
    std::optional<std::string> expected;  // none: no runtime directory
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"relative", "good", std::nullopt},
      {"missing", t + "/missing", std::nullopt},
      {"a file", t + "/file", std::nullopt},
      {"group-writable", t + "/group-writable", std::nullopt},
      {"group-readable", t + "/group-readable", std::nullopt},
      {"others may enter", t + "/others-may-enter", std::nullopt},
      {"another user's", t + "/theirs", std::nullopt, true},
      {"good", t + "/good", t + "/good"},
      {"good, with trailing slashes", t + "/good//", t + "/good"},
      {"a symbolic link to a good one", t + "/link", t + "/link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !asRoot) continue;  // only root can give a directory away
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(fnd::userRuntimeDirectory(), c.expected);
  }
}

}  // namespace
