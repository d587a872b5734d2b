// SIGINT and SIGTERM, the signals that ask a long-running command (a service, the tray) to stop, taken
// from a descriptor its event loop polls instead of by a handler: blocked on the constructing thread (and
// the threads it starts afterwards) for the object's life, read through a signalfd.
//
// Where no signalfd can be had (the process is out of descriptors), `descriptor()` is -1 and `taken`
// waits for the signals themselves. A signal that comes while the object ends is taken then, not left to
// the mask before it.
//
// Thread safety: one object per thread that owns the loop.
#pragma once

#include <signal.h>

#include <chrono>

namespace cmd {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signalfd to poll for POLLIN, or -1.
  int descriptor() const { return descriptor_; }
  // Whether a stop signal has come: read from the descriptor (never waiting), or, without one, waited
  // for at most `wait`.
  bool taken(std::chrono::nanoseconds wait = std::chrono::nanoseconds(0)) const;

 private:
  sigset_t set_;
  sigset_t previous_;
  int descriptor_ = -1;
};

}  // namespace cmd
