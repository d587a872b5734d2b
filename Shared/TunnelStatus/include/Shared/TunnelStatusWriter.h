// The app's side of "tunnel-status.json": it is the file's only writer.
//
// `write` refuses a record that readers would refuse (revision 0, dates not finite, `since` after `at`,
// traffic while off, more than 4096 bytes once encoded). It then takes an exclusive flock on the lock
// file, writes the record to a temporary file beside the status file, flushes it and renames it over the
// status file, so readers see the old record or the new one, never a torn one.
//
// Thread safety: a writer is an immutable handle; concurrent writes are serialised by the lock.
#pragma once

#include <chrono>
#include <stdexcept>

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
  explicit Writer(fnd::URL statusFile, std::chrono::milliseconds lockTimeout = std::chrono::seconds(5))
      : statusFile_(std::move(statusFile)), lockTimeout_(lockTimeout) {}

  // Replaces the status file with `snapshot`. Throws InvalidRecord for a record readers would refuse,
  // and std::system_error when the lock cannot be taken in time or the file cannot be written; in
  // both cases the previous record stays.
  void write(const Snapshot& snapshot) const;

  const fnd::URL& statusFile() const { return statusFile_; }

 private:
  fnd::URL statusFile_;
  std::chrono::milliseconds lockTimeout_;
};

}  // namespace wexl::TunnelStatus
