#include "support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace wexl::testing {

namespace {

std::string configuration(const std::string& directory, const PrivateBusOptions& options) {
  std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n  <type>session</type>\n  <keep_umask/>\n";
  text += "  <listen>unix:dir=" + directory + "</listen>\n";
  text += "  <auth>EXTERNAL</auth>\n";
  // A desktop's session bus sets its limits out of the way; so does this one.
  for (const char* limit : {"max_incoming_bytes\">1000000000", "max_outgoing_bytes\">1000000000",
                            "max_message_size\">1000000000", "service_start_timeout\">120000",
                            "max_completed_connections\">100000", "max_incomplete_connections\">10000",
                            "max_connections_per_user\">100000", "max_pending_service_starts\">10000",
                            "max_names_per_connection\">50000", "max_match_rules_per_connection\">50000",
                            "max_replies_per_connection\">50000"}) {
    text += std::string("  <limit name=\"") + limit + "</limit>\n";
  }
  if (options.serviceDirectory) text += "  <servicedir>" + *options.serviceDirectory + "</servicedir>\n";
  text +=
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n";
  if (options.otherUsers) text += "    <allow user=\"*\"/>\n";
  text += "  </policy>\n</busconfig>\n";
  return text;
}

}  // namespace

std::string buildServiceDirectory() {
  return std::string(WEXL_BUILD_DIR) + "/share/dbus-1/services";
}

PrivateBus::PrivateBus(PrivateBusOptions options) {
  const std::string config = directory_.path() + "/bus.conf";
  // The bus's socket is made in this directory: other users may pass through it to reach the socket.
  if (options.otherUsers && ::chmod(directory_.path().c_str(), 0711) != 0) throw std::runtime_error("chmod failed");
  writeFile(config, configuration(directory_.path(), options));
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string configArgument = "--config-file=" + config;
  std::vector<std::string> args = {"dbus-daemon", configArgument, "--nofork", "--nopidfile", "--print-address=3"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int output = options.output ? ::open(options.output->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  // Forked rather than spawned, so that the daemon is told to end when the test that made it ends, however
  // it ends (a crash, a kill): else it and what it started would outlive it, holding its output open.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (pipe[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(pipe[1], 3);
    }
    if (output >= 0) {
      ::dup2(output, 1);
      ::dup2(output, 2);
    }
    ::execvp("dbus-daemon", argv.data());
    ::_exit(127);
  }
  const int rc = pid_ < 0 ? errno : 0;
  if (output >= 0) ::close(output);
  ::close(pipe[1]);
  if (rc != 0) {
    ::close(pipe[0]);
    throw std::runtime_error(std::string("dbus-daemon could not be started: ") + std::strerror(rc));
  }
  // The daemon prints its address once it listens.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipe[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  if (line.find('\n') == std::string::npos) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dbus-daemon did not say where it listens");
  }
  address_ = line.substr(0, line.find('\n'));
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateBus::~PrivateBus() {
  env_.reset();
  // The daemon's children (activated services) are not killed by its end: end them first.
  const std::string children = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
  const std::string list = [&] {
    try {
      return readFile(children);
    } catch (...) {
      return std::string();
    }
  }();
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(' ', start);
    if (end == std::string::npos) end = list.size();
    const std::string number = list.substr(start, end - start);
    if (!number.empty()) ::kill(static_cast<pid_t>(std::stol(number)), SIGTERM);
    start = end + 1;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace wexl::testing
