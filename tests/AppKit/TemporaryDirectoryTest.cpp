// The user's private temporary directory: which variable wins, and what the /tmp fallback refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/TemporaryDirectory.h"
#include "support/TestSupport.h"

namespace {

using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;

struct EnvironmentCase {
  const char* what;
  std::optional<std::string> tmpdir;   // "$T" stands for the test's directory; none: unset
  std::optional<std::string> runtime;  // $XDG_RUNTIME_DIR, the same way
  std::string expected;
};

std::optional<std::string> expand(const std::optional<std::string>& value, const std::string& root) {
  if (!value || value->rfind("$T", 0) != 0) return value;
  return root + value->substr(2);
}

TEST(AppKitTemporaryDirectory, ComesFromTheEnvironment) {
  TemporaryDirectory root;
  std::filesystem::create_directories(root.path() + "/tmp");
  std::filesystem::create_directories(root.path() + "/run");
  ::chmod((root.path() + "/run").c_str(), 0700);  // a runtime directory is the user's alone
  std::filesystem::create_directories(root.path() + "/open-run");
  ::chmod((root.path() + "/open-run").c_str(), 0755);
  wexl::testing::writeFile(root.path() + "/file", "not a directory");
  const EnvironmentCase cases[] = {
      {"TMPDIR first", "$T/tmp", "$T/run", "$T/tmp"},
      {"TMPDIR without its trailing slash", "$T/tmp/", std::nullopt, "$T/tmp"},
      {"runtime directory without TMPDIR", std::nullopt, "$T/run", "$T/run"},
      {"missing TMPDIR is passed over", "$T/missing", "$T/run", "$T/run"},
      {"relative TMPDIR is passed over", "tmp", "$T/run", "$T/run"},
      {"TMPDIR naming a file is passed over", "$T/file", "$T/run", "$T/run"},
      {"empty TMPDIR is passed over", "", "$T/run", "$T/run"},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv tmpdir("TMPDIR", expand(c.tmpdir, root.path()));
    ScopedEnv runtime("XDG_RUNTIME_DIR", expand(c.runtime, root.path()));
    const std::optional<fnd::URL> directory = fnd::temporaryDirectory();
    ASSERT_TRUE(directory);
    EXPECT_TRUE(directory->isFileURL());
    EXPECT_EQ(directory->path(), *expand(c.expected, root.path()));
  }
  // A runtime directory others can reach is no private place.
  ScopedEnv tmpdir("TMPDIR", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", root.path() + "/open-run");
  const std::optional<fnd::URL> directory = fnd::temporaryDirectory();
  EXPECT_TRUE(!directory || directory->path() != root.path() + "/open-run");
}

class AppKitPrivateTemporaryDirectory : public ::testing::Test {
 protected:
  std::string mine() const { return parent_.path() + "/wexl-" + std::to_string(::geteuid()); }
  TemporaryDirectory parent_;
};

TEST_F(AppKitPrivateTemporaryDirectory, IsMadeForTheUserAlone) {
  const mode_t previous = ::umask(0);  // the folder must be 0700 whatever the umask allows
  const std::optional<fnd::URL> made = fnd::privateTemporaryDirectory(parent_.path());
  ::umask(previous);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path(), mine());
  struct stat status {};
  ASSERT_EQ(::lstat(mine().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // A second lookup takes the folder that is there.
  wexl::testing::writeFile(mine() + "/kept", "x");
  const std::optional<fnd::URL> again = fnd::privateTemporaryDirectory(parent_.path() + "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), mine());
  EXPECT_TRUE(std::filesystem::exists(mine() + "/kept"));
}

TEST_F(AppKitPrivateTemporaryDirectory, RefusesWhatOthersCouldReachOrSwap) {
  struct Case {
    const char* what;
    void (*prepare)(const std::string& path, const std::string& parent);
  };
  const Case cases[] = {
      {"a symbolic link to a private folder",
       [](const std::string& path, const std::string& parent) {
         std::filesystem::create_directory(parent + "/elsewhere");
         std::filesystem::permissions(parent + "/elsewhere", std::filesystem::perms::owner_all);
         std::filesystem::create_directory_symlink(parent + "/elsewhere", path);
       }},
      {"a folder the group may read",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directory(path);
         ::chmod(path.c_str(), 0750);
       }},
      {"a folder others may enter",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directory(path);
         ::chmod(path.c_str(), 0701);
       }},
      {"a regular file",
       [](const std::string& path, const std::string&) { wexl::testing::writeFile(path, "in the way"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(mine());
    std::filesystem::remove_all(parent_.path() + "/elsewhere");
    c.prepare(mine(), parent_.path());
    EXPECT_FALSE(fnd::privateTemporaryDirectory(parent_.path()));
    // Refused, not repaired.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(mine())));
  }
}

TEST_F(AppKitPrivateTemporaryDirectory, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  std::filesystem::create_directory(mine());
  ::chmod(mine().c_str(), 0700);
  ASSERT_EQ(::chown(mine().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(fnd::privateTemporaryDirectory(parent_.path()));
}

TEST_F(AppKitPrivateTemporaryDirectory, FailsWhenTheParentIsMissing) {
  EXPECT_FALSE(fnd::privateTemporaryDirectory(parent_.path() + "/missing"));
  EXPECT_FALSE(fnd::privateTemporaryDirectory(""));
}

}  // namespace
