// The reader of "tunnel-status.json", the record the Wexl app keeps in the app group container to say
// what the packet tunnel is doing right now.
//
// The app is the only writer: it replaces the file while it holds an exclusive flock on the companion
// lock file (the status file's path with ".lock" appended). `Store::report()` takes a shared lock on the
// same file (waiting at most one second, polling every 2 ms), reads the file into one buffer of its exact
// size, decodes and validates it, and releases the lock. It never throws and never writes or deletes the
// status file; it only creates the lock file (mode 0600) and marks it excluded from backup.
//
// Thread safety: all types are plain values; `report()` holds no state and may run on any thread, but it
// blocks while a writer holds the lock, so run it away from the user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <Foundation/Data.h>
#include <Foundation/Date.h>
#include <Foundation/EnumNames.h>
#include <Foundation/JSON.h>
#include <Foundation/SystemCalls.h>
#include <Foundation/URL.h>
#include <Foundation/UUID.h>

namespace wexl::TunnelStatus {

inline constexpr std::string_view kFileName = "tunnel-status.json";
inline constexpr std::size_t kMaxFileSize = 4096;

enum class Phase { starting, running, stopping, off };

// The raw names, as the file spells them.
constexpr fnd::EnumNames<Phase, 4> enumNames(Phase) {
  return {
      {Phase::starting, "starting"}, {Phase::running, "running"}, {Phase::stopping, "stopping"}, {Phase::off, "off"}};
}
static_assert(fnd::enumNamesCover(Phase::starting, Phase::off));

// Identity of one tunnel session. Sessions are the same when their ids are.
struct Session {
  fnd::UUID id{};
  std::optional<fnd::Date> began = std::nullopt;  // kept, not otherwise used here

  friend bool operator==(const Session& a, const Session& b) { return a.id == b.id; }
};

struct Traffic {
  std::uint64_t up = 0;
  std::uint64_t down = 0;

  friend bool operator==(const Traffic&, const Traffic&) = default;
};

// One reading of the file.
struct Snapshot {
  Session session{};
  std::uint64_t revision = 0;  // write counter; never 0 in a valid record
  Phase phase = Phase::off;
  fnd::Date since;                                // not later than `at`; for a running record, the connected-since time
  fnd::Date at;                                   // when the writer wrote the record
  std::optional<Traffic> traffic = std::nullopt;  // absent while off

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Decodes the file's JSON form; throws fnd::DecodingError. Does not apply the record checks.
Snapshot decodeSnapshot(std::string_view json);
// The file's JSON form: only the known keys, absent optionals omitted. Throws fnd::EncodingError.
fnd::Data encodeSnapshot(const Snapshot& snapshot);
// The record checks every reader applies after decoding: revision not 0, finite dates, `since` not after
// `at`, no traffic while off. Gives the first rule broken, or none when the record is valid.
std::optional<std::string_view> invalidity(const Snapshot& snapshot);

// A handle on one status file.
class Store {
 public:
  // The outcome of one read.
  class Report {
   public:
    enum class Case { snapshot, absent, unavailable };

    static Report makeSnapshot(Snapshot value) { return Report(Case::snapshot, std::move(value)); }
    static Report absent() { return Report(Case::absent, std::nullopt); }
    static Report unavailable() { return Report(Case::unavailable, std::nullopt); }

    Case kind() const { return case_; }
    // The snapshot of a `snapshot` report; none for the other cases.
    const std::optional<Snapshot>& snapshot() const { return snapshot_; }

    friend bool operator==(const Report&, const Report&) = default;

   private:
    Report(Case c, std::optional<Snapshot> s) : case_(c), snapshot_(std::move(s)) {}
    Case case_;
    std::optional<Snapshot> snapshot_;
  };

  explicit Store(fnd::URL url, fnd::SystemCalls& calls = fnd::SystemCalls::real())
      : url_(std::move(url)), calls_(&calls) {}

  // The status file.
  const fnd::URL& url() const { return url_; }

  // Locks, reads, decodes and validates the file. Blocks up to about one second while a writer holds the
  // lock. Never throws: every failure is `absent` (no status file) or `unavailable`.
  Report report() const;

 private:
  Report readLocked() const;

  fnd::URL url_;
  fnd::SystemCalls* calls_;
};

constexpr fnd::EnumNames<Store::Report::Case, 3> enumNames(Store::Report::Case) {
  using Case = Store::Report::Case;
  return {{Case::snapshot, "snapshot"}, {Case::absent, "absent"}, {Case::unavailable, "unavailable"}};
}
static_assert(fnd::enumNamesCover(Store::Report::Case::snapshot, Store::Report::Case::unavailable));

// The store of the app group's status file; none when the group has no container. Looked up anew on
// every call.
std::optional<Store> shared();
// The same store in `container`, the app group's container as `FileManager::containerURL` gave it.
Store sharedIn(const fnd::URL& container);

}  // namespace wexl::TunnelStatus

template <>
struct fnd::Codable<wexl::TunnelStatus::Session> {
  static wexl::TunnelStatus::Session decode(const KeyedDecodingContainer&);
  static void encode(const wexl::TunnelStatus::Session&, KeyedEncodingContainer&);
};
template <>
struct fnd::Codable<wexl::TunnelStatus::Traffic> {
  static wexl::TunnelStatus::Traffic decode(const KeyedDecodingContainer&);
  static void encode(const wexl::TunnelStatus::Traffic&, KeyedEncodingContainer&);
};
template <>
struct fnd::Codable<wexl::TunnelStatus::Snapshot> {
  static wexl::TunnelStatus::Snapshot decode(const KeyedDecodingContainer&);
  static void encode(const wexl::TunnelStatus::Snapshot&, KeyedEncodingContainer&);
};
