// Where the glance's readers find the shared state: the app group's user defaults and the tunnel status
// store. Internal to the framework; the public operations use the system's, and tests hand in their
// own (a store over a recording system-call layer, a defaults suite of a temporary container).
//
// Thread safety: the functions are called on whichever thread does the read (the shared executor for
// `current`, the detached task for the read-aside); they must be safe to call from any thread.
#pragma once

#include <functional>
#include <optional>

#include <Foundation/Clock.h>
#include <Foundation/Date.h>
#include <Foundation/Executor.h>
#include <Foundation/UserDefaults.h>

#include "Shared/TunnelStatus.h"
#include "WexlIntents/ConnectionGlance.h"

namespace wexl {

struct GlanceSources {
  struct Both {
    std::optional<fnd::UserDefaults> defaults;
    std::optional<TunnelStatus::Store> store;
  };

  std::function<std::optional<fnd::UserDefaults>()> defaults;
  std::function<std::optional<TunnelStatus::Store>()> store;
  // Both together, when one lookup finds them (the system's share the app group's container); unset,
  // `current` asks `defaults` and `store` in turn.
  std::function<Both()> both;

  // The app group's shared suite and the shared status store.
  static GlanceSources system();
};

// `ConnectionGlance::current` with the given sources; `clock` must outlive the future.
fnd::Future<ConnectionGlance> currentGlance(GlanceSources sources, const fnd::Clock& clock);
// `glance.withLiveSession(now)` and `glance.withLiveSessionReadAside(now)` with the given sources.
ConnectionGlance withLiveSession(const ConnectionGlance& glance, fnd::Date now, const GlanceSources& sources);
fnd::Future<ConnectionGlance> withLiveSessionReadAside(const ConnectionGlance& glance, fnd::Date now,
                                                       GlanceSources sources);

}  // namespace wexl
