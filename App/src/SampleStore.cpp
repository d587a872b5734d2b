#include "App/SampleStore.h"

#include <Foundation/FileDescriptor.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <ostream>
#include <system_error>
#include <thread>

#include <Foundation/BootClock.h>

namespace wexl::app {

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(10);

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A state written by an older app may lack profiles or accounts the catalog has now.
void complete(SampleState& state) {
  for (const sample::Profile& p : sample::profiles())
    if (!state.profiles.contains(p.key)) state.profiles[p.key] = SampleState::ProfileState{fnd::UUID(), {}};
  for (const sample::Account& a : sample::accounts())
    if (!state.accounts.contains(a.id)) state.accounts[a.id] = SampleState::AccountState{a.onAtFirst, true};
}

}  // namespace

SampleStore::Lock::~Lock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

SampleStore::SampleStore(std::string container, std::ostream& warnings)
    : container_(std::move(container)), warnings_(&warnings) {}

SampleStore::Lock SampleStore::lock() const {
  const std::string lockPath = path() + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno(errno, "open " + lockPath);
  Lock held(fd);
  const auto deadline = fnd::BootClock::now() + kLockTimeout;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) throwErrno(error, "flock " + lockPath);
    if (fnd::BootClock::now() >= deadline) throwErrno(EWOULDBLOCK, "flock " + lockPath + " (held by another writer)");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return held;
}

SampleStore::Loaded SampleStore::load(const Lock&, fnd::Date now) const {
  const std::string file = path();
  std::string problem;
  {
    fnd::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT) return Loaded{SampleState::fresh(now), true};
      if (error != ELOOP) throwErrno(error, "open " + file);
      problem = "it is a symbolic link";
    } else {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) throwErrno(errno, "fstat " + file);
      if (!S_ISREG(info.st_mode)) {
        problem = "it is not a regular file";
      } else if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
        problem = "it is larger than " + std::to_string(kMaxFileSize / 1024) + " KiB";
      } else {
        std::string text;
        char buffer[16384];
        for (;;) {
          const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
          if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + file);
          }
          if (n == 0) break;
          text.append(buffer, static_cast<std::size_t>(n));
          if (text.size() > kMaxFileSize) break;
        }
        if (text.size() > kMaxFileSize) {
          problem = "it is larger than " + std::to_string(kMaxFileSize / 1024) + " KiB";
        } else {
          try {
            SampleState state = decodeState(text);
            if (std::optional<std::string> invalid = state.invalidity()) {
              problem = *invalid;
            } else {
              complete(state);
              return Loaded{std::move(state), false};
            }
          } catch (const fnd::DecodingError& e) {
            problem = e.what();
          }
        }
      }
    }
  }

  // Keep the unreadable file for the user under a name no later recovery overwrites.
  std::string aside = file + ".corrupt";
  for (int n = 2; n < 1000; ++n) {
    struct stat info {};
    if (::lstat(aside.c_str(), &info) != 0 && errno == ENOENT) break;
    aside = file + ".corrupt-" + std::to_string(n);
  }
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    throwErrno(errno, "the sample state " + file + " cannot be read (" + problem + ") nor moved aside");
  }
  *warnings_ << "wexl: the sample state in " << file << " cannot be read (" << problem << "); it was moved to " << aside
             << " and a fresh state begins" << std::endl;
  return Loaded{SampleState::fresh(now), true};
}

void SampleStore::save(const Lock&, const SampleState& state) const {
  const fnd::Data bytes = encodeState(state);
  const std::string file = path();
  std::string temporary = container_ + "/." + std::string(kFileName) + ".XXXXXX";
  fnd::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) throwErrno(errno, "create a temporary file in " + container_);
  try {
    if (!fnd::writeAll(fd.get(), bytes.data(), bytes.size())) throwErrno(errno, "write " + temporary);
    if (::fsync(fd.get()) != 0) throwErrno(errno, "fsync " + temporary);
    if (fd.close() != 0) throwErrno(errno, "close " + temporary);
    if (::rename(temporary.c_str(), file.c_str()) != 0) throwErrno(errno, "rename " + temporary + " to " + file);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace wexl::app
