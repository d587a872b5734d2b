#include "WexlIntents/ConnectionGlance.h"

#include <Foundation/LocalizedString.h>

#include "WexlIntents/WexlSystem.h"

namespace wexl {

namespace {

using Phase = ConnectionGlance::Phase;
using TunnelStatus::Snapshot;
using TunnelStatus::Store;

std::optional<ConnectionGlance::Traffic> glanceTraffic(const std::optional<TunnelStatus::Traffic>& t) {
  if (!t) return std::nullopt;
  return ConnectionGlance::Traffic{.upBytes = t->up, .downBytes = t->down};
}

std::optional<Snapshot> reportedSnapshot(const std::optional<Store>& store) {
  if (!store) return std::nullopt;
  return store->report().snapshot();
}

}  // namespace

bool isLive(const Snapshot& snapshot, fnd::Date now) {
  return snapshot.at <= now && now < snapshot.at + ConnectionGlance::kLiveSeconds;
}

fnd::Data encodeGlance(const ConnectionGlance& glance) {
  return fnd::JSONEncoder().encode(glance);
}

ConnectionGlance decodeGlance(std::string_view json) {
  return fnd::JSONDecoder().decode<ConnectionGlance>(json);
}

void ConnectionGlance::publish(const fnd::UserDefaults& defaults) const {
  ConnectionGlance stored = *this;
  stored.since.reset();
  stored.traffic.reset();
  fnd::Data json;
  try {
    json = encodeGlance(stored);
  } catch (const fnd::EncodingError&) {
    return;
  }
  defaults.set(json, kDefaultsKey);
}

std::optional<ConnectionGlance> ConnectionGlance::published(const fnd::UserDefaults& defaults) {
  std::optional<fnd::Data> data = defaults.data(kDefaultsKey);
  if (!data) return std::nullopt;
  try {
    return decodeGlance(fnd::stringView(*data));
  } catch (const std::exception&) {  // not decodable, or no memory
    return std::nullopt;
  }
}

ConnectionGlance::Sources ConnectionGlance::Sources::system() {
  return Sources{
      .defaults = [] { return fnd::UserDefaults::suite(WexlSystem::appGroupID); },
      .store = [] { return TunnelStatus::shared(); },
  };
}

fnd::Future<ConnectionGlance> ConnectionGlance::current() {
  return current(Sources::system());
}

fnd::Future<ConnectionGlance> ConnectionGlance::current(Sources sources) {
  return fnd::Executor::shared().submit(
      [sources = std::move(sources)] { return current(sources.defaults(), sources.store()); });
}

ConnectionGlance ConnectionGlance::current(const std::optional<fnd::UserDefaults>& defaults,
                                           const std::optional<Store>& store) {
  std::optional<ConnectionGlance> publishedGlance;
  if (defaults) publishedGlance = published(*defaults);
  const ConnectionGlance& base = publishedGlance ? *publishedGlance : nothingPublished();

  const Store::Report report = store ? store->report() : Store::Report::unavailable();
  if (report.kind() == Store::Report::Case::absent && base.phase == Phase::off && base.needsProxies.value_or(false)) {
    return base;
  }
  return base.seen(report.snapshot(), fnd::Date::now());
}

ConnectionGlance ConnectionGlance::seen(const std::optional<Snapshot>& status, fnd::Date now) const {
  ConnectionGlance result = *this;
  result.since.reset();
  result.traffic.reset();
  if (!status) {
    result.phase = Phase::unknown;
  } else if (status->phase == TunnelStatus::Phase::off) {
    result.phase = Phase::off;
  } else if (!isLive(*status, now)) {
    result.phase = Phase::unknown;  // dated in the future, or stale
  } else {
    switch (status->phase) {
      case TunnelStatus::Phase::starting: result.phase = Phase::connecting; break;
      case TunnelStatus::Phase::stopping: result.phase = Phase::disconnecting; break;
      case TunnelStatus::Phase::running:
        result.phase = Phase::on;
        result.since = status->since;
        result.traffic = glanceTraffic(status->traffic);
        break;
      case TunnelStatus::Phase::off: break;
    }
  }
  return result;
}

ConnectionGlance ConnectionGlance::withLiveSession(fnd::Date now) const {
  return withLiveSession(now, Sources::system());
}

ConnectionGlance ConnectionGlance::withLiveSession(fnd::Date now, const Sources& sources) const {
  return withLiveSession(reportedSnapshot(sources.store()), now);
}

fnd::Future<ConnectionGlance> ConnectionGlance::withLiveSessionReadAside(fnd::Date now) const {
  return withLiveSessionReadAside(now, Sources::system());
}

fnd::Future<ConnectionGlance> ConnectionGlance::withLiveSessionReadAside(fnd::Date now, Sources sources) const {
  auto read = fnd::Task::detached(fnd::TaskPriority::userInitiated,
                                  [store = std::move(sources.store)] { return reportedSnapshot(store()); });
  // The read is under way; combining its result with this glance happens on the thread that waits.
  return std::move(read).then(
      [glance = *this, now](const std::optional<Snapshot>& reported) { return glance.withLiveSession(reported, now); });
}

ConnectionGlance ConnectionGlance::withLiveSession(const std::optional<Snapshot>& reported, fnd::Date now) const {
  if (phase != Phase::on || !reported || reported->phase != TunnelStatus::Phase::running || !isLive(*reported, now)) {
    return *this;
  }
  ConnectionGlance result = *this;
  result.since = reported->since;
  result.traffic = glanceTraffic(reported->traffic);
  return result;
}

const ConnectionGlance& ConnectionGlance::nothingPublished() {
  static const ConnectionGlance glance{.phase = Phase::off, .profile = "", .mode = WexlMode::rule};
  return glance;
}

const ConnectionGlance& ConnectionGlance::preview() {
  static const ConnectionGlance glance{
      .phase = Phase::on,
      .profile = fnd::localizedKey(
          "widget.sample.profile.name", "Default",
          "Sample profile name shown in the widget gallery preview: a name, as a user might call a profile."),
      .mode = WexlMode::rule,
      .exit =
          Exit{
              .title = fnd::localized("Tokyo", "The widget gallery's sample proxy"),
              .caption = fnd::localized("Proxy", "What a proxy is called, under its name"),
          },
      .since = fnd::Date::now() - 3725,
      .traffic = Traffic{.upBytes = 48000000, .downBytes = 1310000000},
  };
  return glance;
}

}  // namespace wexl

using wexl::ConnectionGlance;

ConnectionGlance::Exit fnd::Codable<ConnectionGlance::Exit>::decode(const KeyedDecodingContainer& c) {
  return {c.decode<std::string>("title"), c.decode<std::string>("caption")};
}
void fnd::Codable<ConnectionGlance::Exit>::encode(const ConnectionGlance::Exit& e, KeyedEncodingContainer& c) {
  c.encode("title", e.title);
  c.encode("caption", e.caption);
}

ConnectionGlance::TailnetExit fnd::Codable<ConnectionGlance::TailnetExit>::decode(const KeyedDecodingContainer& c) {
  return {c.decode<std::string>("title"), c.decode<bool>("on")};
}
void fnd::Codable<ConnectionGlance::TailnetExit>::encode(const ConnectionGlance::TailnetExit& e,
                                                         KeyedEncodingContainer& c) {
  c.encode("title", e.title);
  c.encode("on", e.on);
}

ConnectionGlance::Traffic fnd::Codable<ConnectionGlance::Traffic>::decode(const KeyedDecodingContainer& c) {
  return {c.decode<std::uint64_t>("upBytes"), c.decode<std::uint64_t>("downBytes")};
}
void fnd::Codable<ConnectionGlance::Traffic>::encode(const ConnectionGlance::Traffic& t, KeyedEncodingContainer& c) {
  c.encode("upBytes", t.upBytes);
  c.encode("downBytes", t.downBytes);
}

ConnectionGlance fnd::Codable<ConnectionGlance>::decode(const KeyedDecodingContainer& c) {
  return ConnectionGlance{
      .phase = c.decode<ConnectionGlance::Phase>("phase"),
      .profile = c.decode<std::string>("profile"),
      .mode = c.decode<wexl::WexlMode>("mode"),
      .exit = c.decodeIfPresent<ConnectionGlance::Exit>("exit"),
      .tailnetExit = c.decodeIfPresent<ConnectionGlance::TailnetExit>("tailnetExit"),
      .warning = c.decodeIfPresent<std::string>("warning"),
      .warningSeen = c.decodeIfPresent<Date>("warningSeen"),
      .needsProxies = c.decodeIfPresent<bool>("needsProxies"),
      .stopped = c.decodeIfPresent<bool>("stopped"),
      .since = c.decodeIfPresent<Date>("since"),
      .traffic = c.decodeIfPresent<ConnectionGlance::Traffic>("traffic"),
  };
}
void fnd::Codable<ConnectionGlance>::encode(const ConnectionGlance& g, KeyedEncodingContainer& c) {
  c.encode("phase", g.phase);
  c.encode("profile", g.profile);
  c.encode("mode", g.mode);
  c.encodeIfPresent("exit", g.exit);
  c.encodeIfPresent("tailnetExit", g.tailnetExit);
  c.encodeIfPresent("warning", g.warning);
  c.encodeIfPresent("warningSeen", g.warningSeen);
  c.encodeIfPresent("needsProxies", g.needsProxies);
  c.encodeIfPresent("stopped", g.stopped);
  c.encodeIfPresent("since", g.since);
  c.encodeIfPresent("traffic", g.traffic);
}
