// The app's side of "tunnel-status.json": it is the file's only writer.
//
// `write` refuses a record that readers would refuse (revision 0, dates not finite, `since` after `at`,
// traffic while off, more than 4096 bytes once encoded). It then takes an exclusive flock on the lock
// file (waiting up to the lock timeout, polling every 2 ms) and replaces the status file atomically
// (fnd::replaceFile: a temporary file beside it, flushed and renamed over it; the directory flushed
// after), so readers see the old record or the new one, never a torn one. Every call goes through the
// writer's system-call seam.
//
// Thread safety: a writer is an immutable handle; concurrent writes are serialised by the lock.
#pragma once

#include <chrono>
#include <stdexcept>

#include <Foundation/SystemCalls.h>
#include <Foundation/URL.h>

#include "Shared/TunnelStatus.h"

namespace wexl::TunnelStatus {

// A record no reader would accept; nothing was written.
class InvalidRecord : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Writer {
 public:
  explicit Writer(fnd::URL statusFile, std::chrono::milliseconds lockTimeout = std::chrono::seconds(5),
                  fnd::SystemCalls& calls = fnd::SystemCalls::real())
      : statusFile_(std::move(statusFile)), lockTimeout_(lockTimeout), calls_(&calls) {}

  // Replaces the status file with `snapshot`. Throws InvalidRecord for a record readers would refuse,
  // and std::system_error when the lock cannot be taken in time ("flock <lock file> (held by another
  // process)", EWOULDBLOCK) or the file cannot be written (the failed step and its error); in every
  // case the previous record stays and no temporary file is left.
  void write(const Snapshot& snapshot) const;

  const fnd::URL& statusFile() const { return statusFile_; }

 private:
  fnd::URL statusFile_;
  std::chrono::milliseconds lockTimeout_;
  fnd::SystemCalls* calls_;
};

}  // namespace wexl::TunnelStatus
