#include "Shared/TunnelStatus.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <string>

#include <Foundation/FileDescriptor.h>
#include <Foundation/FileLock.h>
#include <Foundation/FileManager.h>

#include "Shared/AppGroup.h"

namespace wexl::TunnelStatus {

namespace {

// Readers share the lock; a writer holding it longer than a second leaves the reader unavailable.
const fnd::FileLock::Options kReadLock{.mode = fnd::FileLock::Mode::shared,
                                       .wait = std::chrono::seconds(1),
                                       .poll = std::chrono::milliseconds(2),
                                       .fileMode = 0600,
                                       .excludeFromBackup = true};

}  // namespace

Snapshot decodeSnapshot(std::string_view json) {
  return fnd::JSONDecoder().decode<Snapshot>(json);
}

fnd::Data encodeSnapshot(const Snapshot& snapshot) {
  return fnd::JSONEncoder().encode(snapshot);
}

std::optional<std::string_view> invalidity(const Snapshot& s) {
  if (s.revision == 0) return "revision is 0";
  if (!s.at.isFinite()) return "at is not finite";
  if (!s.since.isFinite()) return "since is not finite";
  if (s.since > s.at) return "since is later than at";
  if (s.phase == Phase::off && s.traffic) return "traffic is present while off";
  return std::nullopt;
}

Store::Report Store::report() const {
  fnd::SystemCalls& calls = *calls_;
  const std::optional<fnd::FileLock> lock = fnd::FileLock::tryAcquire(url_.path() + ".lock", kReadLock, calls);
  if (!lock) return Report::unavailable();
  return readLocked();
}

Store::Report Store::readLocked() const {
  fnd::SystemCalls& calls = *calls_;
  const fnd::FileDescriptor file(calls.open(url_.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0),
                                 calls);
  if (file.get() < 0) return errno == ENOENT ? Report::absent() : Report::unavailable();

  struct stat status {};
  if (calls.fstat(file.get(), &status) != 0) return Report::unavailable();
  if (!S_ISREG(status.st_mode)) return Report::unavailable();
  if (status.st_size < 1 || status.st_size > static_cast<off_t>(kMaxFileSize)) return Report::unavailable();

  // Exactly the reported size; the record is at most 4 KiB.
  const auto size = static_cast<std::size_t>(status.st_size);
  std::array<char, kMaxFileSize> buffer;
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = calls.read(file.get(), buffer.data() + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Report::unavailable();
    }
    if (n == 0) return Report::unavailable();  // shrank during the read
    filled += static_cast<std::size_t>(n);
  }
  for (;;) {
    char extra;
    const ssize_t n = calls.read(file.get(), &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) return Report::unavailable();  // a read error, or it grew during the read
    break;
  }

  try {
    Snapshot snapshot = decodeSnapshot(std::string_view(buffer.data(), size));
    if (invalidity(snapshot)) return Report::unavailable();
    return Report::makeSnapshot(std::move(snapshot));
  } catch (const std::exception&) {  // a decoding error, or no memory
    return Report::unavailable();
  }
}

std::optional<Store> shared() {
  std::optional<fnd::URL> container = fnd::FileManager::defaultManager().containerURL(kAppGroupID);
  if (!container) return std::nullopt;
  return sharedIn(*container);
}

Store sharedIn(const fnd::URL& container) {
  return Store(container.appendingPathComponent(kFileName));
}

}  // namespace wexl::TunnelStatus

using wexl::TunnelStatus::Session;
using wexl::TunnelStatus::Snapshot;
using wexl::TunnelStatus::Traffic;

Session fnd::Codable<Session>::decode(const KeyedDecodingContainer& c) {
  return Session{c.decode<UUID>("id"), c.decodeIfPresent<Date>("began")};
}
void fnd::Codable<Session>::encode(const Session& s, KeyedEncodingContainer& c) {
  c.encode("id", s.id);
  c.encodeIfPresent("began", s.began);
}

Traffic fnd::Codable<Traffic>::decode(const KeyedDecodingContainer& c) {
  return Traffic{c.decode<std::uint64_t>("up"), c.decode<std::uint64_t>("down")};
}
void fnd::Codable<Traffic>::encode(const Traffic& t, KeyedEncodingContainer& c) {
  c.encode("up", t.up);
  c.encode("down", t.down);
}

Snapshot fnd::Codable<Snapshot>::decode(const KeyedDecodingContainer& c) {
  return Snapshot{
      .session = c.decode<Session>("session"),
      .revision = c.decode<std::uint64_t>("revision"),
      .phase = c.decode<wexl::TunnelStatus::Phase>("phase"),
      .since = c.decode<Date>("since"),
      .at = c.decode<Date>("at"),
      .traffic = c.decodeIfPresent<Traffic>("traffic"),
  };
}
void fnd::Codable<Snapshot>::encode(const Snapshot& s, KeyedEncodingContainer& c) {
  c.encode("session", s.session);
  c.encode("revision", s.revision);
  c.encode("phase", s.phase);
  c.encode("since", s.since);
  c.encode("at", s.at);
  c.encodeIfPresent("traffic", s.traffic);
}
