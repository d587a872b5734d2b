// The connection card's cases: each a glance at a fixed moment and a text size.
#pragma once

#include <string>
#include <vector>

#include "UI/Environment.h"
#include "WexlIntents/ConnectionGlance.h"

namespace wexl::testing {

// The name also becomes part of the gallery's file names, so it must be unique and fit for a file
// name. Cases that give no text size use large.
struct SnippetCase {
  std::string name;
  ConnectionGlance glance;
  ui::DynamicTypeSize typeSize = ui::DynamicTypeSize::large;
};

// The card must be drawn with this as its current time, because the start times below are set
// relative to it.
inline constexpr fnd::Date kSnippetNow{800000000};

inline std::vector<SnippetCase> snippetCases() {
  using Phase = ConnectionGlance::Phase;
  ConnectionGlance tokyo{.phase = Phase::on, .profile = "Home", .mode = WexlMode::global};
  tokyo.exit = ConnectionGlance::Exit{"Tokyo", "Proxy"};
  tokyo.since = kSnippetNow - 3725;
  tokyo.traffic = ConnectionGlance::Traffic{.upBytes = 52000000, .downBytes = 1310000000};
  ConnectionGlance connecting{.phase = Phase::connecting, .profile = "Home"};
  connecting.since = kSnippetNow - 12;
  ConnectionGlance direct{.phase = Phase::on, .profile = "Home", .mode = WexlMode::direct};
  direct.since = kSnippetNow - 42;
  ConnectionGlance bare{.phase = Phase::on, .profile = "Home", .mode = WexlMode::rule};
  // Copied once tokyo is complete, so the copy differs only in what is changed here: a start later
  // than now, and no traffic.
  ConnectionGlance future = tokyo;
  future.since = kSnippetNow + 5;
  future.traffic.reset();
  ConnectionGlance stopped{.phase = Phase::off};
  // The flag alone separates this case from off-no-profile.
  stopped.stopped = true;
  ConnectionGlance farPast = tokyo;
  // A finite date so far back that the elapsed time exceeds every built-in integer type.
  farPast.since = fnd::Date{-1e300};
  return {
      {"off-home", ConnectionGlance{.phase = Phase::off, .profile = "Home"}},
      {"off-no-profile", ConnectionGlance{.phase = Phase::off}},
      {"stopped-no-profile", stopped},
      {"connecting", connecting},
      {"on-tokyo-global", tokyo},
      {"on-direct", direct},
      {"on-bare", bare},
      {"on-since-in-the-future", future},
      {"on-since-far-past", farPast},
      {"on-tokyo-accessibility", tokyo, ui::DynamicTypeSize::accessibility2},
      {"off-home-accessibility", ConnectionGlance{.phase = Phase::off, .profile = "Home"}, ui::DynamicTypeSize::accessibility3},
  };
}

}  // namespace wexl::testing
