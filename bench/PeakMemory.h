// The peak resident memory of a program run to its end, for the benchmarks that set a process's memory
// beside a baseline process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wexl::bench {

// Runs `args` with its output discarded, waits for it and gives its peak resident memory in MB; none
// when it failed. The peak is the process's own high-water mark (VmHWM), read when it stops at its exit:
// a child's ru_maxrss would also hold the resident size of this process, which it inherits at exec.
inline std::optional<double> peakMemory(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::optional<double> peak;
  int status = 0;
  while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int signal = 0;
    if (WSTOPSIG(status) == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024.0;  // kB
      }
    } else if (WSTOPSIG(status) == SIGTRAP) {
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    } else {
      signal = WSTOPSIG(status);  // passed on
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, signal);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return std::nullopt;
  }
  if (!peak) std::fprintf(stderr, "no peak memory read for %s\n", argv[0]);
  return peak;
}

}  // namespace wexl::bench
