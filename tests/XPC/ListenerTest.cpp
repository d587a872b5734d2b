// Listening sockets: what may be replaced at the service's path, the socket's mode, its removal, and
// sockets passed by the service manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "XPCTestSupport.h"

namespace {

using namespace xpc;
using namespace xpc::testing;

constexpr char kService[] = "co.vek.test.listener";

// Binding creates the socket file, and closing the returned descriptor does not remove it, so a
// dropped result leaves a dead socket at the path. The copy takes in the terminating NUL, so the
// path may be at most 107 bytes for the 108 of sun_path.
fnd::FileDescriptor boundSocket(const std::string& path, bool listening) {
  fnd::FileDescriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  if (listening) {
    EXPECT_EQ(::listen(s.get(), 8), 0);
  }
  return s;
}

class XPCListener : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so socketPath() runs while environment_
  // already exists. Swapping the two would compute the path without it.
  ServiceEnvironment environment_;
  const std::string path_ = socketPath(kService);
};

TEST_F(XPCListener, WhatIsAtThePathDecidesWhetherItMayBeReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool replaced;
  };
  // Declared outside the table because the live case must keep its descriptor open while the
  // Listener is tried. The other socket cases drop theirs at once, which leaves a file that nobody
  // answers on.
  fnd::FileDescriptor live;
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, true},
      {"a socket nobody listens on", [](const std::string& p) { boundSocket(p, false); }, true},
      {"a socket a dead listener left", [](const std::string& p) { boundSocket(p, true); }, true},
      {"a live listener", [&](const std::string& p) { live = boundSocket(p, true); }, false},
      {"a regular file", [](const std::string& p) { wexl::testing::writeFile(p, "keep me"); }, false},
      {"a symbolic link", [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent", p.c_str()), 0); }, false},
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(path_);
    struct stat before {};
    // lstat, not stat: the link points to /nonexistent, and following it would report that nothing
    // is there.
    const bool existed = ::lstat(path_.c_str(), &before) == 0;
    if (c.replaced) {
      {
        // The inner scope destroys the service before the path is checked below, so the check sees
        // what is left after its shutdown.
        TestService service(kService);
        auto client = connectTo(kService);
        EXPECT_TRUE(client->callSync("echo:reply:", {Value(1)}).ok());
        client->invalidate();
      }
      EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the listener left its socket behind";
    } else {
      // The constructor itself must refuse, before any delegate is set or resume() is called. The
      // same inode number and file type afterwards show that the entry was left alone, not removed
      // and made anew.
      EXPECT_THROW(Listener listener(kService), std::runtime_error);
      struct stat after {};
      ASSERT_EQ(::lstat(path_.c_str(), &after), 0) << "what was in the way was removed";
      EXPECT_TRUE(existed);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    }
    // Clears the path for the next case. unlink() takes files, sockets and links but fails on a
    // directory, which rmdir() then removes; the failures are ignored.
    live.close();
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
  }
}

TEST_F(XPCListener, TheSocketHasTheModeThePolicySays) {
  struct Case {
    std::string policy;
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"", 0666},
      {std::string("service ") + kService + " mode 0660\n", 0660},
      {std::string("service ") + kService + " mode 0600 group root\n", 0600},
      {"service another.service mode 0600\n", 0666},
  };
  for (const Case& c : cases) {
    // Written before the Listener is built, as its constructor applies the mode. A policy that
    // names only another service leaves this one at 0666.
    environment_.writePolicy(c.policy);
    Listener listener(kService);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits. bind() alone would give 0777 less the umask, for example
    // 0755 under 022, so an exact 0666 or 0660 shows that the mode was set explicitly.
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.policy;
  }
  // A group that does not exist fails the constructor, and no socket may stay at the path with a
  // group other than the one asked for.
  environment_.writePolicy(std::string("service ") + kService + " mode 0660 group nosuchgroup\n");
  EXPECT_THROW(Listener listener(kService), std::runtime_error);
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

TEST_F(XPCListener, ASocketPassedByTheServiceManagerIsTaken) {
  const std::string elsewhere = environment_.directory() + "/elsewhere.sock";
  struct Case {
    const char* name;
    bool claimed;        // LISTEN_PID names the program
    std::string names;   // LISTEN_FDNAMES
    bool atServicePath;  // the passed socket is bound at the service's path
    bool listening;
    std::string expected;  // the program's first line
  };
  const std::vector<Case> cases = {
      {"by name and path", true, kService, true, true, "ready 1"},
      {"by path, under the unit's name", true, "wexl-tunnel.socket", true, true, "ready 1"},
      {"by name, bound elsewhere", true, kService, false, true, "ready 1"},
      {"neither", true, "other", false, true, "ready 0"},
      {"not listening", true, kService, false, false, "ready 0"},
      // For another process: the program binds its own and finds our live socket in the way.
      {"for another process", false, kService, true, true, "failed xpc: another process is listening on "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fnd::FileDescriptor passed = boundSocket(c.atServicePath ? path_ : elsewhere, c.listening);
    std::vector<std::string> env = {"LISTEN_FDS=1", "LISTEN_FDNAMES=" + c.names};
    // The program's pid is not known before it starts, so it has to set LISTEN_PID itself when
    // told to claim the sockets. LISTEN_PID=1 names another process, and the passed descriptor
    // must then be ignored.
    env.push_back(c.claimed ? "XPC_TEST_CLAIM_LISTEN_FDS=1" : "LISTEN_PID=1");
    std::optional<PeerProgram> program;
    program.emplace(std::vector<std::string>{"serve", kService}, env, passed.get());
    passed.close();  // the program has its own copy
    const std::optional<std::string> line = program->readLine();
    ASSERT_TRUE(line.has_value());
    // Only the beginning is compared, because the failure message goes on after "listening on ".
    EXPECT_EQ(line->substr(0, c.expected.size()), c.expected);
    // A call can reach the program only through the service's path: either the passed socket is
    // bound there or the program bound its own ("ready 0"). The socket taken by name but bound
    // elsewhere gets no call, and the inner test leaves out the program that failed.
    if (c.expected == "ready 0" || c.atServicePath) {
      if (line->rfind("ready", 0) == 0) {
        PeerProgram caller({"call", kService, "activated"});
        EXPECT_EQ(caller.readLine(), "reply activated");
      }
    }
    // Ends the program before the paths are removed, so that the next case does not meet its
    // socket.
    program.reset();
    ::unlink(elsewhere.c_str());
    ::unlink(path_.c_str());
  }
}

}  // namespace
