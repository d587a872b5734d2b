// The tunnel's link service and provider with the real layers beneath: XPC over Unix sockets, the
// system's tunnel session, a real TUN device. The process moves into a private network namespace before
// any thread starts (PrivateNetwork.h); where that is not allowed, the tests skip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <NetworkExtension/NEProvider.h>
#include <NetworkExtension/SettingsArchive.h>
#include <NetworkExtension/TunnelSession.h>
#include <NetworkExtension/VPNError.h>
#include <XPC/Connection.h>

#include <Foundation/Mutex.h>

#include "PrivateNetwork.h"
#include "Shared/TunnelLink.h"
#include "LinkServiceProbe.h"
#include "WexlTunnel/LinkService.h"
#include "WexlTunnel/PacketTunnelProvider.h"
#include "support/ServiceEnvironment.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLink = "test.wexl.link";
constexpr const char* kSession = "test.wexl.session";

// Settings that put 10.77.0.2/24 on the tunnel, route 10.78.0.0/16 into it, MTU 1400.
ne::PacketTunnelNetworkSettings sampleSettings(const std::string& address = "10.77.0.2") {
  return ne::PacketTunnelNetworkSettings{
      .tunnelRemoteAddress = "192.0.2.1",
      .ipv4Settings = ne::IPv4Settings{.addresses = {address},
                                       .subnetMasks = {"255.255.255.0"},
                                       .includedRoutes = {{.destinationAddress = "10.78.0.0",
                                                           .destinationSubnetMask = "255.255.0.0"}}},
      .mtu = 1400};
}
std::vector<std::uint8_t> archived(const ne::PacketTunnelNetworkSettings& settings = sampleSettings()) {
  return ne::archive(settings);
}

// A provider whose stop waits until the test lets it go, to hold the tunnel in its draining state.
class HeldProvider : public PacketTunnelProvider {
 public:
  using PacketTunnelProvider::PacketTunnelProvider;
  // The state is static because providers are built by the registered factory and the test has no
  // handle on them. It outlives a single test, so TearDown resets it.
  static inline fnd::Mutex mutex;
  static inline fnd::ConditionVariable released;
  static inline bool holdStops GUARDED_BY(mutex) = false;

  void stopTunnel(ne::StopReason reason, std::function<void()> completion) override {
    {
      fnd::MutexLock lock(mutex);
      // The predicate is checked before waiting, so a stop that is not held passes at once, and a
      // spurious wakeup does not let a held one through. The lock is dropped before the base class
      // stops the tunnel.
      released.wait(lock, []() REQUIRES(mutex) { return !holdStops; });
    }
    PacketTunnelProvider::stopTunnel(reason, std::move(completion));
  }
  static void hold(bool on) {
    {
      fnd::MutexLock lock(mutex);
      holdStops = on;
    }
    released.notifyAll();
  }
};

class Tunnel : public ::testing::Test {
 protected:
  Tunnel() : oslog_("OSLOG_DESTINATION", "stderr") {}

  // GTEST_SKIP returns from here before the service exists, yet TearDown still runs; that is why
  // it tests service_ for null.
  void SetUp() override {
    if (!testing::inPrivateNetwork())
      GTEST_SKIP() << "no private network namespace: unshare(CLONE_NEWNET) is not permitted here";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/net/tun cannot be opened here";
    startService(std::string(TunnelLink::appRequirement));
  }
  // Held stops are released first, since stopping the extension with a provider still waiting in
  // stopTunnel could stall. One test also calls this itself and starts again, so it has to work
  // twice in a row.
  void TearDown() override {
    HeldProvider::hold(false);
    ne::NEProvider::stopSystemExtensionMode();
    ne::registerProvider(nullptr);
    if (service_) service_->listener().invalidate();
  }

  // Only the link's listener takes the given requirement; the session keeps the app's. The
  // delegate is set before resume so that no connection arrives without one, and the provider is
  // registered before the extension mode that needs it starts.
  void startService(std::string requirement) {
    service_ = LinkService::make(kLink, std::move(requirement));
    service_->listener().setDelegate(service_.get());
    service_->listener().resume();
    // The factory captures this local copy and not the fixture, so it shares ownership of the
    // service until registerProvider(nullptr) drops it.
    std::shared_ptr<LinkService> service = service_;
    ne::registerProvider([service] { return std::make_shared<HeldProvider>(service); });
    ne::NEProvider::startSystemExtensionMode({.serviceName = kSession,
                                              .clientRequirement = std::string(TunnelLink::appRequirement),
                                              .driver = ne::TunnelDriver::system(),
                                              .stopTimeout = 20s});
  }

  static std::shared_ptr<xpc::Connection> connect() {
    auto connection = xpc::Connection::toService(kLink);
    connection->setRemoteInterface(TunnelLink::protocol());
    connection->resume();
    return connection;
  }
  // Three outcomes: true for granted, false for refused, nullopt when the call itself failed.
  // Callers compare with == true or == false, so a failed call never passes for an answer.
  static std::optional<bool> claim(xpc::Connection& c, const fnd::UUID& token) {
    const xpc::Result r = c.callSync(std::string(TunnelLink::claim), {xpc::Value(token)}, 10s);
    if (!r.ok()) return std::nullopt;
    return r.values.at(0).asBoolean();
  }
  // A failed call and a reply without a descriptor both give nullopt, so a test using this cannot
  // tell them apart.
  static std::optional<xpc::FileHandle> descriptor(xpc::Connection& c) {
    const xpc::Result r = c.callSync(std::string(TunnelLink::descriptor), {}, 10s);
    if (!r.ok() || r.values.at(0).isNone()) return std::nullopt;
    return *r.values.at(0).asFileHandle();
  }
  // None on success, else the message; "(call failed)" when the call itself failed.
  static std::optional<std::string> apply(xpc::Connection& c, std::vector<std::uint8_t> data) {
    const xpc::Result r = c.callSync(std::string(TunnelLink::apply), {xpc::Value(std::move(data))}, 10s);
    if (!r.ok()) return "(call failed)";
    if (const std::string* message = r.values.at(0).asString()) return *message;
    return std::nullopt;
  }
  // Blocks until the session has answered; nullopt means the tunnel started.
  static std::optional<fnd::Error> start(ne::NEPacketTunnelProvider::Options options) {
    return ne::TunnelSession(kSession).start(std::move(options)).get();
  }
  // The token travels as text. Passing nullopt for the settings leaves the key out altogether,
  // which is how a start without settings is made.
  static ne::NEPacketTunnelProvider::Options options(const fnd::UUID& token,
                                                     std::optional<std::vector<std::uint8_t>> settings = archived()) {
    ne::NEPacketTunnelProvider::Options o{{std::string(TunnelLink::ownerOption), xpc::Value(token.uuidString())}};
    if (settings) o.emplace(std::string(TunnelLink::settingsOption), xpc::Value(*settings));
    return o;
  }
  // Waits up to five seconds for `condition`.
  static bool eventually(const std::function<bool()>& condition) { return testing::waitUntil(condition, 5s, 10ms); }
  static ne::TunnelState sessionStatus() { return ne::TunnelSession(kSession).status().get(); }

  // This test program stands for the app: its executable, run by this user.
  testing::ServiceEnvironment services_{testing::admittingThisProgram("co.vek.wexl", "Q4T7M1XRBD") +
                                        "identifier co.vek.other executable /bin/true users root\n"};
  // Members are built in this order and destroyed in reverse, so the service environment above is
  // in place before the service is made and outlasts the fixture's reference to it.
  testing::ScopedEnv oslog_;
  std::shared_ptr<LinkService> service_;
};

TEST(TunnelHolder, BeganAndOwns) {
  const fnd::UUID token, other;
  struct Row {
    TunnelHolder holder;
    // nullopt means that no start is attempted, and the row checks the holder as it stands.
    std::optional<fnd::UUID> start;
    bool began;
    TunnelHolder after;
    bool ownsOne;  // after the start, whether link 1 owns the tunnel
  };
  // Only a start with the pending token succeeds, and it clears the token, so the same token fails
  // the second time. Owning needs both the matching link number and no pending token: owner 1 with
  // a token still pending does not own the tunnel yet.
  for (const Row& row : {
           Row{TunnelHolder{}, token, false, TunnelHolder{}, false},
           Row{TunnelHolder{.owner = 1, .pending = token}, other, false, TunnelHolder{.owner = 1, .pending = token},
               false},
           Row{TunnelHolder{.owner = 1, .pending = token}, token, true, TunnelHolder{.owner = 1}, true},
           Row{TunnelHolder{.owner = 1}, token, false, TunnelHolder{.owner = 1}, true},
           Row{TunnelHolder{.owner = 2}, std::nullopt, false, TunnelHolder{.owner = 2}, false},
       }) {
    TunnelHolder holder = row.holder;
    // began may change the holder, so it has to run before the two checks below.
    EXPECT_EQ(row.start ? holder.began(*row.start) : false, row.began);
    EXPECT_EQ(holder, row.after);
    EXPECT_EQ(holder.owns(1), row.ownsOne);
  }
}

TEST_F(Tunnel, OneConnectionClaimsAtATime) {
  auto first = connect(), second = connect();
  EXPECT_EQ(claim(*first, fnd::UUID()), true);
  EXPECT_EQ(claim(*second, fnd::UUID()), false);
  EXPECT_EQ(claim(*first, fnd::UUID()), false) << "not even the holder claims twice";
  first->invalidate();
  // The service learns of the closed connection asynchronously. Claiming without this wait could
  // still meet the old holder and be refused.
  ASSERT_TRUE(eventually([&] { return !LinkServiceProbe::holder(*service_).owner; }));
  EXPECT_EQ(claim(*second, fnd::UUID()), true) << "free again once the holder has gone";
  second->invalidate();
}

TEST_F(Tunnel, RacingClaimsHaveOneWinner) {
  std::vector<std::shared_ptr<xpc::Connection>> racers;
  // The connections are made before any thread starts, so the threads race on the claim alone. The
  // vector also keeps them open until the end: if the winner's closed early, the tunnel would be
  // free again and a second racer could win.
  for (int i = 0; i < 16; ++i) racers.push_back(connect());
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (auto& racer : racers) {
    threads.emplace_back([&granted, racer] {
      if (claim(*racer, fnd::UUID()) == true) ++granted;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(granted.load(), 1);
  for (auto& racer : racers) racer->invalidate();
}

TEST_F(Tunnel, AStartNeedsThePendingTokenAndReadableSettings) {
  auto owner = connect();
  const fnd::UUID token;
  ASSERT_EQ(claim(*owner, token), true);
  // The owner is the first to connect to a service made anew for this test, so its link is
  // expected to have number 1.
  const TunnelHolder pending{.owner = 1, .pending = token};
  // Each bad start must leave the claim as it was, because the good start after the loop uses the
  // same token.
  for (const ne::NEPacketTunnelProvider::Options& bad : {
           options(fnd::UUID()),                                           // another token
           options(token, std::nullopt),                                   // no settings
           options(token, std::vector<std::uint8_t>{'{', '}'}),            // settings that are no archive
           ne::NEPacketTunnelProvider::Options{{"owner", xpc::Value(7)}},  // an owner that is no text
           ne::NEPacketTunnelProvider::Options{{"owner", xpc::Value("not-a-uuid")},
                                               {"settings", xpc::Value(archived())}},
       }) {
    const std::optional<fnd::Error> error = start(bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, ne::kVPNErrorDomain);
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(LinkServiceProbe::holder(*service_), pending) << "the claim stays pending";
    EXPECT_FALSE(LinkServiceProbe::running(*service_));
  }
  EXPECT_EQ(start(options(token)), std::nullopt);
  EXPECT_TRUE(LinkServiceProbe::running(*service_));
  EXPECT_EQ(LinkServiceProbe::holder(*service_), (TunnelHolder{.owner = 1, .pending = std::nullopt}));
  owner->invalidate();
}

TEST_F(Tunnel, OnlyTheOwnerOfARunningTunnelGetsItsDescriptorAndAppliesSettings) {
  auto owner = connect(), other = connect();
  const fnd::UUID token;
  ASSERT_EQ(claim(*owner, token), true);
  // Claimed, not started: nobody gets anything.
  EXPECT_FALSE(descriptor(*owner));
  // An outsider gets the same text below while the tunnel is running, so the reply does not reveal
  // whether somebody else has one.
  EXPECT_EQ(apply(*owner, archived()), "The tunnel is not running.");

  ASSERT_EQ(start(options(token)), std::nullopt);
  const std::optional<xpc::FileHandle> tun = descriptor(*owner);
  ASSERT_TRUE(tun);
  // TUNGETIFF succeeds only on a descriptor attached to a TUN or TAP interface, and it returns
  // that interface's name. The fallback "?" makes a session without a name fail the comparison.
  struct ifreq request {};
  ASSERT_EQ(::ioctl(tun->fileDescriptor(), TUNGETIFF, &request), 0) << "the descriptor is the TUN device's";
  EXPECT_EQ(std::string(request.ifr_name), sessionStatus().interfaceName.value_or("?"));

  EXPECT_FALSE(descriptor(*other));
  EXPECT_EQ(apply(*other, archived()), "The tunnel is not running.");
  // Unreadable settings must be turned down before anything changes, which the next check confirms
  // against the session's current settings.
  EXPECT_EQ(apply(*owner, {'n', 'o', 'p', 'e'}), "The settings could not be read.");
  EXPECT_EQ(sessionStatus().settings, sampleSettings()) << "the running tunnel keeps its settings";
  EXPECT_EQ(apply(*owner, archived(sampleSettings("10.77.0.3"))), std::nullopt);
  EXPECT_EQ(sessionStatus().settings, sampleSettings("10.77.0.3"));
  owner->invalidate();
  other->invalidate();
}

TEST_F(Tunnel, SettingsTheSystemRefusesAreLoggedAndTheirReasonIsTheReply) {
  auto owner = connect();
  const fnd::UUID token;
  ASSERT_EQ(claim(*owner, token), true);
  ASSERT_EQ(start(options(token)), std::nullopt);
  // With IPv6 switched off on the device the kernel refuses an IPv6 address that validates.
  const std::string name = sessionStatus().interfaceName.value_or("");
  testing::writeFile("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6", "1");
  ne::PacketTunnelNetworkSettings v6 = sampleSettings();
  v6.ipv6Settings = ne::IPv6Settings{.addresses = {"fd77::2"}, .networkPrefixLengths = {64}};
  ::testing::internal::CaptureStderr();
  // The service runs in this process and the fixture sends the log to stderr, so the capture
  // around this call sees its log lines.
  const std::optional<std::string> reply = apply(*owner, archived(v6));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply);
  // Rules out the reply for unreadable data, so the refusal must come from applying settings that
  // were read correctly.
  EXPECT_NE(*reply, "The settings could not be read.");
  EXPECT_NE(logged.find("<Error> [co.vek.wexl:tunnel] settings refused: " + *reply), std::string::npos) << logged;
  EXPECT_TRUE(LinkServiceProbe::running(*service_)) << "a refused apply leaves the tunnel running";
  // Plain IPv4 settings still go through, so the refusal has not left the link or the tunnel
  // stuck.
  EXPECT_EQ(apply(*owner, archived()), std::nullopt);
  owner->invalidate();
}

// The interface's IPv4 address and MTU, read from the kernel.
std::pair<std::string, int> addressAndMTU(const std::string& name) {
  // The socket carries no traffic; interface ioctls just need some socket to be issued on.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq request {};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
  // If an ioctl fails, "?" or -1 remains, and the caller's comparison fails with a visible value.
  std::string address = "?";
  int mtu = -1;
  if (::ioctl(s, SIOCGIFADDR, &request) == 0) {
    char text[INET_ADDRSTRLEN];
    // ifr_addr and ifr_mtu share a union, so the address has to be turned into text before the
    // next ioctl overwrites it.
    const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    address = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  }
  if (::ioctl(s, SIOCGIFMTU, &request) == 0) mtu = request.ifr_mtu;
  ::close(s);
  return {address, mtu};
}

TEST_F(Tunnel, TheDescriptorIsTheRealTunnel) {
  auto owner = connect();
  const fnd::UUID token;
  ASSERT_EQ(claim(*owner, token), true);
  ASSERT_EQ(start(options(token)), std::nullopt);
  const std::optional<xpc::FileHandle> tun = descriptor(*owner);
  ASSERT_TRUE(tun);
  const std::string name = sessionStatus().interfaceName.value_or("");
  EXPECT_EQ(addressAndMTU(name), (std::pair<std::string, int>{"10.77.0.2", 1400}));

  // A datagram to an address routed into the tunnel comes out of the descriptor as an IPv4 packet.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(9), .sin_addr = {}, .sin_zero = {}};
  inet_pton(AF_INET, "10.78.0.9", &to.sin_addr);
  // Nothing needs to listen at the far end: the route alone sends the datagram into the tunnel,
  // and UDP reports the five bytes as sent.
  ASSERT_EQ(::sendto(udp, "hello", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 5);
  ::close(udp);
  std::uint8_t packet[2048];
  pollfd ready{tun->fileDescriptor(), POLLIN, 0};
  bool seen = false;
  // The kernel may send packets of its own into the interface, so up to 20 are read in search of
  // the datagram. A full second without a packet ends the loop early.
  for (int tries = 0; tries < 20 && !seen && ::poll(&ready, 1, 1000) == 1; ++tries) {
    const ssize_t n = ::read(tun->fileDescriptor(), packet, sizeof packet);
    // The cast keeps the comparison signed; against an unsigned size, a failed read's -1 would
    // count as a huge length and the header would be read from an unfilled buffer.
    if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
    const auto* header = reinterpret_cast<const iphdr*>(packet);
    // Both addresses are in network byte order, so they compare without conversion.
    seen = header->version == 4 && header->protocol == IPPROTO_UDP && header->daddr == to.sin_addr.s_addr;
  }
  EXPECT_TRUE(seen) << "the datagram never came out of the tunnel";
  owner->invalidate();
}

TEST_F(Tunnel, TheOwnerLeavingCancelsAndClaimsWaitForTheStop) {
  auto owner = connect(), next = connect();
  const fnd::UUID token;
  ASSERT_EQ(claim(*owner, token), true);
  ASSERT_EQ(start(options(token)), std::nullopt);
  // Set before the owner leaves, otherwise the stop could run through before the test has looked
  // at the draining state.
  HeldProvider::hold(true);
  owner->invalidate();
  ASSERT_TRUE(eventually([&] { return !LinkServiceProbe::holder(*service_).owner; })) << "draining: the holder is reset";
  EXPECT_TRUE(LinkServiceProbe::running(*service_)) << "the provider stays until the system stops it";
  // The holder is already empty here, so the refusal must come from the provider that is still
  // running: a claim needs both to be gone.
  EXPECT_EQ(claim(*next, fnd::UUID()), false);
  auto fresh = connect();
  EXPECT_EQ(claim(*fresh, fnd::UUID()), false) << "even a brand-new connection waits";
  HeldProvider::hold(false);
  ASSERT_TRUE(eventually([&] { return !LinkServiceProbe::running(*service_); }));
  EXPECT_TRUE(eventually([] { return sessionStatus().status == ne::VPNStatus::disconnected; }));
  // The same connection that was refused above succeeds now, so a refusal does not spoil it for
  // later claims.
  EXPECT_EQ(claim(*next, fnd::UUID()), true);
  next->invalidate();
  fresh->invalidate();
}

TEST_F(Tunnel, APeerThatFailsTheRequirementGetsNothing) {
  // SetUp has already started a service under this name with the app's requirement; it must go
  // before one with another requirement can take its place.
  TearDown();
  // The environment ties this identifier to /bin/true, while the test program is admitted under
  // the app's, so the connection below cannot meet the requirement.
  startService("anchor apple generic and identifier \"co.vek.other\"");
  auto stranger = connect();
  EXPECT_EQ(claim(*stranger, fnd::UUID()), std::nullopt) << "refused before any message";
  EXPECT_EQ(LinkServiceProbe::holder(*service_), TunnelHolder{});
  stranger->invalidate();
}

TEST_F(Tunnel, TheScanFindsTheLowestTunDescriptorUpTo1024) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 1200) GTEST_SKIP() << "the descriptor limit is below 1200";
  // dup3 refuses a target number at or above the soft limit, so 1100 needs it raised. The limit is
  // only ever raised here, never lowered.
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ASSERT_GE(tun, 0);
  struct ifreq request {};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The doubled percent sign leaves "scan%d" in the request, and the kernel replaces %d with the
  // first free number.
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "scan%%d");
  ASSERT_EQ(::ioctl(tun, TUNSETIFF, &request), 0);
  const int unattached = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);  // the driver's node, no interface
  ASSERT_GE(unattached, 0);
  // The duplicate keeps the interface alive when the original is closed. The original has to go
  // because its low number would be found first and hide the cases below.
  ASSERT_EQ(::dup3(tun, 1100, O_CLOEXEC), 1100);
  ::close(tun);
  EXPECT_EQ(LinkService::utun(), std::nullopt) << "1100 is beyond the scan, and an unattached node is no tunnel";
  ASSERT_EQ(::dup3(1100, 1024, O_CLOEXEC), 1024);
  EXPECT_EQ(LinkService::utun(), xpc::FileHandle::borrowing(1024)) << "1024 is the last one looked at";
  ASSERT_EQ(::dup3(1100, 700, O_CLOEXEC), 700);
  // All three duplicates are open now, at 700, 1024 and 1100, so the result depends on the order
  // of the scan.
  EXPECT_EQ(LinkService::utun(), xpc::FileHandle::borrowing(700)) << "the lowest wins";
  for (int fd : {700, 1024, 1100, unattached}) ::close(fd);
}

TEST_F(Tunnel, ACycleLeaksNoDescriptors) {
  // An ASSERT in this lambda returns from the lambda only; the test goes on to its next cycle.
  // Both waits at the end are needed, as the provider and the session finish separately after the
  // owner leaves.
  auto cycle = [this] {
    auto owner = connect();
    const fnd::UUID token;
    ASSERT_EQ(claim(*owner, token), true);
    ASSERT_EQ(start(options(token)), std::nullopt);
    ASSERT_TRUE(descriptor(*owner));
    owner->invalidate();
    ASSERT_TRUE(eventually([this] { return !LinkServiceProbe::running(*service_); }));
    ASSERT_TRUE(eventually([] { return sessionStatus().status == ne::VPNStatus::disconnected; }));
  };
  cycle();  // warms up the threads and sockets that live for the process
  const std::size_t before = testing::openDescriptors().size();
  for (int i = 0; i < 3; ++i) cycle();
  // The last descriptors may close slightly after the session reports its end, so the count is
  // polled. Fewer than before is accepted; only growth is a leak.
  EXPECT_TRUE(eventually([&] { return testing::openDescriptors().size() <= before; }))
      << testing::openDescriptors().size() << " > " << before;
}

TEST_F(Tunnel, ManyClientsClaimApplyAndLeaveWithoutDeadlock) {
  const char* configured = std::getenv("WEXL_TUNNEL_SOAK_SECONDS");
  // atoi gives 0 for text that is not a number. No client then runs a single round, and the check
  // that some tunnel started fails.
  const auto duration = std::chrono::seconds(configured ? std::atoi(configured) : 30);
  const auto end = std::chrono::steady_clock::now() + duration;
  std::atomic<int> started{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] {
      // Seeding by index gives each client the same sequence of choices in every run; only the
      // timing differs.
      std::mt19937 random(static_cast<unsigned>(i));
      while (std::chrono::steady_clock::now() < end) {
        auto c = connect();
        const fnd::UUID token;
        if (claim(*c, token) == true) {
          // About half the winners skip the start and leave with their token still pending, so
          // abandoned claims are exercised as well as running tunnels.
          if (random() % 2 == 0 && !start(options(token))) ++started;
          (void)descriptor(*c);
          (void)apply(*c, random() % 2 ? archived() : std::vector<std::uint8_t>{'x'});
        } else {
          // Counts calls that failed as well as claims that were refused, since both compare
          // unequal to true.
          ++refused;
          (void)apply(*c, archived());
        }
        // Leaving is what frees the claim, so the other clients can win only after this. The clock
        // is checked between rounds, so a client always finishes the round it is in.
        c->invalidate();
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_GT(started.load(), 0);
  EXPECT_GT(refused.load(), 0);
  // Everything settles: nobody holds the tunnel, nothing runs, and a new claim is granted.
  ASSERT_TRUE(eventually([this] { return !LinkServiceProbe::running(*service_) && !LinkServiceProbe::holder(*service_).owner; }));
  auto last = connect();
  EXPECT_EQ(claim(*last, fnd::UUID()), true);
  last->invalidate();
}

}  // namespace
}  // namespace wexl
