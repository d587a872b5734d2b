/*
 * Exercises the signal by which an app asks widget hosts to reload. A ReloadReceiver listens on a
 * datagram socket in a private directory under XDG_RUNTIME_DIR; the WidgetCenter and ControlCenter
 * calls send to the sockets found there and return how many hosts they reached. The fixture points
 * that variable at a temporary directory, so both ends meet without touching a real session. Tests
 * send through the public calls or write raw datagrams to the socket path, then check receive()
 * and the refused() count. The receiver must be open before a request is sent, because a request
 * is not kept for later hosts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "WidgetKit/WidgetCenter.h"
#include "support/TestSupport.h"

namespace {

using wexl::testing::ScopedEnv;
using wexl::testing::TemporaryDirectory;
using wk::ReloadRequest;
using Target = wk::ReloadRequest::Target;

// Every test gets a runtime directory of its own.
class ReloadSignalTest : public ::testing::Test {
 protected:
  TemporaryDirectory runtime;
  // Must stay below `runtime`: members are initialised in declaration order, and this one reads
  // its path.
  ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path()};
  std::string widgetDir() const { return runtime.path() + "/widgetkit"; }
};

// Flattens a request to one comparable string: "timelines co.example.a", or "controls *" when no
// kind is named.
std::string describe(const std::optional<ReloadRequest>& r) {
  if (!r) return "none";
  return std::string(r->target == Target::timelines ? "timelines" : "controls") + " " + r->kind.value_or("*");
}

// Reads one line from `fd`, waiting at most 20 s (a guard against hangs).
std::string readLine(int fd) {
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both leave a marker in the text, so the caller's comparison fails
    // instead of the test hanging.
    if (poll(&p, 1, 20000) <= 0) return line + "<timeout>";
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

TEST_F(ReloadSignalTest, EachRequestArrivesAsSent) {
  auto receiver = wk::ReloadReceiver::open();
  EXPECT_EQ(std::filesystem::path(receiver->path()).parent_path(), widgetDir());
  struct stat st {};
  ASSERT_EQ(stat(widgetDir().c_str(), &st), 0);
  // The mask drops the file type bits. Owner-only access is a condition for using the directory at
  // all: 0755 is turned down in a later test.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct Row {
    std::function<std::size_t()> send;
    ReloadRequest expected;
  };
  const Row rows[] = {
      {[] { return wk::WidgetCenter::reloadAllTimelines(); }, {Target::timelines, std::nullopt}},
      {[] { return wk::WidgetCenter::reloadTimelines("co.example.a"); }, {Target::timelines, "co.example.a"}},
      {[] { return wk::ControlCenter::reloadAllControls(); }, {Target::controls, std::nullopt}},
      {[] { return wk::ControlCenter::reloadControls("co.example.b"); }, {Target::controls, "co.example.b"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.send(), 1u);
    EXPECT_EQ(describe(receiver->receive()), describe(r.expected));
  }
  // A request is handed out once, and an empty queue gives no value instead of blocking.
  EXPECT_FALSE(receiver->receive());
  EXPECT_EQ(receiver->refused(), 0u);

  // What a request covers.
  const ReloadRequest all{Target::timelines, std::nullopt}, one{Target::timelines, "k"};
  // A request without a kind covers any kind, but only of its own target; a named kind must match
  // exactly, so "k" does not cover "k2".
  EXPECT_TRUE(all.covers(Target::timelines, "anything"));
  EXPECT_FALSE(all.covers(Target::controls, "anything"));
  EXPECT_TRUE(one.covers(Target::timelines, "k"));
  EXPECT_FALSE(one.covers(Target::timelines, "k2"));
}

TEST_F(ReloadSignalTest, AWaitingHostInAnotherProcessWakesOnTheAppsRequest) {
  int ready[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // The socket has to exist before the newline goes out, since the parent sends its request as
    // soon as it has read that line.
    auto receiver = wk::ReloadReceiver::open();
    (void)!write(ready[1], "\n", 1);
    pollfd p{receiver->descriptor(), POLLIN, 0};
    std::string line = poll(&p, 1, 20000) == 1 ? describe(receiver->receive()) : "no request";
    line += "\n";
    (void)!write(report[1], line.data(), line.size());
    // _exit runs no destructors, so the receiver is destroyed by hand to take its socket file
    // away.
    receiver.reset();
    _exit(0);
  }
  // The parent holds the write ends open too, so a child that dies early shows as a timeout, not
  // as end of file.
  EXPECT_EQ(readLine(ready[0]), "");
  EXPECT_EQ(wk::WidgetCenter::reloadTimelines("co.example.clock"), 1u);
  EXPECT_EQ(readLine(report[0]), "timelines co.example.clock");
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], report[0], report[1]}) close(fd);
  // The host removed its socket when it ended: nobody is left to reach.
  EXPECT_EQ(wk::WidgetCenter::reloadAllTimelines(), 0u);
}

TEST_F(ReloadSignalTest, TheSocketOfAHostThatIsGoneIsRemoved) {
  auto live = wk::ReloadReceiver::open();
  // A host that died without cleaning up: its socket file stays, nobody reads it.
  const std::string stale = widgetDir() + "/host-dead.sock";
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Closing a Unix socket does not unlink its path, which is what leaves the stale file behind.
  close(fd);
  ASSERT_TRUE(std::filesystem::exists(stale));

  // Sending does the cleanup as well: the dead socket is removed and not counted, so only `live`
  // makes up the 1.
  EXPECT_EQ(wk::WidgetCenter::reloadAllTimelines(), 1u);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live->path()));
  EXPECT_TRUE(live->receive());
}

TEST_F(ReloadSignalTest, ADirectoryOthersCanReachIsNotUsed) {
  ASSERT_TRUE(wk::widgetRuntimeDirectory());
  ASSERT_EQ(chmod(widgetDir().c_str(), 0755), 0);
  EXPECT_FALSE(wk::widgetRuntimeDirectory());
  EXPECT_THROW(wk::ReloadReceiver::open(), std::runtime_error);
  // With an unusable directory the receiver throws, while the sender just reports that it reached
  // nobody.
  EXPECT_EQ(wk::WidgetCenter::reloadAllTimelines(), 0u);
}

TEST_F(ReloadSignalTest, MalformedDatagramsAreDropped) {
  auto receiver = wk::ReloadReceiver::open();
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, receiver->path().c_str());
  // Among the cases are an empty datagram, an unknown target, a separator with no kind after it,
  // another version prefix and an overlong kind.
  const std::string bad[] = {"", "reload", "wk1 ", "wk1 widgets", "wk1 timelines ", "wk2 timelines",
                             "wk1 timelines " + std::string(300, 'k'), std::string(2000, 'x')};
  for (const std::string& b : bad) {
    // Zero counts as success here, because the empty datagram sends zero bytes.
    ASSERT_GE(sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  close(fd);
  // One call passes over the whole queue: it discards the eight bad datagrams, counts them and
  // returns nothing.
  EXPECT_FALSE(receiver->receive());
  EXPECT_EQ(receiver->refused(), std::size(bad));
}

// As root: a process of another user can neither reach a host's socket through the private directory, nor,
// when the socket is reachable after all, have its request heard.
TEST_F(ReloadSignalTest, AnotherUsersRequestIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  auto receiver = wk::ReloadReceiver::open();
  // Sends one request from a child under another user id and returns its exit code: 0 as expected,
  // 10 if the id could not be changed, 11 if a host was reached, 12 if the datagram was not sent,
  // -1 if a signal ended it. `direct` skips the directory lookup and writes to the socket path
  // itself.
  auto asNobody = [&](bool direct) {
    const pid_t child = fork();
    if (child == 0) {
      // The group goes first: after setuid the process would no longer be allowed to change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      if (!direct) _exit(wk::WidgetCenter::reloadAllTimelines() == 0 ? 0 : 11);
      const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, receiver->path().c_str());
      const char message[] = "wk1 timelines";
      _exit(sendto(fd, message, sizeof(message) - 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
                    static_cast<ssize_t>(sizeof(message) - 1)
                ? 0
                : 12);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Through the widget directory: not this user's, so no host is reached.
  EXPECT_EQ(asNobody(false), 0);
  EXPECT_FALSE(receiver->receive());

  // Opened up by mistake: the datagram arrives, and is dropped for its sender.
  ASSERT_EQ(chmod(runtime.path().c_str(), 0755), 0);
  // 0711 lets others pass through the directory without listing it; sending also needs write
  // permission on the socket file.
  ASSERT_EQ(chmod(widgetDir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(receiver->path().c_str(), 0777), 0);
  EXPECT_EQ(asNobody(true), 0);
  EXPECT_FALSE(receiver->receive());
  // Still 1 after two attempts, since the first never got as far as the socket.
  EXPECT_EQ(receiver->refused(), 1u);
  // Needed before the last step: the owner's own requests also ignore a directory with wider
  // permissions.
  ASSERT_EQ(chmod(widgetDir().c_str(), 0700), 0);

  // The user's own request still gets through.
  EXPECT_EQ(wk::WidgetCenter::reloadTimelines("mine"), 1u);
  EXPECT_EQ(describe(receiver->receive()), "timelines mine");
}

}  // namespace
