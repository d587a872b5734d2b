// The connection summary every display of Wexl shows: phase, profile, routing mode, where traffic
// leaves, the tailnet exit node, a warning and, for a live session, since when it is connected and how
// many bytes it has moved.
//
// This header is the value and its stored JSON form. The type also carries the operations the rest of
// the system calls on it by name, in two groups defined and documented apart, so that each call keeps
// the spelling of the type (`ConnectionGlance::current()`, `glance.title()`) while the code stays
// apart by concern:
//
// - the shared state: publishing and reading the glance, and judging it against the tunnel status
//   file (ConnectionGlanceReading.h: include it to call these; defined in ConnectionGlanceReading.cpp);
// - the words: every text a display draws from a glance, pure functions of the glance and a date
//   (ConnectionGlanceWording.h; defined in ConnectionGlanceWording.cpp).
//
// The declarations here name the reading's types without their headers (UserDefaults, the tunnel
// status store, futures), so the value's users do not compile the reading.
//
// Thread safety: a glance is a plain value. `preview()` is built once, on first use, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <Foundation/Clock.h>
#include <Foundation/Date.h>
#include <Foundation/EnumNames.h>
#include <Foundation/JSON.h>

#include "WexlIntents/WexlMode.h"

namespace fnd {
class UserDefaults;
template <class T>
class Future;
}  // namespace fnd

namespace wexl::TunnelStatus {
struct Snapshot;
class Store;
}  // namespace wexl::TunnelStatus

namespace wexl {

struct ConnectionGlance {
  static constexpr std::string_view kDefaultsKey = "connection-glance";
  // A status record older than this is stale.
  static constexpr double kLiveSeconds = 120;
  // The preview's session began this long before the moment it is built for (1 h 2 min 5 s).
  static constexpr double kPreviewSessionAge = 3725;

  enum class Phase { off, connecting, on, disconnecting, unavailable, unknown };

  // Where traffic leaves: the proxy or destination in use.
  struct Exit {
    std::string title;    // for example "Tokyo"
    std::string caption;  // what it is, for example "Proxy"
    friend bool operator==(const Exit&, const Exit&) = default;
  };

  // The tailnet exit node last chosen, and whether it is in use.
  struct TailnetExit {
    std::string title;
    bool on = false;
    friend bool operator==(const TailnetExit&, const TailnetExit&) = default;
  };

  struct Traffic {
    std::uint64_t upBytes = 0;
    std::uint64_t downBytes = 0;
    friend bool operator==(const Traffic&, const Traffic&) = default;

    // A byte count as displays show it: "0 KB" for none, otherwise the binary byte-count style
    // ("1.22 GB"), counts beyond the largest signed 64-bit value shown as that value. (A word: defined
    // with the others.)
    static std::string text(std::uint64_t bytes);
  };

  Phase phase = Phase::off;
  std::string profile{};
  WexlMode mode = WexlMode::rule;
  std::optional<Exit> exit = std::nullopt;
  std::optional<TailnetExit> tailnetExit = std::nullopt;
  std::optional<std::string> warning = std::nullopt;
  std::optional<fnd::Date> warningSeen = std::nullopt;
  std::optional<bool> needsProxies = std::nullopt;  // no proxies yet: a start would be refused
  std::optional<bool> stopped = std::nullopt;       // off because something stopped it, not by the user's choice
  std::optional<fnd::Date> since = std::nullopt;    // start of the live session
  std::optional<Traffic> traffic = std::nullopt;    // bytes moved by the live session

  friend bool operator==(const ConnectionGlance&, const ConnectionGlance&) = default;

  bool carrying() const { return phase == Phase::on; }
  bool switchedOn() const { return phase == Phase::connecting || phase == Phase::on; }
  bool waitsForProxies() const { return phase == Phase::off && needsProxies.value_or(false); }

  // The form the app publishes: this glance without the live session's `since` and `traffic`, which
  // only the status file may give.
  ConnectionGlance publishedForm() const;

  // Stands in when nothing usable is published: off, no profile, rule mode, nothing else.
  static const ConnectionGlance& nothingPublished();
  // The sample shown by widget galleries and previews, its session begun `kPreviewSessionAge` seconds
  // before `now`. Built afresh on each call, so a gallery drawn at a fixed moment is the same each time.
  static ConnectionGlance preview(fnd::Date now);
  // The same sample for the moment of first use by the system clock; built once, then kept.
  static const ConnectionGlance& preview();

  // --- Shared state (ConnectionGlanceReading.h) ---

  // Stores the published form of this glance under "connection-glance"; when it cannot be encoded or
  // stored, the previous value stays.
  void publish(const fnd::UserDefaults& defaults) const;
  // The glance stored under "connection-glance"; none when there is none or it does not decode.
  static std::optional<ConnectionGlance> published(const fnd::UserDefaults& defaults);
  // The glance to display now: the published one with its phase decided by the status file at the
  // clock's now. Runs on the shared concurrent executor; `clock` must outlive the returned future.
  static fnd::Future<ConnectionGlance> current(const fnd::Clock& clock = fnd::Clock::system());
  // This glance with the live session's time and traffic when the status file shows this very
  // connection running at `now`. Reads the status file on the caller's thread.
  ConnectionGlance withLiveSession(fnd::Date now) const;
  // The same, with the status file read in a detached task at user-initiated priority.
  fnd::Future<ConnectionGlance> withLiveSessionReadAside(fnd::Date now) const;
  // The published glance in `defaults` (or `nothingPublished`) judged against `store`'s report at the
  // clock's now, read once the report is in.
  static ConnectionGlance current(const std::optional<fnd::UserDefaults>& defaults,
                                  const std::optional<TunnelStatus::Store>& store,
                                  const fnd::Clock& clock = fnd::Clock::system());
  // This glance with its phase decided by `status` at `now`, and the live session's time and traffic
  // when it is running.
  ConnectionGlance seen(const std::optional<TunnelStatus::Snapshot>& status, fnd::Date now) const;
  // This glance with the time and traffic of `reported` when it is this `on` glance's live session.
  ConnectionGlance withLiveSession(const std::optional<TunnelStatus::Snapshot>& reported, fnd::Date now) const;

  // --- Words (ConnectionGlanceWording.h), localized for the current locale ---

  // The large state word: "Connected", "Off", "Stopped", "Connecting…" and so on.
  std::string title() const;
  // The connection widget's first line: the exit (or Direct) while on, otherwise the title.
  std::string headline() const;
  // The connection widget's second line at `now`.
  std::string subline(fnd::Date now) const;
  // The second line at the clock's now.
  std::string subline(const fnd::Clock& clock = fnd::Clock::system()) const;
  // One line of state for small places.
  std::string stateLine() const;
  // The Lock Screen inline widget's text ("Wexl · Tokyo").
  std::string inlineText() const;
  // What Siri says about the connection.
  std::string sentence() const;
  // "Add proxies in Wexl": shown while a start would be refused for want of proxies.
  static std::string addProxiesFirst();
  // "Next start · " followed by `value`.
  static std::string nextStart(std::string_view value);
  // A warning with the time it was seen: the time alone when seen on `now`'s day, else month, day and
  // time; the warning alone when `at` cannot be formatted.
  static std::string seen(fnd::Date at, std::string_view warning, fnd::Date now);

 private:
  std::string offWord() const;
  std::string offLine() const;
};

constexpr fnd::EnumNames<ConnectionGlance::Phase, 6> enumNames(ConnectionGlance::Phase) {
  using Phase = ConnectionGlance::Phase;
  return {{Phase::off, "off"},
          {Phase::connecting, "connecting"},
          {Phase::on, "on"},
          {Phase::disconnecting, "disconnecting"},
          {Phase::unavailable, "unavailable"},
          {Phase::unknown, "unknown"}};
}
static_assert(fnd::enumNamesCover(ConnectionGlance::Phase::off, ConnectionGlance::Phase::unknown));

// The stored JSON form, with "since" and "traffic" when present. Encoding throws fnd::EncodingError,
// decoding fnd::DecodingError.
fnd::Data encodeGlance(const ConnectionGlance& glance);
ConnectionGlance decodeGlance(std::string_view json);

}  // namespace wexl

template <>
struct fnd::Codable<wexl::ConnectionGlance::Exit> {
  static wexl::ConnectionGlance::Exit decode(const KeyedDecodingContainer&);
  static void encode(const wexl::ConnectionGlance::Exit&, KeyedEncodingContainer&);
};
template <>
struct fnd::Codable<wexl::ConnectionGlance::TailnetExit> {
  static wexl::ConnectionGlance::TailnetExit decode(const KeyedDecodingContainer&);
  static void encode(const wexl::ConnectionGlance::TailnetExit&, KeyedEncodingContainer&);
};
template <>
struct fnd::Codable<wexl::ConnectionGlance::Traffic> {
  static wexl::ConnectionGlance::Traffic decode(const KeyedDecodingContainer&);
  static void encode(const wexl::ConnectionGlance::Traffic&, KeyedEncodingContainer&);
};
template <>
struct fnd::Codable<wexl::ConnectionGlance> {
  static wexl::ConnectionGlance decode(const KeyedDecodingContainer&);
  static void encode(const wexl::ConnectionGlance&, KeyedEncodingContainer&);
};
