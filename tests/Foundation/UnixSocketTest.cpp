// Unix stream sockets at paths: what a listener may replace and remove, connecting, sending and
// receiving within deadlines, and who is at the other end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Foundation/UnixSocket.h"
#include "support/TestSupport.h"

namespace {

using fnd::FileDescriptor;
using fnd::SocketPathTaken;
using fnd::UnixListener;
using namespace std::chrono_literals;

// Copies the path with its terminating NUL and makes no length check, so callers must pass at most
// 107 characters for the 108 bytes of sun_path. The zeroed struct keeps everything after the path
// zero.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A socket bound at `path` by hand, listening with `backlog` unless that is negative.
FileDescriptor boundSocket(const std::string& path, int backlog) {
  FileDescriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = addressOf(path);
  // The whole struct goes in as the address length. That works because the kernel ends a
  // filesystem socket path at its first NUL.
  EXPECT_EQ(::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  if (backlog >= 0) {
    EXPECT_EQ(::listen(s.get(), backlog), 0);
  }
  // Closing a bound socket does not unlink its file. A caller that drops this result therefore
  // leaves a socket file with nobody behind it, which is how the tests make stale sockets.
  return s;
}

// Uses lstat, so a symbolic link gives its own inode and not its target's. 0 stands for nothing at
// the path.
ino_t inodeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Because lstat does not follow links, a link whose target is missing still counts as existing.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// A view, not a copy: `text` must outlive the span. A temporary made from a literal lasts until
// the end of the full call expression, which is long enough for the sends here.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The pid a pidfd names, as /proc shows it.
pid_t pidOf(int pidfd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
  std::string line;
  while (std::getline(info, line)) {
    // The match is anchored at the start of the line because the same listing also has an "NSpid:"
    // line. stol skips the tab after the colon.
    if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
  }
  return -1;
}

class FoundationUnixSocket : public ::testing::Test {
 protected:
  std::string path(const std::string& name = "service.sock") const { return directory_.path() + "/" + name; }
  // Gives an absolute point in time, so each call starts a fresh allowance. A deadline kept in a
  // variable goes on running across several calls.
  static fnd::Deadline in(std::chrono::milliseconds wait) { return fnd::BootClock::now() + wait; }

  // A connected pair through a listener at path(): the connecting end and the accepted one.
  std::pair<FileDescriptor, FileDescriptor> connectedPair(const fnd::UnixConnectOptions& options = {}) {
    // The new listener is built before the assignment drops the old one. Without this close, a
    // second call in the same test would find its own live listener at the path and throw
    // SocketPathTaken.
    listener_.close();
    listener_ = UnixListener(path());
    // One thread can do both ends: a stream connect completes once the connection is queued in the
    // backlog, before anyone accepts it.
    FileDescriptor client = fnd::connectUnixSocket(path(), in(5s), options);
    std::optional<FileDescriptor> server = listener_.accept(in(5s));
    EXPECT_TRUE(server);
    return {std::move(client), server ? std::move(*server) : FileDescriptor()};
  }

  // Declared before the listener so that it is destroyed after it: the listener removes its socket
  // file while the directory is still there.
  wexl::testing::TemporaryDirectory directory_;
  UnixListener listener_;
};

TEST_F(FoundationUnixSocket, WhatIsAtThePathDecidesWhetherItIsReplaced) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> prepare;
    std::optional<SocketPathTaken::Reason> refused;  // none: replaced
  };
  // The lambdas below capture this by reference. A live listener has to stay open past `prepare`,
  // or the path would hold only a stale socket by the time the listener under test tries it.
  std::vector<FileDescriptor> held;  // what must stay open while a case runs
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, std::nullopt},
      {"a socket nobody listens on", [](const std::string& p) { boundSocket(p, -1); }, std::nullopt},
      {"a socket a dead listener left", [](const std::string& p) { boundSocket(p, 8); }, std::nullopt},
      {"a live listener", [&](const std::string& p) { held.push_back(boundSocket(p, 8)); },
       SocketPathTaken::Reason::listening},
      {"a live listener with a full backlog",
       [&](const std::string& p) {
         held.push_back(boundSocket(p, 0));
         // Room for one waiting connection; the next finds no room.
         for (int i = 0; i < 2; ++i) {
           // Non-blocking, so that the connect which finds the queue full returns at once instead
           // of hanging the test. The connect results are ignored because one of the two is meant
           // to fail.
           held.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
           const sockaddr_un address = addressOf(p);
           ::connect(held.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
         }
       },
       SocketPathTaken::Reason::listening},
      {"a regular file", [](const std::string& p) { wexl::testing::writeFile(p, "keep me"); },
       SocketPathTaken::Reason::notASocket},
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, SocketPathTaken::Reason::notASocket},
      {"a symbolic link", [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent", p.c_str()), 0); },
       SocketPathTaken::Reason::notASocket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(path());
    // Taken after `prepare` and compared after the refusal, so that removing the obstacle and
    // making a new one of the same kind would also be noticed.
    const ino_t before = inodeOf(path());
    if (!c.refused) {
      UnixListener listener(path(), {.mode = 0640, .group = std::nullopt, .backlog = 8});
      struct stat status {};
      ASSERT_EQ(::lstat(path().c_str(), &status), 0);
      EXPECT_TRUE(S_ISSOCK(status.st_mode));
      EXPECT_EQ(status.st_mode & 0777, 0640u);
      // A socket file alone does not prove who is behind it. A connection made through the path
      // has to arrive at this very listener.
      FileDescriptor client = fnd::connectUnixSocket(path(), in(5s));
      EXPECT_TRUE(listener.accept(in(5s))) << "the listener at the path does not answer";
    } else {
      try {
        UnixListener listener(path());
        ADD_FAILURE() << "listened in place of what was there";
      } catch (const SocketPathTaken& e) {
        EXPECT_EQ(e.reason(), *c.refused);
        EXPECT_NE(std::string(e.what()).find(path()), std::string::npos) << e.what();
      }
      EXPECT_EQ(inodeOf(path()), before) << "what was in the way was touched";
    }
    // Nothing is left under a temporary name.
    std::size_t files = 0;
    // Each comparison adds 0 or 1, so this counts the entries other than the path itself.
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) files += entry.path() != path();
    EXPECT_EQ(files, 0u);
    // Clears the way for the next case. unlink takes sockets, files and links but fails on a
    // directory, which rmdir then removes. Their results are ignored, since a listener that
    // succeeded has already removed its own socket.
    held.clear();
    ::unlink(path().c_str());
    ::rmdir(path().c_str());
  }
}

TEST_F(FoundationUnixSocket, RemovesOnlyTheFileItBound) {
  {
    UnixListener listener(path());
  }
  EXPECT_FALSE(exists(path())) << "its own socket stays behind";

  // Someone else's socket took the path: it stays.
  UnixListener first(path());
  // Taking the file away by hand while `first` is still open lets `second` bind the same path.
  // `first` then remembers a path whose file is no longer its own, and closing it must leave that
  // file alone.
  ASSERT_EQ(::unlink(path().c_str()), 0);
  UnixListener second(path());
  const ino_t theirs = inodeOf(path());
  first.close();
  EXPECT_EQ(inodeOf(path()), theirs);

  // A listener moved from, or one that took over a socket, owns no path.
  UnixListener moved = std::move(second);
  // Closing the moved-from listener is deliberate: ownership of the file went to `moved`, so this
  // must not remove it. The close of `moved` further down does.
  second.close();
  EXPECT_EQ(inodeOf(path()), theirs);
  UnixListener adopted = UnixListener::adopt(boundSocket(path("passed.sock"), 8));
  adopted.close();
  EXPECT_TRUE(exists(path("passed.sock")));
  moved.close();
  EXPECT_FALSE(exists(path()));
}

TEST_F(FoundationUnixSocket, CarriesBytesAndDescriptors) {
  auto [client, server] = connectedPair();
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const FileDescriptor readEnd(pipe[0]), writeEnd(pipe[1]);
  // Only the read end is passed. The write end stays here, so a byte written to it later can show
  // which pipe the received descriptor belongs to.
  const int passed[] = {readEnd.get()};
  EXPECT_EQ(fnd::sendOnSocket(client.get(), bytesOf("hello"), in(5s), passed), 5u);

  std::uint8_t buffer[16];
  std::optional<fnd::SocketRead> read = fnd::receiveFromSocket(server.get(), buffer, in(5s), 1);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(buffer, buffer + read->size), "hello");
  EXPECT_FALSE(read->truncated);
  ASSERT_EQ(read->descriptors.size(), 1u);
  // Close-on-exec belongs to a descriptor and not to the open file, so the flag pipe2 set on the
  // original does not travel with it. The receiving side has to set it anew.
  EXPECT_EQ(::fcntl(read->descriptors[0].get(), F_GETFD), FD_CLOEXEC);
  // The received descriptor has a number of its own, so comparing numbers would prove nothing. A
  // byte coming through the pipe does.
  ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
  char through = 0;
  EXPECT_EQ(::read(read->descriptors[0].get(), &through, 1), 1) << "the descriptor is not the pipe's";
  EXPECT_EQ(through, 'x');

  // Far more descriptors than there is room for make the read truncated.
  const std::vector<int> many(64, readEnd.get());
  fnd::sendOnSocket(client.get(), bytesOf("again"), in(5s), many);
  read = fnd::receiveFromSocket(server.get(), buffer, in(5s), 1);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->truncated);
  EXPECT_LT(read->descriptors.size(), many.size());

  // The end of the stream reads as no bytes.
  client.close();
  read = fnd::receiveFromSocket(server.get(), buffer, in(5s));
  ASSERT_TRUE(read);
  // End of stream is a present result of size 0. An empty optional means something else: the
  // deadline passed with nothing to read.
  EXPECT_EQ(read->size, 0u);
}

TEST_F(FoundationUnixSocket, SocketsHandedOverAreCloseOnExecAndInTheModeAskedFor) {
  for (const fnd::SocketMode mode : {fnd::SocketMode::blocking, fnd::SocketMode::nonBlocking}) {
    const bool nonBlocking = mode == fnd::SocketMode::nonBlocking;
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    // Made anew for each mode. The one from the round before removed its socket when it went out
    // of scope, so the path is free again.
    UnixListener listener(path());
    const FileDescriptor client = fnd::connectUnixSocket(path(), in(5s), {.passCredentials = false, .mode = mode});
    const std::optional<FileDescriptor> server = listener.accept(in(5s), mode);
    ASSERT_TRUE(server);
    // Close-on-exec is checked on the listener too, but the blocking mode below only on the two
    // connected ends.
    for (const int fd : {client.get(), server->get(), listener.fd()}) {
      EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
    }
    EXPECT_EQ((::fcntl(client.get(), F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
    EXPECT_EQ((::fcntl(server->get(), F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
  }
}

TEST_F(FoundationUnixSocket, WaitsNoLongerThanItsDeadline) {
  auto [client, server] = connectedPair();
  std::uint8_t buffer[16];
  // Nothing has been sent yet, so a receive without waiting must come back empty instead of
  // blocking.
  EXPECT_FALSE(fnd::receiveFromSocket(server.get(), buffer, fnd::kNoWait));
  const fnd::Deadline deadline = in(50ms);
  EXPECT_FALSE(fnd::receiveFromSocket(server.get(), buffer, deadline));
  EXPECT_GE(fnd::BootClock::now(), deadline) << "gave up before the deadline";
  EXPECT_FALSE(listener_.accept(in(20ms))) << "nobody else connected";

  // Bytes that come during the wait end it.
  std::thread writer([&client = client] {
    // The pause makes it likely that the receive is already waiting when the bytes come. The test
    // passes in either order, and the reader's 20 s only bounds a failure.
    std::this_thread::sleep_for(20ms);
    fnd::sendOnSocket(client.get(), bytesOf("late"), fnd::kNoWait);
  });
  const std::optional<fnd::SocketRead> read = fnd::receiveFromSocket(server.get(), buffer, in(20s));
  writer.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(buffer, buffer + read->size), "late");

  // A peer that does not read takes what fits, and no more once the deadline has passed.
  const std::vector<std::uint8_t> flood(16 * 1024 * 1024, 'x');
  // 16 MiB is meant to be far more than the socket buffers hold. The send then stops partway and
  // reports the bytes taken instead of throwing.
  const std::size_t sent = fnd::sendOnSocket(client.get(), flood, in(50ms));
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, flood.size());
  // The server end has read none of the flood, so the buffers are still full and a send without
  // waiting takes nothing.
  EXPECT_EQ(fnd::sendOnSocket(client.get(), flood, fnd::kNoWait), 0u);

  // A full backlog: the connect gives up at its deadline.
  UnixListener narrow(path("narrow.sock"), {.mode = 0600, .group = std::nullopt, .backlog = 0});
  // With a backlog of 0 the kernel still queues one connection. This one is never accepted and
  // fills that place, so the connects below find no room.
  const FileDescriptor waiting = fnd::connectUnixSocket(path("narrow.sock"), in(5s));
  for (const std::chrono::milliseconds wait : {0ms, 50ms}) {
    // Both ways of giving up must report ETIMEDOUT: no waiting at all, and a wait that runs out.
    // Only the second has a deadline to compare the clock with.
    const fnd::Deadline connectBy = wait == 0ms ? fnd::kNoWait : in(wait);
    try {
      fnd::connectUnixSocket(path("narrow.sock"), connectBy);
      ADD_FAILURE() << "connected past a full backlog";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ETIMEDOUT) << e.what();
    }
    if (wait > 0ms) {
      EXPECT_GE(fnd::BootClock::now(), connectBy) << "gave up before the deadline";
    }
  }
}

TEST_F(FoundationUnixSocket, SendingToAClosedPeerFailsWithoutASignal) {
  auto [client, server] = connectedPair();
  server.close();
  try {
    // The first write may still be taken; a later one finds the peer gone.
    for (int i = 0; i < 2; ++i) fnd::sendOnSocket(client.get(), bytesOf("anyone?"), in(5s));
    ADD_FAILURE() << "sent to a closed peer";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPIPE) << e.what();
  }
}

TEST_F(FoundationUnixSocket, PeerCredentialsNameTheConnectingProcess) {
  listener_ = UnixListener(path());
  // Built before the fork because making the path string allocates memory, which the child should
  // not do in a process that may have had other threads.
  const sockaddr_un address = addressOf(path());
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only what is safe after fork: connect, then wait to be let go.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    // The child closes its own copy of the write end, or its read would never see end of file.
    // When the parent closes the last copy, read gives 0 and the child exits with 0. Exit status 1
    // means the connect failed, 2 that the read did.
    char byte;
    ::close(done[1]);
    ::_exit(::read(done[0], &byte, 1) < 0 ? 2 : 0);
  }
  ::close(done[0]);
  // Owned by an object so that an assertion that leaves the test early still closes the pipe and
  // lets the child exit.
  FileDescriptor letGo(done[1]);
  std::optional<FileDescriptor> server = listener_.accept(in(20s));
  ASSERT_TRUE(server);

  const std::optional<fnd::SocketCredentials> credentials = fnd::peerCredentials(server->get());
  ASSERT_TRUE(credentials);
  // The ids are this process's effective ones, which the forked child inherits. Only the pid tells
  // the two apart.
  EXPECT_EQ(*credentials, (fnd::SocketCredentials{.pid = child, .uid = ::geteuid(), .gid = ::getegid()}));
  std::optional<fnd::PinnedPeer> peer = fnd::pinnedPeer(server->get());
  ASSERT_TRUE(peer) << std::strerror(errno);
  EXPECT_EQ(peer->credentials, *credentials);
  // The child must not have been reaped yet: /proc shows no usable pid for a pidfd whose process
  // is gone. That is why it is let go only after these checks.
  EXPECT_EQ(pidOf(peer->pidfd.get()), child);
  // Whether the kernel hands out a pidfd for the peer depends on its version, so the flag is
  // compared with what a direct request gives instead of a fixed value.
  EXPECT_EQ(peer->pinnedAtConnect, fnd::peerPidfd(server->get()).valid());

  // Must come before waitpid, since the child blocks on the pipe until this end closes.
  letGo.close();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FoundationUnixSocket, ReadsCarryTheWritersCredentialsWhenAsked) {
  FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const bool pidfds = fnd::passPidfds(probe.get(), true);  // not before Linux 6.5
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    // The option is set on the connecting end, so that end does the reading here and the accepted
    // end writes.
    auto [client, server] = connectedPair({.passCredentials = asked, .mode = fnd::SocketMode::blocking});
    ASSERT_EQ(fnd::sendOnSocket(server.get(), bytesOf("hello"), in(5s)), 5u);
    std::uint8_t buffer[16];
    const std::optional<fnd::SocketRead> read = fnd::receiveFromSocket(client.get(), buffer, in(5s));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sender.has_value(), asked);
    if (read->sender) {
      EXPECT_EQ(read->sender->pid, ::getpid());
    }
    // Asking for credentials brings a pidfd only where the kernel supports it, which the probe
    // socket found out above.
    EXPECT_EQ(read->senderPidfd.valid(), asked && pidfds);
    if (read->senderPidfd.valid()) {
      EXPECT_EQ(pidOf(read->senderPidfd.get()), ::getpid());
    }
    // The connecting end's peer is the process that made the listener.
    EXPECT_EQ(fnd::peerCredentials(client.get())->pid, ::getpid());
  }
}

// The message starts with the call and names the path (as far as a C string can hold it).
bool namesCallAndPath(const std::system_error& e, const std::string& call, const std::string& path) {
  const std::string what = e.what();
  // c_str() ends the search text at the first NUL: for the path "/tmp/a\0b" the message needs to
  // contain only "/tmp/a".
  return what.rfind(call, 0) == 0 && what.find(path.c_str()) != std::string::npos;
}

TEST_F(FoundationUnixSocket, RefusesPathsThatCannotBeAnAddressOrHaveNobody) {
  // Stays open but never listens, so connecting to it is refused, while a new listener may take
  // its path.
  const FileDescriptor stale = boundSocket(path("unheard.sock"), -1);
  struct Case {
    const char* what;
    std::string path;
    int connectError;
    int listenError;  // 0: listening there works
  };
  // Comes to exactly 107 characters, the most that leaves room for the NUL. A directory path of 20
  // gives 20 + 1 + 86. The subtraction is unsigned, so the directory path must be no longer than
  // 106.
  const std::string longest = directory_.path() + "/" + std::string(107 - directory_.path().size() - 1, 'n');
  const Case cases[] = {
      {"one byte too long", longest + "n", ENAMETOOLONG, ENAMETOOLONG},
      {"empty", "", EINVAL, EINVAL},
      {"with a NUL", std::string("/tmp/a\0b", 8), EINVAL, EINVAL},
      {"nothing there", path("missing.sock"), ENOENT, 0},
      {"nobody listening", path("unheard.sock"), ECONNREFUSED, 0},
      {"the longest that fits, nobody there", longest, ENOENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      fnd::connectUnixSocket(c.path, in(5s));
      ADD_FAILURE() << "connected";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.connectError);
      EXPECT_TRUE(namesCallAndPath(e, "connect", c.path)) << e.what();
    }
    // The listener lives only for this round and takes its socket file with it. A path that cannot
    // be an address has to fail in the listener as well, under the name of its own call.
    if (c.listenError == 0) {
      UnixListener listener(c.path);
      EXPECT_TRUE(exists(c.path));
      continue;
    }
    try {
      UnixListener listener(c.path);
      ADD_FAILURE() << "listened";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.listenError);
      EXPECT_TRUE(namesCallAndPath(e, "bind", c.path)) << e.what();
    }
  }
}

// Where the temporary name would not fit a socket address but the path does, the socket is bound at
// the path itself, still only in place of a socket nobody listens on.
TEST_F(FoundationUnixSocket, ListensInPlaceWhereATemporaryNameWouldNotFit) {
  // Grows by two characters until it reaches 100 or 101, so the full path below has 102 or 103.
  // That fits sun_path but leaves little room for a longer temporary name.
  std::string deep = directory_.path();
  while (deep.size() < 100) deep += "/d";
  std::filesystem::create_directories(deep);
  const std::string at = deep + "/s";
  ASSERT_LT(at.size(), sizeof(sockaddr_un{}.sun_path));
  boundSocket(at, 8);  // a dead listener's
  {
    UnixListener listener(at);
    const FileDescriptor client = fnd::connectUnixSocket(at, in(5s));
    EXPECT_TRUE(listener.accept(in(5s)));
    // The refused attempt must not take the live listener's file with it either, which the next
    // check shows.
    EXPECT_THROW(UnixListener{at}, SocketPathTaken) << "a live listener replaced";
    EXPECT_TRUE(exists(at));
  }
  EXPECT_FALSE(exists(at));
}

}  // namespace
