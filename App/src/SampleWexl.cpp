#include "App/SampleWexl.h"

#include "App/TunnelUse.h"

#include "WexlIntents/GroupsGlance.h"
#include "WidgetKit/WidgetCenter.h"

#include <Foundation/FileDescriptor.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>

#include <Foundation/Error.h>
#include <Foundation/FileManager.h>
#include <Foundation/URL.h>
#include <Foundation/UserDefaults.h>

#include "Shared/TunnelStatusWriter.h"
#include "WexlIntents/WexlSystem.h"

namespace wexl::app {

namespace {

constexpr std::size_t kMaxFilesPerSend = 1000;
constexpr std::uint64_t kMaxBytesPerFile = std::uint64_t{1} << 30;
// A ping takes up to this share longer than the device's steady latency.
constexpr double kPingJitter = 0.06;

std::string containerPath() {
  fnd::ContainerLookup lookup = fnd::FileManager::defaultManager().lookUpContainer(WexlSystem::appGroupID);
  if (!lookup.url) throw Refusal("the app group container is not available: " + lookup.problem);
  return lookup.url->path();
}

ConnectionGlance::Phase glancePhase(TunnelStatus::Phase phase) {
  switch (phase) {
    case TunnelStatus::Phase::starting: return ConnectionGlance::Phase::connecting;
    case TunnelStatus::Phase::running: return ConnectionGlance::Phase::on;
    case TunnelStatus::Phase::stopping: return ConnectionGlance::Phase::disconnecting;
    case TunnelStatus::Phase::off: return ConnectionGlance::Phase::off;
  }
  return ConnectionGlance::Phase::unknown;
}

// Names in the app's English: "A", "A and B", "A, B, and C".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += names[i];
  }
  return out;
}

// A fraction in [0, 1) that changes from one ping to the next.
double jitter() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<double>(ticks % 1000) / 1000.0;
}

struct Found {
  const sample::Account* account;
  const sample::Device* device;
};

std::vector<const sample::Account*> accountsOn(const SampleState& state) {
  std::vector<const sample::Account*> on;
  for (const sample::Account& a : sample::accounts()) {
    if (auto s = state.accounts.find(a.id); s != state.accounts.end() && s->second.on) on.push_back(&a);
  }
  return on;
}

// The device among the tailnets that are on; none when it is not there.
std::optional<Found> findDevice(const SampleState& state, std::string_view account, std::string_view peer) {
  for (const sample::Account* a : accountsOn(state)) {
    if (a->id != account) continue;
    if (const sample::Device* d = a->device(peer)) return Found{a, d};
  }
  return std::nullopt;
}

TailnetDeviceEntity deviceEntity(const sample::Account& a, const sample::Device& d) {
  return TailnetDeviceEntity(a.id, d.peer, d.name, d.online, a.tailnet, d.dnsName, d.addresses, d.system);
}

const sample::Device* exitDevice(const SampleState::ExitChoice& choice) {
  const sample::Account* a = sample::account(choice.account);
  return a ? a->device(choice.peer) : nullptr;
}

// The session's counters as the status record last gave them, written by the app or another writer.
struct Reading {
  fnd::Date at;
  TunnelStatus::Traffic traffic;
};

// The session's start as the record tells it: its `since` while running or stopping.
fnd::Date countedSince(const SampleState::Connection& c) {
  return c.phase == TunnelStatus::Phase::off ? c.phaseSince : std::min(c.began, c.phaseSince);
}

// The bytes the session has moved by `when`: counted on from the last reading of this session when there is
// one (so that figures written by another writer of the record go on from where they were), else from the
// session's start. Never less than the reading.
TunnelStatus::Traffic trafficAt(const SampleState::Connection& c, const std::optional<Reading>& reading,
                                fnd::Date when) {
  if (!reading) return SampleWexl::trafficAfter(when.timeIntervalSince(c.began));
  const TunnelStatus::Traffic then = SampleWexl::trafficAfter(reading->at.timeIntervalSince(c.began));
  const TunnelStatus::Traffic later = SampleWexl::trafficAfter(std::max(when, reading->at).timeIntervalSince(c.began));
  // Figures near the top of the range stay there instead of wrapping round to small ones.
  const auto plus = [](std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  return TunnelStatus::Traffic{.up = plus(reading->traffic.up, later.up - then.up),
                               .down = plus(reading->traffic.down, later.down - then.down)};
}

ConnectionGlance glanceOf(const SampleState& state, const std::optional<Reading>& reading, fnd::Date now) {
  const sample::Profile& profile = state.profileInUseRecord();
  const SampleState::Connection& c = state.connection;
  ConnectionGlance g;
  g.phase = glancePhase(c.phase);
  g.profile = profile.name;
  g.mode = state.mode;
  if (state.mode != WexlMode::direct) {
    if (const sample::Group* featured = profile.featured()) {
      if (const sample::Proxy* picked = state.picked(profile, *featured)) {
        g.exit = ConnectionGlance::Exit{picked->title, "Proxy"};
      }
    }
  }
  if (state.exitNode) {
    if (const sample::Device* node = exitDevice(*state.exitNode)) {
      g.tailnetExit = ConnectionGlance::TailnetExit{node->name, state.exitNode->on};
    }
  }
  if (profile.groups.empty()) g.needsProxies = true;
  if (c.phase == TunnelStatus::Phase::off && c.stopped) g.stopped = true;
  if (c.phase == TunnelStatus::Phase::running) {
    g.since = countedSince(c);
    const TunnelStatus::Traffic t = trafficAt(c, reading, now);
    g.traffic = ConnectionGlance::Traffic{t.up, t.down};
  }
  return g;
}

// The status record of the connection at `now`: a running or stopping record counts from the session's
// start, the others from their phase's start; `at` is never before `since`, whatever the clock did.
TunnelStatus::Snapshot recordOf(const SampleState::Connection& c, const std::optional<Reading>& reading,
                                fnd::Date now) {
  const bool counting = c.phase == TunnelStatus::Phase::running || c.phase == TunnelStatus::Phase::stopping;
  const fnd::Date since = countedSince(c);
  const fnd::Date at = std::max(now, since);
  std::optional<TunnelStatus::Traffic> traffic;
  if (counting) traffic = trafficAt(c, reading, at);
  return TunnelStatus::Snapshot{.session = {.id = c.session, .began = c.began},
                                .revision = c.revision,
                                .phase = c.phase,
                                .since = since,
                                .at = at,
                                .traffic = traffic};
}

constexpr char kUnusableName[] =
    "a name that cannot be used (empty, \".\", \"..\", too long or with control characters)";

// A file name from outside, reduced to its last component; none when it cannot name a file here.
std::optional<std::string> usableName(const std::string& filename) {
  std::string name = filename.substr(filename.rfind('/') + 1);
  bool usable = !name.empty() && name != "." && name != ".." && name.size() <= 255;
  for (unsigned char c : name) usable = usable && c >= 0x20 && c != 0x7f;
  if (!usable) return std::nullopt;
  return name;
}

std::string receivedName(const std::string& filename, std::size_t index) {
  std::optional<std::string> name = usableName(filename);
  if (!name) throw Refusal("file " + std::to_string(index + 1) + " has " + kUnusableName);
  return *name;
}

// A file being received: open for writing, with its name in its folder and its path.
struct Received {
  fnd::FileDescriptor file;
  std::string name;  // in its folder
  std::string path;
};

// Opens the directory `name` in the open directory `parent`, making it if missing, never through a
// symbolic link; it gets mode 0700 so that the files received are the user's alone.
fnd::FileDescriptor ownDirectory(int parent, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) fnd::throwErrno("create", shown);
  fnd::FileDescriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fnd::throwErrno("open", shown);
  if (::fchmod(fd.get(), 0700) != 0) fnd::throwErrno("chmod", shown);
  return fd;
}

// Creates `name` in the open directory `folder` (whose path is `shown`), or "stem (2).ext" and so on when
// it is taken, as Taildrop does.
Received createReceived(int folder, const std::string& shown, const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 1; n < 1000; ++n) {
    const std::string file = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    fnd::FileDescriptor fd(::openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) return Received{std::move(fd), file, shown + "/" + file};
    if (errno != EEXIST) fnd::throwErrno("create", shown + "/" + file);
  }
  throw Refusal("too many files named " + name + " were already received in " + shown);
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t size, const std::string& path) {
  if (!fnd::writeAll(fd, bytes, size)) fnd::throwErrno("write", path);
}

// Copies the open file `in` (read from `source`) into the open file `out`, refusing anything but a
// regular file of at most 1 GiB.
void copyFrom(int in, const std::string& source, int out, const std::string& outPath) {
  struct stat info {};
  if (::fstat(in, &info) != 0) fnd::throwErrno("fstat", source);
  if (!S_ISREG(info.st_mode)) throw Refusal(source + " is not a regular file");
  std::uint8_t buffer[65536];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fnd::throwErrno("read", source);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxBytesPerFile) throw Refusal(source + " is larger than 1 GiB");
    writeAll(out, buffer, static_cast<std::size_t>(n), outPath);
  }
}

// Copies the file at `source` (a path or a file URL) into the open file `out`.
void copyFrom(const std::string& source, int out, const std::string& outPath) {
  std::string path = source;
  if (source.rfind("file:", 0) == 0) {
    std::optional<fnd::URL> url = fnd::URL::fromString(source);
    if (!url || !url->isFileURL()) throw Refusal("the file URL " + source + " cannot be read");
    path = url->path();
  }
  const fnd::FileDescriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) fnd::throwErrno("open", path);
  copyFrom(in.get(), path, out, outPath);
}

// The status record of the container, read as the tunnel's account of the connection.
TunnelStatus::Store::Report readRecord(const std::string& container) {
  return TunnelStatus::Store(fnd::URL::fileURL(container + "/" + std::string(TunnelStatus::kFileName))).report();
}

// Takes the connection from the status record, which is the truth about the tunnel: the app writes it at
// every step, and so may another writer (`wexl write-status`, a tunnel service). The state keeps only
// what the record does not say: whether an off session of its own ended by itself. No record means that
// nothing runs; a record that cannot be read (or whose revision the state cannot hold) leaves the state's
// own account. Gives the record's counters while it counts.
std::optional<Reading> adopt(SampleState::Connection& c, const TunnelStatus::Store::Report& report) {
  using Case = TunnelStatus::Store::Report::Case;
  switch (report.kind()) {
    case Case::absent:
      if (c.phase != TunnelStatus::Phase::off) {
        c.phase = TunnelStatus::Phase::off;
        c.stopped = false;
      }
      return std::nullopt;
    case Case::unavailable: return std::nullopt;
    case Case::snapshot: break;
  }
  const TunnelStatus::Snapshot& s = *report.snapshot();
  if (s.revision > SampleState::kMaxRevision) return std::nullopt;
  if (s.session.id != c.session) c.stopped = false;
  c.phase = s.phase;
  c.session = s.session.id;
  c.began = s.session.began && s.session.began->isFinite() ? *s.session.began : s.since;
  c.phaseSince = s.since;
  c.revision = s.revision;
  if (s.phase != TunnelStatus::Phase::off) c.stopped = false;
  if (!s.traffic || s.phase == TunnelStatus::Phase::starting) return std::nullopt;
  return Reading{s.at, *s.traffic};
}

}  // namespace

// One look at the state, or one read-modify-write of it, under its lock. The connection is taken from the
// status record first. A look writes nothing that others read: neither the status record nor a glance.
// Only a state that was not on disk yet is saved at once, so that the ids a first look hands out (the
// profiles') still name the same things on the next run.
class SampleWexl::Transaction {
 public:
  explicit Transaction(SampleWexl& app) : app_(app), lock_(app.store_.lock()), now_(app.clock_->now()) {
    SampleStore::Loaded loaded = app.store_.load(lock_, now_);
    state = std::move(loaded.state);
    reading_ = adopt(state.connection, readRecord(app.store_.container()));
    if (loaded.fresh) save();
  }

  fnd::Date now() const { return now_; }
  ConnectionGlance glance() const { return glanceOf(state, reading_, now_); }

  void writeRecord() {
    const TunnelStatus::Snapshot record = recordOf(state.connection, reading_, now_);
    TunnelStatus::Writer(fnd::URL::fileURL(app_.store_.container() + "/" + std::string(TunnelStatus::kFileName)))
        .write(record);
    reading_.reset();
    if (record.traffic) reading_ = Reading{record.at, *record.traffic};
  }

  void save() { app_.store_.save(lock_, state); }

  // Saves the state and publishes its glances.
  void commit() {
    save();
    std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID);
    if (!defaults) throw Refusal("the shared user defaults of the app group are not available");
    glance().publish(*defaults);
    groupsGlance().publish(*defaults);
    // Running widget hosts redraw from the new glances at once.
    wk::WidgetCenter::reloadAllTimelines();
    wk::ControlCenter::reloadAllControls();
  }

  // The groups of the profile in use, trimmed for the widgets, the first group featured.
  GroupsGlance groupsGlance() const {
    const sample::Profile& profile = state.profileInUseRecord();
    std::vector<GroupsGlance::Group> groups;
    groups.reserve(profile.groups.size());
    for (const sample::Group& g : profile.groups) {
      GroupsGlance::Group group{.name = g.name};
      if (const sample::Proxy* picked = state.picked(profile, g)) group.picked = picked->name;
      group.members.reserve(g.members.size());
      for (const sample::Proxy& p : g.members) group.members.push_back({p.name, p.title});
      groups.push_back(std::move(group));
    }
    std::optional<std::string> featured;
    if (const sample::Group* f = profile.featured()) featured = f->name;
    return GroupsGlance(groups, featured);
  }

  // One step of the connection: the new phase's record, then the state and its glance.
  void step(TunnelStatus::Phase phase) {
    SampleState::Connection& c = state.connection;
    c.phase = phase;
    c.phaseSince = now_;
    ++c.revision;
    writeRecord();
    commit();
  }

  void start() {
    SampleState::Connection& c = state.connection;
    if (c.phase != TunnelStatus::Phase::starting) {
      c.session = fnd::UUID();
      c.began = now_;
      c.revision = 0;
      reading_.reset();
    }
    c.stopped = false;
    step(TunnelStatus::Phase::starting);
    step(TunnelStatus::Phase::running);
  }

  // `byItself`: the session ended without the user asking, which the glance tells as stopped.
  void stop(bool byItself) {
    SampleState::Connection& c = state.connection;
    if (c.phase == TunnelStatus::Phase::off) return;
    if (c.phase != TunnelStatus::Phase::stopping) step(TunnelStatus::Phase::stopping);
    c.stopped = byItself;
    step(TunnelStatus::Phase::off);
  }

  bool running() const { return state.connection.phase == TunnelStatus::Phase::running; }

  SampleState state;

 private:
  SampleWexl& app_;
  SampleStore::Lock lock_;
  fnd::Date now_;
  std::optional<Reading> reading_;
};

SampleWexl::SampleWexl(std::ostream& warnings, const fnd::Clock& clock)
    : warnings_(&warnings), clock_(&clock), store_(containerPath(), warnings) {}

SampleWexl::SampleWexl() : SampleWexl(std::cerr) {}

TunnelStatus::Traffic SampleWexl::trafficAfter(double elapsed) {
  // About 25 KB/s up and 310 KB/s down: light browsing with a little streaming.
  const double t = std::clamp(elapsed, 0.0, 1e9);
  return TunnelStatus::Traffic{.up = 6144 + static_cast<std::uint64_t>(t * 24'500),
                               .down = 18'432 + static_cast<std::uint64_t>(t * 310'000)};
}

std::string SampleWexl::receivedFolder(const std::string& deviceName) const {
  return store_.container() + "/sample-received/" + deviceName;
}

// `<container>/sample-received/<device>`, opened from the container's descriptor and made if missing;
// nothing on the way is followed through a symbolic link.
fnd::FileDescriptor SampleWexl::openReceivedFolder(const std::string& deviceName) const {
  const std::string& container = store_.container();
  const fnd::FileDescriptor top(::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.valid()) fnd::throwErrno("open", container);
  const fnd::FileDescriptor received = ownDirectory(top.get(), "sample-received", container + "/sample-received");
  return ownDirectory(received.get(), deviceName, receivedFolder(deviceName));
}

ConnectionGlance SampleWexl::status() {
  try {
    Transaction t(*this);
    return t.glance();
  } catch (const std::exception& e) {
    *warnings_ << "wexl: the connection cannot be told: " << e.what() << std::endl;
    ConnectionGlance fallback = ConnectionGlance::nothingPublished();
    if (std::optional<fnd::UserDefaults> defaults = fnd::UserDefaults::suite(WexlSystem::appGroupID)) {
      fallback = ConnectionGlance::published(*defaults).value_or(fallback);
    }
    fallback.phase = ConnectionGlance::Phase::unknown;
    return fallback;
  }
}

ConnectionGlance SampleWexl::connect() {
  ConnectionGlance glance;
  {
    Transaction t(*this);
    if (t.running()) return t.glance();
    const sample::Profile& profile = t.state.profileInUseRecord();
    if (profile.groups.empty()) {
      throw Refusal("The profile " + profile.name + " has no proxies yet: add proxies to it before connecting");
    }
    t.start();
    glance = t.glance();
  }
  // Outside the state's lock: bringing the tunnel up takes a moment.
  if (tunnelServiceAnswers()) {
    startTunnelHolder(store_.container(), *warnings_);
  } else {
    *warnings_ << "wexl: the tunnel extension (wexl-tunnel) is not running: the connection is simulated and "
                  "carries no packets"
               << std::endl;
  }
  return glance;
}

ConnectionGlance SampleWexl::disconnect() {
  ConnectionGlance glance;
  {
    Transaction t(*this);
    t.stop(false);
    glance = t.glance();
  }
  stopTunnelHolder(store_.container());
  return glance;
}

ConnectionGlance SampleWexl::setMode(WexlMode mode) {
  Transaction t(*this);
  t.state.mode = mode;
  t.commit();
  return t.glance();
}

std::vector<ProfileEntity> SampleWexl::profiles() {
  try {
    Transaction t(*this);
    std::vector<ProfileEntity> out;
    for (const sample::Profile& p : sample::profiles()) {
      out.emplace_back(t.state.profiles.at(p.key).id, p.name, p.key == t.state.profileInUse);
    }
    return out;
  } catch (const std::exception& e) {
    *warnings_ << "wexl: the profiles cannot be read: " << e.what() << std::endl;
    return {};
  }
}

ProfileEntity SampleWexl::useProfile(const fnd::UUID& id) {
  Transaction t(*this);
  const sample::Profile* chosen = nullptr;
  for (const sample::Profile& p : sample::profiles())
    if (t.state.profiles.at(p.key).id == id) chosen = &p;
  if (!chosen) throw Refusal("There is no profile with the id " + id.uuidString());
  t.state.profileInUse = chosen->key;
  // A running Wexl switches at once; a profile without proxies cannot carry the session, which ends.
  if (chosen->groups.empty() && t.state.connection.phase != TunnelStatus::Phase::off) {
    t.stop(true);
  } else {
    t.commit();
  }
  return ProfileEntity(id, chosen->name, true);
}

std::vector<ProxyGroupEntity> SampleWexl::proxyGroups() {
  try {
    Transaction t(*this);
    const sample::Profile& profile = t.state.profileInUseRecord();
    std::vector<ProxyGroupEntity> out;
    out.reserve(profile.groups.size());
    for (const sample::Group& g : profile.groups) {
      std::vector<ProxyEntity> members;
      members.reserve(g.members.size());
      for (const sample::Proxy& p : g.members) members.emplace_back(g.name, p.name, p.title);
      const sample::Proxy* picked = t.state.picked(profile, g);
      out.emplace_back(g.name, picked ? std::optional(picked->title) : std::nullopt, std::move(members));
    }
    return out;
  } catch (const std::exception& e) {
    *warnings_ << "wexl: the proxy groups cannot be read: " << e.what() << std::endl;
    return {};
  }
}

void SampleWexl::selectProxy(const std::string& proxy, const std::string& group) {
  Transaction t(*this);
  const sample::Profile& profile = t.state.profileInUseRecord();
  const sample::Group* g = profile.group(group);
  if (!g) throw Refusal("The profile " + profile.name + " has no proxy group named \"" + group + "\"");
  if (!g->member(proxy)) throw Refusal("The group " + group + " has no proxy named \"" + proxy + "\"");
  t.state.profiles[profile.key].picks[group] = proxy;
  t.commit();
}

std::vector<TailnetAccountEntity> SampleWexl::tailnetAccounts() {
  Transaction t(*this);
  std::vector<TailnetAccountEntity> out;
  for (const sample::Account& a : sample::accounts()) {
    out.emplace_back(a.id, a.displayName, a.loginName, t.state.accounts.at(a.id).on);
  }
  return out;
}

std::string SampleWexl::switchTailnetAccount(const TailnetAccountEntity& account) {
  Transaction t(*this);
  const sample::Account* chosen = sample::account(account.id());
  if (!chosen) throw Refusal("Wexl has no tailnet account \"" + account.id() + "\"");
  for (auto& [id, state] : t.state.accounts) state.on = id == chosen->id;
  // An exit node of a tailnet that is now off cannot stay in use.
  if (t.state.exitNode && t.state.exitNode->account != chosen->id) t.state.exitNode->on = false;
  t.commit();
  return "Switched to " + chosen->displayName + " (" + chosen->loginName + ")";
}

std::vector<TailnetDeviceEntity> SampleWexl::tailnetDevices() {
  Transaction t(*this);
  std::vector<TailnetDeviceEntity> out;
  for (const sample::Account* a : accountsOn(t.state))
    for (const sample::Device& d : a->devices) out.push_back(deviceEntity(*a, d));
  return out;
}

std::vector<TailnetDeviceEntity> SampleWexl::fileTargets() {
  Transaction t(*this);
  std::vector<TailnetDeviceEntity> out;
  for (const sample::Account* a : accountsOn(t.state))
    for (const sample::Device& d : a->devices)
      if (d.online && d.acceptsFiles) out.push_back(deviceEntity(*a, d));
  return out;
}

std::vector<TailnetExitNodeEntity> SampleWexl::exitNodes() {
  Transaction t(*this);
  std::vector<TailnetExitNodeEntity> out;
  for (const sample::Account* a : accountsOn(t.state))
    for (const sample::Device& d : a->devices)
      if (d.exitDetail) out.emplace_back(a->id, d.peer, d.name, *d.exitDetail, d.online, d.addresses);
  return out;
}

TailnetPingEntity SampleWexl::ping(const TailnetDeviceEntity& device) {
  Transaction t(*this);
  const std::optional<Found> found = findDevice(t.state, device.account(), device.peer());
  if (!found) throw Refusal("Wexl knows no tailnet device \"" + device.name() + "\" on a tailnet that is on");
  const sample::Device& d = *found->device;
  if (!d.online) return TailnetPingEntity(d.name, std::nullopt, "");
  return TailnetPingEntity(d.name, d.latency * (1.0 + kPingJitter * jitter()), d.path);
}

std::string SampleWexl::send(const std::vector<ai::IntentFile>& files, const TailnetDeviceEntity& device) {
  return receive(
      files.size(), [&](std::size_t i) { return files[i].filename; },
      [&](std::size_t i, int fd, const std::string& path) {
        const ai::IntentFile& file = files[i];
        if (!file.data.empty() || !file.fileURL) {
          writeAll(fd, file.data.data(), file.data.size(), path);
        } else {
          copyFrom(*file.fileURL, fd, path);
        }
      },
      device);
}

SampleWexl::Delivery SampleWexl::sendOpened(const std::vector<OutgoingFile>& files, const TailnetDeviceEntity& device,
                                            const std::function<void(std::size_t)>& arrived) {
  Delivery delivery;
  delivery.words = receive(
      files.size(), [&](std::size_t i) { return files[i].filename; },
      [&](std::size_t i, int fd, const std::string& path) {
        const fnd::FileDescriptor in = files[i].open();
        copyFrom(in.get(), files[i].filename, fd, path);
      },
      device, &delivery.failures, &arrived);
  return delivery;
}

std::string SampleWexl::receive(std::size_t count, const std::function<std::string(std::size_t)>& nameOf,
                                const std::function<void(std::size_t, int, const std::string&)>& write,
                                const TailnetDeviceEntity& device, std::vector<std::string>* failures,
                                const std::function<void(std::size_t)>* arrived) {
  Transaction t(*this);
  const std::optional<Found> found = findDevice(t.state, device.account(), device.peer());
  if (!found) throw Refusal("Wexl knows no tailnet device \"" + device.name() + "\" on a tailnet that is on");
  const sample::Device& d = *found->device;
  if (!d.acceptsFiles) throw Refusal(d.name + " does not accept files with Taildrop");
  if (!d.online) throw Refusal(d.name + " is offline and cannot receive files");
  if (count == 0) throw Refusal("There are no files to send");
  if (count > kMaxFilesPerSend) throw Refusal("Taildrop sends at most 1000 files at once");
  std::vector<std::optional<std::string>> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(failures ? usableName(nameOf(i)) : std::optional<std::string>(receivedName(nameOf(i), i)));
  }
  if (failures) failures->assign(count, std::string());

  const std::string folder = receivedFolder(d.name);
  const fnd::FileDescriptor place = openReceivedFolder(d.name);
  std::size_t received = 0;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      if (!names[i]) throw Refusal(std::string("it has ") + kUnusableName);
      auto [fd, name, path] = createReceived(place.get(), folder, *names[i]);
      try {
        write(i, fd.get(), path);
        if (fd.close() != 0) fnd::throwErrno("close", path);
      } catch (...) {
        fd.close();
        ::unlinkat(place.get(), name.c_str(), 0);
        throw;
      }
    } catch (const std::exception& e) {
      if (!failures) throw;
      (*failures)[i] = e.what();
      continue;
    }
    ++received;
    if (arrived) (*arrived)(i);
  }
  if (received == 0) return {};
  const std::string sent = received == 1 ? "1 file" : std::to_string(received) + " files";
  return "Sent " + sent + " to " + d.name + " (simulated: the files are copied to " + folder + ")";
}

std::string SampleWexl::useExitNode(const TailnetExitNodeEntity& node) {
  Transaction t(*this);
  const std::optional<Found> found = findDevice(t.state, node.account(), node.peer());
  if (!found || !found->device->exitDetail) throw Refusal("Wexl knows no exit node \"" + node.name() + "\"");
  if (!found->device->online) throw Refusal(found->device->name + " is offline and cannot serve as exit node");
  t.state.exitNode = SampleState::ExitChoice{found->account->id, found->device->peer, true};
  t.commit();
  return "Using " + found->device->name + " as exit node" + (t.running() ? "" : " from the next start");
}

std::string SampleWexl::stopUsingExitNode() {
  Transaction t(*this);
  if (!t.state.exitNode || !t.state.exitNode->on) return "No exit node is in use";
  t.state.exitNode->on = false;
  t.commit();
  const sample::Device* node = exitDevice(*t.state.exitNode);
  return "Stopped using " + (node ? node->name : t.state.exitNode->peer) + " as exit node";
}

void SampleWexl::setExitNode(bool on) {
  Transaction t(*this);
  if (!t.state.exitNode) {
    if (on) throw Refusal("No exit node has been chosen yet: choose one first");
    return;
  }
  SampleState::ExitChoice& choice = *t.state.exitNode;
  if (on) {
    const std::optional<Found> found = findDevice(t.state, choice.account, choice.peer);
    const sample::Account* owner = sample::account(choice.account);
    const sample::Device* node = exitDevice(choice);
    if (!found) {
      throw Refusal("The exit node " + (node ? node->name : choice.peer) + " belongs to " +
                    (owner ? owner->displayName : choice.account) + ", which is off");
    }
    if (!found->device->online) throw Refusal(found->device->name + " is offline and cannot serve as exit node");
  }
  if (choice.on == on) return;
  choice.on = on;
  t.commit();
}

TailnetStatusEntity SampleWexl::tailnetStatus() {
  try {
    Transaction t(*this);
    if (!t.running()) return TailnetStatusEntity({}, std::nullopt);
    std::vector<std::string> names;
    for (const sample::Account* a : accountsOn(t.state)) names.push_back(a->displayName);
    std::optional<std::string> exit;
    if (t.state.exitNode && t.state.exitNode->on &&
        findDevice(t.state, t.state.exitNode->account, t.state.exitNode->peer)) {
      exit = exitDevice(*t.state.exitNode)->name;
    }
    return TailnetStatusEntity(names, exit);
  } catch (const std::exception& e) {
    *warnings_ << "wexl: the tailnet status cannot be told: " << e.what() << std::endl;
    return TailnetStatusEntity();
  }
}

std::string SampleWexl::setTailscaleDNS(TailnetDNSChoice choice) {
  Transaction t(*this);
  const std::vector<const sample::Account*> on = accountsOn(t.state);
  if (on.empty()) throw Refusal("No tailnet account is on");
  bool value = choice == TailnetDNSChoice::on;
  if (choice == TailnetDNSChoice::toggle) {
    value = !std::all_of(on.begin(), on.end(), [&](const sample::Account* a) { return t.state.accounts[a->id].dns; });
  }
  std::vector<std::string> names;
  for (const sample::Account* a : on) {
    t.state.accounts[a->id].dns = value;
    names.push_back(a->displayName);
  }
  t.commit();
  return std::string("Tailscale DNS is ") + (value ? "on" : "off") + " for " + joined(names) +
         " (simulated: no resolver settings were changed)";
}

bool SampleWexl::refresh() {
  Transaction t(*this);
  if (!t.running()) return false;
  ++t.state.connection.revision;
  t.writeRecord();
  t.save();  // the glance is unchanged: nothing to publish
  return true;
}

}  // namespace wexl::app
