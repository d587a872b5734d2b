// The tunnel hand-over as the app lives it, beside what the machine needs for it at least, measured in
// the same run: from a connected app's claim through the start with "owner" and "settings" to holding
// the TUN descriptor, over the real XPC layer against the real link service and tunnel session in this
// process; and the apply of a changed MTU and address to the running tunnel.
//
// The floors do the same work bare: as many request/reply round trips over a socketpair to a thread
// that answers them, the TUN device opened and given the settings with the rtnetlink requests they
// need (MTU and link up, the address, the rule, the included route and the throw route for the tunnel
// server) by that thread, and the descriptor passed back with SCM_RIGHTS; for the apply, one round trip
// with the MTU set and the address replaced.
//
// Each iteration does a figure and its floor, alternating which goes first, and the device of each is
// removed untimed afterwards, the first one's last. Needs root, /dev/net/tun and a network namespace of its own (made before
// any thread starts); without them it says "skipped" and why, and exits 0. Prints the medians at the
// end and exits non-zero when the hand-over takes more than 3 times its floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <Foundation/UUID.h>
#include <NetworkExtension/NEProvider.h>
#include <NetworkExtension/SettingsArchive.h>
#include <NetworkExtension/TunnelDriver.h>
#include <NetworkExtension/TunnelSession.h>
#include <XPC/Connection.h>

#include "MedianReporter.h"
#include "Shared/TunnelLink.h"
#include "WexlTunnel/LinkService.h"
#include "WexlTunnel/PacketTunnelProvider.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The settings the hand-over starts with: 10.77.0.2/24, 10.78.0.0/16 into the tunnel, MTU 1400; the
// apply alternates them with 10.77.0.3 and MTU 1380.
ne::PacketTunnelNetworkSettings settings(bool changed) {
  return ne::PacketTunnelNetworkSettings{
      .tunnelRemoteAddress = "192.0.2.1",
      .ipv4Settings = ne::IPv4Settings{.addresses = {changed ? "10.77.0.3" : "10.77.0.2"},
                                       .subnetMasks = {"255.255.255.0"},
                                       .includedRoutes = {{.destinationAddress = "10.78.0.0",
                                                           .destinationSubnetMask = "255.255.0.0"}}},
      .mtu = changed ? 1380 : 1400};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "TunnelHandOverBench: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// --- The floor: bare system calls -------------------------------------------------------------------

std::uint32_t ipv4(const char* text) {
  in_addr address{};
  ::inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

// One rtnetlink socket for the floor's requests; each request waits for the kernel's acknowledgement.
class BareNetlink {
 public:
  BareNetlink() : socket_(mnl_socket_open(NETLINK_ROUTE)) {
    if (socket_ == nullptr || mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) fail("rtnetlink socket");
    port_ = mnl_socket_get_portid(socket_);
  }
  ~BareNetlink() { mnl_socket_close(socket_); }
  BareNetlink(const BareNetlink&) = delete;
  BareNetlink& operator=(const BareNetlink&) = delete;

  void setLink(unsigned ifindex, std::uint32_t mtu) {
    nlmsghdr* m = begin(RTM_NEWLINK, 0);
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(m, sizeof(ifinfomsg)));
    link->ifi_family = AF_UNSPEC;
    link->ifi_index = static_cast<int>(ifindex);
    link->ifi_flags = IFF_UP;
    link->ifi_change = IFF_UP;
    mnl_attr_put_u32(m, IFLA_MTU, mtu);
    transact(m, "set link");
  }
  void address(std::uint16_t type, unsigned ifindex, const char* address, unsigned char length) {
    nlmsghdr* m = begin(type, type == RTM_NEWADDR ? NLM_F_CREATE | NLM_F_REPLACE : 0);
    auto* a = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(m, sizeof(ifaddrmsg)));
    a->ifa_family = AF_INET;
    a->ifa_prefixlen = length;
    a->ifa_index = ifindex;
    mnl_attr_put_u32(m, IFA_LOCAL, ipv4(address));
    mnl_attr_put_u32(m, IFA_ADDRESS, ipv4(address));
    transact(m, "address");
  }
  void rule(std::uint16_t type, std::uint32_t priority, std::uint32_t table) {
    nlmsghdr* m = begin(type, type == RTM_NEWRULE ? NLM_F_CREATE : 0);
    auto* r = static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(m, sizeof(fib_rule_hdr)));
    r->family = AF_INET;
    r->action = FR_ACT_TO_TBL;
    mnl_attr_put_u32(m, FRA_PRIORITY, priority);
    mnl_attr_put_u32(m, FRA_TABLE, table);
    transact(m, "rule");
  }
  void route(std::uint32_t table, const char* destination, unsigned char length, unsigned char type,
             unsigned ifindex) {
    nlmsghdr* m = begin(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE);
    auto* r = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(m, sizeof(rtmsg)));
    r->rtm_family = AF_INET;
    r->rtm_dst_len = length;
    r->rtm_table = RT_TABLE_UNSPEC;
    r->rtm_protocol = RTPROT_BOOT;
    r->rtm_scope = type == RTN_UNICAST ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    r->rtm_type = type;
    mnl_attr_put_u32(m, RTA_TABLE, table);
    mnl_attr_put_u32(m, RTA_DST, ipv4(destination));
    if (type == RTN_UNICAST) mnl_attr_put_u32(m, RTA_OIF, ifindex);
    transact(m, "route");
  }

 private:
  nlmsghdr* begin(std::uint16_t type, std::uint16_t flags) {
    nlmsghdr* m = mnl_nlmsg_put_header(buffer_.data());
    m->nlmsg_type = type;
    m->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    m->nlmsg_seq = ++sequence_;
    return m;
  }
  void transact(nlmsghdr* m, const char* what) {
    if (mnl_socket_sendto(socket_, m, m->nlmsg_len) < 0) fail(what);
    const ssize_t n = mnl_socket_recvfrom(socket_, answer_.data(), answer_.size());
    if (n < 0 || mnl_cb_run(answer_.data(), static_cast<std::size_t>(n), sequence_, port_, nullptr, nullptr) < 0) {
      fail(what);
    }
  }

  mnl_socket* socket_;
  unsigned port_ = 0;
  std::uint32_t sequence_ = 0;
  std::array<char, 4096> buffer_{};
  std::array<char, 8192> answer_{};
};

constexpr std::uint32_t kFloorPriority = 9100;
constexpr std::uint32_t kFloorTableBase = 0x46400000;

// The thread on the far side of the floor's socketpair: it answers each request with a small reply;
// "start" makes and sets up a TUN device first, "descriptor" passes its descriptor back, "apply"
// changes its MTU and address. Requests and replies are 64 bytes, like small XPC messages.
class BareService {
 public:
  enum Request : char { claim = 'c', start = 's', descriptor = 'd', apply = 'a', remove = 'r', quit = 'q' };

  BareService() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
    client_ = pair[0];
    server_ = pair[1];
    inet_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (inet_ < 0) fail("socket");
    thread_ = std::thread([this] { serve(); });
  }
  ~BareService() {
    ask(quit);
    thread_.join();
    for (int fd : {client_, server_, inet_}) ::close(fd);
  }

  // One round trip; the descriptor passed back, if any (the caller owns it).
  int ask(Request request) {
    std::array<char, 64> message{};
    message[0] = request;
    if (::write(client_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) fail("write");
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{message.data(), message.size()};
    msghdr reply{};
    reply.msg_iov = &io;
    reply.msg_iovlen = 1;
    reply.msg_control = control;
    reply.msg_controllen = sizeof control;
    if (::recvmsg(client_, &reply, MSG_WAITALL | MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(message.size())) {
      fail("recvmsg");
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&reply);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
  }

 private:
  void serve() {
    BareNetlink netlink;
    bool changed = false;
    for (;;) {
      std::array<char, 64> message{};
      if (::read(server_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) fail("read");
      int passed = -1;
      switch (message[0]) {
        case start: open(netlink); break;
        case descriptor: passed = tun_; break;
        case apply:
          changed = !changed;
          netlink.address(RTM_DELADDR, ifindex_, changed ? "10.77.0.2" : "10.77.0.3", 24);
          netlink.address(RTM_NEWADDR, ifindex_, changed ? "10.77.0.3" : "10.77.0.2", 24);
          netlink.setLink(ifindex_, changed ? 1380 : 1400);
          break;
        case remove:
          netlink.rule(RTM_DELRULE, kFloorPriority, kFloorTableBase + ifindex_);
          ::close(tun_);  // the device goes with its last descriptor
          tun_ = -1;
          changed = false;
          break;
        default: break;
      }
      reply(message, passed);
      if (message[0] == quit) return;
    }
  }

  void open(BareNetlink& netlink) {
    tun_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun_ < 0) fail("open /dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "floor%d", IFNAMSIZ - 1);
    if (::ioctl(tun_, TUNSETIFF, &request) != 0) fail("TUNSETIFF");
    if (::ioctl(inet_, SIOCGIFINDEX, &request) != 0) fail("SIOCGIFINDEX");
    ifindex_ = static_cast<unsigned>(request.ifr_ifindex);
    const std::uint32_t table = kFloorTableBase + ifindex_;
    netlink.setLink(ifindex_, 1400);
    netlink.address(RTM_NEWADDR, ifindex_, "10.77.0.2", 24);
    netlink.rule(RTM_NEWRULE, kFloorPriority, table);
    netlink.route(table, "10.78.0.0", 16, RTN_UNICAST, ifindex_);
    netlink.route(table, "192.0.2.1", 32, RTN_THROW, ifindex_);
  }

  void reply(std::array<char, 64>& message, int passed) {
    iovec io{message.data(), message.size()};
    msghdr out{};
    out.msg_iov = &io;
    out.msg_iovlen = 1;
    char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed >= 0) {
      out.msg_control = control;
      out.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&out);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
    }
    if (::sendmsg(server_, &out, 0) != static_cast<ssize_t>(message.size())) fail("sendmsg");
  }

  int client_ = -1;
  int server_ = -1;
  int inet_ = -1;
  int tun_ = -1;
  unsigned ifindex_ = 0;
  std::thread thread_;
};

// --- The figure: the app, the link service and the tunnel session -----------------------------------

struct Tunnel {
  std::shared_ptr<wexl::LinkService> service;
  std::shared_ptr<xpc::Connection> link;
  std::unique_ptr<ne::TunnelSession> session;
  std::vector<std::uint8_t> archived = ne::archive(settings(false));
  std::vector<std::uint8_t> changedArchive = ne::archive(settings(true));
  bool running = false;
  bool changed = false;

  Tunnel() {
    ne::TunnelDriver::reserveDeviceDescriptor();
    service = wexl::LinkService::shared();
    service->listener().setDelegate(service.get());
    service->listener().resume();
    ne::registerProvider([] { return std::make_shared<wexl::PacketTunnelProvider>(); });
    ne::NEProvider::startSystemExtensionMode({.serviceName = std::string(wexl::TunnelLink::sessionServiceName),
                                              .clientRequirement = std::string(wexl::TunnelLink::appRequirement),
                                              .driver = ne::TunnelDriver::system(),
                                              .stopTimeout = 20s});
    link = xpc::Connection::toService(std::string(wexl::TunnelLink::serviceName));
    link->setRemoteInterface(wexl::TunnelLink::protocol());
    link->resume();
    session = std::make_unique<ne::TunnelSession>(std::string(wexl::TunnelLink::sessionServiceName));
    // Connected, and checked by the service, before anything is timed: a descriptor nobody holds.
    if (descriptor() || session->status().get().status != ne::VPNStatus::disconnected) {
      std::fprintf(stderr, "TunnelHandOverBench: the service is not idle\n");
      std::exit(1);
    }
  }
  ~Tunnel() {
    link->invalidate();
    ne::NEProvider::stopSystemExtensionMode();
    ne::registerProvider(nullptr);
    service->listener().invalidate();
  }

  bool claim(const fnd::UUID& token) {
    const xpc::Result r = link->callSync(std::string(wexl::TunnelLink::claim), {xpc::Value(token)}, 10s);
    return r.ok() && r.values.at(0).asBoolean() == true;
  }
  std::optional<xpc::FileHandle> descriptor() {
    const xpc::Result r = link->callSync(std::string(wexl::TunnelLink::descriptor), {}, 10s);
    if (!r.ok() || r.values.at(0).isNone()) return std::nullopt;
    return *r.values.at(0).asFileHandle();
  }
  bool start(const fnd::UUID& token) {
    ne::NEPacketTunnelProvider::Options options{
        {std::string(wexl::TunnelLink::ownerOption), xpc::Value(token.uuidString())},
        {std::string(wexl::TunnelLink::settingsOption), xpc::Value(archived)}};
    return !session->start(std::move(options)).get();
  }
  bool apply() {
    changed = !changed;
    const xpc::Result r = link->callSync(std::string(wexl::TunnelLink::apply),
                                         {xpc::Value(changed ? changedArchive : archived)}, 10s);
    return r.ok() && r.values.at(0).isNone();
  }
  // The whole hand-over; true when the app holds a TUN descriptor at the end.
  bool handOver() {
    const fnd::UUID token;
    if (!claim(token) || !start(token)) return false;
    const std::optional<xpc::FileHandle> tun = descriptor();
    return tun && tun->valid();
  }
  void stop() {
    session->stop().get();
    changed = false;
  }
};

std::optional<Tunnel>& tunnel() {
  static std::optional<Tunnel> t;
  return t;
}
std::optional<BareService>& bare() {
  static std::optional<BareService> b;
  return b;
}

bool bareHandOver() {
  bare()->ask(BareService::claim);
  bare()->ask(BareService::start);
  const int fd = bare()->ask(BareService::descriptor);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Each iteration times a figure and its floor alternately first, then `tearDown(floorFirst)` runs
// untimed. The figure named by `timeFloor` is reported.
template <class Floor, class Figure, class TearDown>
void interleaved(benchmark::State& state, bool timeFloor, Floor floor, Figure figure, TearDown tearDown) {
  bool floorFirst = true;
  for (auto _ : state) {
    Clock::duration floorTime{}, figureTime{};
    for (int pass = 0; pass < 2; ++pass) {
      const bool runFloor = (pass == 0) == floorFirst;
      const auto start = Clock::now();
      if (runFloor ? !floor() : !figure()) state.SkipWithError("unexpected result");
      (runFloor ? floorTime : figureTime) = Clock::now() - start;
    }
    tearDown(floorFirst);
    floorFirst = !floorFirst;
    state.SetIterationTime(std::chrono::duration<double>(timeFloor ? floorTime : figureTime).count());
  }
}

// Removes both devices, the one that ran first last: so the side that runs first in the next iteration
// has been idle through the other's removal (which takes the kernel tens of milliseconds), whichever
// side that is, and neither starts with threads the other left warm.
void removeBoth(bool floorFirst) {
  if (floorFirst) {
    tunnel()->stop();
    bare()->ask(BareService::remove);
  } else {
    bare()->ask(BareService::remove);
    tunnel()->stop();
  }
}

void handOverPair(benchmark::State& state, bool timeFloor) {
  interleaved(state, timeFloor, bareHandOver, [] { return tunnel()->handOver(); }, removeBoth);
}
void BM_HandOverFloor(benchmark::State& state) {
  handOverPair(state, true);
}
void BM_HandOver(benchmark::State& state) {
  handOverPair(state, false);
}

// The apply pair runs on a tunnel and a floor device that are up for the whole benchmark.
void applyPair(benchmark::State& state, bool timeFloor) {
  if (!tunnel()->handOver() || !bareHandOver()) {
    state.SkipWithError("the tunnel did not start");
    return;
  }
  interleaved(
      state, timeFloor, [] { return bare()->ask(BareService::apply) < 0; }, [] { return tunnel()->apply(); },
      [](bool) {});
  removeBoth(true);
}
void BM_ApplyFloor(benchmark::State& state) {
  applyPair(state, true);
}
void BM_Apply(benchmark::State& state) {
  applyPair(state, false);
}

constexpr int kRepetitions = 9;
BENCHMARK(BM_HandOverFloor)->Repetitions(kRepetitions)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOver)->Repetitions(kRepetitions)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyFloor)->Repetitions(kRepetitions)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apply)->Repetitions(kRepetitions)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Why the benchmark cannot run here; none when it can. Called before any thread starts, since it moves
// the process into a network namespace of its own.
std::optional<std::string> isolate() {
  if (::geteuid() != 0) return "it needs root";
  if (::unshare(CLONE_NEWNET) != 0) return std::string("no private network namespace: ") + std::strerror(errno);
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "/dev/net/tun cannot be opened here";
  return std::nullopt;
}

// A private place for the services' sockets, and a peer policy that lets this program in as the app.
struct Services {
  std::filesystem::path directory;
  Services() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wexl-handover.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    directory = pattern;
    const std::string policy = (directory / "peers.conf").string();
    std::ofstream(policy) << "identifier co.vek.wexl team Q4T7M1XRBD executable "
                          << std::filesystem::read_symlink("/proc/self/exe").string() << " users " << ::getuid()
                          << "\n";
    ::setenv("XPC_SERVICE_DIR", directory.c_str(), 1);
    ::setenv("XPC_PEER_POLICY", policy.c_str(), 1);
    ::setenv("OSLOG_DESTINATION", "stderr", 1);
  }
  ~Services() { std::filesystem::remove_all(directory); }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (const std::optional<std::string> reason = isolate()) {
    std::printf("TunnelHandOverBench: skipped: %s\n", reason->c_str());
    return 0;
  }
  const Services services;
  tunnel().emplace();
  bare().emplace();

  wexl::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bare().reset();
  tunnel().reset();

  auto m = reporter.medians;
  bool met = true;
  if (m.count("BM_HandOver") && m.count("BM_HandOverFloor")) {
    const double ratio = m["BM_HandOver"] / m["BM_HandOverFloor"];
    std::printf("\nmedian hand-over (claim, start, descriptor) %8.0f us  floor %8.0f us  ratio %.2f (target <= 3)\n",
                m["BM_HandOver"], m["BM_HandOverFloor"], ratio);
    met = ratio <= 3;
  }
  if (m.count("BM_Apply") && m.count("BM_ApplyFloor")) {
    std::printf("median apply of a changed MTU and address  %8.0f us  floor %8.0f us  ratio %.2f\n", m["BM_Apply"],
                m["BM_ApplyFloor"], m["BM_Apply"] / m["BM_ApplyFloor"]);
  }
  return met ? 0 : 1;
}
