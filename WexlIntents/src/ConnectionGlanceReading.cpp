// Publishing the glance, reading it back, and judging it against the tunnel status file.
#include "WexlIntents/ConnectionGlanceReading.h"

#include <Foundation/FileManager.h>

#include "ConnectionGlanceSources.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl {

namespace {

using Phase = ConnectionGlance::Phase;
using TunnelStatus::Snapshot;
using TunnelStatus::Store;

// No traffic stays none instead of becoming zero, so a session without figures differs from one
// that has moved nothing.
std::optional<ConnectionGlance::Traffic> glanceTraffic(const std::optional<TunnelStatus::Traffic>& t) {
  if (!t) return std::nullopt;
  return ConnectionGlance::Traffic{.upBytes = t->up, .downBytes = t->down};
}

// A missing store and a report without a snapshot both come out as none, so callers have one case
// to handle.
std::optional<Snapshot> reportedSnapshot(const std::optional<Store>& store) {
  if (!store) return std::nullopt;
  return store->report().snapshot();
}

}  // namespace

// The window includes its start and excludes its end: a record dated exactly now is live, one
// exactly kLiveSeconds old is not, and one dated after now is not either.
bool isLive(const Snapshot& snapshot, fnd::Date now) {
  return snapshot.at <= now && now < snapshot.at + ConnectionGlance::kLiveSeconds;
}

void ConnectionGlance::publish(const fnd::UserDefaults& defaults) const {
  fnd::Data json;
  try {
    json = encodeGlance(publishedForm());
  } catch (const fnd::EncodingError&) {
    // Leaves before anything is set, so the glance published earlier stays in place when this one
    // can't be encoded.
    return;
  }
  defaults.set(json, kDefaultsKey);
}

// Gives none both when nothing is stored and when what is stored can't be decoded; current then
// falls back to nothingPublished for either.
std::optional<ConnectionGlance> ConnectionGlance::published(const fnd::UserDefaults& defaults) {
  std::optional<fnd::Data> data = defaults.data(kDefaultsKey);
  if (!data) return std::nullopt;
  try {
    return decodeGlance(fnd::stringView(*data));
  } catch (const std::exception&) {  // not decodable, or no memory
    return std::nullopt;
  }
}

// Only builds the functions. The lookups run when a reader calls them, on that reader's thread, so
// making the sources costs no file access.
GlanceSources GlanceSources::system() {
  return GlanceSources{
      .defaults = [] { return fnd::UserDefaults::suite(WexlSystem::appGroupID); },
      .store = [] { return TunnelStatus::shared(); },
      // The suite and the status file are both in the group's container: looked up once, afresh.
      .both =
          [] {
            const std::optional<fnd::URL> container =
                fnd::FileManager::defaultManager().containerURL(WexlSystem::appGroupID);
            // Without a container both parts stay empty, and current goes on with the
            // nothing-published glance and an unavailable report.
            if (!container) return GlanceSources::Both{};
            return GlanceSources::Both{fnd::UserDefaults::suite(WexlSystem::appGroupID, *container),
                                       TunnelStatus::sharedIn(*container)};
          },
  };
}

fnd::Future<ConnectionGlance> ConnectionGlance::current(const fnd::Clock& clock) {
  return currentGlance(GlanceSources::system(), clock);
}

// The sources move into the task, so they live as long as the read does. The clock is captured by
// reference and is asked on the executor's thread, not here.
fnd::Future<ConnectionGlance> currentGlance(GlanceSources sources, const fnd::Clock& clock) {
  return fnd::Executor::shared().submit([sources = std::move(sources), &clock] {
    if (sources.both) {
      const GlanceSources::Both found = sources.both();
      return ConnectionGlance::current(found.defaults, found.store, clock);
    }
    return ConnectionGlance::current(sources.defaults(), sources.store(), clock);
  });
}

ConnectionGlance ConnectionGlance::current(const std::optional<fnd::UserDefaults>& defaults,
                                           const std::optional<Store>& store, const fnd::Clock& clock) {
  // Declared outside the condition because base below may refer into it and is used until the end
  // of the function.
  std::optional<ConnectionGlance> publishedGlance;
  if (defaults) publishedGlance = published(*defaults);
  const ConnectionGlance& base = publishedGlance ? *publishedGlance : nothingPublished();

  const Store::Report report = store ? store->report() : Store::Report::unavailable();
  // A fresh setup without proxies may have no status file yet. Passing that on to seen without a
  // snapshot would turn the phase to unknown, and the wording asks for proxies only while the
  // phase is off; so the published glance is returned as it is.
  if (report.kind() == Store::Report::Case::absent && base.phase == Phase::off && base.needsProxies.value_or(false)) {
    return base;
  }
  // Asked only now: the report may have waited for a writer that dated its record after this call began.
  return base.seen(report.snapshot(), clock.now());
}

// The published glance supplies the profile, mode, exit and warning; the status alone decides the
// phase. Starting from publishedForm means that start and traffic can come only from a live
// running record.
ConnectionGlance ConnectionGlance::seen(const std::optional<Snapshot>& status, fnd::Date now) const {
  ConnectionGlance result = publishedForm();
  if (!status) {
    result.phase = Phase::unknown;
  } else if (status->phase == TunnelStatus::Phase::off) {
    // Tested before the age, because off doesn't expire: an off record from yesterday still reads
    // as off, while a running record that old reads as unknown.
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
      // Handled above already; the case keeps the switch complete over the status phases.
      case TunnelStatus::Phase::off: break;
    }
  }
  return result;
}

// Reads the status on the calling thread; withLiveSessionReadAside does the same work without
// reading there.
ConnectionGlance ConnectionGlance::withLiveSession(fnd::Date now) const {
  return wexl::withLiveSession(*this, now, GlanceSources::system());
}

ConnectionGlance withLiveSession(const ConnectionGlance& glance, fnd::Date now, const GlanceSources& sources) {
  return glance.withLiveSession(reportedSnapshot(sources.store()), now);
}

fnd::Future<ConnectionGlance> ConnectionGlance::withLiveSessionReadAside(fnd::Date now) const {
  return wexl::withLiveSessionReadAside(*this, now, GlanceSources::system());
}

// Only the store function is taken along, as the defaults play no part here. The glance is copied
// into the continuation because the future may outlive the caller's reference.
fnd::Future<ConnectionGlance> withLiveSessionReadAside(const ConnectionGlance& glance, fnd::Date now,
                                                       GlanceSources sources) {
  auto read = fnd::Task::detached(fnd::TaskPriority::userInitiated,
                                  [store = std::move(sources.store)] { return reportedSnapshot(store()); });
  // The read is under way; combining its result with the glance happens on the thread that waits.
  return std::move(read).then(
      [glance, now](const std::optional<Snapshot>& reported) { return glance.withLiveSession(reported, now); });
}

// Unlike seen, this leaves the phase alone. It fills in start and traffic when the glance says on
// and a live running record agrees; in any other case the glance comes back unchanged, with
// whatever session fields it had.
ConnectionGlance ConnectionGlance::withLiveSession(const std::optional<Snapshot>& reported, fnd::Date now) const {
  if (phase != Phase::on || !reported || reported->phase != TunnelStatus::Phase::running || !isLive(*reported, now)) {
    return *this;
  }
  ConnectionGlance result = *this;
  result.since = reported->since;
  result.traffic = glanceTraffic(reported->traffic);
  return result;
}

}  // namespace wexl
