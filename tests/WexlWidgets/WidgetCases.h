// The connection widget's cases: glances at a fixed moment, each drawn in both families and at a
// regular and an accessibility text size by the golden test and the gallery.
#pragma once

#include <string>
#include <vector>

#include "WexlIntents/ConnectionGlance.h"

namespace wexl::testing {

// A table of connection states to draw, each with a name and its glance, with times counted from
// one fixed moment. Several glances start as copies of an earlier one, so a change to the first
// also reaches the copies made after it. The name goes into the gallery's file names, so it must
// be unique and fit for a path.
struct WidgetCase {
  std::string name;
  ConnectionGlance glance;
};

// A fixed moment: the widgets are judged and worded at it.
inline constexpr fnd::Date kWidgetNow{800000000};

inline std::vector<WidgetCase> widgetCases() {
  using Phase = ConnectionGlance::Phase;
  using Exit = ConnectionGlance::Exit;
  using TailnetExit = ConnectionGlance::TailnetExit;
  using Traffic = ConnectionGlance::Traffic;

  ConnectionGlance on{.phase = Phase::on, .profile = "Home", .mode = WexlMode::global};
  on.exit = Exit{"Tokyo", "Proxy"};
  on.tailnetExit = TailnetExit{"homelab", true};
  // Counted back from the fixed moment and not from the clock, so the time connected is the same
  // on every run.
  on.since = kWidgetNow - 3725;
  on.traffic = Traffic{.upBytes = 48000000, .downBytes = 1310000000};

  // Copied once the fields above are set, then cut down to the exit alone.
  ConnectionGlance onBare = on;
  onBare.tailnetExit.reset();
  onBare.traffic.reset();
  onBare.mode = WexlMode::rule;

  ConnectionGlance direct{.phase = Phase::on, .profile = "Home", .mode = WexlMode::direct};
  direct.exit = Exit{"Tokyo", "Proxy"};
  direct.traffic = Traffic{.upBytes = 0, .downBytes = 900000};

  ConnectionGlance warned = on;
  warned.tailnetExit = TailnetExit{"homelab", false};
  warned.warning = "DNS is slow";
  warned.warningSeen = kWidgetNow - 3600;

  ConnectionGlance off{.phase = Phase::off, .profile = "Home", .mode = WexlMode::global};
  off.exit = Exit{"Tokyo", "Proxy"};
  off.tailnetExit = TailnetExit{"homelab", false};

  ConnectionGlance needsProxies{.phase = Phase::off, .profile = "", .mode = WexlMode::rule};
  needsProxies.needsProxies = true;

  ConnectionGlance stopped{.phase = Phase::off, .profile = "Home", .mode = WexlMode::rule};
  stopped.stopped = true;

  // Keeps the exits of the connected case but drops its start and traffic.
  ConnectionGlance connecting = on;
  connecting.phase = Phase::connecting;
  connecting.since.reset();
  connecting.traffic.reset();

  // Taken after the resets, so it has no start or traffic either.
  ConnectionGlance disconnecting = connecting;
  disconnecting.phase = Phase::disconnecting;

  ConnectionGlance unknown{.phase = Phase::unknown, .profile = "Home", .mode = WexlMode::rule};
  ConnectionGlance unavailable{.phase = Phase::unavailable, .profile = "Home", .mode = WexlMode::direct};

  ConnectionGlance longNames = on;
  longNames.exit = Exit{"São Paulo Equinix SP4 Backup Relay", "Proxy"};
  longNames.tailnetExit = TailnetExit{"raspberry-pi-living-room", true};
  // The upload is the largest 64-bit unsigned value, which tries the figure at its widest.
  longNames.traffic = Traffic{.upBytes = 18446744073709551615ULL, .downBytes = 987654321098ULL};

  // The gallery draws its privacy and pending pictures for "on-tokyo-global" by that name.
  return {
      {"on-tokyo-global", on}, {"on-bare", onBare},          {"on-direct", direct},
      {"on-warning", warned},  {"off-tokyo-global", off},    {"off-needs-proxies", needsProxies},
      {"stopped", stopped},    {"connecting", connecting},   {"disconnecting", disconnecting},
      {"unknown", unknown},    {"unavailable", unavailable}, {"on-long-names", longNames},
  };
}

// Names in scripts the layer's fonts lack, as a subscription names them (Chinese, Japanese, Korean):
// drawn from the machine's fonts; their golden test is skipped on a machine without such fonts.
inline std::vector<WidgetCase> scriptWidgetCases() {
  ConnectionGlance on{.phase = ConnectionGlance::Phase::on, .profile = "默认", .mode = WexlMode::rule};
  on.exit = ConnectionGlance::Exit{"香港 01 🇭🇰", "Proxy"};
  on.tailnetExit = ConnectionGlance::TailnetExit{"서울-홈랩", true};
  on.since = kWidgetNow - 3725;
  on.traffic = ConnectionGlance::Traffic{.upBytes = 48000000, .downBytes = 1310000000};
  ConnectionGlance off{.phase = ConnectionGlance::Phase::off, .profile = "東京", .mode = WexlMode::global};
  off.exit = ConnectionGlance::Exit{"東京 02 🇯🇵", "Proxy"};
  return {{"on-cjk-names", on}, {"off-cjk-names", off}};
}

}  // namespace wexl::testing
