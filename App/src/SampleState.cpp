#include "App/SampleState.h"

#include <Foundation/FileDescriptor.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <set>
#include <system_error>
#include <thread>

#include <Foundation/BootClock.h>

namespace wexl::app {

namespace sample {
namespace {

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string hex(std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return out;
}

// A stable node id in the style of the tailnet's control plane: "n", seven letters and digits, "CNTRL".
std::string peerID(std::string_view account, std::string_view name) {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::uint64_t hash = fnv1a(std::string(account) + "/" + std::string(name));
  std::string id = "n";
  for (int i = 0; i < 7; ++i, hash /= sizeof kAlphabet - 1) id += kAlphabet[hash % (sizeof kAlphabet - 1)];
  return id + "CNTRL";
}

// One device as the catalog writes it; the peer, the MagicDNS name and the addresses are derived.
struct Spec {
  const char* name = "";
  bool online = false;
  const char* system = "";
  bool acceptsFiles = false;
  double latency = 0;           // milliseconds; 0 for a device that is offline
  const char* relay = nullptr;  // the relay's city when pings cannot go direct
  const char* exit = nullptr;   // the exit node's detail line
};

Device device(const std::string& account, const std::string& suffix, const Spec& spec) {
  const std::string name = spec.name;
  const std::uint64_t hash = fnv1a(account + "/" + name);
  const unsigned b = 64 + static_cast<unsigned>((hash >> 16) % 64);  // 100.64.0.0/10
  const unsigned c = static_cast<unsigned>((hash >> 8) & 0xff);
  const unsigned d = 1 + static_cast<unsigned>(hash % 254);
  const std::string v4 = "100." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  const std::string v6 = "fd7a:115c:a1e0::" + hex(b << 8 | c, 4) + ":" + hex(d, 2);
  return Device{.peer = peerID(account, name),
                .name = name,
                .online = spec.online,
                .system = spec.system,
                .dnsName = name + "." + suffix,
                .addresses = {v4, v6},
                .acceptsFiles = spec.acceptsFiles,
                .path = spec.relay ? std::string("Relay, ") + spec.relay : "Direct",
                .latency = spec.online ? spec.latency : 0,
                .exitDetail = spec.exit ? std::optional<std::string>(spec.exit) : std::nullopt};
}

std::vector<Device> devices(const std::string& account, const std::string& suffix, std::initializer_list<Spec> specs) {
  std::vector<Device> out;
  out.reserve(specs.size());
  for (const Spec& spec : specs) out.push_back(device(account, suffix, spec));
  return out;
}

std::vector<Proxy> proxies(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<Proxy> out;
  for (const auto& [flag, title] : list) out.push_back(Proxy{std::string(flag) + " " + title, title});
  return out;
}

// The big group of a provider's subscription: numbered nodes spread over a few cities.
std::vector<Proxy> fleet(int count) {
  static constexpr std::array<std::pair<const char*, const char*>, 10> kCities = {{
      {"🇯🇵", "Tokyo"},
      {"🇺🇸", "Seattle"},
      {"🇸🇬", "Singapore"},
      {"🇩🇪", "Frankfurt"},
      {"🇬🇧", "London"},
      {"🇭🇰", "Hong Kong"},
      {"🇰🇷", "Seoul"},
      {"🇦🇺", "Sydney"},
      {"🇫🇷", "Paris"},
      {"🇹🇼", "Taipei"},
  }};
  std::vector<Proxy> out;
  out.reserve(static_cast<std::size_t>(count));
  char number[8];
  for (int i = 1; i <= count; ++i) {
    const auto& [flag, city] = kCities[static_cast<std::size_t>(i - 1) % kCities.size()];
    std::snprintf(number, sizeof number, "%04d", i);
    const std::string title = std::string(city) + " " + number;
    out.push_back(Proxy{std::string(flag) + " " + title, title});
  }
  return out;
}

}  // namespace

const Proxy* Group::member(std::string_view proxyName) const {
  for (const Proxy& p : members)
    if (p.name == proxyName) return &p;
  return nullptr;
}

const Group* Profile::group(std::string_view groupName) const {
  for (const Group& g : groups)
    if (g.name == groupName) return &g;
  return nullptr;
}

const Device* Account::device(std::string_view peer) const {
  for (const Device& d : devices)
    if (d.peer == peer) return &d;
  return nullptr;
}

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> kProfiles = [] {
    const std::vector<Proxy> everyday = proxies({{"🇯🇵", "Tokyo"},
                                                 {"🇸🇬", "Singapore"},
                                                 {"🇺🇸", "Los Angeles"},
                                                 {"🇩🇪", "Frankfurt"},
                                                 {"🇬🇧", "London"},
                                                 {"🇭🇰", "Hong Kong"}});
    const std::vector<Proxy> office = proxies({{"🇺🇸", "New York"}, {"🇨🇦", "Toronto"}, {"🇳🇱", "Amsterdam"}});
    return std::vector<Profile>{
        Profile{"default", "Default", {{"Proxy", everyday}, {"Auto", everyday}, {"Fleet", fleet(1500)}}},
        Profile{"work", "Work", {{"Proxy", office}, {"Auto", office}}},
        Profile{"blank", "New Profile", {}},
    };
  }();
  return kProfiles;
}

const Profile* profile(std::string_view key) {
  for (const Profile& p : profiles())
    if (p.key == key) return &p;
  return nullptr;
}

const std::vector<Account>& accounts() {
  // A family's tailnet seen from home in Lisbon, an employer's with its servers in San Francisco, and a
  // homelab in the basement. Taildrop files go to the user's own computers, phones, tablets and the NAS,
  // never to other people's devices or shared servers. LAN devices answer in a few milliseconds, the
  // others in tens to a couple of hundred, relayed ones slowest.
  static const std::vector<Account> kAccounts = [] {
    const std::string home = "tsA7Rivera", homeDNS = "tail3f9c2.ts.net";
    const std::string work = "tsB2VekLabs", workDNS = "tailb81d0.ts.net";
    const std::string lab = "tsC9Homelab", labDNS = "tail09e7a.ts.net";
    constexpr bool on = true, off = false, files = true, noFiles = false;
    return std::vector<Account>{
        Account{home, "Alex Rivera", "alex@rivera.family", "rivera.family", true,
                devices(home, homeDNS,
                        {
                            {"alex-macbook-pro", on, "macOS", files, 2.8},
                            {"iphone-15", on, "iOS", files, 6.4},
                            {"ipad-air", off, "iPadOS", files},
                            {"nas", on, "Linux", files, 1.9},
                            {"surface-laptop", on, "Windows", files, 58.4, "Frankfurt"},
                            {"steam-deck", on, "Linux", files, 5.6},
                            {"gaming-pc", off, "Windows", files},
                            {"pixel-8", off, "Android", files},
                            {"raspberrypi", on, "Linux", noFiles, 3.6},
                            {"homeassistant", on, "Linux", noFiles, 2.2},
                            {"living-room-tv", on, "tvOS", noFiles, 4.2},
                            {"appletv-bedroom", off, "tvOS", noFiles},
                            {"sam-macbook-air", on, "macOS", noFiles, 3.1},
                            {"sam-iphone", on, "iOS", noFiles, 48.7, "Madrid"},
                            {"zoë-ipad", on, "iPadOS", noFiles, 5.3},
                            {"café-pos", on, "Android", noFiles, 23.9, "Madrid"},
                            {"maria-desktop", off, "Windows", noFiles},
                            {"mac-mini", on, "macOS", noFiles, 1.3, nullptr, "Home, Lisbon · macOS"},
                            {"vps-frankfurt", on, "Linux", noFiles, 41.3, nullptr, "Frankfurt, Germany · Linux"},
                            {"home-router", off, "Linux", noFiles, 0, nullptr, "Home, Lisbon · Linux"},
                        })},
        Account{
            work, "Vek Labs", "alex.rivera@veklabs.io", "veklabs.io", true,
            devices(work, workDNS,
                    {
                        {"alex-work-macbook", on, "macOS", files, 2.1},
                        {"alex-thinkpad", off, "Windows", files},
                        {"build-server", on, "Linux", noFiles, 148.2},
                        {"ci-runner-1", on, "Linux", noFiles, 163.4, "San Francisco"},
                        {"ci-runner-2", off, "Linux", noFiles},
                        {"ci-runner-3", on, "Linux", noFiles, 146.9},
                        {"ci-runner-12", on, "Linux", noFiles, 147.5},
                        {"mac1", on, "macOS", noFiles, 152.3},
                        {"mac2", on, "macOS", noFiles, 171.0, "San Francisco"},
                        {"mac10", off, "macOS", noFiles},
                        {"windows-buildbox", on, "Windows", noFiles, 155.0},
                        {"android-test-pixel", on, "Android", noFiles, 176.2, "San Francisco"},
                        {"studio-imac", on, "macOS", noFiles, 149.8},
                        {"postgres-prod", on, "Linux", noFiles, 150.4},
                        {"grafana", on, "Linux", noFiles, 184.6, "Seattle"},
                        {"k8s-node-1", on, "Linux", noFiles, 151.1},
                        {"k8s-node-2", on, "Linux", noFiles, 150.7},
                        {"priya-macbook-pro", on, "macOS", noFiles, 28.3},
                        {"tom-desktop", off, "Linux", noFiles},
                        {"gateway-sfo", on, "Linux", noFiles, 151.7, nullptr, "San Francisco, United States · Linux"},
                        {"gateway-fra", on, "Linux", noFiles, 39.8, nullptr, "Frankfurt, Germany · Linux"},
                        {"gateway-sgp", off, "Linux", noFiles, 0, nullptr, "Singapore · Linux"},
                    })},
        Account{lab, "Homelab", "alexr@gmail.com", "alexr@gmail.com", false,
                devices(lab, labDNS,
                        {
                            {"framework-laptop", on, "Linux", files, 3.0},
                            {"pixel-tablet", off, "Android", files},
                            {"truenas", on, "Linux", noFiles, 1.6},
                            {"pihole", on, "Linux", noFiles, 2.3},
                            {"docker-host", on, "Linux", noFiles, 1.4},
                            {"jellyfin", on, "Linux", noFiles, 1.8},
                            {"backup-pi", off, "Linux", noFiles},
                            {"octopi", off, "Linux", noFiles},
                            {"proxmox", on, "Linux", noFiles, 1.2, nullptr, "Basement · Linux"},
                            {"opnsense", on, "FreeBSD", noFiles, 0.9, nullptr, "Basement · FreeBSD"},
                        })},
    };
  }();
  return kAccounts;
}

const Account* account(std::string_view id) {
  for (const Account& a : accounts())
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace sample

SampleState SampleState::fresh(fnd::Date now) {
  SampleState state;
  for (const sample::Profile& p : sample::profiles()) state.profiles[p.key] = ProfileState{fnd::UUID(), {}};
  state.profileInUse = sample::profiles().front().key;
  for (const sample::Account& a : sample::accounts()) state.accounts[a.id] = AccountState{a.onAtFirst, true};
  state.connection = Connection{.phase = TunnelStatus::Phase::off,
                                .session = fnd::UUID(),
                                .began = now,
                                .phaseSince = now,
                                .revision = 0,
                                .stopped = false};
  return state;
}

const sample::Profile& SampleState::profileInUseRecord() const {
  const sample::Profile* p = sample::profile(profileInUse);
  return p ? *p : sample::profiles().front();
}

const sample::Proxy* SampleState::picked(const sample::Profile& profile, const sample::Group& group) const {
  if (auto p = profiles.find(profile.key); p != profiles.end()) {
    if (auto pick = p->second.picks.find(group.name); pick != p->second.picks.end()) {
      if (const sample::Proxy* member = group.member(pick->second)) return member;
    }
  }
  return group.members.empty() ? nullptr : &group.members.front();
}

std::optional<std::string> SampleState::invalidity() const {
  if (!sample::profile(profileInUse)) return "the profile in use, \"" + profileInUse + "\", is not known";
  std::set<fnd::UUID> ids;
  for (const auto& [key, p] : profiles) {
    const sample::Profile* known = sample::profile(key);
    if (!known) return "the profile \"" + key + "\" is not known";
    if (!ids.insert(p.id).second) return "two profiles share the id " + p.id.uuidString();
    for (const auto& [groupName, proxyName] : p.picks) {
      const sample::Group* group = known->group(groupName);
      if (!group) return "the profile " + known->name + " has no group \"" + groupName + "\"";
      if (!group->member(proxyName)) return "the group " + groupName + " has no proxy \"" + proxyName + "\"";
    }
  }
  for (const auto& [id, a] : accounts)
    if (!sample::account(id)) return "the tailnet account \"" + id + "\" is not known";
  if (exitNode) {
    const sample::Account* a = sample::account(exitNode->account);
    const sample::Device* d = a ? a->device(exitNode->peer) : nullptr;
    if (!d || !d->exitDetail) return "the exit node \"" + exitNode->peer + "\" is not known";
  }
  const Connection& c = connection;
  if (!c.began.isFinite() || !c.phaseSince.isFinite()) return "a date of the connection is not a finite number";
  // Leaves room to count every write of the session without ever wrapping to 0.
  if (c.revision > (std::uint64_t{1} << 62)) return "the revision is out of range";
  return std::nullopt;
}

namespace {

// Collections keyed by catalog names: decoding looks up every name the catalog knows, so any other key is
// ignored and a missing one takes its default.
struct ProfileTable {
  std::map<std::string, SampleState::ProfileState> values;
};
struct PickTable {
  std::map<std::string, std::string> values;
};
struct AccountTable {
  std::map<std::string, SampleState::AccountState> values;
};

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

template <>
struct fnd::Codable<PickTable> {
  static PickTable decode(const KeyedDecodingContainer& c) {
    PickTable t;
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
    for (const wexl::app::sample::Profile& p : wexl::app::sample::profiles())
      if (auto state = c.decodeIfPresent<SampleState::ProfileState>(p.key)) t.values[p.key] = *state;
    return t;
  }
  static void encode(const ProfileTable& t, KeyedEncodingContainer& c) {
    for (const auto& [key, state] : t.values) c.encode(key, state);
  }
};

template <>
struct fnd::Codable<SampleState::AccountState> {
  static SampleState::AccountState decode(const KeyedDecodingContainer& c) {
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
    const std::uint64_t version = c.decode<std::uint64_t>("version");
    if (version == 0 || version > SampleState::kVersion) {
      throw fnd::DecodingError("the state has version " + std::to_string(version) + ", this app reads version " +
                               std::to_string(SampleState::kVersion));
    }
    SampleState s;
    s.profiles = c.decode<ProfileTable>("profiles").values;
    s.profileInUse = c.decode<std::string>("profileInUse");
    s.mode = c.decode<wexl::WexlMode>("mode");
    s.accounts = c.decodeIfPresent<AccountTable>("accounts").value_or(AccountTable{}).values;
    s.exitNode = c.decodeIfPresent<SampleState::ExitChoice>("exitNode");
    s.connection = c.decode<SampleState::Connection>("connection");
    return s;
  }
  static void encode(const SampleState& s, KeyedEncodingContainer& c) {
    c.encode("version", SampleState::kVersion);
    c.encode("profiles", ProfileTable{s.profiles});
    c.encode("profileInUse", s.profileInUse);
    c.encode("mode", s.mode);
    c.encode("accounts", AccountTable{s.accounts});
    c.encodeIfPresent("exitNode", s.exitNode);
    c.encode("connection", s.connection);
  }
};

namespace wexl::app {

fnd::Data encodeState(const SampleState& state) {
  return fnd::JSONEncoder().encode(state);
}

SampleState decodeState(std::string_view json) {
  return fnd::JSONDecoder().decode<SampleState>(json);
}

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(10);

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A state written by an older app may lack profiles or accounts the catalog has now.
void complete(SampleState& state) {
  for (const sample::Profile& p : sample::profiles())
    if (!state.profiles.contains(p.key)) state.profiles[p.key] = SampleState::ProfileState{fnd::UUID(), {}};
  for (const sample::Account& a : sample::accounts())
    if (!state.accounts.contains(a.id)) state.accounts[a.id] = SampleState::AccountState{a.onAtFirst, true};
}

}  // namespace

SampleStore::Lock::~Lock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

SampleStore::SampleStore(std::string container, std::ostream& warnings)
    : container_(std::move(container)), warnings_(&warnings) {}

SampleStore::Lock SampleStore::lock() const {
  const std::string lockPath = path() + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno(errno, "open " + lockPath);
  Lock held(fd);
  const auto deadline = fnd::BootClock::now() + kLockTimeout;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) throwErrno(error, "flock " + lockPath);
    if (fnd::BootClock::now() >= deadline) throwErrno(EWOULDBLOCK, "flock " + lockPath + " (held by another writer)");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return held;
}

SampleStore::Loaded SampleStore::load(const Lock&, fnd::Date now) const {
  const std::string file = path();
  std::string problem;
  {
    fnd::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT) return Loaded{SampleState::fresh(now), true};
      if (error != ELOOP) throwErrno(error, "open " + file);
      problem = "it is a symbolic link";
    } else {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) throwErrno(errno, "fstat " + file);
      if (!S_ISREG(info.st_mode)) {
        problem = "it is not a regular file";
      } else if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
        problem = "it is larger than " + std::to_string(kMaxFileSize / 1024) + " KiB";
      } else {
        std::string text;
        char buffer[16384];
        for (;;) {
          const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
          if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + file);
          }
          if (n == 0) break;
          text.append(buffer, static_cast<std::size_t>(n));
          if (text.size() > kMaxFileSize) break;
        }
        if (text.size() > kMaxFileSize) {
          problem = "it is larger than " + std::to_string(kMaxFileSize / 1024) + " KiB";
        } else {
          try {
            SampleState state = decodeState(text);
            if (std::optional<std::string> invalid = state.invalidity()) {
              problem = *invalid;
            } else {
              complete(state);
              return Loaded{std::move(state), false};
            }
          } catch (const fnd::DecodingError& e) {
            problem = e.what();
          }
        }
      }
    }
  }

  // Keep the unreadable file for the user under a name no later recovery overwrites.
  std::string aside = file + ".corrupt";
  for (int n = 2; n < 1000; ++n) {
    struct stat info {};
    if (::lstat(aside.c_str(), &info) != 0 && errno == ENOENT) break;
    aside = file + ".corrupt-" + std::to_string(n);
  }
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    throwErrno(errno, "the sample state " + file + " cannot be read (" + problem + ") nor moved aside");
  }
  *warnings_ << "wexl: the sample state in " << file << " cannot be read (" << problem << "); it was moved to " << aside
             << " and a fresh state begins" << std::endl;
  return Loaded{SampleState::fresh(now), true};
}

void SampleStore::save(const Lock&, const SampleState& state) const {
  const fnd::Data bytes = encodeState(state);
  const std::string file = path();
  std::string temporary = container_ + "/." + std::string(kFileName) + ".XXXXXX";
  fnd::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) throwErrno(errno, "create a temporary file in " + container_);
  try {
    if (!fnd::writeAll(fd.get(), bytes.data(), bytes.size())) throwErrno(errno, "write " + temporary);
    if (::fsync(fd.get()) != 0) throwErrno(errno, "fsync " + temporary);
    if (fd.close() != 0) throwErrno(errno, "close " + temporary);
    if (::rename(temporary.c_str(), file.c_str()) != 0) throwErrno(errno, "rename " + temporary + " to " + file);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace wexl::app
