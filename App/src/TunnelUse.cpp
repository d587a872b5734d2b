#include "App/TunnelUse.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>
#include <thread>
#include <vector>

#include <Foundation/UnixSocket.h>
#include <XPC/Connection.h>
#include <XPC/PeerCheck.h>
#include <XPC/PeerPolicy.h>

#include "Shared/TunnelLink.h"

extern char** environ;

namespace wexl::app {

namespace {

// How long asking whether the service answers waits for room in its backlog.
constexpr auto kAnswerWait = std::chrono::seconds(5);

std::string pidFile(const std::string& container) {
  return container + "/tunnel-up.pid";
}
std::string logFile(const std::string& container) {
  return container + "/tunnel-up.log";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// This program, when it is the app itself (not, say, a test linking the app's code).
std::optional<std::string> appProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.filename() != "wexl") return std::nullopt;
  return self.string();
}

// Whether `pid` runs the same program as this process.
bool runsThisProgram(pid_t pid) {
  std::error_code a, b;
  const auto theirs = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", a);
  const auto ours = std::filesystem::read_symlink("/proc/self/exe", b);
  return !a && !b && theirs == ours;
}

// What a user outside the tunnel's group `groups` (the first is the one to join) is told.
std::string joinAdvice(const std::vector<std::string>& groups) {
  const std::string command = "`sudo usermod -aG " + groups.front() + " $USER`";
  if (groups.size() == 1) {
    return "The tunnel is for members of the group " + groups.front() + ", and you are not one: join it with " +
           command + ", then log out and back in.";
  }
  std::string names = groups.front();
  for (std::size_t i = 1; i < groups.size(); ++i) names += (i + 1 == groups.size() ? " or " : ", ") + groups[i];
  return "The tunnel is for members of the groups " + names + ", and you are not one: join one of them, for example with " +
         command + ", then log out and back in.";
}

std::optional<std::string> groupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return std::string(entry.gr_name);
}

// Whether this process runs with group `gid` (the kernel's view, which a socket's mode is checked against).
bool runsWithGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return count >= 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// A socket at `path` that this user may not open, though its group may.
std::optional<std::string> socketAdvice(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || (info.st_mode & S_IWGRP) == 0) {
    return std::nullopt;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES) return std::nullopt;
  if (runsWithGroup(info.st_gid)) return std::nullopt;
  const std::optional<std::string> name = groupName(info.st_gid);
  if (!name) return std::nullopt;
  const std::vector<gid_t> listed = xpc::ProcessProbe::real().groupsOfUser(::geteuid());
  if (std::find(listed.begin(), listed.end(), info.st_gid) != listed.end()) {
    return "You are in the group " + *name + ", but this login session began before you joined it: log out and back in.";
  }
  return joinAdvice({*name});
}

// The peer policy's rule for the app, when it leaves this user out but names groups to join.
std::optional<std::string> policyAdvice() {
  const xpc::PeerPolicy policy = xpc::PeerPolicy::load();
  const xpc::PeerRule* rule = policy.ruleFor(xpc::PeerRequirement::parse(TunnelLink::appRequirement));
  if (rule == nullptr || rule->groups.empty()) return std::nullopt;
  if (xpc::userAllowed(xpc::ProcessProbe::real(), *rule, ::geteuid(), ::getegid())) return std::nullopt;
  return joinAdvice(rule->groups);
}

}  // namespace

bool tunnelServiceAnswers() {
  try {
    fnd::connectUnixSocket(xpc::clientSocketPath(TunnelLink::serviceName), fnd::BootClock::now() + kAnswerWait);
    return true;
  } catch (const std::system_error& e) {
    return e.code().value() == EACCES;  // there, but not for this user
  } catch (const std::exception&) {  // no runtime directory, nobody listening, or a backlog that stayed full
    return false;
  }
}

std::optional<std::string> tunnelAccessAdvice(std::string_view serviceName) {
  try {
    if (std::optional<std::string> advice = socketAdvice(xpc::clientSocketPath(serviceName))) return advice;
  } catch (const std::exception&) {
    // No runtime directory to look in: the policy may still tell.
  }
  return policyAdvice();
}

bool startTunnelHolder(const std::string& container, std::ostream& report) {
  const std::optional<std::string> program = appProgram();
  if (!program) {
    report << "wexl: the tunnel extension answers, but only the wexl program can hold the tunnel\n";
    return false;
  }
  stopTunnelHolder(container);
  const std::string log = logFile(container);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: it outlives this command and no terminal's signals reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string arg0 = *program, arg1 = "tunnel", arg2 = "up", arg3 = "--no-status";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program->c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    report << "wexl: the tunnel could not be started: " << std::strerror(failed) << '\n';
    return false;
  }
  std::ofstream(pidFile(container)) << pid << '\n';
  for (int waited = 0; waited < 100; ++waited) {
    if (readAll(log).find("The tunnel is up") != std::string::npos) {
      report << "wexl: the connection uses the tunnel of wexl-tunnel (held by process " << pid << ", log " << log
             << ")\n";
      return true;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  report << "wexl: the tunnel did not come up; the connection is simulated. " << readAll(log);
  return false;
}

void stopTunnelHolder(const std::string& container) {
  const std::string path = pidFile(container);
  std::ifstream in(path);
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 1) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!runsThisProgram(pid) || ::kill(pid, SIGTERM) != 0) return;
  // It closes its link, which ends the tunnel; wait for that, briefly.
  for (int waited = 0; waited < 100 && ::kill(pid, 0) == 0; ++waited) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace wexl::app
