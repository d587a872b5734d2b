// The connection summary every display of Wexl shows: phase, profile, routing mode, where traffic
// leaves, the tailnet exit node, a warning and, for a live session, since when it is connected and how
// many bytes it has moved.
//
// The Wexl app publishes a glance in the app group's user defaults under "connection-glance"; the tunnel
// status file says whether the tunnel is really up. `current()` combines them: the phase comes from the
// status file (a record counts as live while it is not dated in the future and is less than 120 seconds
// old), everything else from the published glance. `withLiveSession` never changes the phase; it only
// adds a live session's time and traffic to an `on` glance.
//
// Thread safety: a glance is a plain value. `current()` and `withLiveSessionReadAside()` never block the
// caller on the status file: the read runs on the shared executor or in a detached task. `preview()` is
// built once, on first use, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <Foundation/Date.h>
#include <Foundation/EnumNames.h>
#include <Foundation/Executor.h>
#include <Foundation/JSON.h>
#include <Foundation/UserDefaults.h>

#include "Shared/TunnelStatus.h"
#include "WexlIntents/WexlMode.h"

namespace wexl {

struct ConnectionGlance {
  static constexpr std::string_view kDefaultsKey = "connection-glance";
  // A status record older than this is stale.
  static constexpr double kLiveSeconds = 120;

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
    // ("1.22 GB"), counts beyond the largest signed 64-bit value shown as that value.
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

  // Stores this glance, without `since` and `traffic`, under "connection-glance". Never fails loudly:
  // when the glance cannot be encoded or stored, the previous value stays.
  void publish(const fnd::UserDefaults& defaults) const;
  // The glance stored under "connection-glance"; none when there is none or it does not decode.
  static std::optional<ConnectionGlance> published(const fnd::UserDefaults& defaults);

  // The glance to display now. Runs on the shared concurrent executor, never on the caller's thread.
  static fnd::Future<ConnectionGlance> current();

  // This glance with the connected-since time and traffic of the live session, when the status file
  // shows this very connection running. Reads the status file on the caller's thread.
  ConnectionGlance withLiveSession(fnd::Date now) const;
  // The same, with the status file read in a detached task at user-initiated priority; the rest runs on
  // the thread that waits for the result.
  fnd::Future<ConnectionGlance> withLiveSessionReadAside(fnd::Date now) const;

  // The sample shown by widget galleries and previews; built on first use, then kept.
  static const ConnectionGlance& preview();

  // The words every display draws from a glance, localized for the current locale.

  // The large state word: "Connected", "Off", "Stopped", "Connecting…" and so on.
  std::string title() const;
  // The connection widget's first line: the exit (or Direct) while on, otherwise the title.
  std::string headline() const;
  // The connection widget's second line at `now`: a warning, where the next start goes, the exit and
  // mode, or the profile.
  std::string subline(fnd::Date now) const;
  std::string subline() const { return subline(fnd::Date::now()); }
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
  // A warning with the time it was seen: the time alone when seen today, else month, day and time.
  static std::string seen(fnd::Date at, std::string_view warning, fnd::Date now);

  // Used by the operations above and by the connection intents.

  // Stands in when nothing usable is published: off, no profile, rule mode, nothing else.
  static const ConnectionGlance& nothingPublished();
  // The published glance in `defaults` (or `nothingPublished`) judged against `store`'s report.
  static ConnectionGlance current(const std::optional<fnd::UserDefaults>& defaults,
                                  const std::optional<TunnelStatus::Store>& store);
  // This glance with its phase decided by `status` at `now`, and the live session's time and traffic
  // when it is running.
  ConnectionGlance seen(const std::optional<TunnelStatus::Snapshot>& status, fnd::Date now) const;
  ConnectionGlance withLiveSession(const std::optional<TunnelStatus::Snapshot>& reported, fnd::Date now) const;

  // Where the operations above find the shared state; tests substitute their own.
  struct Sources {
    std::function<std::optional<fnd::UserDefaults>()> defaults;
    std::function<std::optional<TunnelStatus::Store>()> store;
    static Sources system();
  };
  static fnd::Future<ConnectionGlance> current(Sources sources);
  ConnectionGlance withLiveSession(fnd::Date now, const Sources& sources) const;
  fnd::Future<ConnectionGlance> withLiveSessionReadAside(fnd::Date now, Sources sources) const;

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

// A snapshot is live at `now` when its `at` is not later than `now` and less than 120 seconds before it.
bool isLive(const TunnelStatus::Snapshot& snapshot, fnd::Date now);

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
