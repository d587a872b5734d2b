// The Taildrop outbox: where share folders are made, how names are chosen, how files, folders, links and
// texts are kept, and that nothing is ever replaced or left half-made.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <AppKit/ItemProvider.h>
#include <Foundation/Error.h>
#include <Foundation/FileManager.h>
#include <Foundation/Locale.h>

#include "Shared/AppGroup.h"
#include "Shared/TailnetOutbox.h"
#include "OutboxFiles.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

namespace fs = std::filesystem;
using detail::CopyCalls;
using testing::readFile;
using testing::writeFile;

// Every path below `root`, relative to it, with "/" after folders and "@" before link texts.
std::set<std::string> treeOf(const std::string& root) {
  // Names and kinds are recorded, not contents or modes, so tests that care about bytes also read
  // the files. The set sorts the paths, as a directory iterator promises no order.
  std::set<std::string> paths;
  // symlink_status does not follow a link at the root. A missing root gives an empty set instead
  // of an exception from the iterator.
  if (!fs::exists(fs::symlink_status(root))) return paths;
  // By default this iterator does not enter folders through links, so a link shows up as one entry
  // and nothing behind it is listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string path = it->path().lexically_relative(root).string();
    // Asked first because is_directory() follows links: a link to a folder would otherwise be
    // listed as a folder and its text lost.
    if (it->is_symlink()) {
      path += " @" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      path += "/";
    }
    paths.insert(path);
  }
  return paths;
}

// Uses lstat, so a link reports its own mode rather than its target's. The result still holds the
// file type bits, which is why callers mask it with 07777; after a failed lstat it is 0 and the
// test is already marked as failed.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// The fnd::Error an operation throws; fails the test when it throws nothing or something else.
template <class F>
fnd::Error thrownBy(F&& operation) {
  // A wrong outcome is recorded with ADD_FAILURE and an empty error is returned, so the caller's
  // loop goes on to its next case.
  try {
    operation();
  } catch (const fnd::ErrorException& e) {
    return e.error();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw something else: " << e.what();
    return {};
  }
  ADD_FAILURE() << "threw nothing";
  return {};
}

// The code is compared with an errno value, and the error's description is printed when they
// differ.
void expectPOSIXError(const fnd::Error& error, int code) {
  EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(error.code, code) << error.localizedDescription;
}

// Sets the process's file creation mask for the object's life.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one in the same call. The mask belongs to the
  // whole process, so without the destructor it would leak into later tests.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// A fresh app group container with one share folder made in it.
class ShareOutbox : public ::testing::Test {
 protected:
  // makeFolder() works in the container that root_ sets up. Members are initialized in the order
  // they are declared, so root_ has to stay above folder_.
  ShareOutbox() : folder_(TailnetOutbox::makeFolder()) {}

  // in() and source() just build path strings and create nothing. Sources lie outside the share
  // folder, which lets a test check for leftovers by asking whether that folder is empty.
  std::string in(const std::string& name) const { return folder_.path() + "/" + name; }
  std::string source(const std::string& name) const { return root_.root() + "/" + name; }

  testing::AppGroupRoot root_;
  fnd::URL folder_;
};

// --- the outbox and its folders

TEST(ShareOutboxFolder, LivesInTheContainerAndIsNewEmptyAndExcludedFromBackup) {
  testing::AppGroupRoot root;
  const std::string outbox = root.container() + "/tailscale/outbox";
  EXPECT_EQ(TailnetAPI::outbox().path(), outbox);
  EXPECT_FALSE(fs::exists(root.container() + "/tailscale")) << "reading the outbox makes nothing";

  // Where the file system keeps no user attributes, the marking cannot be told either.
  const bool keepsAttributes = ::setxattr(root.root().c_str(), "user.wexl-test", "1", 1, 0) == 0 || errno != ENOTSUP;
  // Two folders are made back to back, so that names drawn in quick succession can be compared at
  // the end.
  const fnd::URL a = TailnetOutbox::makeFolder();
  const fnd::URL b = TailnetOutbox::makeFolder();
  for (const fnd::URL& folder : {a, b}) {
    const fs::path path = folder.path();
    EXPECT_EQ(path.parent_path(), outbox);
    // regex_match has to match the whole name: 36 characters, uppercase hex digits in groups of 8,
    // 4, 4, 4 and 12.
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << path;
    // Looked at without following links, so a link to a folder would not pass here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
    EXPECT_TRUE(fs::is_empty(path));
    // 0700 leaves the folder to its owner alone. A common mask such as 022 takes nothing away from
    // it.
    EXPECT_EQ(modeOf(path) & 07777, 0700u);
    // The mark is a tristate: nullopt means that it cannot be told. The probe above treats ENOTSUP
    // alone as a file system without user attributes, so if setxattr fails for another reason the
    // folder must still read as excluded.
    EXPECT_EQ(fnd::isExcludedFromBackup(folder), keepsAttributes ? std::optional<bool>(true) : std::nullopt);
  }
  EXPECT_NE(a, b);
}

TEST(ShareOutboxFolder, WithoutAContainerLivesInTheTemporaryDirectory) {
  // Declared before the two ScopedEnv objects and therefore destroyed after them, so the directory
  // outlives the setting of TMPDIR that names it.
  testing::TemporaryDirectory temporary;
  testing::ScopedEnv noGroups("APP_GROUP_CONTAINERS", "");
  testing::ScopedEnv tmp("TMPDIR", temporary.path());
  // Checks the setup: if a container were still found, the expectations below would not be
  // exercising the fallback.
  ASSERT_FALSE(fnd::FileManager::defaultManager().containerURL(kAppGroupID));

  EXPECT_EQ(TailnetAPI::outbox().path(), temporary.path() + "/tailscale/outbox");
  const fnd::URL folder = TailnetOutbox::makeFolder();
  EXPECT_EQ(fs::path(folder.path()).parent_path(), temporary.path() + "/tailscale/outbox");
  EXPECT_TRUE(fs::is_directory(folder.path()));
}

TEST(ShareOutboxFolder, FailureThrowsTheFileSystemsError) {
  // prepare() puts an obstacle in a fresh container, and code is the errno value that makeFolder()
  // must then throw.
  struct Case {
    const char* what = "";
    std::function<void(const std::string& container)> prepare = {};
    int code = 0;
  };
  const Case cases[] = {
      {"tailscale is a file", [](const std::string& c) { writeFile(c + "/tailscale", "x"); }, ENOTDIR},
      {"outbox is a file",
       [](const std::string& c) {
         fs::create_directory(c + "/tailscale");
         writeFile(c + "/tailscale/outbox", "x");
       },
       ENOTDIR},
      {"outbox is a link to a folder elsewhere",
       [](const std::string& c) {
         // The link leads to a real folder, so following it would succeed and put share folders
         // elsewhere. ENOTDIR shows that the link itself is judged, not what it points to.
         fs::create_directories(c + "/elsewhere");
         fs::create_directory(c + "/tailscale");
         fs::create_directory_symlink(c + "/elsewhere", c + "/tailscale/outbox");
       },
       ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::AppGroupRoot root;
    // The container has to exist before prepare() can write into it.
    fs::create_directories(root.container());
    c.prepare(root.container());
    // Taken after prepare() and over the whole container, so it would also show a folder made
    // behind the link or a half-made path beside the obstacle.
    const std::set<std::string> before = treeOf(root.container());
    expectPOSIXError(thrownBy([] { TailnetOutbox::makeFolder(); }), c.code);
    EXPECT_EQ(treeOf(root.container()), before);
  }
}

// --- names

TEST_F(ShareOutbox, FreeNamesKeepWhatIsTaken) {
  const std::string longBase(251, 'x');  // with ".txt" exactly 255 bytes
  std::string wide;                      // 255 bytes: "é" (2 bytes) 125 times, then "a.txt"
  for (int i = 0; i < 125; ++i) wide += "\xC3\xA9";
  wide += "a.txt";
  // The names in taken are made as files first, then wanted is asked for and expected must come
  // back.
  struct Case {
    std::vector<std::string> taken = {};
    std::string wanted = {};
    std::string expected = {};
  };
  // Counting starts at 2 and takes the first gap: with "report 3.pdf" present the answer is still
  // "report 2.pdf". The number goes before the last extension; a dot at the very start or end does
  // not begin one. "/" and NUL become "_", and an empty name, "." and ".." become "file". To stay
  // within 255 bytes the base is cut, never the extension: 249 + 2 for " 2" + 4 for ".txt" = 255,
  // and 251 + 4 = 255 for the name of 300 letters.
  const Case cases[] = {
      {{}, "photo.jpg", "photo.jpg"},
      {{"photo.jpg"}, "photo.jpg", "photo 2.jpg"},
      {{"photo.jpg", "photo 2.jpg"}, "photo.jpg", "photo 3.jpg"},
      {{"report.pdf", "report 3.pdf"}, "report.pdf", "report 2.pdf"},
      {{"notes"}, "notes", "notes 2"},
      {{".hidden"}, ".hidden", ".hidden 2"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
      {{"trailing."}, "trailing.", "trailing. 2"},
      {{}, "a/b/c.txt", "a_b_c.txt"},
      {{"a_b"}, "a/b", "a_b 2"},
      {{}, "/", "_"},
      {{}, std::string("nul\0byte", 8), "nul_byte"},
      {{}, "", "file"},
      {{}, ".", "file"},
      {{}, "..", "file"},
      {{"file"}, "..", "file 2"},
      {{"PHOTO.JPG"}, "photo.jpg", "photo.jpg"},
      {{longBase + ".txt"}, longBase + ".txt", std::string(249, 'x') + " 2.txt"},
      {{}, std::string(300, 'h') + ".url", std::string(251, 'h') + ".url"},
      // Shortened at a character's start, never inside one.
      {{wide},
       wide,
       [] {
         // The base is 125 × 2 + 1 = 251 bytes and may keep 255 - 2 - 4 = 249. Byte 249 is the
         // first half of the 125th "é", so the cut moves back to 248 bytes, which is 124
         // characters, and the name ends up 254 bytes long.
         std::string s;
         for (int i = 0; i < 124; ++i) s += "\xC3\xA9";
         return s + " 2.txt";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    // A folder of its own for each case, so the files of one case cannot change the numbering in
    // the next.
    const fnd::URL folder = TailnetOutbox::makeFolder();
    for (const std::string& name : c.taken) writeFile(folder.path() + "/" + name, "taken");
    const std::set<std::string> before = treeOf(folder.path());
    // freeName() chooses a name without reserving it. Something else may take the name before it
    // is used, which is why the writers tested further down create their targets exclusively.
    const fnd::URL free = detail::freeName(c.wanted, folder);
    EXPECT_EQ(free.path(), folder.path() + "/" + c.expected);
    // 255 is the usual limit for one file name on Linux, and it counts bytes, not characters.
    EXPECT_LE(fs::path(free.path()).filename().string().size(), 255u);
    EXPECT_EQ(treeOf(folder.path()), before) << "choosing a name makes nothing";
  }
}

TEST_F(ShareOutbox, FreeNamesCountLinksAndFoldersAsTaken) {
  // The link's target does not exist, so a check that followed links would call this name free,
  // and an exclusive create there would then fail.
  fs::create_symlink(source("nowhere"), in("dangling.txt"));
  fs::create_directory(in("photo.jpg"));
  EXPECT_EQ(detail::freeName("dangling.txt", folder_).path(), in("dangling 2.txt"));
  EXPECT_EQ(detail::freeName("photo.jpg", folder_).path(), in("photo 2.jpg"));
}

// --- texts

TEST_F(ShareOutbox, WritesTextsAsTheyAreUnderFreeNames) {
  // A fixed mask makes the mode checked at the end independent of the environment that runs the
  // tests.
  const ScopedUmask mask(027);
  const std::string text = "caf\xC3\xA9\nzwei Zeilen";
  EXPECT_EQ(detail::writeText(text, "Shared Text.txt", folder_), in("Shared Text.txt"));
  // An empty text is still a text: it gets a file of zero bytes, and the same wanted name moves on
  // to number 2.
  EXPECT_EQ(detail::writeText("", "Shared Text.txt", folder_), in("Shared Text 2.txt"));
  EXPECT_EQ(readFile(in("Shared Text.txt")), text) << "no byte-order mark, no final line break";
  EXPECT_EQ(readFile(in("Shared Text 2.txt")), "");
  // 0666 under mask 027 is 0640: the group loses writing and others lose everything.
  EXPECT_EQ(modeOf(in("Shared Text.txt")) & 07777, 0640u);
}

TEST_F(ShareOutbox, WriteNeverReplacesAndFailsQuietly) {
  // The name taken right before the write: the next one is used and the first left alone.
  writeFile(in("notes.txt"), "someone else's");
  EXPECT_EQ(detail::writeText("mine", "notes.txt", folder_), in("notes 2.txt"));
  EXPECT_EQ(readFile(in("notes.txt")), "someone else's");

  // Nowhere to write: nothing, and nothing made.
  const fnd::URL gone = folder_.appendingPathComponent("missing");
  // writeText() reports failure as nullopt, whereas TailnetOutbox::copy() throws ENOENT for a
  // missing folder. The folder must not be made on the way either.
  EXPECT_EQ(detail::writeText("x", "a.txt", gone), std::nullopt);
  EXPECT_FALSE(fs::exists(gone.path()));
}

// The text writer creates its file exclusively: whatever appeared at the chosen name stays.
TEST_F(ShareOutbox, TextWriterNeverReplaces) {
  // occupy() puts something at the target after its name was chosen and before the write.
  struct Case {
    const char* what = "";
    std::function<void(const std::string& target)> occupy = {};
  };
  const Case cases[] = {
      {"a file", [](const std::string& t) { writeFile(t, "old"); }},
      {"an empty file", [](const std::string& t) { writeFile(t, ""); }},
      {"a folder", [](const std::string& t) { fs::create_directory(t); }},
      {"a dangling link", [&](const std::string& t) { fs::create_symlink(in("link-target"), t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fnd::URL folder = TailnetOutbox::makeFolder();
    // The name is chosen while the folder is still empty. Occupying it afterwards plays the part
    // of another process that gets there between freeName() and the write.
    const std::string target = detail::freeName("Shared Text.txt", folder).path();
    c.occupy(target);
    const std::set<std::string> before = treeOf(folder.path());
    // Links are not followed here, because reading through the dangling one would fail. For
    // targets that are not regular files the text stays empty and is not compared.
    const std::string oldText = fs::is_regular_file(fs::symlink_status(target)) ? readFile(target) : "";
    // writeNewFile() answers false for a taken name and does not throw.
    EXPECT_FALSE(detail::writeNewFile(target, "new"));
    EXPECT_EQ(treeOf(folder.path()), before);
    if (fs::is_regular_file(fs::symlink_status(target))) {
      // treeOf() compares names alone, so a file emptied or overwritten in place would show up
      // only here.
      EXPECT_EQ(readFile(target), oldText);
    }
    // link-target would lie in folder_, outside the tree compared above. A writer that followed
    // the dangling link would create it there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(in("link-target"))));
  }
}

// --- copies

TEST_F(ShareOutbox, CopiesFilesUnderTheirNames) {
  // The length is passed because the bytes contain a NUL, which would otherwise end the string
  // after three bytes. Eight bytes: FF D8 FF 00 and "jpeg".
  writeFile(source("photo.jpg"), std::string("\xFF\xD8\xFF\0jpeg", 8));
  const fnd::URL url = fnd::URL::fileURL(source("photo.jpg"));
  EXPECT_EQ(TailnetOutbox::copy(url, folder_), in("photo.jpg"));
  EXPECT_EQ(TailnetOutbox::copy(url, folder_), in("photo 2.jpg"));
  EXPECT_EQ(readFile(in("photo.jpg")), std::string("\xFF\xD8\xFF\0jpeg", 8));
  EXPECT_EQ(readFile(in("photo 2.jpg")), readFile(in("photo.jpg")));
  EXPECT_EQ(readFile(source("photo.jpg")), std::string("\xFF\xD8\xFF\0jpeg", 8)) << "the original stays";

  // Spaces and other characters that a URL encodes; a folder URL with a trailing slash.
  fs::create_directories(source("My Folder #1"));
  // In a URL "#" would start a fragment and "%" an escape, so the name comes out right only if it
  // is taken from the decoded path.
  writeFile(source("My Folder #1/a b%.txt"), "ab");
  EXPECT_EQ(TailnetOutbox::copy(fnd::URL::fileURL(source("My Folder #1/a b%.txt")), folder_), in("a b%.txt"));
  // With the slash at its end, the text after the last "/" in the URL is empty; the folder's own
  // name must still be found.
  const std::optional<fnd::URL> slashed =
      fnd::URL::fromString(fnd::URL::fileURL(source("My Folder #1")).absoluteString() + "/");
  ASSERT_TRUE(slashed);
  EXPECT_EQ(TailnetOutbox::copy(*slashed, folder_), in("My Folder #1"));
  EXPECT_EQ(readFile(in("My Folder #1/a b%.txt")), "ab");
}

TEST_F(ShareOutbox, CopiesFoldersWithLinksAsLinks) {
  // Links inside the tree point within it, out of it to a file and to a folder, and to nothing, so
  // each way of wrongly following one would show.
  const std::string tree = source("project");
  fs::create_directories(tree + "/src/deep/deeper");
  fs::create_directories(tree + "/empty");
  writeFile(tree + "/README", "read me");
  writeFile(tree + "/src/main.c", "int main;");
  writeFile(tree + "/src/deep/deeper/bottom.txt", "bottom");
  writeFile(source("secret.txt"), "outside");
  fs::create_directories(source("outside-folder"));
  writeFile(source("outside-folder/inner.txt"), "not to be copied");
  // This text is relative to src, so copied unchanged it leads to the README of the copy.
  fs::create_symlink("../README", tree + "/src/readme-link");
  fs::create_symlink(source("secret.txt"), tree + "/secret-link");
  fs::create_directory_symlink(source("outside-folder"), tree + "/folder-link");
  // Following this one would end in ENOENT and fail the whole copy.
  fs::create_symlink("nothing/here", tree + "/dangling");
  // Opening a fifo for reading normally blocks until a writer comes. Inside a folder it is
  // skipped, while a fifo shared by itself is refused with ENOTSUP, as tested below.
  ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);

  const std::string copy = TailnetOutbox::copy(fnd::URL::fileURL(tree), folder_);
  EXPECT_EQ(copy, in("project"));
  // The fifo is left out; links keep their texts and are not followed, also out of the folder.
  EXPECT_EQ(treeOf(copy), (std::set<std::string>{
                              "README", "dangling @nothing/here", "empty/", "folder-link @" + source("outside-folder"),
                              "secret-link @" + source("secret.txt"), "src/", "src/deep/", "src/deep/deeper/",
                              "src/deep/deeper/bottom.txt", "src/main.c", "src/readme-link @../README"}));
  EXPECT_EQ(readFile(copy + "/src/deep/deeper/bottom.txt"), "bottom");
  EXPECT_EQ(readFile(copy + "/src/main.c"), "int main;");
  // The folder behind the link must be as it was: nothing added, moved or removed.
  EXPECT_EQ(treeOf(source("outside-folder")), std::set<std::string>{"inner.txt"});
}

// The target lies inside the source, so a copy that listed the folder while filling it could find
// its own result and descend without end. What was there before, a.txt, is copied one level down
// and the new folder does not contain itself.
TEST_F(ShareOutbox, CopiesAFolderIntoItselfOnce) {
  writeFile(in("a.txt"), "a");
  const std::string name = fs::path(folder_.path()).filename().string();
  EXPECT_EQ(TailnetOutbox::copy(folder_, folder_), in(name));
  EXPECT_EQ(treeOf(folder_.path()), (std::set<std::string>{"a.txt", name + "/", name + "/a.txt"}));
}

TEST_F(ShareOutbox, CopiesKeepFilePermissionsWithinTheUmask) {
  // Set so that the expected modes can be worked out: 0777 without 022 is 0755, while 0600 and
  // 0444 lose nothing.
  const ScopedUmask mask(022);
  struct Case {
    const char* name = "";
    mode_t mode = 0;
    mode_t expected = 0;
  };
  const Case cases[] = {
      {"script.sh", 0755, 0755},    {"open.txt", 0777, 0755},  // the umask still applies
      {"private.key", 0600, 0600},                             // never more open than the original
      {"readonly.txt", 0444, 0444}, {"setuid", 04755, 0755},   // no set-id or sticky bits
  };
  fs::create_directories(source("folder"));
  for (const Case& c : cases) {
    // Made once alone and once inside a folder, as a file must get the same mode whether it is
    // shared itself or comes along with its folder.
    for (const std::string& path : {source(c.name), source("folder/") + c.name}) {
      writeFile(path, c.name);
      // The mode is set after writing: a file of mode 0444 could not normally be opened for
      // writing, and unlike the mode given at creation, chmod is not cut down by the umask.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
  }
  // Made read-only after its files are in. A copy that took over this mode before it was filled
  // could not normally create files in itself.
  ASSERT_EQ(::chmod(source("folder").c_str(), 0555), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = TailnetOutbox::copy(fnd::URL::fileURL(source(c.name)), folder_);
    EXPECT_EQ(modeOf(copy) & 07777, c.expected);
    EXPECT_EQ(readFile(copy), c.name);
  }
  // Right after the copy the source folder becomes writable again, as files in a folder of mode
  // 0555 cannot normally be removed.
  const std::string folder = TailnetOutbox::copy(fnd::URL::fileURL(source("folder")), folder_);
  ::chmod(source("folder").c_str(), 0755);
  EXPECT_EQ(modeOf(folder) & 07777, 0700u) << "folders are the user's own";
  for (const Case& c : cases) EXPECT_EQ(modeOf(folder + "/" + c.name) & 07777, c.expected) << c.name;
}

TEST_F(ShareOutbox, TheSharedItemIsWhatItsLinkNames) {
  writeFile(source("real.txt"), "real");
  // A link that is itself the shared item is followed, unlike links found inside a shared folder.
  // The copy is named after the link and holds what the target holds.
  fs::create_symlink(source("real.txt"), source("alias.txt"));
  fs::create_directories(source("real-folder"));
  writeFile(source("real-folder/in.txt"), "in");
  fs::create_directory_symlink(source("real-folder"), source("alias-folder"));

  const std::string file = TailnetOutbox::copy(fnd::URL::fileURL(source("alias.txt")), folder_);
  EXPECT_EQ(file, in("alias.txt"));
  // symlink_status would show a link here, so this tells a real file from a copied link that
  // merely reads the same.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(readFile(file), "real");
  const std::string folder = TailnetOutbox::copy(fnd::URL::fileURL(source("alias-folder")), folder_);
  EXPECT_EQ(treeOf(folder), std::set<std::string>{"in.txt"});
}

TEST_F(ShareOutbox, CopyFailuresThrowAndLeaveNothing) {
  ASSERT_EQ(::mkfifo(source("pipe").c_str(), 0600), 0);
  writeFile(source("file.txt"), "x");
  std::string deep = source("deep");
  // 130 levels are more than the copy accepts. It has to give up with ELOOP and then take away the
  // levels it has already made.
  for (int level = 0; level < 130; ++level) deep += "/d";
  fs::create_directories(deep);
  writeFile(source("deep/first.txt"), "copied before the failure");
  struct Case {
    const char* what = "";
    std::function<std::string()> copy = {};
    int code = 0;
  };
  // The errno value tells the cause apart: ENOENT for a missing source as well as a missing
  // destination, ENOTSUP for something that is neither file nor folder, EINVAL for a URL that
  // names no file.
  const Case cases[] = {
      {"missing file", [&] { return TailnetOutbox::copy(fnd::URL::fileURL(source("missing.txt")), folder_); }, ENOENT},
      {"a fifo", [&] { return TailnetOutbox::copy(fnd::URL::fileURL(source("pipe")), folder_); }, ENOTSUP},
      {"not a file URL",
       [&] { return TailnetOutbox::copy(*fnd::URL::fromString("https://example.com/file.txt"), folder_); }, EINVAL},
      {"missing folder",
       [&] { return TailnetOutbox::copy(fnd::URL::fileURL(source("file.txt")), folder_.appendingPathComponent("no")); },
       ENOENT},
      {"folders nested too deeply", [&] { return TailnetOutbox::copy(fnd::URL::fileURL(source("deep")), folder_); },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectPOSIXError(thrownBy(c.copy), c.code);
    // The cases share folder_, so this also assures that each one starts from an empty folder. For
    // the missing destination it shows that "no" was not created.
    EXPECT_TRUE(fs::is_empty(folder_.path()));
  }
}

// The copy engine creates every target exclusively: what exists at the target stays as it is.
TEST_F(ShareOutbox, CopyEngineNeverReplaces) {
  fs::create_directories(source("folder/sub"));
  writeFile(source("folder/sub/new.txt"), "new");
  writeFile(source("file.txt"), "new");
  // Used by the last case, where the target links to this link, which in turn leads to the source
  // folder.
  fs::create_symlink(source("folder"), source("folder-link"));
  struct Case {
    const char* what = "";
    std::string from = {};
    std::function<void(const std::string& target)> occupy = {};
  };
  // The folder already at the target holds sub/old.txt and the source holds sub/new.txt, so a
  // merge of the two would change the tree. Every combination has to end in EEXIST.
  const Case cases[] = {
      {"file onto a file", source("file.txt"), [](const std::string& t) { writeFile(t, "old"); }},
      {"file onto a folder", source("file.txt"), [](const std::string& t) { fs::create_directory(t); }},
      {"file onto a dangling link", source("file.txt"),
       [&](const std::string& t) { fs::create_symlink(in("link-target"), t); }},
      {"folder onto a folder", source("folder"),
       [](const std::string& t) {
         fs::create_directories(t + "/sub");
         writeFile(t + "/sub/old.txt", "old");
       }},
      {"folder onto a file", source("folder"), [](const std::string& t) { writeFile(t, "old"); }},
      {"folder onto a link to a folder", source("folder"),
       [&](const std::string& t) { fs::create_directory_symlink(source("folder-link"), t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fnd::URL folder = TailnetOutbox::makeFolder();
    // The target goes straight to copyItem() without freeName(), which would have stepped aside to
    // another name and avoided the collision.
    const std::string target = folder.path() + "/target";
    c.occupy(target);
    const std::set<std::string> before = treeOf(folder.path());
    const std::string oldText = fs::is_regular_file(fs::symlink_status(target)) ? readFile(target) : "";
    expectPOSIXError(thrownBy([&] { detail::copyItem(c.from, target); }), EEXIST);
    EXPECT_EQ(treeOf(folder.path()), before);
    // Empty for folders and links, where there is no text to compare; the occupied files hold
    // "old".
    if (!oldText.empty()) {
      EXPECT_EQ(readFile(target), oldText);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(in("link-target"))));
    // Had the engine followed the link to a folder, its files would have landed in the source
    // itself.
    EXPECT_EQ(treeOf(source("folder")), (std::set<std::string>{"sub/", "sub/new.txt"}));
  }
}

// Steers the calls that move bytes: which fast paths work, and when writing fails.
class SteeredCopies : public CopyCalls {
 public:
  // works passes the call on; declined and endsAtOnce are answers after which the engine must go
  // on with read and write; breaks is a true error that must end the copy.
  enum class Range { works, declined, endsAtOnce, breaks };
  bool cloneWorks = false;
  Range range = Range::works;
  std::size_t writeLimit = 0;  // when not 0, at most this many bytes per write
  int failWriteAfter = -1;     // when not negative, writes after this many fail with ENOSPC
  int interruptEvery = 0;      // when not 0, every n-th read and write is interrupted first
  // Counted on entry, so calls that are then declined, interrupted or failed are included.
  int clones = 0, ranges = 0, reads = 0, writes = 0;
  std::function<void()> onFirstBytes;  // runs once, before the first call that moves bytes

  // Mind the order: the destination comes first here, while copyFileRange() takes the source
  // first.
  int cloneFile(int destination, int source) override {
    ++clones;
    // Comes before the answer is given, so the hook runs even when the clone is then declined.
    firstBytes();
    if (!cloneWorks) {
      // What a file system without reflinks answers; the engine has to try its next way.
      errno = EOPNOTSUPP;
      return -1;
    }
    // A reflink as far as the engine can tell: the whole file at once.
    while (CopyCalls::copyFileRange(source, destination, 1 << 20) > 0) {
    }
    // The loop calls the base class directly, so ranges stays 0 and the reflink case can expect no
    // range calls.
    return 0;
  }
  ssize_t copyFileRange(int source, int destination, std::size_t size) override {
    ++ranges;
    firstBytes();
    // EXDEV is a refusal for this pair of files. A result of 0 normally means the end of the file,
    // but here it comes while bytes are left, so the engine may not take it as done. EIO must
    // reach the caller and not lead to another attempt by read and write.
    switch (range) {
      case Range::works: return CopyCalls::copyFileRange(source, destination, size);
      case Range::declined: errno = EXDEV; return -1;
      case Range::endsAtOnce: return 0;
      case Range::breaks: errno = EIO; return -1;
    }
    return -1;
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    // Checked before anything else, so an interrupted call moves no bytes and leaves the file
    // position alone; a plain retry is then correct.
    if (interrupted(reads)) return -1;
    firstBytes();
    return CopyCalls::read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    if (interrupted(writes)) return -1;
    // writes already includes this call. With 1, the first write passes (1 > 1 is false) and the
    // second fails; with 0, the first one fails.
    if (failWriteAfter >= 0 && writes > failWriteAfter) {
      errno = ENOSPC;
      return -1;
    }
    // A short write is a success that returns less than was asked, so the engine must continue
    // with the remaining bytes.
    return CopyCalls::write(fd, bytes, writeLimit != 0 && size > writeLimit ? writeLimit : size);
  }

 private:
  void firstBytes() {
    if (!onFirstBytes) return;
    // Moved out and cleared before it runs, so it cannot run twice. The explicit nullptr is needed
    // because a moved-from std::function has no promised state.
    const std::function<void()> once = std::move(onFirstBytes);
    onFirstBytes = nullptr;
    once();
  }
  // Shared by read and write, each with its own counter. With interruptEvery 3, calls 3, 6 and 9
  // fail with EINTR and the retry is call 4, 7 or 10. A value of 1 would interrupt every call, and
  // a retrying caller would never finish.
  bool interrupted(int& count) {
    ++count;
    if (interruptEvery == 0 || count % interruptEvery != 0) return false;
    errno = EINTR;
    return true;
  }
};

// Bytes that show a shifted, dropped or repeated block: every 4-byte word holds its own offset.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // Byte i is one byte of the word number i / 4, lowest first: bytes 4 to 7 are 01 00 00 00, and
  // bytes 1024 to 1027, word 256, are 00 01 00 00.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i / 4) >> (8 * (i % 4)));
  return bytes;
}

TEST_F(ShareOutbox, CopyEngineTakesTheFastestPathThatWorks) {
  // 798,777 bytes: three blocks of 256 KiB and a remainder, so the copy also has to handle a last
  // piece of odd length.
  const std::string bytes = patterned(3 * 256 * 1024 + 12345);
  writeFile(source("big.bin"), bytes);
  // With no bytes to move, a copy must still create its file.
  writeFile(source("empty.bin"), "");
  struct Case {
    const char* what = "";
    bool clone = false;
    SteeredCopies::Range range = SteeredCopies::Range::works;
    std::size_t writeLimit = 0;
    int interruptEvery = 0;
    bool usesRange = false, usesReadWrite = false;
  };
  using Range = SteeredCopies::Range;
  // From the fastest way to the slowest, each row with the calls it must lead to. In the last row,
  // writes of at most 1000 bytes mean at least 799 of them for the big file, with every third call
  // interrupted on top.
  const Case cases[] = {
      {"reflink", true, Range::works, 0, 0, false, false},
      {"copy_file_range", false, Range::works, 0, 0, true, false},
      {"copy_file_range declined", false, Range::declined, 0, 0, true, true},
      {"copy_file_range ending at once", false, Range::endsAtOnce, 0, 0, true, true},
      {"short and interrupted writes", false, Range::declined, 1000, 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"big.bin", "empty.bin"}) {
      // New for each file, so the counters start at 0.
      SteeredCopies calls;
      calls.cloneWorks = c.clone;
      calls.range = c.range;
      calls.writeLimit = c.writeLimit;
      calls.interruptEvery = c.interruptEvery;
      // copyItem() does not look for a free name and fails with EEXIST on a taken one, so each
      // case and file needs its own target.
      const std::string target = in(std::string(c.what) + " " + name);
      detail::copyItem(source(name), target, calls);
      EXPECT_EQ(readFile(target), readFile(source(name))) << name;
      // A clone is tried exactly once per file, whether it works or not and also for the empty
      // file.
      EXPECT_EQ(calls.clones, 1);
      // The other counters are checked for the big file alone, as an empty one gives no bytes to
      // move by either way.
      if (std::string(name) == "big.bin") {
        EXPECT_EQ(calls.ranges > 0, c.usesRange);
        EXPECT_EQ(calls.writes > 0, c.usesReadWrite);
      }
    }
  }
}

TEST_F(ShareOutbox, CopyEngineFailingPartWayLeavesNothing) {
  const std::string tree = source("tree");
  fs::create_directories(tree + "/a/b");
  // Must be large enough for at least two writes, or the case that lets one write through would
  // never fail. At two writes a file, letting three through makes the second file fail.
  writeFile(tree + "/one.bin", patterned(300'000));
  writeFile(tree + "/a/two.bin", patterned(300'000));
  writeFile(tree + "/a/b/three.bin", patterned(300'000));
  fs::create_symlink("one.bin", tree + "/a/link");
  struct Case {
    const char* what = "";
    std::string from = {};
    SteeredCopies::Range range = SteeredCopies::Range::declined;
    int failWriteAfter = -1;
    int code = 0;
  };
  using Range = SteeredCopies::Range;
  const Case cases[] = {
      {"a file, on its second write", tree + "/one.bin", Range::declined, 1, ENOSPC},
      {"a folder, in its first file", tree, Range::declined, 0, ENOSPC},
      {"a folder, in a later file", tree, Range::declined, 3, ENOSPC},
      {"a folder, copy_file_range breaking", tree, Range::breaks, -1, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SteeredCopies calls;
    calls.range = c.range;
    calls.failWriteAfter = c.failWriteAfter;
    // Every case uses the same target, which works because the one before must have left nothing
    // there.
    expectPOSIXError(thrownBy([&] { detail::copyItem(c.from, in("copy"), calls); }), c.code);
    EXPECT_TRUE(fs::is_empty(folder_.path())) << "left: " << ::testing::PrintToString(treeOf(folder_.path()));
  }
  // The same steering without the failure copies all of it.
  SteeredCopies calls;
  // Without this run the failures above could come from the steering itself. The trees are
  // compared as a whole, so the link has to arrive too.
  calls.range = Range::declined;
  detail::copyItem(tree, in("copy"), calls);
  EXPECT_EQ(treeOf(in("copy")), treeOf(tree));
  EXPECT_EQ(readFile(in("copy/a/b/three.bin")), patterned(300'000));
}

// A file written to while it was copied was kept as far as the copy got (a file cut short kept torn,
// with success); now the copy fails with EAGAIN and nothing of it stays.
TEST_F(ShareOutbox, CopyOfAFileThatChangesMeanwhileFailsAndLeavesNothing) {
  constexpr std::size_t kSize = 3 * 256 * 1024 + 12345;
  // Same size, new bytes and a new modification time, as a writer in place leaves the file.
  const auto rewriteInPlace = [](const std::string& path) {
    // Keeps the size, so a check of the size alone would miss this change.
    writeFile(path, std::string(kSize, 'x'));
    // UTIME_OMIT leaves the access time as it is. The modification time is set far ahead, since a
    // rewrite within the same clock tick could otherwise keep the old one.
    const struct timespec later[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = 2'000'000'000, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  };
  struct Case {
    const char* what = "";
    bool clone = false;
    SteeredCopies::Range range = SteeredCopies::Range::works;
    bool inFolder = false;
    std::function<void(const std::string& path)> change = {};
  };
  using Range = SteeredCopies::Range;
  const auto shrink = [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); };
  const auto grow = [](const std::string& path) {
    // truncate() extends the file with zero bytes, here to twice its size.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(2 * kSize)), 0);
  };
  // Covers each way of moving bytes, and files both shared alone and inside a folder; in the
  // folder cases the finished parts have to go as well.
  const Case cases[] = {
      {"shrinks, copy_file_range", false, Range::works, false, shrink},
      {"shrinks, read and write", false, Range::declined, false, shrink},
      {"shrinks, in a folder", false, Range::declined, true, shrink},
      {"grows, copy_file_range", false, Range::works, false, grow},
      {"grows, read and write", false, Range::declined, false, grow},
      {"rewritten in place, reflink", true, Range::works, false, rewriteInPlace},
      {"rewritten in place, copy_file_range", false, Range::works, false, rewriteInPlace},
      {"rewritten in place, in a folder", false, Range::works, true, rewriteInPlace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tree = source("changing");
    // The case before left a changed file here, so the source is made anew.
    fs::remove_all(tree);
    fs::create_directories(tree);
    const std::string file = tree + "/big.bin";
    writeFile(file, patterned(kSize));
    SteeredCopies calls;
    calls.cloneWorks = c.clone;
    calls.range = c.range;
    // Runs inside the engine's first call that moves bytes, when the file is already open. The
    // engine therefore has to compare the file's state from before the copy with the one after it.
    calls.onFirstBytes = [&] { c.change(file); };
    const fnd::Error error = thrownBy([&] { detail::copyItem(c.inFolder ? tree : file, in("copy"), calls); });
    expectPOSIXError(error, EAGAIN);
    // The message must name the file that changed, also when it was the folder that was being
    // copied.
    EXPECT_NE(error.localizedDescription.find(file), std::string::npos) << error.localizedDescription;
    EXPECT_TRUE(fs::is_empty(folder_.path())) << "left: " << ::testing::PrintToString(treeOf(folder_.path()));
  }
  // A file left alone meanwhile copies whole through the same steering.
  writeFile(source("still.bin"), patterned(kSize));
  SteeredCopies calls;
  calls.range = Range::declined;
  // A hook that changes nothing: the copy succeeds, so the errors above come from the changes and
  // not from the hook.
  calls.onFirstBytes = [] {};
  detail::copyItem(source("still.bin"), in("still.bin"), calls);
  EXPECT_EQ(readFile(in("still.bin")), patterned(kSize));
}

// --- links and texts from item providers

std::shared_ptr<ak::ItemProvider> provider(const std::function<void(ak::ItemProvider&)>& fill) {
  // fill registers the representations. Their order matters to some tests, as the item may be
  // asked for its first matching type.
  auto item = std::make_shared<ak::ItemProvider>();
  fill(*item);
  return item;
}

// Takes the whole string, NUL bytes included, and adds no terminator.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST_F(ShareOutbox, KeepsLinksAsInternetShortcuts) {
  struct Case {
    std::string link = {};
    std::string name = {};
  };
  // The cases share one folder, so numbers carry on from row to row. A link is named after its
  // host, or "Link" where it has none. The IPv6 host loses its brackets and port, and the "%2F" in
  // the last host is decoded to "/", which a file name cannot hold, and so becomes "_".
  const Case cases[] = {
      {"https://example.com/a?b=c#d", "example.com.url"}, {"https://example.com/other", "example.com 2.url"},
      {"mailto:someone@example.com", "Link.url"},         {"news:comp.lang.c++", "Link 2.url"},
      {"http://[fe80::1]:8080/", "fe80::1.url"},          {"https://ex%2Fample.org/", "ex_ample.org.url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::optional<fnd::URL> url = fnd::URL::fromString(c.link);
    ASSERT_TRUE(url);
    const std::optional<std::string> kept =
        TailnetOutbox::keepWords(provider([&](ak::ItemProvider& p) { p.registerURL(*url); }), folder_, std::nullopt);
    EXPECT_EQ(kept, in(c.name));
    // The link is written exactly as given, so "%2F" stays escaped in the contents although the
    // name has it decoded.
    EXPECT_EQ(readFile(in(c.name)), "[InternetShortcut]\nURL=" + c.link + "\n");
  }
}

// A link that turns out to name a file is no link to keep: the item's text is kept, when it has one.
TEST_F(ShareOutbox, FileURLOfferedAsALinkFallsThroughToText) {
  const auto withText = provider([](ak::ItemProvider& p) {
    p.registerData("public.url", bytesOf("file:///etc/hostname"));
    p.registerText("a caption");
  });
  // Checks the setup: by its types the item offers a link and no file, so that it names a file can
  // be seen only once the URL is loaded.
  ASSERT_TRUE(withText->hasItemConformingTo("public.url"));
  ASSERT_FALSE(withText->hasItemConformingTo("public.file-url"));
  EXPECT_EQ(TailnetOutbox::keepWords(withText, folder_, std::nullopt), in("Shared Text.txt"));
  EXPECT_EQ(readFile(in("Shared Text.txt")), "a caption");

  const auto alone =
      provider([](ak::ItemProvider& p) { p.registerData("public.url", bytesOf("file:///etc/hostname")); });
  // Without a text to fall back on nothing is kept, and the tree below shows that no empty
  // shortcut was left behind.
  EXPECT_EQ(TailnetOutbox::keepWords(alone, folder_, std::nullopt), std::nullopt);
  EXPECT_EQ(treeOf(folder_.path()), std::set<std::string>{"Shared Text.txt"});
}

TEST_F(ShareOutbox, KeepsTextsUnderSharedText) {
  const auto text = [](const std::string& words) {
    return provider([&](ak::ItemProvider& p) { p.registerText(words); });
  };
  EXPECT_EQ(TailnetOutbox::keepWords(text("first"), folder_, std::nullopt), in("Shared Text.txt"));
  EXPECT_EQ(TailnetOutbox::keepWords(text("zweite \xE2\x80\x94 second"), folder_, std::nullopt),
            in("Shared Text 2.txt"));
  // A preview stands in for the item's own text.
  EXPECT_EQ(TailnetOutbox::keepWords(text("the whole article"), folder_, "a summary"), in("Shared Text 3.txt"));
  EXPECT_EQ(readFile(in("Shared Text.txt")), "first");
  EXPECT_EQ(readFile(in("Shared Text 2.txt")), "zweite \xE2\x80\x94 second");
  EXPECT_EQ(readFile(in("Shared Text 3.txt")), "a summary");
}

TEST_F(ShareOutbox, KeepsTextOfAnyPlainTextTypeAsGiven) {
  // Six bytes with the length given because of the NULs: the mark FF FE, then "h" and "i" in
  // little-endian UTF-16. They must arrive unchanged, not converted to UTF-8.
  const std::string utf16("\xFF\xFEh\0i\0", 6);
  const auto item = provider([&](ak::ItemProvider& p) {
    // Registered first but passed over, as HTML is not plain text.
    p.registerData("public.html", bytesOf("<b>hi</b>"));
    p.registerData("public.utf16-plain-text", bytesOf(utf16));
  });
  EXPECT_EQ(TailnetOutbox::keepWords(item, folder_, std::nullopt), in("Shared Text.txt"));
  EXPECT_EQ(readFile(in("Shared Text.txt")), utf16);

  // A text file offered as such is copied as it is.
  writeFile(source("notes.txt"), "line one\r\nline two\r\n");
  const auto file = provider(
      [&](ak::ItemProvider& p) { p.registerFile("public.plain-text", fnd::URL::fileURL(source("notes.txt"))); });
  EXPECT_EQ(TailnetOutbox::keepWords(file, folder_, std::nullopt), in("Shared Text 2.txt"));
  EXPECT_EQ(readFile(in("Shared Text 2.txt")), "line one\r\nline two\r\n");
}

TEST_F(ShareOutbox, KeepsNothingOfFilesOrNothingTextual) {
  writeFile(source("photo.jpg"), "jpeg");
  const fnd::URL file = fnd::URL::fileURL(source("photo.jpg"));
  struct Case {
    const char* what = "";
    std::function<void(ak::ItemProvider&)> fill = {};
  };
  // An item that openly offers a file URL is left alone even when a caption comes with it, unlike
  // the link above that merely turned out to name a file. HTML and unknown types do not count as
  // text.
  const Case cases[] = {
      {"a file URL", [&](ak::ItemProvider& p) { p.registerURL(file); }},
      {"a file URL beside text",
       [&](ak::ItemProvider& p) {
         p.registerURL(file);
         p.registerText("caption");
       }},
      {"a file", [&](ak::ItemProvider& p) { p.registerFile("public.jpeg", file); }},
      {"an image and HTML",
       [&](ak::ItemProvider& p) {
         p.registerData("public.jpeg", bytesOf("jpeg"));
         p.registerData("public.html", bytesOf("<p>"));
       }},
      {"an unknown type", [&](ak::ItemProvider& p) { p.registerData("com.example.words", bytesOf("words")); }},
      {"nothing", [](ak::ItemProvider&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TailnetOutbox::keepWords(provider(c.fill), folder_, std::nullopt), std::nullopt);
    EXPECT_TRUE(fs::is_empty(folder_.path()));
  }
}

TEST_F(ShareOutbox, NamesAreLocalized) {
  struct Case {
    std::optional<std::string> locale = {};
    std::string text = {};
    std::string link = {};
  };
  const Case cases[] = {
      {"de_DE", "Geteilter Text.txt", "Link.url"},
      {"en_US", "Shared Text.txt", "Link.url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.locale);
    // The current locale is shared by the whole process, so it is reset after the loop; otherwise
    // later tests could get German names.
    fnd::Locale::setCurrent(fnd::Locale(*c.locale));
    // A new folder for each case, as "Link.url" is expected in both languages and would be
    // numbered the second time.
    const fnd::URL folder = TailnetOutbox::makeFolder();
    const auto text = provider([](ak::ItemProvider& p) { p.registerText("x"); });
    // A mailto link has no host, so its name comes from the localized fallback.
    const auto link = provider([](ak::ItemProvider& p) { p.registerURL(*fnd::URL::fromString("mailto:a@b.c")); });
    EXPECT_EQ(TailnetOutbox::keepWords(text, folder, std::nullopt), folder.path() + "/" + c.text);
    EXPECT_EQ(TailnetOutbox::keepWords(link, folder, std::nullopt), folder.path() + "/" + c.link);
  }
  fnd::Locale::setCurrent(std::nullopt);
}

TEST(SharePlainTextType, FirstRegisteredPlainTextType) {
  struct Case {
    std::vector<std::string> types = {};
    std::optional<std::string> expected = {};
  };
  // UTF-8 text wins even when it was registered after UTF-16. Without it the first plain text type
  // in order of registration is taken, and types that are not plain text are passed over.
  const Case cases[] = {
      {{"public.utf8-plain-text"}, "public.utf8-plain-text"},
      {{"public.utf16-plain-text", "public.utf8-plain-text"}, "public.utf8-plain-text"},
      {{"public.html", "public.utf16-plain-text", "public.plain-text"}, "public.utf16-plain-text"},
      {{"com.example.unknown", "public.plain-text"}, "public.plain-text"},
      {{"public.html", "public.jpeg", "com.example.unknown"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.types));
    ak::ItemProvider item;
    // Registered one by one in the order listed, as the result depends on that order.
    for (const std::string& type : c.types) item.registerData(type, bytesOf("x"));
    EXPECT_EQ(plainTextType(item), c.expected);
  }
}

TEST(ShareLoadedURL, GivesTheOfferedURLOrNothing) {
  struct Case {
    const char* what = "";
    std::function<void(ak::ItemProvider&)> fill = {};
    std::optional<std::string> expected = {};
  };
  // File URLs are given back as well; turning them down is left to keepWords(). A text counts only
  // when it is a URL as a whole, so a sentence containing one gives nothing.
  const Case cases[] = {
      {"a link", [](ak::ItemProvider& p) { p.registerURL(*fnd::URL::fromString("https://example.com/x")); },
       "https://example.com/x"},
      {"a file URL", [](ak::ItemProvider& p) { p.registerURL(fnd::URL::fileURL("/srv/a b.txt")); },
       "file:///srv/a%20b.txt"},
      {"a URL's text as data", [](ak::ItemProvider& p) { p.registerData("public.url", bytesOf("mailto:a@b.c")); },
       "mailto:a@b.c"},
      {"text that is a URL", [](ak::ItemProvider& p) { p.registerText("https://example.com/y"); },
       "https://example.com/y"},
      {"text with a URL in it", [](ak::ItemProvider& p) { p.registerText("see https://example.com/y"); }, std::nullopt},
      {"an image", [](ak::ItemProvider& p) { p.registerData("public.jpeg", bytesOf("jpeg")); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The provider is a temporary that ends with this statement, so the URL has to be held by
    // value.
    const std::optional<fnd::URL> url = loadedURL(*provider(c.fill));
    EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.expected);
  }
}

}  // namespace
}  // namespace wexl
