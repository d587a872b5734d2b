// Publishing and reading the connection glance: the shared state behind `ConnectionGlance::publish`,
// `published`, `current`, `seen` and `withLiveSession` (declared on the type in ConnectionGlance.h so
// that they keep its spelling; defined in ConnectionGlanceReading.cpp).
//
// The Wexl app publishes a glance in the app group's user defaults under "connection-glance", never
// with a live session's `since` and `traffic`; the tunnel status file says whether the tunnel is really
// up. `current()` combines them: the phase comes from the status file, everything else from the
// published glance:
//
// - no record (none, unreadable, no container) → unknown, except that with no status file at all an
//   off glance that waits for proxies is shown as published;
// - an off record → off, whatever its age;
// - a record that is not live at now (dated in the future, or 120 s old or older) → unknown;
// - starting → connecting, stopping → disconnecting, running → on with the record's `since` and
//   traffic.
//
// `withLiveSession` never changes the phase; it only adds a live session's time and traffic to an
// `on` glance whose record is running and live. "Now" is handed in: `current` asks the clock it is
// given once the status report is in (so a record written while it waited for the lock is not taken
// for one from the future); the live-session reads take the date from their caller.
//
// Readers never fail loudly: an unreadable glance is `nothingPublished()`, an unreadable status file a
// report without a snapshot.
//
// Thread safety: all operations may run on any thread. `current()` and `withLiveSessionReadAside()`
// never block the caller on the status file (up to about a second while a writer holds its lock): the
// read runs on the shared concurrent executor (at the caller's priority) or in a detached task at
// user-initiated priority. `withLiveSession(now)` reads on the caller's thread.
#pragma once

#include <Foundation/Clock.h>
#include <Foundation/Date.h>
#include <Foundation/Executor.h>
#include <Foundation/UserDefaults.h>

#include "Shared/TunnelStatus.h"
#include "WexlIntents/ConnectionGlance.h"

namespace wexl {

// A snapshot is live at `now` when its `at` is not later than `now` and less than 120 seconds before it.
bool isLive(const TunnelStatus::Snapshot& snapshot, fnd::Date now);

}  // namespace wexl
