#include "App/TunnelUse.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include <Foundation/UnixSocket.h>
#include <XPC/Connection.h>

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

}  // namespace

bool tunnelServiceAnswers() {
  try {
    fnd::connectUnixSocket(xpc::clientSocketPath(TunnelLink::serviceName), fnd::BootClock::now() + kAnswerWait);
    return true;
  } catch (const std::exception&) {  // no runtime directory, nobody listening, or a backlog that stayed full
    return false;
  }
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
