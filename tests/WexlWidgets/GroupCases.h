// The proxy group widget's cases: a connection glance, a groups glance and the group the widget is set to,
// at the fixed moment of the connection widget's cases; drawn at a regular and an accessibility text size by
// the golden test and the gallery.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "WexlWidgets/ProxyGroupWidget.h"
#include "WidgetCases.h"

namespace wexl::testing {

// The first `count` of twelve places, each "<flag> <city>" titled "<city>".
inline std::vector<GroupsGlance::Member> places(std::size_t count) {
  static const char* const names[][2] = {
      {"🇯🇵 Tokyo", "Tokyo"},         {"🇭🇰 Hong Kong", "Hong Kong"}, {"🇸🇬 Singapore", "Singapore"},
      {"🇺🇸 Los Angeles", "Los Angeles"}, {"🇩🇪 Frankfurt", "Frankfurt"}, {"🇬🇧 London", "London"},
      {"🇫🇷 Paris", "Paris"},         {"🇳🇱 Amsterdam", "Amsterdam"}, {"🇰🇷 Seoul", "Seoul"},
      {"🇦🇺 Sydney", "Sydney"},       {"🇨🇦 Toronto", "Toronto"},     {"DIRECT", "Direct"}};
  std::vector<GroupsGlance::Member> out;
  for (std::size_t i = 0; i < count && i < 12; ++i) out.push_back({names[i][0], names[i][1]});
  return out;
}

// Connected for an hour through Paris, in `mode`.
inline ConnectionGlance groupCaseGlance(WexlMode mode) {
  ConnectionGlance g{.phase = ConnectionGlance::Phase::on, .profile = "Home", .mode = mode};
  g.exit = ConnectionGlance::Exit{"Paris", "Proxy"};
  g.since = kWidgetNow - 3725;
  return g;
}

struct GroupCase {
  std::string name;
  ConnectionGlance glance;
  std::optional<GroupsGlance> groups;
  std::optional<std::string> configured;

  ProxyGroupEntry entry() const { return ProxyGroupProvider::entry(kWidgetNow, glance, groups, configured); }
};

inline std::vector<GroupCase> groupCases() {
  using Group = GroupsGlance::Group;
  // Twelve members picked at Paris (position 6); five picked at Hong Kong; three picked at none.
  const Group twelve{.name = "Proxy", .picked = "🇫🇷 Paris", .members = places(12)};
  const Group five{.name = "Streaming", .picked = "🇭🇰 Hong Kong", .members = places(5)};
  const Group three{.name = "Auto", .members = places(3)};
  const GroupsGlance all({three, twelve, five}, std::string("Proxy"));
  const GroupsGlance unfeatured({three, twelve}, std::nullopt);
  const Group longNames{.name = "Streaming Services Worldwide Premium Relays",
                        .picked = "🇧🇷 São Paulo Equinix SP4 Backup Relay Number Two",
                        .members = {{"🇧🇷 São Paulo Equinix SP4 Backup Relay Number One",
                                     "São Paulo Equinix SP4 Backup Relay Number One"},
                                    {"🇧🇷 São Paulo Equinix SP4 Backup Relay Number Two",
                                     "São Paulo Equinix SP4 Backup Relay Number Two"},
                                    {"DIRECT", "Direct"}}};
  const ConnectionGlance off{.phase = ConnectionGlance::Phase::off, .profile = "Home", .mode = WexlMode::rule};
  return {
      {"rule-twelve", groupCaseGlance(WexlMode::rule), all, "Proxy"},
      {"rule-five", groupCaseGlance(WexlMode::rule), all, "Streaming"},
      {"global-twelve", groupCaseGlance(WexlMode::global), all, "Proxy"},
      {"global-five", groupCaseGlance(WexlMode::global), all, "Streaming"},
      {"direct-five", groupCaseGlance(WexlMode::direct), all, "Streaming"},
      // Not configured: the featured group, though it is not the first.
      {"unconfigured", off, all, std::nullopt},
      // A group that has gone, no group featured: the first group.
      {"unknown-identifier", off, unfeatured, "Gone"},
      {"no-groups-glance", off, std::nullopt, "Proxy"},
      // Names longer than a row: each on one line, cut short.
      {"long-names", groupCaseGlance(WexlMode::rule), GroupsGlance({longNames}, std::nullopt), std::nullopt},
  };
}

// A group and members named in Chinese, Japanese and Korean, as subscriptions often name them: drawn from
// the machine's fonts; their golden test is skipped on a machine without such fonts.
inline std::vector<GroupCase> scriptGroupCases() {
  const GroupsGlance::Group group{.name = "节点选择",
                                  .picked = "🇯🇵 東京 02",
                                  .members = {{"🇭🇰 香港 01", "香港 01"},
                                              {"🇯🇵 東京 02", "東京 02"},
                                              {"🇰🇷 서울 03", "서울 03"},
                                              {"🇸🇬 新加坡 04", "新加坡 04"},
                                              {"🇺🇸 洛杉矶 05", "洛杉矶 05"},
                                              {"🇹🇼 台北 06", "台北 06"},
                                              {"DIRECT", "Direct"}}};
  ConnectionGlance g = groupCaseGlance(WexlMode::rule);
  g.profile = "默认";
  g.exit = ConnectionGlance::Exit{"東京 02", "Proxy"};
  return {{"cjk-names", g, GroupsGlance({group}, std::nullopt), std::nullopt}};
}

}  // namespace wexl::testing
