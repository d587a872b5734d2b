#include "Shared/TunnelStatusWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include <Foundation/BootClock.h>
#include <Foundation/FileDescriptor.h>

namespace wexl::TunnelStatus {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void Writer::write(const Snapshot& snapshot) const {
  if (std::optional<std::string_view> problem = TunnelStatus::invalidity(snapshot)) {
    throw InvalidRecord("the record is not valid: " + std::string(*problem));
  }
  fnd::Data bytes;
  try {
    bytes = TunnelStatus::encodeSnapshot(snapshot);
  } catch (const fnd::EncodingError& e) {
    throw InvalidRecord(std::string("the record cannot be encoded: ") + e.what());
  }
  if (bytes.size() > TunnelStatus::kMaxFileSize) {
    throw InvalidRecord("the record is " + std::to_string(bytes.size()) + " bytes long, above the limit of " +
                        std::to_string(TunnelStatus::kMaxFileSize));
  }

  const std::string& path = statusFile_.path();
  const std::string lockPath = path + ".lock";
  fnd::FileDescriptor lockFile(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lockFile.get() < 0) throwErrno("open " + lockPath);

  const auto deadline = fnd::BootClock::now() + lockTimeout_;
  while (::flock(lockFile.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) throwErrno("flock " + lockPath);
    if (fnd::BootClock::now() >= deadline) {
      errno = EWOULDBLOCK;
      throwErrno("flock " + lockPath + " (held by another process)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  const std::string directory = path.substr(0, path.rfind('/'));
  std::string temporary = directory + "/." + std::string(TunnelStatus::kFileName) + ".XXXXXX";
  fnd::FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) throwErrno("create a temporary file in " + directory);
  try {
    if (!fnd::writeAll(file.get(), bytes.data(), bytes.size())) throwErrno("write " + temporary);
    if (::fsync(file.get()) != 0) throwErrno("fsync " + temporary);
    if (file.close() != 0) throwErrno("close " + temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throwErrno("rename " + temporary + " to " + path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here leaves the new record in place, so it is not an error.
  if (int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  ::flock(lockFile.get(), LOCK_UN);
}

}  // namespace wexl::TunnelStatus
