// A user defaults suite in an app group container: one file per key, replaced atomically.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/UserDefaults.h"
#include "support/TestSupport.h"

namespace {

using fnd::Data;
using fnd::UserDefaults;
using wexl::testing::AppGroupRoot;
using wexl::testing::ScopedEnv;

// Exercises a user defaults suite through set, data and removeObject, and also by inspecting the
// files it leaves on disk. The fixture opens the suite under a group root, while container() and
// directory() spell out the expected layout independently of the suite. The tests move from single
// values to key naming, leftover temporaries, size limits and file types, then to concurrent
// threads and a forked writer. For the last, WriterProcess shares a WriterState with its child:
// the parent waits for the first write, reads while the child writes, and stops it before checking
// the failure count.
constexpr char kSuite[] = "group.co.vek.wexl.tests";

Data bytes(std::size_t size, std::uint8_t fill) {
  return Data(size, fill);
}

// Names of the entries directly inside `directory`.
std::set<std::string> entriesOf(const std::string& directory) {
  // A whole set is compared in the tests, so an unexpected leftover fails them as surely as a
  // missing file, and the iteration order does not matter.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Tells replacement from rewriting: a rename puts another inode at the path, while writing in
// place keeps the same one.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return one. After a failed stat the zeroed struct gives 0.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st.st_ino;
}

class FoundationUserDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<UserDefaults> suite = UserDefaults::suite(kSuite);
    // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference
    // defaults_ without checking it.
    ASSERT_TRUE(suite.has_value());
    defaults_.emplace(*suite);
  }

  std::string container() const { return root_.root() + "/" + kSuite; }
  // The suite name appears twice in the path, first as the container and then as the directory
  // under Library/Preferences.
  std::string directory() const { return container() + "/Library/Preferences/" + kSuite; }

  // The members are built in this order before SetUp runs, so the environment and the root are in
  // place when the suite is opened. They are destroyed in reverse, the handle first.
  ScopedEnv xdg_{"XDG_DATA_HOME", std::nullopt};
  AppGroupRoot root_;
  std::optional<UserDefaults> defaults_;
};

TEST(FoundationUserDefaultsSuite, NoSuiteWithoutAContainer) {
  {
    // The inner block ends this override before the name checks below, which need a usable root.
    ScopedEnv off("APP_GROUP_CONTAINERS", "");
    EXPECT_FALSE(UserDefaults::suite(kSuite).has_value());
  }
  AppGroupRoot root;
  // Joined to the root as they stand, "." would name the root itself, ".." its parent and "a/b" a
  // nested directory, none of them a container of its own.
  for (const char* name : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(UserDefaults::suite(name).has_value());
  }
  // A refused name must not leave a directory behind either.
  EXPECT_TRUE(std::filesystem::is_empty(root.root()));
}

TEST_F(FoundationUserDefaults, SuiteLivesInTheGroupContainer) {
  EXPECT_EQ(defaults_->directory(), directory());
  ASSERT_TRUE(defaults_->set(fnd::dataFromString("v"), "k"));
  // Reading the file directly shows that the value is stored as its bare bytes, with no header,
  // and that a simple key is its own file name.
  EXPECT_EQ(wexl::testing::readFile(directory() + "/k"), "v");
}

TEST_F(FoundationUserDefaults, MissingKeyHasNoData) {
  EXPECT_EQ(defaults_->data("absent"), std::nullopt);  // before the suite's directory exists
  ASSERT_TRUE(defaults_->set(fnd::dataFromString("v"), "present"));
  EXPECT_EQ(defaults_->data("absent"), std::nullopt);
  EXPECT_EQ(defaults_->data(""), std::nullopt);
  EXPECT_EQ(defaults_->data("present"), fnd::dataFromString("v"));
}

TEST_F(FoundationUserDefaults, SetThenReadRoundTrips) {
  Data binary;
  // Since 7 is odd, the 512 steps reach each of the 256 byte values twice, nul included; i = 37
  // gives 259, stored as 3.
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<std::uint8_t>(i * 7));
  // The order matters: each value overwrites the one before under the same key, so the 5 bytes of
  // "short" replace a full mebibyte.
  const Data values[] = {
      fnd::dataFromString("hello"),
      Data{},  // an empty value is a value, not an absent one
      binary,
      bytes(1 << 20, 0xA5),
      fnd::dataFromString("short"),  // shorter than what it replaces: nothing of the old value is left
  };
  for (const Data& value : values) {
    SCOPED_TRACE(value.size());
    ASSERT_TRUE(defaults_->set(value, "key"));
    EXPECT_EQ(defaults_->data("key"), value);
    // Another handle, as another process would open it, reads the same.
    EXPECT_EQ(UserDefaults::suite(kSuite)->data("key"), value);
  }

  EXPECT_TRUE(defaults_->removeObject("key"));
  EXPECT_EQ(defaults_->data("key"), std::nullopt);
  EXPECT_TRUE(defaults_->removeObject("key")) << "removing an absent value is not an error";
  EXPECT_FALSE(defaults_->set(fnd::dataFromString("x"), "")) << "the empty key cannot hold a value";
}

TEST_F(FoundationUserDefaults, SetReplacesTheFileByRename) {
  const Data first = bytes(64 * 1024, 'a');
  const Data second = bytes(1000, 'b');
  ASSERT_TRUE(defaults_->set(first, "glance"));
  const std::string path = directory() + "/glance";
  const ino_t before = inodeOf(path);

  // A reader that opened the old value keeps reading the old value, whole.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(defaults_->set(second, "glance"));
  // The open descriptor keeps the old inode in use, so its number cannot have been reused for the
  // new file.
  EXPECT_NE(inodeOf(path), before);
  // One byte of extra room, so a file that had grown would return more than the expected 65536
  // bytes.
  Data old(first.size() + 1);
  EXPECT_EQ(::pread(reader, old.data(), old.size(), 0), static_cast<ssize_t>(first.size()));
  old.resize(first.size());
  EXPECT_EQ(old, first);
  ::close(reader);

  EXPECT_EQ(defaults_->data("glance"), second);
  EXPECT_EQ(entriesOf(directory()), std::set<std::string>{"glance"}) << "no temporary file may be left behind";
}

TEST_F(FoundationUserDefaults, KeysAreDistinctFilesInsideTheSuite) {
  // Many keys are chosen to collide under a careless encoding. If "/" were written as "%2F" but
  // "%" left alone, "a/b" and "a%2Fb" would share a file. The key with a nul has length 8, and cut
  // at the nul it would become "nul", which is also listed.
  const std::vector<std::string> keys = {
      "plain",
      "a/b",
      "a%2Fb",
      "%",
      "%25",
      "%2E",
      ".",
      "..",
      "../escape",
      "../../../x",
      "/abs",
      ".hidden",
      ".write.XXXX",
      "x/../y",
      "Plain",
      "plain.",
      "a",
      "A",
      "%2F",
      "/",
      "//",
      "sub/dir/key",
      std::string("nul\0byte", 8),
      "nul",
  };
  // All the keys are written before any is read back, so if two shared a file, the earlier key
  // would return the later one's number.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(keys[i]));
    ASSERT_TRUE(defaults_->set(fnd::dataFromString("value " + std::to_string(i)), keys[i]));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(keys[i]));
    EXPECT_EQ(defaults_->data(keys[i]), fnd::dataFromString("value " + std::to_string(i)));
  }

  // One regular file per key, directly in the suite's directory, and nothing anywhere else.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory())) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a key's file must not look like a temporary";
    ++files;
  }
  EXPECT_EQ(files, keys.size());
  std::set<std::string> outside;
  // The walk covers the whole root, so an escaping key shows up here. Taken literally,
  // "../../../x" would climb from the suite's directory to the container and leave "x" there,
  // beside Library.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.root())) {
    if (entry.path().parent_path() != directory()) outside.insert(entry.path().string());
  }
  EXPECT_EQ(outside, (std::set<std::string>{container(), container() + "/Library", container() + "/Library/Preferences",
                                            directory()}));

  // Removing one key leaves the others.
  ASSERT_TRUE(defaults_->removeObject("a/b"));
  EXPECT_EQ(defaults_->data("a/b"), std::nullopt);
  // The numbers are positions in keys, so they must change if the list is reordered.
  EXPECT_EQ(defaults_->data("a%2Fb"), fnd::dataFromString("value 2"));
  EXPECT_EQ(defaults_->data("plain"), fnd::dataFromString("value 0"));
}

// Writers killed mid-write leave temporaries; the next write into the suite removes those whose writer
// is gone, of any key, and never a live writer's.
TEST_F(FoundationUserDefaults, AWriteRemovesTheTemporariesOfKilledWriters) {
  // This first write also creates the directory that the two planted files need.
  ASSERT_TRUE(defaults_->set(fnd::dataFromString("first"), "glance"));
  wexl::testing::writeFile(directory() + "/.write.Killed", "a killed writer's value");
  wexl::testing::writeFile(directory() + "/.write.Live00", "a live writer's value");
  // The lock stands for a writer still at work; the other temporary has none and so counts as
  // abandoned.
  const wexl::testing::LockHolder live(directory() + "/.write.Live00", wexl::testing::LockHolder::Mode::exclusive,
                                       std::chrono::milliseconds(300));
  // Writing a different key shows that the cleanup is not tied to the key that left the temporary.
  ASSERT_TRUE(defaults_->set(fnd::dataFromString("second"), "other key"));
  EXPECT_EQ(entriesOf(directory()), (std::set<std::string>{"glance", "other key", ".write.Live00"}));
  EXPECT_EQ(defaults_->data("glance"), fnd::dataFromString("first"));
}

TEST_F(FoundationUserDefaults, ValuesAboveTheLimitAreRefused) {
  const Data old = fnd::dataFromString("old value");
  ASSERT_TRUE(defaults_->set(old, "key"));
  // One byte over the limit must fail without touching the stored value or leaving a temporary.
  EXPECT_FALSE(defaults_->set(bytes(UserDefaults::kMaxValueSize + 1, 'x'), "key"));
  EXPECT_EQ(defaults_->data("key"), old);
  EXPECT_EQ(entriesOf(directory()), std::set<std::string>{"key"});

  // The limit is inclusive: a value of exactly kMaxValueSize is stored and read back.
  const Data largest = bytes(UserDefaults::kMaxValueSize, 'y');
  ASSERT_TRUE(defaults_->set(largest, "key"));
  EXPECT_EQ(defaults_->data("key"), largest);

  // A value too large that another writer left is not read.
  wexl::testing::writeFile(directory() + "/huge", std::string(UserDefaults::kMaxValueSize + 1, 'z'));
  EXPECT_EQ(defaults_->data("huge"), std::nullopt);
}

TEST_F(FoundationUserDefaults, OnlyRegularFilesAreValues) {
  ASSERT_TRUE(defaults_->set(fnd::dataFromString("target"), "real"));
  std::filesystem::create_directory(directory() + "/directory");
  // The link points at a valid value, so following it would return "target" instead of nothing.
  std::filesystem::create_symlink(directory() + "/real", directory() + "/link");
  // Opening a FIFO for reading normally waits for a writer, and there is none here.
  ASSERT_EQ(::mkfifo((directory() + "/fifo").c_str(), 0600), 0);
  for (const char* key : {"directory", "link", "fifo"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(defaults_->data(key), std::nullopt);  // and a FIFO must not block the reader
  }
}

TEST_F(FoundationUserDefaults, WritersOfDifferentKeysDoNotInterfere) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The threads share one handle but each has its own key, so a thread must read back exactly
    // what it just set. The index w is captured by value because the loop goes on changing it.
    writers.emplace_back([&, w] {
      const std::string key = "writer-" + std::to_string(w);
      for (int round = 0; round < kRounds; ++round) {
        const Data value = fnd::dataFromString(key + " round " + std::to_string(round));
        // The round number makes each value unique, so a stale read counts as a failure too.
        if (!defaults_->set(value, key) || defaults_->data(key) != value) ++failures;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> expected;
  for (int w = 0; w < kWriters; ++w) expected.insert("writer-" + std::to_string(w));
  EXPECT_EQ(entriesOf(directory()), expected);
}

// Shared between this process and a forked writer.
struct WriterState {
  // Set by the parent and checked by the child before each write.
  std::atomic<bool> stop{false};
  // Counts attempts, including failed ones; a failure is added to failures before its attempt is
  // added here.
  std::atomic<long> writes{0};
  std::atomic<long> failures{0};
};
// An atomic that is not lock-free may rely on a lock in ordinary process memory, which the two
// processes would not share.
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// A second process that replaces one key with two alternating values until told to stop.
class WriterProcess {
 public:
  WriterProcess(const UserDefaults& defaults, const Data& a, const Data& b, const char* key) {
    // MAP_SHARED keeps these pages common after the fork. With a private mapping the child would
    // never see stop, nor the parent the counters.
    void* memory = ::mmap(nullptr, sizeof(WriterState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    // Constructed before the fork, so both processes start from initialised counters.
    state_ = new (memory) WriterState;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child stays in this branch and leaves through _exit, which skips destructors and exit
    // handlers, so it neither runs the fixture's teardown nor goes on with the tests.
    if (pid_ == 0) {
      for (long i = 0; !state_->stop.load(); ++i) {
        // Starts with b because the test has already stored a; even rounds write b and odd rounds
        // a.
        if (!defaults.set(i % 2 == 0 ? b : a, key)) state_->failures.fetch_add(1);
        state_->writes.fetch_add(1);
      }
      ::_exit(0);
    }
  }
  ~WriterProcess() {
    // Covers a test that returned early on a failed ASSERT. After an explicit stop() pid_ is -1,
    // so the child is not waited for twice.
    if (pid_ > 0) stop();
    ::munmap(state_, sizeof(WriterState));
  }

  // Refers to the shared mapping, so it can still be read after stop() but not after this object
  // is destroyed.
  const WriterState& state() const { return *state_; }

  // Stops the writer and gives its exit status.
  int stop() {
    state_->stop.store(true);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
    // exited.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      // A child that ignores stop for 30 seconds is killed, and the status then reports a signal,
      // which the caller's WIFEXITED check turns into a failure.
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid_ = -1;
    return status;
  }

 private:
  WriterState* state_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(FoundationUserDefaults, ReaderInAnotherProcessNeverSeesATornValue) {
  // The values differ in length, 131072 against 49152 bytes, and in fill, so a cut or mixed read
  // equals neither.
  Data a = bytes(128 * 1024, 'A');
  Data b = bytes(48 * 1024, 'B');
  a.back() = '\n';
  b.front() = '\n';
  // Stored before the writer starts, so the key exists from the first read on and any missing
  // value is an error.
  ASSERT_TRUE(defaults_->set(a, "shared"));

  WriterProcess writer(*defaults_, a, b, "shared");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the child's first write, so that the reads below do not all finish before it has
  // started.
  while (writer.state().writes.load() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never wrote";
    std::this_thread::yield();
  }

  // Read at least 2000 times, and for as long as it takes the writer to replace the value 20 times.
  const long writesBefore = writer.state().writes.load();
  long reads = 0, torn = 0, missing = 0;
  std::size_t tornSize = 0;
  while (reads < 2000 || writer.state().writes.load() - writesBefore < 20) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer stalled after " << reads << " reads";
    const std::optional<Data> value = defaults_->data("shared");
    ++reads;
    if (!value) {
      ++missing;
    } else if (*value != a && *value != b) {
      ++torn;
      tornSize = value->size();
    }
  }
  // The child must have ended before its failure count is final and the directory can be checked
  // for leftovers.
  const int status = writer.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  EXPECT_EQ(writer.state().failures.load(), 0);
  EXPECT_EQ(missing, 0) << "of " << reads << " reads";
  EXPECT_EQ(torn, 0) << "of " << reads << " reads; one was " << tornSize << " bytes";
  EXPECT_EQ(entriesOf(directory()), std::set<std::string>{"shared"});
}

}  // namespace
