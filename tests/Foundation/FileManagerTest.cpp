// App group containers chosen from the environment, and the excluded-from-backup attribute.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/FileManager.h"
#include "support/SteeredCalls.h"
#include "support/TestSupport.h"

namespace {

using fnd::FileManager;
using wexl::testing::ScopedEnv;
using wexl::testing::SteeredCalls;
using wexl::testing::TemporaryDirectory;

// The tests read and write the attribute under this literal name, so they check what is stored on
// the file and not merely that the setter and the reader agree.
constexpr char kBackupAttribute[] = "user.xdg.robots.backup";

// Every path under `root`, to tell whether a lookup created anything.
std::set<std::string> treeOf(const std::string& root) {
  // An ordered set makes two snapshots comparable whatever order the directory is read in. It
  // holds names only, so a change to a file's contents or mode would not show.
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) paths.insert(entry.path().string());
  return paths;
}

// "$T" at the start of a value stands for the test's temporary directory.
std::optional<std::string> expand(const std::optional<std::string>& value, const std::string& temp) {
  // rfind with position 0 matches only at the start. Unset values, the empty string and
  // "relative/xdg" come back unchanged, which keeps "unset" and "set but empty" apart.
  if (!value || value->rfind("$T", 0) != 0) return value;
  return temp + value->substr(2);
}

// Paths are written with "$T" because each case gets its own temporary directory, whose name is
// not known when the table is built.
struct ContainerCase {
  const char* what;
  std::optional<std::string> appGroupContainers;  // none: unset
  std::optional<std::string> xdgDataHome;         // none: unset
  std::string group;
  std::optional<std::string> expected;  // none: no container
};

// The order of precedence is APP_GROUP_CONTAINERS, then XDG_DATA_HOME, then HOME. An empty
// APP_GROUP_CONTAINERS switches containers off and does not fall through, while an empty or
// relative XDG_DATA_HOME is passed over. A root that cannot be used gives no container, even when
// the next variable would offer one.
TEST(FoundationContainerURL, RootComesFromTheEnvironment) {
  const ContainerCase cases[] = {
      {"explicit root", "$T/root", "$T/xdg", "group.one", "$T/root/group.one"},
      {"explicit root with a trailing slash", "$T/root/", std::nullopt, "group.one", "$T/root/group.one"},
      {"explicit root not yet made", "$T/a/b/c", "$T/xdg", "G", "$T/a/b/c/G"},
      {"explicit root already holding the container", "$T/root", std::nullopt, "existing", "$T/root/existing"},
      {"switched off", "", "$T/xdg", "group.one", std::nullopt},
      {"XDG data home", std::nullopt, "$T/xdg", "group.one", "$T/xdg/group-containers/group.one"},
      {"relative XDG data home is ignored", std::nullopt, "relative/xdg", "group.one",
       "$T/home/.local/share/group-containers/group.one"},
      {"empty XDG data home is ignored", std::nullopt, "", "group.one",
       "$T/home/.local/share/group-containers/group.one"},
      {"home", std::nullopt, std::nullopt, "group.one", "$T/home/.local/share/group-containers/group.one"},
      {"root below a regular file", "$T/file/root", "$T/xdg", "group.one", std::nullopt},
      {"container path is a regular file", "$T/root", "$T/xdg", "taken", std::nullopt},
      {"XDG data home below a regular file", std::nullopt, "$T/file/xdg", "group.one", std::nullopt},
  };
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree per case, so that a directory made by one lookup cannot help the next one
    // succeed.
    TemporaryDirectory temp;
    const std::string t = temp.path();
    std::filesystem::create_directories(t + "/home");
    std::filesystem::create_directories(t + "/root/existing");
    // Regular files placed where a directory is needed: "file" blocks the making of a root below
    // it, and "root/taken" occupies a container's own path.
    wexl::testing::writeFile(t + "/file", "x");
    wexl::testing::writeFile(t + "/root/taken", "x");
    // All three variables are set or unset in each case, so the values of the machine running the
    // test cannot decide the result.
    ScopedEnv app("APP_GROUP_CONTAINERS", expand(c.appGroupContainers, t));
    ScopedEnv xdg("XDG_DATA_HOME", expand(c.xdgDataHome, t));
    ScopedEnv home("HOME", t + "/home");
    // Taken after the setup above, so any difference later is the work of the lookup.
    const std::set<std::string> before = treeOf(t);

    const std::optional<fnd::URL> url = FileManager::defaultManager().containerURL(c.group);
    const std::optional<std::string> expected = expand(c.expected, t);
    if (!expected) {
      // The streamed part is evaluated only when the expectation fails, that is, when there is a
      // URL to print.
      EXPECT_FALSE(url.has_value()) << url->path();
      EXPECT_EQ(treeOf(t), before) << "a lookup that gives no container must create nothing";
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->isFileURL());
    // The exact comparison also shows that a root with a trailing slash yields no double slash.
    EXPECT_EQ(url->path(), *expected);
    struct stat st {};
    ASSERT_EQ(::stat(expected->c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    // That container was made by create_directories above, with permissions that depend on the
    // umask. Only containers the lookup made itself must have exactly 0700, and the 07777 mask
    // also rules out setuid, setgid and sticky bits.
    if (std::string(c.what) != "explicit root already holding the container") {
      EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << (st.st_mode & 07777);
    }
    // A second lookup finds the same directory.
    EXPECT_EQ(FileManager::defaultManager().containerURL(c.group), url);
  }
}

TEST(FoundationContainerURL, IdentifierMustBeOneNameInTheRoot) {
  TemporaryDirectory temp;
  std::filesystem::create_directories(temp.path() + "/root/sub");
  // The root lies two levels down so that ".." and "../escape" would still land inside the
  // temporary directory, where the comparison of trees would notice anything created.
  ScopedEnv app("APP_GROUP_CONTAINERS", temp.path() + "/root/sub");
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", temp.path());
  const std::set<std::string> before = treeOf(temp.path());
  // The last name is built with an explicit length of 3. From a plain literal the string would
  // stop at the NUL and become "a", a valid name.
  const std::string cases[] = {"", ".", "..", "a/b", "/", "/abs", "../escape", "a/", "./a", std::string("a\0b", 3)};
  for (const std::string& group : cases) {
    // PrintToString makes the empty name and the embedded NUL visible in a failure message.
    SCOPED_TRACE(::testing::PrintToString(group));
    EXPECT_FALSE(FileManager::defaultManager().containerURL(group).has_value());
  }
  EXPECT_EQ(treeOf(temp.path()), before);
  // Names that merely contain dots are ordinary names.
  for (const std::string group : {"...", ".hidden", "a..b", "group.co.vek.wexl"}) {
    SCOPED_TRACE(group);
    const std::optional<fnd::URL> url = FileManager::defaultManager().containerURL(group);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path(), temp.path() + "/root/sub/" + group);
  }
}

// A container made beforehand by someone else, or one others may write, was trusted: another user
// could plant files and links in it for this user's programs to read and follow. Such a container is
// refused with the reason, and so is one that is a symbolic link.
TEST(FoundationContainerURL, RefusesAContainerOthersControl) {
  struct Row {
    const char* what;
    mode_t mode;                 // of the container made beforehand
    std::optional<uid_t> owner;  // none: the current user
    bool link;                   // the container is a symbolic link to such a directory
    const char* problem;         // none: the container is used
  };
  // Being readable by others is accepted, as 0755 shows, but any write permission for group or
  // others is refused, and the sticky bit does not excuse it. For another user's 0777 directory,
  // where both problems apply, the ownership is the one expected in the message.
  const Row rows[] = {
      {"own, 0700", 0700, std::nullopt, false, nullptr},
      {"own, 0755", 0755, std::nullopt, false, nullptr},
      {"own, writable by the group", 0770, std::nullopt, false, "can be written by other users"},
      {"own, writable by all", 0777, std::nullopt, false, "can be written by other users"},
      {"own, writable by others, sticky", 01777, std::nullopt, false, "can be written by other users"},
      {"another user's, 0700", 0700, 65534, false, "is owned by another user"},
      {"another user's, 0777", 0777, 65534, false, "is owned by another user"},
      {"a link to an own 0700 directory", 0700, std::nullopt, true, "is a symbolic link"},
  };
  // Skips every row, including those that need no change of owner.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryDirectory temp;
    const std::string root = temp.path() + "/root";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // A separate chmod is needed because mkdir's mode is reduced by the umask. The accepted rows
    // show that a root writable by all is no reason to refuse a container inside it.
    ASSERT_EQ(::chmod(root.c_str(), 01777), 0) << "a root every user can make containers in";
    const std::string container = root + "/group.one";
    // `made` is the real directory, and `container` is the path the lookup will examine. They
    // differ only in the link row, where the directory lies outside the root.
    const std::string made = row.link ? temp.path() + "/elsewhere" : container;
    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(made.c_str(), row.mode), 0);
    if (row.owner) {
      ASSERT_EQ(::chown(made.c_str(), *row.owner, *row.owner), 0) << std::strerror(errno);
    }
    if (row.link) {
      ASSERT_EQ(::symlink(made.c_str(), container.c_str()), 0);
    }
    ScopedEnv app("APP_GROUP_CONTAINERS", root);

    const fnd::ContainerLookup lookup = FileManager::defaultManager().lookUpContainer("group.one");
    // The short form must agree with the detailed one, for refusals as well as for containers that
    // are given.
    EXPECT_EQ(FileManager::defaultManager().containerURL("group.one"), lookup.url);
    if (row.problem == nullptr) {
      ASSERT_TRUE(lookup.url.has_value()) << lookup.problem;
      EXPECT_EQ(lookup.url->path(), container);
      EXPECT_EQ(lookup.problem, "");
      continue;
    }
    EXPECT_FALSE(lookup.url.has_value()) << lookup.url->path();
    // In the link row this demands the path of the link itself, the one looked up, and not that of
    // its target.
    EXPECT_NE(lookup.problem.find(container), std::string::npos) << lookup.problem;
    EXPECT_NE(lookup.problem.find(row.problem), std::string::npos) << lookup.problem;
    struct stat st {};
    // Examines the real directory, so the link row checks the target. A lookup that repaired the
    // permissions instead of refusing would fail here.
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode) << "a refused container is left as it was";
  }
}

// Every refusal says why, naming the place.
TEST(FoundationContainerURL, SaysWhyThereIsNoContainer) {
  TemporaryDirectory temp;
  wexl::testing::writeFile(temp.path() + "/file", "x");
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  // HOME points into the temporary directory too, so a mistaken fallback would not touch the real
  // home.
  ScopedEnv home("HOME", temp.path());
  struct Row {
    std::optional<std::string> root;
    std::string group;
    std::string problem;
  };
  // The rows cover four different points of refusal: the setting, the identifier, the making of
  // the root and the container path itself.
  for (const Row& row : {
           Row{"", "g", "switched off"},
           Row{temp.path(), "a/b", "not a single name"},
           Row{temp.path() + "/file/root", "g", temp.path() + "/file/root cannot be created"},
           Row{temp.path(), "file", temp.path() + "/file is not a directory"},
       }) {
    SCOPED_TRACE(row.problem);
    ScopedEnv app("APP_GROUP_CONTAINERS", row.root);
    const fnd::ContainerLookup lookup = FileManager::defaultManager().lookUpContainer(row.group);
    EXPECT_FALSE(lookup.url.has_value());
    // Searches for a part of the message, so the wording around it may change as long as the
    // reason and the place remain.
    EXPECT_NE(lookup.problem.find(row.problem), std::string::npos) << lookup.problem;
  }
}

// The environment is read on every call, not once.
TEST(FoundationContainerURL, FollowsEnvironmentChanges) {
  TemporaryDirectory temp;
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", temp.path());
  {
    // The root does not exist yet, so the lookup has to make both "first" and the container "g" in
    // it.
    ScopedEnv app("APP_GROUP_CONTAINERS", temp.path() + "/first");
    EXPECT_EQ(FileManager::defaultManager().containerURL("g")->path(), temp.path() + "/first/g");
  }
  {
    ScopedEnv app("APP_GROUP_CONTAINERS", temp.path() + "/second");
    EXPECT_EQ(FileManager::defaultManager().containerURL("g")->path(), temp.path() + "/second/g");
  }
  // After two successful lookups of the same group, a remembered result would still give a URL
  // here.
  ScopedEnv app("APP_GROUP_CONTAINERS", "");
  EXPECT_FALSE(FileManager::defaultManager().containerURL("g").has_value());
}

// ---- Excluded from backup ----

class FoundationBackupExclusion : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = directory_.path() + "/file";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0) << std::strerror(errno);
    // Probes with a separate attribute whether the file system stores user attributes at all.
    // ENOTSUP skips the test, and any other error fails it, since it would otherwise hide a real
    // problem.
    if (::fsetxattr(fd_, "user.wexl-probe", "1", 1, 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "the temporary file system keeps no user extended attributes (ENOTSUP)";
      FAIL() << "fsetxattr: " << std::strerror(errno);
    }
    ASSERT_EQ(::fremovexattr(fd_, "user.wexl-probe"), 0);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped or failed, so the descriptor may still be
    // -1 if the open did not succeed.
    if (fd_ >= 0) ::close(fd_);
  }

  // The attribute's value, or none when it is absent.
  std::optional<std::string> attribute() const {
    char value[64];
    // fgetxattr returns the length and adds no terminator, hence the string built from `n` below.
    // A value longer than 64 bytes gives ERANGE, which fails the ENODATA check and is not mistaken
    // for an absent attribute.
    const ssize_t n = ::fgetxattr(fd_, kBackupAttribute, value, sizeof value);
    if (n < 0) {
      EXPECT_EQ(errno, ENODATA) << std::strerror(errno);
      return std::nullopt;
    }
    return std::string(value, static_cast<std::size_t>(n));
  }

  TemporaryDirectory directory_;
  std::string path_;
  int fd_ = -1;
};

TEST_F(FoundationBackupExclusion, SetsAndClearsTheFreedesktopAttribute) {
  const fnd::URL url = fnd::URL::fileURL(path_);
  // The result is an optional, so comparing it with false demands a definite "not excluded"; an
  // unknown state would fail.
  EXPECT_EQ(fnd::isExcludedFromBackup(url), false);

  ASSERT_TRUE(fnd::setExcludedFromBackup(fd_, true)) << std::strerror(errno);
  // The sense is inverted: the attribute says whether the file may be backed up, so excluding it
  // stores "false".
  EXPECT_EQ(attribute(), "false");
  EXPECT_EQ(fnd::isExcludedFromBackup(url), true);
  ASSERT_TRUE(fnd::setExcludedFromBackup(fd_, true)) << "setting it twice is not an error";
  EXPECT_EQ(attribute(), "false");

  ASSERT_TRUE(fnd::setExcludedFromBackup(fd_, false)) << std::strerror(errno);
  // Clearing removes the attribute and does not write "true", so the file ends as it began.
  EXPECT_EQ(attribute(), std::nullopt);
  EXPECT_EQ(fnd::isExcludedFromBackup(url), false);
  // Removing a missing attribute gives ENODATA from the system, which the setter has to treat as
  // success.
  EXPECT_TRUE(fnd::setExcludedFromBackup(fd_, false)) << "clearing an absent attribute is not an error";
}

TEST_F(FoundationBackupExclusion, OnlyTheValueFalseMeansExcluded) {
  const fnd::URL url = fnd::URL::fileURL(path_);
  // Other spellings, an empty value and a trailing newline must all read as not excluded, so the
  // reader neither trims nor ignores case. Each value is written directly, with no terminating
  // NUL, because the setter stores only "false".
  for (const std::string value : {"false", "true", "False", "", "false\n", "0"}) {
    SCOPED_TRACE(::testing::PrintToString(value));
    ASSERT_EQ(::fsetxattr(fd_, kBackupAttribute, value.data(), value.size(), 0), 0);
    EXPECT_EQ(fnd::isExcludedFromBackup(url), value == "false");
  }
}

TEST_F(FoundationBackupExclusion, WorksOnADirectory) {
  // A directory cannot be opened for writing, so this also shows that a read-only descriptor is
  // enough for setting the attribute.
  const int dir = ::open(directory_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_TRUE(fnd::setExcludedFromBackup(dir, true));
  ::close(dir);
  EXPECT_EQ(fnd::isExcludedFromBackup(fnd::URL::fileURL(directory_.path())), true);
}

TEST(FoundationBackupExclusionErrors, UnknownWhenTheFileIsMissing) {
  TemporaryDirectory temp;
  // A missing file gives no answer at all, which callers can tell from a file that is present and
  // not excluded.
  EXPECT_EQ(fnd::isExcludedFromBackup(fnd::URL::fileURL(temp.path() + "/missing")), std::nullopt);
}

TEST(FoundationBackupExclusionErrors, BadDescriptorFailsWithErrno) {
  TemporaryDirectory temp;
  const int fd = ::open((temp.path() + "/f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);  // now a descriptor that is not open
  // Both directions are tried, as setting and removing go through different system calls. Nothing
  // may open a file in between, or the closed number could be in use again.
  for (bool excluded : {true, false}) {
    SCOPED_TRACE(excluded);
    errno = 0;
    EXPECT_FALSE(fnd::setExcludedFromBackup(fd, excluded));
    EXPECT_EQ(errno, EBADF);
  }
}

TEST(FoundationBackupExclusionErrors, OnlyENOTSUPIsNotAFailure) {
  TemporaryDirectory temp;
  const int fd = ::open((temp.path() + "/f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  for (int error : {ENOTSUP, EIO, EACCES, EPERM, ENOSPC, EDQUOT, E2BIG}) {
    SCOPED_TRACE(std::strerror(error));
    SteeredCalls calls;
    // Each attempt to set the attribute fails with the chosen error, so the test does not depend
    // on whether the file system supports user attributes.
    calls.onSetxattr = [error](const std::string&, int) { return SteeredCalls::fail(error); };
    errno = 0;
    const bool ok = fnd::setExcludedFromBackup(fd, true, calls);
    // The request is recorded even though it fails. The empty fallback turns a missing request
    // into a failed comparison instead of a read from an empty vector.
    const SteeredCalls::Attribute asked =
        calls.attributes.empty() ? SteeredCalls::Attribute{} : calls.attributes.back();
    EXPECT_EQ(asked.name, kBackupAttribute);
    EXPECT_EQ(asked.value, "false");
    if (error == ENOTSUP) {
      // Success here does not mean that the mark was stored, only that the file system has no
      // place for it.
      EXPECT_TRUE(ok);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(errno, error);
    }
  }
  ::close(fd);
}

}  // namespace
