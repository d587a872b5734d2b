#include "Shared/TunnelStatusWriter.h"

#include <string>

#include <Foundation/AtomicReplace.h>
#include <Foundation/FileLock.h>

namespace wexl::TunnelStatus {

void Writer::write(const Snapshot& snapshot) const {
  if (std::optional<std::string_view> problem = invalidity(snapshot)) {
    throw InvalidRecord("the record is not valid: " + std::string(*problem));
  }
  fnd::Data bytes;
  try {
    bytes = encodeSnapshot(snapshot);
  } catch (const fnd::EncodingError& e) {
    throw InvalidRecord(std::string("the record cannot be encoded: ") + e.what());
  }
  if (bytes.size() > kMaxFileSize) {
    throw InvalidRecord("the record is " + std::to_string(bytes.size()) + " bytes long, above the limit of " +
                        std::to_string(kMaxFileSize));
  }

  const std::string& path = statusFile_.path();
  const fnd::FileLock lock = fnd::FileLock::acquire(
      path + ".lock", fnd::FileLock::Options{.mode = fnd::FileLock::Mode::exclusive, .wait = lockTimeout_},
      "another process", *calls_);
  const std::size_t slash = path.rfind('/');
  // The rename is made durable too: a reader after a crash finds the record that was last written.
  fnd::replaceFile(path.substr(0, slash), path.substr(slash + 1), bytes,
                   fnd::ReplaceOptions{.mode = 0600, .syncDirectory = true}, *calls_);
}

}  // namespace wexl::TunnelStatus
