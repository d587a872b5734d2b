// wexl-tunnel and `wexl tunnel` as separate programs, as they run on a machine: the app claims and starts
// the tunnel, reads the packets routed into it and counts them into the status file, applies new
// settings through its running `up`, and closing its link ends the tunnel.
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <Foundation/UnixSocket.h>

#include "PrivateNetwork.h"
#include "Shared/TunnelLink.h"
#include "Shared/TunnelStatus.h"
#include "support/ServiceEnvironment.h"
#include "support/TestSupport.h"
#include "support/WexlCommand.h"

extern char** environ;

namespace wexl {
namespace {

using namespace std::chrono_literals;
using testing::readFile;

// A program running in the background, its output going to a file; stopped with SIGTERM at the end.
class Background {
 public:
  Background(std::vector<std::string> argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait();
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status, waiting for it.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void terminate() { ::kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

std::size_t descriptorsOf(pid_t pid) {
  std::error_code failed;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", failed), end;
       !failed && it != end; it.increment(failed)) {
    ++n;
  }
  return n;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  return testing::waitUntil(condition, limit, 20ms);
}

int interfaceMTU(const std::string& name) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq request {};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
  const int mtu = ::ioctl(s, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : -1;
  ::close(s);
  return mtu;
}

void sendDatagram(const char* address) {
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(9), .sin_addr = {}, .sin_zero = {}};
  inet_pton(AF_INET, address, &to.sin_addr);
  (void)::sendto(udp, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(udp);
}

class TunnelPrograms : public ::testing::Test {
 protected:
  TunnelPrograms() : oslog_("OSLOG_DESTINATION", "stderr") {}

  void SetUp() override {
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "no private network namespace: unshare is not permitted here";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/net/tun cannot be opened here";
  }

  std::string log(const char* name) const { return services_.directory() + "/" + name; }

  testing::AppGroupRoot root_;
  // The built wexl stands for the installed app.
  testing::ServiceEnvironment services_{testing::admittingRule("co.vek.wexl", WEXL_PROGRAM, "Q4T7M1XRBD")};
  testing::ScopedEnv oslog_;
};

TEST_F(TunnelPrograms, TheAppRunsTheTunnelAndCountsItsPackets) {
  Background extension({WEXL_TUNNEL_PROGRAM}, log("tunnel.log"));
  ASSERT_TRUE(extension.started());
  ASSERT_TRUE(eventually([&] { return readFile(log("tunnel.log")).find("listening") != std::string::npos; }))
      << readFile(log("tunnel.log"));

  Background up({WEXL_PROGRAM, "tunnel", "up", "--address", "10.77.0.2/24", "--route", "10.78.0.0/16", "--mtu", "1400",
                 "--seconds", "20"},
                log("up.log"));
  ASSERT_TRUE(eventually([&] { return readFile(log("up.log")).find("The tunnel is up on ") != std::string::npos; }))
      << readFile(log("up.log")) << readFile(log("tunnel.log"));
  const std::string said = readFile(log("up.log"));
  const std::size_t at = said.find("The tunnel is up on ") + 20;
  const std::string name = said.substr(at, said.find(' ', at) - at);
  EXPECT_EQ(interfaceMTU(name), 1400);

  // Packets routed into the tunnel reach the app, which counts them into the status file.
  for (int i = 0; i < 3; ++i) sendDatagram("10.78.0.9");
  const testing::ProgramResult applied = testing::runProgram(
      {WEXL_PROGRAM, "tunnel", "apply", "--address", "10.77.0.2/24", "--route", "10.78.0.0/16", "--mtu", "1380"});
  EXPECT_EQ(applied.exitStatus, 0) << applied.err;
  EXPECT_EQ(applied.out, "The settings are applied.\n");
  EXPECT_EQ(interfaceMTU(name), 1380);
  const testing::ProgramResult refused =
      testing::runProgram({WEXL_PROGRAM, "tunnel", "apply", "--address", "10.77.0.2/24", "--mtu", "70000"});
  EXPECT_NE(refused.exitStatus, 0);

  // The session's status, for people and for programs, while the tunnel runs.
  const testing::ProgramResult status = testing::runProgram({WEXL_PROGRAM, "tunnel", "status"});
  EXPECT_EQ(status.exitStatus, 0) << status.err;
  EXPECT_EQ(status.out, "status: connected\ninterface: " + name + "\n");
  const testing::ProgramResult statusJSON = testing::runProgram({WEXL_PROGRAM, "tunnel", "status", "--json"});
  EXPECT_EQ(statusJSON.exitStatus, 0) << statusJSON.err;
  EXPECT_EQ(statusJSON.out, R"({"status":"connected","interface":")" + name + "\"}\n");

  // Another app connection gets nothing while this one holds the tunnel.
  const testing::ProgramResult second = testing::runProgram({WEXL_PROGRAM, "tunnel", "up", "--seconds", "1"});
  EXPECT_EQ(second.exitStatus, 1) << "signal " << second.signal << ": " << second.err;
  EXPECT_NE(second.err.find("held by another connection"), std::string::npos) << second.err;

  up.terminate();
  EXPECT_EQ(up.wait(), 0) << readFile(log("up.log"));
  const std::string summary = readFile(log("up.log"));
  EXPECT_NE(summary.find("Read "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("Read 0 packets"), std::string::npos) << summary;
  // Closing the link ended the tunnel: the device goes, and the status file says off.
  EXPECT_TRUE(eventually([&] { return interfaceMTU(name) == -1; })) << "the tunnel device is still there";
  const TunnelStatus::Store::Report report = TunnelStatus::shared()->report();
  ASSERT_TRUE(report.snapshot());
  EXPECT_EQ(report.snapshot()->phase, TunnelStatus::Phase::off);

  extension.terminate();
  EXPECT_EQ(extension.wait(), 0) << readFile(log("tunnel.log"));
}

// With about 510 connections held (each costs the service a socket and the peer's pidfd) the TUN device
// was opened above descriptor 1024, out of reach of the scan for it, and `up` said "the tunnel gave no
// descriptor". The service keeps a low descriptor for the device from its start. Here this test program
// is the app (so that it can hold the connections itself), and `wexl tunnel up` runs in it.
TEST_F(TunnelPrograms, ManyHeldConnectionsLeaveTheTunnelDescriptorFindable) {
  services_.writePolicy(testing::admittingThisProgram("co.vek.wexl", "Q4T7M1XRBD"));
  Background extension({WEXL_TUNNEL_PROGRAM}, log("tunnel.log"));
  ASSERT_TRUE(extension.started());
  ASSERT_TRUE(eventually([&] { return readFile(log("tunnel.log")).find("listening on ") != std::string::npos; }))
      << readFile(log("tunnel.log"));
  const std::string said = readFile(log("tunnel.log"));
  const std::size_t at = said.find("listening on ") + 13;
  const std::string socketPath = said.substr(at, said.find('\n', at) - at);

  constexpr int kConnections = 600;
  const std::size_t before = descriptorsOf(extension.pid());
  std::vector<int> held;
  for (int i = 0; i < kConnections; ++i) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    held.push_back(s);
  }
  ASSERT_TRUE(eventually([&] { return descriptorsOf(extension.pid()) >= before + 2 * kConnections; }, 30s))
      << "the service holds " << descriptorsOf(extension.pid()) << " descriptors";

  const testing::CommandRun up =
      testing::runWexl({"tunnel", "up", "--address", "10.79.0.2/24", "--no-status", "--seconds", "0.5"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_NE(up.out.find("The tunnel is up on "), std::string::npos) << up.out << up.err;
  EXPECT_EQ(up.err.find("gave no descriptor"), std::string::npos) << up.err;

  for (int s : held) ::close(s);
  extension.terminate();
  EXPECT_EQ(extension.wait(), 0) << readFile(log("tunnel.log"));
}

TEST_F(TunnelPrograms, ConnectingUsesTheTunnelAndDisconnectingEndsIt) {
  Background extension({WEXL_TUNNEL_PROGRAM}, log("tunnel.log"));
  ASSERT_TRUE(eventually([&] { return readFile(log("tunnel.log")).find("listening") != std::string::npos; }));
  const testing::ProgramResult connect = testing::runProgram({WEXL_PROGRAM, "intents", "run", "ConnectIntent"});
  ASSERT_EQ(connect.exitStatus, 0) << connect.err;
  EXPECT_NE(connect.err.find("the connection uses the tunnel of wexl-tunnel"), std::string::npos) << connect.err;
  EXPECT_NE(::if_nametoindex("utun0"), 0u) << "the tunnel device is up while connected";
  EXPECT_TRUE(std::filesystem::exists(root_.container() + "/tunnel-up.pid"));

  const testing::ProgramResult disconnect = testing::runProgram({WEXL_PROGRAM, "intents", "run", "DisconnectIntent"});
  ASSERT_EQ(disconnect.exitStatus, 0) << disconnect.err;
  EXPECT_TRUE(eventually([] { return ::if_nametoindex("utun0") == 0; })) << "the tunnel ends with the connection";
  EXPECT_FALSE(std::filesystem::exists(root_.container() + "/tunnel-up.pid"));
  extension.terminate();
  EXPECT_EQ(extension.wait(), 0);
}

// Runs a program as another user (util-linux).
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// A user the tunnel is not for is told which group it is for and how to join it, whether the service's
// peer check refuses it or the socket's group keeps it out; one who joined after the login began is told
// to log in again; a user it is for hears none of that.
TEST_F(TunnelPrograms, AUserOutsideTheGroupIsToldHowToJoinIt) {
  const passwd* nobody = ::getpwnam("nobody");
  const group* daemon = ::getgrnam("daemon");
  if (nobody == nullptr || daemon == nullptr) GTEST_SKIP() << "no user nobody or group daemon here";
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is missing";
  const uid_t uid = nobody->pw_uid;
  const gid_t own = nobody->pw_gid;  // in the user database: its primary group
  const gid_t other = daemon->gr_gid;
  const std::string otherName = daemon->gr_name;
  const group* ownGroup = ::getgrgid(own);
  ASSERT_NE(ownGroup, nullptr);
  const std::string ownName = ownGroup->gr_name;
  // The other user reaches the sockets and reads the policy there.
  std::filesystem::permissions(services_.directory(), std::filesystem::perms(0755));
  const std::string rule = std::string("identifier co.vek.wexl team Q4T7M1XRBD executable ") + WEXL_PROGRAM;
  const std::string join = "then log out and back in.";
  struct Case {
    const char* name;
    std::string policy;
    std::optional<gid_t> socketGroup;  // the sockets are the test's own, mode 0660, of this group; else the service's
    gid_t runsWith;                    // the group nobody's program runs with (and no other)
    bool served;
    std::vector<std::string> told;  // in what `status` and `up` say, when not served
  };
  const std::vector<Case> cases = {
      {"the service's peer check refuses a user outside the policy's group", rule + " users root group wexl\n",
       std::nullopt, own, false,
       {"the service refused this program",
        "The tunnel is for members of the group wexl, and you are not one: join it with `sudo usermod -aG wexl "
        "$USER`, " + join}},
      {"of several groups the first is the one to join", rule + " users root groups wexl,netdev\n", std::nullopt, own,
       false,
       {"members of the groups wexl or netdev, and you are not one: join one of them, for example with `sudo "
        "usermod -aG wexl $USER`, " + join}},
      {"a member of a listed group is served and told nothing", rule + " users root groups wexl," + ownName + "\n",
       std::nullopt, own, true, {}},
      {"the socket's group keeps the user out", rule + " users nobody\n", other, own, false,
       {"Permission denied", "The tunnel is for members of the group " + otherName +
                                 ", and you are not one: join it with `sudo usermod -aG " + otherName + " $USER`, " +
                                 join}},
      {"a member of the socket's group whose login began before it joined", rule + " users nobody\n", own, other,
       false,
       {"Permission denied", "You are in the group " + ownName +
                                 ", but this login session began before you joined it: log out and back in.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_.writePolicy(c.policy);
    std::optional<Background> extension;
    std::vector<fnd::UnixListener> closed;
    if (!c.socketGroup) {
      extension.emplace(std::vector<std::string>{WEXL_TUNNEL_PROGRAM}, log("tunnel.log"));
      ASSERT_TRUE(eventually([&] { return readFile(log("tunnel.log")).find("listening") != std::string::npos; }))
          << readFile(log("tunnel.log"));
    } else {
      for (const std::string_view service : {TunnelLink::serviceName, TunnelLink::sessionServiceName}) {
        closed.emplace_back(services_.directory() + "/" + std::string(service) + ".xpc",
                            fnd::UnixListenOptions{.mode = 0660, .group = *c.socketGroup, .backlog = 8});
      }
    }
    const auto asNobody = [&](std::vector<std::string> arguments) {
      std::vector<std::string> argv = {kSetpriv, "--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(c.runsWith), "--clear-groups", WEXL_PROGRAM};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      return testing::runProgram(argv);
    };
    const testing::ProgramResult status = asNobody({"tunnel", "status"});
    if (c.served) {
      EXPECT_EQ(status.exitStatus, 0) << status.err;
      EXPECT_EQ(status.out, "status: disconnected\n");
      EXPECT_EQ(status.err.find("usermod"), std::string::npos) << status.err;
    } else {
      // Claiming the tunnel is refused the same way, before anything is started.
      const testing::ProgramResult up = asNobody({"tunnel", "up", "--seconds", "1"});
      EXPECT_EQ(status.exitStatus, 1) << status.err;
      EXPECT_EQ(up.exitStatus, 1) << up.err;
      for (const std::string& words : c.told) {
        EXPECT_NE(status.err.find(words), std::string::npos) << status.err;
        EXPECT_NE(up.err.find(words), std::string::npos) << up.err;
      }
    }
    if (extension) {
      extension->terminate();
      EXPECT_EQ(extension->wait(), 0) << readFile(log("tunnel.log"));
    }
  }
}

TEST_F(TunnelPrograms, WithoutTheExtensionTheAppSaysSo) {
  const testing::ProgramResult connect = testing::runProgram({WEXL_PROGRAM, "intents", "run", "ConnectIntent"});
  EXPECT_EQ(connect.exitStatus, 0) << connect.err;
  EXPECT_NE(connect.err.find("wexl-tunnel) is not running: the connection is simulated"), std::string::npos)
      << connect.err;

  const testing::ProgramResult up = testing::runProgram({WEXL_PROGRAM, "tunnel", "up", "--seconds", "1"});
  EXPECT_EQ(up.exitStatus, 1);
  EXPECT_NE(up.err.find("cannot be reached"), std::string::npos) << up.err;
  const testing::ProgramResult apply = testing::runProgram({WEXL_PROGRAM, "tunnel", "apply"});
  EXPECT_EQ(apply.exitStatus, 1);
  EXPECT_NE(apply.err.find("no `wexl tunnel up` is running"), std::string::npos) << apply.err;
  // The status of a session that cannot be reached is a failure, not "invalid" with exit 0.
  const testing::ProgramResult status = testing::runProgram({WEXL_PROGRAM, "tunnel", "status"});
  EXPECT_EQ(status.exitStatus, 1);
  EXPECT_NE(status.err.find("(NEVPNErrorDomain 3)"), std::string::npos) << status.err;
}

}  // namespace
}  // namespace wexl
