// wexl-share end to end: files, a folder, a link and text shared from the command line land in one
// outbox folder, the send link reaches the reference app through $URL_OPENER, and the app sends the
// folder's files and removes it. Bad input cancels with the documented error and opens nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

namespace fs = std::filesystem;
using testing::runProgram;

class WexlShare : public ::testing::Test {
 protected:
  // The desktop hands links to `wexl open`; here through a one-line opener that names the device.
  WexlShare() : opener_("URL_OPENER", openerScript()) {}

  std::string openerScript() const {
    const std::string path = root_.root() + "/open-with-wexl";
    testing::writeFile(path, std::string("#!/bin/sh\nexec '") + WEXL_PROGRAM + "' open --device nas \"$1\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::string outbox() const { return root_.container() + "/tailscale/outbox"; }
  std::vector<fs::path> shareFolders() const {
    std::vector<fs::path> folders;
    if (fs::exists(outbox())) {
      for (const fs::directory_entry& entry : fs::directory_iterator(outbox())) folders.push_back(entry.path());
    }
    return folders;
  }
  std::string received(const std::string& name) const {
    return testing::readFile(root_.container() + "/sample-received/nas/" + name);
  }

  testing::AppGroupRoot root_;
  testing::ScopedEnv opener_;
};

TEST_F(WexlShare, FilesAFolderALinkAndTextReachTheApp) {
  const std::string a = root_.root() + "/report.pdf", b = root_.root() + "/photo.jpg";
  testing::writeFile(a, "%PDF-1.7");
  testing::writeFile(b, "jpeg");
  const std::string album = root_.root() + "/album";
  fs::create_directories(album + "/day 1");
  testing::writeFile(album + "/day 1/beach.jpg", "waves");
  const testing::ProgramResult run =
      runProgram({WEXL_SHARE_PROGRAM, a, "file://" + b, album, "https://example.com/a?b=c", "--text", "hello"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("opened: wexl://send?folder="), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("folder: " + outbox() + "/"), std::string::npos) << run.out;
  // The app sent the five files, the folder's too, and removed the share folder.
  EXPECT_EQ(received("report.pdf"), "%PDF-1.7");
  EXPECT_EQ(received("photo.jpg"), "jpeg");
  EXPECT_EQ(received("beach.jpg"), "waves");
  EXPECT_EQ(received("example.com.url"), "[InternetShortcut]\nURL=https://example.com/a?b=c\n");
  EXPECT_EQ(received("Shared Text.txt"), "hello");
  EXPECT_TRUE(shareFolders().empty());
}

TEST_F(WexlShare, NothingUsableCancelsWithNoSuchFile) {
  testing::ScopedEnv noOpener("URL_OPENER", "/bin/false");
  const testing::ProgramResult run = runProgram({WEXL_SHARE_PROGRAM, root_.root() + "/missing.txt"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("NSCocoaErrorDomain 260"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "") << "no link opened";
  const std::vector<fs::path> folders = shareFolders();
  ASSERT_EQ(folders.size(), 1u) << "the empty folder stays behind";
  EXPECT_TRUE(fs::is_empty(folders.front()));

  // The message comes first, the error's domain and code after it.
  EXPECT_NE(run.err.find("there is no such file. (NSCocoaErrorDomain 260)"), std::string::npos) << run.err;
}

// A failed opener was reported as success: "opened:" and exit 0 for a folder nobody would send. Now the
// share fails with the opener's reason, prints no "opened:", and the folder stays with what was kept.
TEST_F(WexlShare, AnOpenerThatFailsIsAFailedShare) {
  struct Case {
    const char* what;
    std::string opener;
    std::string reason;  // in the message, before the error's domain and code
  };
  const Case cases[] = {
      {"exits with status 1", "false", "it exited with status 1. (NSOSStatusErrorDomain -10810)"},
      {"cannot be started", root_.root() + "/no-such-opener", "No such file or directory (NSPOSIXErrorDomain 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& folder : shareFolders()) fs::remove_all(folder);
    testing::ScopedEnv opener("URL_OPENER", c.opener);
    const testing::ProgramResult run = runProgram({WEXL_SHARE_PROGRAM, "--text", "still here"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out.find("opened:"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("wexl-share: the send link was not opened: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ak::"), std::string::npos) << "no internal name: " << run.err;
    const std::vector<fs::path> folders = shareFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_NE(run.err.find("the shared items stay in " + folders.front().string()), std::string::npos) << run.err;
    EXPECT_EQ(testing::readFile(folders.front().string() + "/Shared Text.txt"), "still here");
  }
}

// Sets the process's working directory for the object's life; programs it starts inherit it.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) : previous_(fs::current_path()) { fs::current_path(path); }
  ~ScopedWorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// A relative path with a colon ("report:v2.txt") was taken for a URL and kept as "Link.url"; an argument
// that names an existing file is that file, and only other arguments are read as URLs.
TEST_F(WexlShare, AnArgumentNamingAFileIsThatFileWhateverItsName) {
  testing::ScopedEnv keepFolder("URL_OPENER", "/bin/true");
  const std::string here = root_.root() + "/here";
  fs::create_directories(here + "/https:");
  testing::writeFile(here + "/report:v2.txt", "version 2");
  testing::writeFile(here + "/mailto:team", "to the team");
  testing::writeFile(here + "/https:/example.com", "a file after all");
  const ScopedWorkingDirectory inHere(here);
  struct Case {
    std::string argument;
    std::string kept;  // the file kept in the share folder
    std::string contents;
  };
  const Case cases[] = {
      {"report:v2.txt", "report:v2.txt", "version 2"},
      {"mailto:team", "mailto:team", "to the team"},
      {"https:/example.com", "example.com", "a file after all"},
      {"./report:v2.txt", "report:v2.txt", "version 2"},
      {"mailto:nobody", "Link.url", "[InternetShortcut]\nURL=mailto:nobody\n"},
      {"https://example.com/", "example.com.url", "[InternetShortcut]\nURL=https://example.com/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    for (const fs::path& folder : shareFolders()) fs::remove_all(folder);
    const testing::ProgramResult run = runProgram({WEXL_SHARE_PROGRAM, c.argument});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<fs::path> folders = shareFolders();
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.front())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{c.kept});
    EXPECT_EQ(testing::readFile((folders.front() / c.kept).string()), c.contents);
  }
}

// --stdin-text read standard input without a bound; it takes at most 16 MiB and refuses more clearly.
TEST_F(WexlShare, StdinTextIsBounded) {
  testing::ScopedEnv keepFolder("URL_OPENER", "/bin/true");
  constexpr std::size_t kLimit = std::size_t{16} << 20;
  const testing::ProgramResult tooMuch = runProgram({WEXL_SHARE_PROGRAM, "--stdin-text"}, std::string(kLimit + 1, 'a'));
  EXPECT_EQ(tooMuch.exitStatus, 1);
  EXPECT_NE(tooMuch.err.find("larger than 16 MiB"), std::string::npos) << tooMuch.err;
  EXPECT_TRUE(shareFolders().empty()) << "nothing is shared";

  const testing::ProgramResult atTheLimit = runProgram({WEXL_SHARE_PROGRAM, "--stdin-text"}, std::string(kLimit, 'a'));
  ASSERT_EQ(atTheLimit.exitStatus, 0) << atTheLimit.err;
  const std::vector<fs::path> folders = shareFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(fs::file_size(folders.front() / "Shared Text.txt"), kLimit);
}

// A fifo, a device or a folder nested too deeply was reported only as "no such file"; the share still
// cancels with that error, and each item's own reason is printed on stderr.
TEST_F(WexlShare, EachItemNotKeptSaysWhy) {
  testing::ScopedEnv noOpener("URL_OPENER", "/bin/false");
  const std::string fifo = root_.root() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string deep = root_.root() + "/deep";
  std::string path = deep;
  for (int i = 0; i < 140; ++i) path += "/d";
  fs::create_directories(path);
  struct Case {
    std::string item;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, fifo + ": Operation not supported"},
      {"/dev/null", "/dev/null: Operation not supported"},
      {deep, "(folders nested too deeply): Too many levels of symbolic links"},
      {root_.root() + "/missing.txt", root_.root() + "/missing.txt: No such file or directory"},
  };
  std::vector<std::string> argv = {WEXL_SHARE_PROGRAM};
  for (const Case& c : cases) argv.push_back(c.item);
  const testing::ProgramResult run = runProgram(argv);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("NSCocoaErrorDomain 260"), std::string::npos) << run.err;
  std::size_t notKept = 0;
  for (std::size_t at = run.err.find("not kept: "); at != std::string::npos; at = run.err.find("not kept: ", at + 1)) {
    ++notKept;
  }
  EXPECT_EQ(notKept, std::size(cases)) << run.err;
  std::size_t from = 0;
  for (const Case& c : cases) {
    const std::size_t at = run.err.find(c.reason, from);
    EXPECT_NE(at, std::string::npos) << c.item << " in the order given: " << run.err;
    if (at != std::string::npos) from = at;
  }
}

TEST_F(WexlShare, HasHelpAndRefusesUnknownOptions) {
  const testing::ProgramResult help = runProgram({WEXL_SHARE_PROGRAM, "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("Usage: wexl-share"), std::string::npos);
  const testing::ProgramResult bad = runProgram({WEXL_SHARE_PROGRAM, "--frobnicate"});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_TRUE(shareFolders().empty());
}

// Without arguments it shared nothing and failed with "no such file"; it prints its usage instead.
TEST_F(WexlShare, WithoutArgumentsItPrintsItsUsage) {
  const testing::ProgramResult none = runProgram({WEXL_SHARE_PROGRAM});
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("Usage: wexl-share", 0), 0u) << none.err;
  EXPECT_TRUE(shareFolders().empty()) << "no folder is made";
}

// With no opener chosen the send link goes where the desktop would send it: to the running app on the
// session bus (the bus starts it), without a bus to the app's declared program, and only when neither is
// there to xdg-open, which fails here as it does in an SSH session. That last case used to end in a bare
// "NSOSStatusErrorDomain -10810"; it says in words what was tried.
TEST(WexlShareReachesTheApp, OnTheBusThroughItsProgramOrSaysWhyNot) {
  struct Case {
    const char* what;
    bool bus;
    bool declared;
    bool shared;
  };
  const Case cases[] = {
      {"on the session bus", true, true, true},
      {"no session bus: the declared program", false, true, true},
      {"neither: xdg-open, which fails", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::AppGroupRoot root;
    const testing::TemporaryDirectory data;
    for (const char* dir : {"/home", "/none", "/bin"}) fs::create_directory(data.path() + dir);
    // An xdg-open that fails as it does without a display, and says that it ran.
    const std::string xdgOpen = data.path() + "/bin/xdg-open";
    testing::writeFile(xdgOpen, "#!/bin/sh\necho \"$1\" > \"$0.ran\"\nexit 3\n");
    fs::permissions(xdgOpen, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const testing::ScopedEnv searchPath("PATH", data.path() + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"));
    const testing::ScopedEnv opener("URL_OPENER", std::nullopt);
    const testing::ScopedEnv dataHome("XDG_DATA_HOME", data.path() + "/home");
    const testing::ScopedEnv dataDirs("XDG_DATA_DIRS", c.declared ? WEXL_BUILD_SHARE : data.path() + "/none");
    const std::string busOutput = data.path() + "/bus.out";
    std::optional<testing::PrivateBus> bus;
    if (c.bus) bus.emplace(testing::PrivateBusOptions{.serviceDirectory = testing::buildServiceDirectory(), .output = busOutput});

    testing::writeFile(root.root() + "/minutes.txt", "minutes");
    const testing::ProgramResult run = runProgram({WEXL_SHARE_PROGRAM, root.root() + "/minutes.txt"});
    const std::string outbox = root.container() + "/tailscale/outbox";
    std::vector<fs::path> received;
    if (fs::exists(root.container() + "/sample-received")) {
      for (const fs::directory_entry& file : fs::recursive_directory_iterator(root.container() + "/sample-received")) {
        if (file.is_regular_file()) received.push_back(file.path());
      }
    }
    if (c.shared) {
      ASSERT_EQ(run.exitStatus, 0) << run.err;
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received.front().filename(), "minutes.txt");
      EXPECT_EQ(testing::readFile(received.front().string()), "minutes");
      EXPECT_TRUE(fs::is_empty(outbox)) << "the app removed the share folder";
      EXPECT_FALSE(fs::exists(xdgOpen + ".ran")) << "xdg-open was not needed";
      if (c.bus) {
        EXPECT_NE(testing::readFile(busOutput).find("wexl serve: opened wexl://send?folder="), std::string::npos)
            << "the service the bus started took the link: " << testing::readFile(busOutput);
      } else {
        EXPECT_NE(run.out.find("Sent 1 file to "), std::string::npos) << "wexl open ran here: " << run.out;
      }
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(fs::exists(xdgOpen + ".ran")) << "xdg-open was the last resort";
    const std::string first = run.err.substr(0, run.err.find('\n'));
    for (const std::string& piece :
         {std::string("wexl-share: the send link was not opened: No app could be reached to open wexl://send?folder="),
          std::string(". There is no session bus, and no app declares that it opens wexl: links (looked in ") +
              data.path() + "/home/app-intents/apps, " + data.path() + "/none/app-intents/apps).",
          std::string(" xdg-open, the last resort, exited with status 3. (NSOSStatusErrorDomain -10814)")}) {
      EXPECT_NE(first.find(piece), std::string::npos) << piece << " in " << first;
    }
    const std::vector<fs::path> folders = [&] {
      std::vector<fs::path> found;
      for (const fs::directory_entry& entry : fs::directory_iterator(outbox)) found.push_back(entry.path());
      return found;
    }();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_NE(run.err.find("the shared items stay in " + folders.front().string()), std::string::npos) << run.err;
    EXPECT_EQ(testing::readFile((folders.front() / "minutes.txt").string()), "minutes");
  }
}

TEST(WexlShareDesktopEntry, Validates) {
  for (const char* entry : {WEXL_SHARE_DESKTOP, WEXL_APP_DESKTOP}) {
    const testing::ProgramResult run = runProgram({"/usr/bin/desktop-file-validate", entry});
    EXPECT_EQ(run.exitStatus, 0) << entry << ": " << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "") << entry;
  }
}

}  // namespace
}  // namespace wexl
