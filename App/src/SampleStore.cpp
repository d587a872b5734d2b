#include "App/SampleStore.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include <Foundation/AtomicReplace.h>
#include <Foundation/Error.h>
#include <Foundation/FileDescriptor.h>

namespace wexl::app {

namespace {

// Another writer is waited for up to ten seconds, polling every millisecond.
constexpr fnd::FileLock::Options kWriteLock{
    .mode = fnd::FileLock::Mode::exclusive, .wait = std::chrono::seconds(10), .poll = std::chrono::milliseconds(1)};

// A state written by an older app may lack profiles or accounts the catalog has now.
void complete(SampleState& state) {
  for (const sample::Profile& p : sample::profiles())
    if (!state.profiles.contains(p.key)) state.profiles[p.key] = SampleState::ProfileState{fnd::UUID(), {}};
  for (const sample::Account& a : sample::accounts())
    if (!state.accounts.contains(a.id)) state.accounts[a.id] = SampleState::AccountState{a.onAtFirst, true};
}

// Renames `from` to `to` unless something is at `to` (then false with EEXIST). Where the file system
// cannot refuse in the rename itself, a look first stands in.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

SampleStore::SampleStore(std::string container, std::ostream& warnings)
    : container_(std::move(container)), warnings_(&warnings) {}

SampleStore::Lock SampleStore::lock() const {
  return Lock(fnd::FileLock::acquire(path() + ".lock", kWriteLock, "another writer"));
}

SampleStore::Loaded SampleStore::load(const Lock&, fnd::Date now) const {
  const std::string file = path();
  std::string problem;
  {
    fnd::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT) return Loaded{SampleState::fresh(now), true};
      if (error != ELOOP) fnd::throwSystemError(error, "open", file);
      problem = "it is a symbolic link";
    } else {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) fnd::throwErrno("fstat", file);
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
            fnd::throwErrno("read", file);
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
  // The move itself refuses a taken name, so a name taken meanwhile is skipped as well.
  std::string aside = file + ".corrupt";
  for (unsigned long long n = 2;; ++n) {
    if (moveWithoutReplacing(file, aside)) break;
    if (errno != EEXIST) {
      fnd::throwErrno("the sample state " + file + " cannot be read (" + problem + ") nor moved aside");
    }
    aside = file + ".corrupt-" + std::to_string(n);
  }
  *warnings_ << "wexl: the sample state in " << file << " cannot be read (" << problem << "); it was moved to " << aside
             << " and a fresh state begins" << std::endl;
  return Loaded{SampleState::fresh(now), true};
}

void SampleStore::save(const Lock&, const SampleState& state) const {
  fnd::replaceFile(container_, kFileName, encodeState(state), fnd::ReplaceOptions{.mode = 0600});
}

}  // namespace wexl::app
