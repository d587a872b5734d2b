/*
 * Holds the logic of the app's saved state: making a first one, resolving its names against the
 * sample catalog, checking it, and turning it into JSON and back. The state stores only keys,
 * names and peers, and the catalog supplies the records behind them. For JSON, each map is wrapped
 * in a small table type whose `Codable` specialisation reads just the keys the catalog knows.
 * Decoding checks the version and the required fields but not whether the names fit together, so a
 * caller that needs this must run `invalidity()` on the result.
 */
#include "App/SampleState.h"

#include <set>

namespace wexl::app {

// Covers every profile and account of the catalog. `mode` and `exitNode` are not set here and keep
// the defaults of the struct.
SampleState SampleState::fresh(fnd::Date now) {
  SampleState state;
  // Each profile gets its own new id, as `invalidity()` demands, and no picks, so `picked` gives
  // the first proxy of each group.
  for (const sample::Profile& p : sample::profiles()) state.profiles[p.key] = ProfileState{fnd::UUID(), {}};
  state.profileInUse = sample::profiles().front().key;
  // The second value is `dns`, which starts on for every account, matching the default used when
  // decoding.
  for (const sample::Account& a : sample::accounts()) state.accounts[a.id] = AccountState{a.onAtFirst, true};
  state.connection = Connection{.phase = TunnelStatus::Phase::off,
                                .session = fnd::UUID(),
                                .began = now,
                                .phaseSince = now,
                                .revision = 0,
                                .stopped = false};
  return state;
}

// Never fails: an unknown key gives the catalog's first profile, though `invalidity()` reports the
// same case as an error.
const sample::Profile& SampleState::profileInUseRecord() const {
  const sample::Profile* p = sample::profile(profileInUse);
  return p ? *p : sample::profiles().front();
}

// Falls back to the group's first proxy when the profile has no state, the group has no pick, or
// the picked name is gone from the group. With no pick, "Fleet" gives "Tokyo 0001". Null comes
// back only for a group without members. The pointer refers into `group`, so it must not outlive
// it.
const sample::Proxy* SampleState::picked(const sample::Profile& profile, const sample::Group& group) const {
  if (auto p = profiles.find(profile.key); p != profiles.end()) {
    if (auto pick = p->second.picks.find(group.name); pick != p->second.picks.end()) {
      if (const sample::Proxy* member = group.member(pick->second)) return member;
    }
  }
  return group.members.empty() ? nullptr : &group.members.front();
}

// Returns the first problem found as text, or nothing when the state is sound. The profile in use
// comes first, then profiles with their picks, accounts, the exit node and the connection.
std::optional<std::string> SampleState::invalidity() const {
  if (!sample::profile(profileInUse)) return "the profile in use, \"" + profileInUse + "\", is not known";
  std::set<fnd::UUID> ids;
  for (const auto& [key, p] : profiles) {
    const sample::Profile* known = sample::profile(key);
    if (!known) return "the profile \"" + key + "\" is not known";
    // `insert` reports false in `second` when the id is already in the set, that is, when an
    // earlier profile has it.
    if (!ids.insert(p.id).second) return "two profiles share the id " + p.id.uuidString();
    for (const auto& [groupName, proxyName] : p.picks) {
      // Looks in this profile's own groups: a pick for "Fleet" is fine under "default" but an
      // error under "work", which has no such group.
      const sample::Group* group = known->group(groupName);
      if (!group) return "the profile " + known->name + " has no group \"" + groupName + "\"";
      if (!group->member(proxyName)) return "the group " + groupName + " has no proxy \"" + proxyName + "\"";
    }
  }
  // Only unknown ids are an error; a catalog account missing from the map passes.
  for (const auto& [id, a] : accounts)
    if (!sample::account(id)) return "the tailnet account \"" + id + "\" is not known";
  if (exitNode) {
    const sample::Account* a = sample::account(exitNode->account);
    const sample::Device* d = a ? a->device(exitNode->peer) : nullptr;
    // The peer must exist in the named account and be an exit node, which its detail line marks.
    // Whether the device is online or the account switched on is not checked.
    if (!d || !d->exitDetail) return "the exit node \"" + exitNode->peer + "\" is not known";
  }
  const Connection& c = connection;
  if (!c.began.isFinite() || !c.phaseSince.isFinite()) return "a date of the connection is not a finite number";
  // The limit itself is still allowed.
  if (c.revision > kMaxRevision) return "the revision is out of range";
  return std::nullopt;
}

namespace {

// Collections keyed by catalog names: decoding looks up every name the catalog knows, so any other key is
// ignored and a missing one takes its default.
struct ProfileTable {
  std::map<std::string, SampleState::ProfileState> values;
};
// Group name to proxy name, for one profile. A type of its own lets this map have its own
// `Codable` specialisation, distinct from the other tables.
struct PickTable {
  std::map<std::string, std::string> values;
};
struct AccountTable {
  std::map<std::string, SampleState::AccountState> values;
};

// The group names of all profiles, each once and sorted: "Auto", "Fleet", "Proxy". It has to be
// the union because the decoder of a pick table is not told which profile it belongs to.
const std::vector<std::string>& allGroupNames() {
  static const std::vector<std::string> kNames = [] {
    std::set<std::string> names;
    for (const sample::Profile& p : sample::profiles())
      for (const sample::Group& g : p.groups) names.insert(g.name);
    return std::vector<std::string>(names.begin(), names.end());
  }();
  return kNames;
}

}  // namespace
}  // namespace wexl::app

using wexl::app::AccountTable;
using wexl::app::PickTable;
using wexl::app::ProfileTable;
using wexl::app::SampleState;

// The specialisations run from the inside out, picks before profile states before the profile
// table, because each must be declared before code that would instantiate it.
template <>
struct fnd::Codable<PickTable> {
  static PickTable decode(const KeyedDecodingContainer& c) {
    PickTable t;
    // A pick for a group of another profile gets through here, as does an unknown proxy name;
    // `invalidity()` catches both.
    for (const std::string& name : wexl::app::allGroupNames())
      if (auto pick = c.decodeIfPresent<std::string>(name)) t.values[name] = *pick;
    return t;
  }
  static void encode(const PickTable& t, KeyedEncodingContainer& c) {
    for (const auto& [group, proxy] : t.values) c.encode(group, proxy);
  }
};

template <>
struct fnd::Codable<SampleState::ProfileState> {
  static SampleState::ProfileState decode(const KeyedDecodingContainer& c) {
    // The id is required, while missing picks mean that none were made.
    return {c.decode<fnd::UUID>("id"), c.decodeIfPresent<PickTable>("picks").value_or(PickTable{}).values};
  }
  static void encode(const SampleState::ProfileState& p, KeyedEncodingContainer& c) {
    c.encode("id", p.id);
    c.encode("picks", PickTable{p.picks});
  }
};

template <>
struct fnd::Codable<ProfileTable> {
  static ProfileTable decode(const KeyedDecodingContainer& c) {
    ProfileTable t;
    // A profile missing from the JSON stays out of the map instead of getting a new id; `picked`
    // copes with the gap.
    for (const wexl::app::sample::Profile& p : wexl::app::sample::profiles())
      if (auto state = c.decodeIfPresent<SampleState::ProfileState>(p.key)) t.values[p.key] = *state;
    return t;
  }
  // Writes every entry, even one with a key the catalog lacks, which decoding would then drop.
  static void encode(const ProfileTable& t, KeyedEncodingContainer& c) {
    for (const auto& [key, state] : t.values) c.encode(key, state);
  }
};

template <>
struct fnd::Codable<SampleState::AccountState> {
  static SampleState::AccountState decode(const KeyedDecodingContainer& c) {
    // `on` must be present; `dns` may be missing and then counts as on.
    return {c.decode<bool>("on"), c.decodeIfPresent<bool>("dns").value_or(true)};
  }
  static void encode(const SampleState::AccountState& a, KeyedEncodingContainer& c) {
    c.encode("on", a.on);
    c.encode("dns", a.dns);
  }
};

template <>
struct fnd::Codable<AccountTable> {
  static AccountTable decode(const KeyedDecodingContainer& c) {
    AccountTable t;
    // Walks the catalog, so a decoded map holds no unknown account. The account check in
    // `invalidity()` therefore matters for states made in other ways.
    for (const wexl::app::sample::Account& a : wexl::app::sample::accounts())
      if (auto state = c.decodeIfPresent<SampleState::AccountState>(a.id)) t.values[a.id] = *state;
    return t;
  }
  static void encode(const AccountTable& t, KeyedEncodingContainer& c) {
    for (const auto& [id, state] : t.values) c.encode(id, state);
  }
};

template <>
struct fnd::Codable<SampleState::ExitChoice> {
  // The choice as a whole is optional in the state, but once present it needs all three fields.
  static SampleState::ExitChoice decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("account"), c.decode<std::string>("peer"), c.decode<bool>("on")};
  }
  static void encode(const SampleState::ExitChoice& e, KeyedEncodingContainer& c) {
    c.encode("account", e.account);
    c.encode("peer", e.peer);
    c.encode("on", e.on);
  }
};

template <>
struct fnd::Codable<SampleState::Connection> {
  // Everything but `stopped` is required; without it the connection counts as not stopped.
  static SampleState::Connection decode(const KeyedDecodingContainer& c) {
    return {.phase = c.decode<wexl::TunnelStatus::Phase>("phase"),
            .session = c.decode<fnd::UUID>("session"),
            .began = c.decode<fnd::Date>("began"),
            .phaseSince = c.decode<fnd::Date>("phaseSince"),
            .revision = c.decode<std::uint64_t>("revision"),
            .stopped = c.decodeIfPresent<bool>("stopped").value_or(false)};
  }
  static void encode(const SampleState::Connection& s, KeyedEncodingContainer& c) {
    c.encode("phase", s.phase);
    c.encode("session", s.session);
    c.encode("began", s.began);
    c.encode("phaseSince", s.phaseSince);
    c.encode("revision", s.revision);
    c.encode("stopped", s.stopped);
  }
};

template <>
struct fnd::Codable<SampleState> {
  static SampleState decode(const KeyedDecodingContainer& c) {
    // Read before anything else, so that a state from a newer format is refused for its version
    // and not for some field that has changed.
    const std::uint64_t version = c.decode<std::uint64_t>("version");
    // Accepts 1 up to the current version. If `kVersion` were 3, versions 1 to 3 would be read and
    // 0 and 4 refused.
    if (version == 0 || version > SampleState::kVersion) {
      throw fnd::DecodingError("the state has version " + std::to_string(version) + ", this app reads version " +
                               std::to_string(SampleState::kVersion));
    }
    SampleState s;
    s.profiles = c.decode<ProfileTable>("profiles").values;
    s.profileInUse = c.decode<std::string>("profileInUse");
    s.mode = c.decode<wexl::WexlMode>("mode");
    // Without this key the map is empty, unlike in `fresh`, which fills in every account.
    s.accounts = c.decodeIfPresent<AccountTable>("accounts").value_or(AccountTable{}).values;
    s.exitNode = c.decodeIfPresent<SampleState::ExitChoice>("exitNode");
    s.connection = c.decode<SampleState::Connection>("connection");
    return s;
  }
  static void encode(const SampleState& s, KeyedEncodingContainer& c) {
    // Always the current version, so a state read from an older one is saved in the newer form.
    c.encode("version", SampleState::kVersion);
    c.encode("profiles", ProfileTable{s.profiles});
    c.encode("profileInUse", s.profileInUse);
    c.encode("mode", s.mode);
    c.encode("accounts", AccountTable{s.accounts});
    // Leaves the key out when no exit node is chosen, which decoding reads back as none.
    c.encodeIfPresent("exitNode", s.exitNode);
    c.encode("connection", s.connection);
  }
};

namespace wexl::app {

// Placed after the specialisations, since encoding the state instantiates them.
fnd::Data encodeState(const SampleState& state) {
  return fnd::JSONEncoder().encode(state);
}

// Throws `fnd::DecodingError` when the version is out of range, and returns no partly filled
// state.
SampleState decodeState(std::string_view json) {
  return fnd::JSONDecoder().decode<SampleState>(json);
}

}  // namespace wexl::app
