/*
 * Keeps SIGINT and SIGTERM blocked from construction to destruction and takes them synchronously,
 * through a signalfd or, when none could be made, through sigtimedwait.
 */
#include "CommandLine/StopSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <ctime>

namespace cmd {

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  // Affects the calling thread and threads it starts afterwards, which inherit the mask.
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  descriptor_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (descriptor_ >= 0) ::close(descriptor_);
  const timespec now{0, 0};
  // Drains signals still pending, which restoring the old mask could otherwise deliver at once.
  while (sigtimedwait(&set_, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool StopSignals::taken(std::chrono::nanoseconds wait) const {
  if (descriptor_ >= 0) {
    signalfd_siginfo info{};
    return ::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
           (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM);
  }
  // A negative wait becomes a plain poll; 1.5 s splits into 1 s and 500,000,000 ns, as tv_nsec
  // must stay below one second.
  const long long ns = wait.count() < 0 ? 0 : wait.count();
  const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  const int signal = sigtimedwait(&set_, nullptr, &timeout);
  return signal == SIGINT || signal == SIGTERM;
}

}  // namespace cmd
