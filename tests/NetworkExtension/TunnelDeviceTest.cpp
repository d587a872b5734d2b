// A real tunnel in a network namespace of its own: the TUN device, its addresses, routes, rules and MTU
// as the kernel reports them (read back with iproute2), packets routed into it, later settings, and the
// device's removal.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "NetworkExtension/NEPacketTunnelProvider.h"
#include "NetworkExtension/NEProvider.h"
#include "NetworkExtension/SettingsArchive.h"
#include "NetworkExtension/TunnelDriver.h"
#include "NetworkExtension/TunnelHost.h"
#include "NetworkExtension/TunnelSession.h"
#include "NetworkExtension/VPNError.h"
#include "support/ServiceEnvironment.h"
#include "support/SettingsOption.h"
#include "support/TestSupport.h"

namespace {

using namespace ne;
using wexl::testing::admittingThisProgram;
using wexl::testing::applyAndWait;
using wexl::testing::applySettingsOption;
using wexl::testing::openDescriptors;
using wexl::testing::ServiceEnvironment;

constexpr int kNoNamespace = 77;
constexpr int kNoTun = 78;
constexpr std::uint32_t kTableBase = 0x4E450000;  // the tunnel's table is this plus its ifindex
constexpr const char* kRulePriority = "9000";

// Runs `body` in a forked child inside a new network namespace; the child's failures are printed by
// the child and fail the test here. Skips where the machine does not allow a namespace or a TUN device.
void inNetworkNamespace(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) ::_exit(kNoTun);
    ::close(tun);
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the namespace child died";
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "unshare(CLONE_NEWNET) is not permitted here";
  if (WEXITSTATUS(status) == kNoTun) GTEST_SKIP() << "/dev/net/tun cannot be opened here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the namespace child's failures are printed above";
}

// `ip` with `arguments` and JSON output; none when it fails (a link or table that does not exist).
std::optional<std::string> ip(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/bin/ip", "-j"});
  const wexl::testing::ProgramResult result = wexl::testing::runProgram(arguments);
  if (result.exitStatus != 0) return std::nullopt;
  return result.out;
}

simdjson::dom::parser& parser() {
  static simdjson::dom::parser p;
  return p;
}

// The global addresses of `device` as "address/prefix", sorted.
std::vector<std::string> addressesOf(const std::string& device) {
  std::vector<std::string> found;
  const std::optional<std::string> json = ip({"address", "show", "dev", device});
  if (!json) return {"<no such device>"};
  for (simdjson::dom::element link : parser().parse(*json).get_array()) {
    for (simdjson::dom::element address : link["addr_info"].get_array()) {
      if (std::string_view(address["scope"]) != "global") continue;
      found.push_back(std::string(std::string_view(address["local"])) + "/" +
                      std::to_string(std::int64_t(address["prefixlen"])));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The routes of the tunnel's table as "type destination device", sorted; empty when there is no table.
std::vector<std::string> tableRoutes(const char* family, unsigned ifindex) {
  std::vector<std::string> found;
  const std::optional<std::string> json = ip({family, "route", "show", "table", std::to_string(kTableBase + ifindex)});
  if (!json) return found;
  for (simdjson::dom::element route : parser().parse(*json).get_array()) {
    std::string_view type;
    if (route["type"].get(type) != simdjson::SUCCESS) type = "unicast";  // absent for a plain route
    std::string_view device = "-";
    // A throw route has no device (IPv6 shows the loopback device there).
    if (type == "unicast" && route["dev"].get(device) != simdjson::SUCCESS) device = "?";
    found.push_back(std::string(type) + " " + std::string(std::string_view(route["dst"])) + " " + std::string(device));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Whether a rule sends lookups at the tunnel's priority to its table.
bool hasTunnelRule(const char* family, unsigned ifindex) {
  const std::optional<std::string> json = ip({family, "rule"});
  if (!json) return false;
  for (simdjson::dom::element rule : parser().parse(*json).get_array()) {
    std::int64_t priority = 0;
    std::string_view table;
    if (rule["priority"].get(priority) == simdjson::SUCCESS && rule["table"].get(table) == simdjson::SUCCESS &&
        std::to_string(priority) == kRulePriority && table == std::to_string(kTableBase + ifindex)) {
      return true;
    }
  }
  return false;
}

struct LinkState {
  bool exists = false;
  std::int64_t mtu = 0;
  bool up = false;
};

LinkState linkOf(const std::string& device) {
  const std::optional<std::string> json = ip({"link", "show", "dev", device});
  if (!json) return {};
  simdjson::dom::element link = parser().parse(*json).at(0);
  LinkState state{.exists = true, .mtu = std::int64_t(link["mtu"])};
  for (simdjson::dom::element flag : link["flags"].get_array()) state.up = state.up || std::string_view(flag) == "UP";
  return state;
}

std::vector<std::string> tunnelLinks() {
  std::vector<std::string> names;
  const std::optional<std::string> json = ip({"link", "show"});
  if (!json) return names;
  for (simdjson::dom::element link : parser().parse(*json).get_array()) {
    const std::string_view name = link["ifname"];
    if (name.rfind("utun", 0) == 0) names.emplace_back(name);
  }
  return names;
}

// A provider that applies its start option "settings", or fails its start when told to.
class SettingsProvider final : public NEPacketTunnelProvider {
 public:
  std::optional<fnd::Error> startError;

  void startTunnel(const Options& options, StartCompletion completion) override {
    if (startError) {
      completion(startError);
      return;
    }
    applySettingsOption(*this, options, std::move(completion));
  }
  void stopTunnel(StopReason, std::function<void()> completion) override { completion(); }
};

std::optional<fnd::Error> startHost(TunnelHost& host, const PacketTunnelNetworkSettings& settings) {
  std::promise<std::optional<fnd::Error>> done;
  auto future = done.get_future();
  host.start({{"settings", xpc::Value(archive(settings))}},
             [&done](std::optional<fnd::Error> error) { done.set_value(std::move(error)); });
  return future.get();
}

// Sends one UDP datagram; gives errno (0 when it went).
int sendUDP(int family, const char* address, std::uint16_t port, const std::string& payload) {
  const int s = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage to{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, address, &v4->sin_addr);
    size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &v6->sin6_addr);
    size = sizeof *v6;
  }
  const ssize_t sent = ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), size);
  const int error = sent < 0 ? errno : 0;
  ::close(s);
  return error;
}

struct Datagram {
  std::string source;
  std::string destination;
  std::uint16_t port = 0;
  std::string payload;
};

// The first UDP datagram read from the tunnel descriptor, passing over anything else the kernel sends
// into it (IPv6 router solicitations, listener reports).
std::optional<Datagram> readDatagram(int fd) {
  for (int packets = 0; packets < 64; ++packets) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 10000) != 1) return std::nullopt;  // a bound, so that a lost packet fails
    std::vector<std::uint8_t> packet(65536);
    const ssize_t n = ::read(fd, packet.data(), packet.size());
    if (n <= 0) return std::nullopt;
    packet.resize(static_cast<std::size_t>(n));
    char source[INET6_ADDRSTRLEN] = {};
    char destination[INET6_ADDRSTRLEN] = {};
    std::size_t udp = 0;
    if ((packet[0] >> 4) == 4 && packet.size() >= 28 && packet[9] == IPPROTO_UDP) {
      inet_ntop(AF_INET, &packet[12], source, sizeof source);
      inet_ntop(AF_INET, &packet[16], destination, sizeof destination);
      udp = (packet[0] & 0x0F) * 4u;
    } else if ((packet[0] >> 4) == 6 && packet.size() >= 48 && packet[6] == IPPROTO_UDP) {
      inet_ntop(AF_INET6, &packet[8], source, sizeof source);
      inet_ntop(AF_INET6, &packet[24], destination, sizeof destination);
      udp = 40;
    } else {
      continue;
    }
    return Datagram{.source = source,
                    .destination = destination,
                    .port = static_cast<std::uint16_t>((packet[udp + 2] << 8) | packet[udp + 3]),
                    .payload = std::string(packet.begin() + static_cast<long>(udp) + 8, packet.end())};
  }
  return std::nullopt;
}

PacketTunnelNetworkSettings firstSettings() {
  return {
      .tunnelRemoteAddress = "192.0.2.1",
      .ipv4Settings =
          IPv4Settings{
              .addresses = {"198.18.0.2"},
              .subnetMasks = {"255.255.255.0"},
              .includedRoutes = {{.destinationAddress = "198.51.100.0", .destinationSubnetMask = "255.255.255.0"}},
              .excludedRoutes = {{.destinationAddress = "198.51.100.128", .destinationSubnetMask = "255.255.255.128"}},
          },
      .ipv6Settings =
          IPv6Settings{
              .addresses = {"2001:db8:8::2"},
              .networkPrefixLengths = {64},
              .includedRoutes = {{.destinationAddress = "2001:db8:100::", .destinationNetworkPrefixLength = 48}},
              .excludedRoutes = {{.destinationAddress = "2001:db8:100:1::", .destinationNetworkPrefixLength = 64}},
          },
      .dnsSettings = DNSSettings{.servers = {"198.18.0.1"}, .searchDomains = {"tunnel.example"}},
      .mtu = 1400,
  };
}

PacketTunnelNetworkSettings laterSettings() {
  return {
      .tunnelRemoteAddress = "vpn.example.com",
      .ipv4Settings =
          IPv4Settings{
              .addresses = {"198.18.1.2"},
              .subnetMasks = {"255.255.255.0"},
              .includedRoutes = {IPv4Route::defaultRoute()},
              .excludedRoutes = {{.destinationAddress = "203.0.113.0", .destinationSubnetMask = "255.255.255.0"}},
          },
      .mtu = 1300,
  };
}

TEST(NETunnelDevice, SettingsReachTheKernelPacketsReachTheDescriptorAndCancelRemovesTheDevice) {
  inNetworkNamespace([] {
    const std::size_t descriptorsBefore = openDescriptors().size();
    {
      std::weak_ptr<SettingsProvider> made;
      TunnelHost host([&made] {
        auto provider = std::make_shared<SettingsProvider>();
        made = provider;
        return provider;
      });
      ASSERT_EQ(startHost(host, firstSettings()), std::nullopt);
      const auto provider = std::static_pointer_cast<SettingsProvider>(host.provider());
      ASSERT_NE(provider, nullptr);
      const TunnelDevice& device = *provider->device();
      EXPECT_EQ(device.name.rfind("utun", 0), 0u) << device.name;
      EXPECT_NE(::fcntl(device.descriptor.get(), F_GETFD) & FD_CLOEXEC, 0) << "the descriptor is close-on-exec";

      // What the kernel now has.
      const LinkState link = linkOf(device.name);
      EXPECT_TRUE(link.exists && link.up);
      EXPECT_EQ(link.mtu, 1400);
      EXPECT_EQ(addressesOf(device.name), (std::vector<std::string>{"198.18.0.2/24", "2001:db8:8::2/64"}));
      EXPECT_EQ(tableRoutes("-4", device.ifindex),
                (std::vector<std::string>{"throw 192.0.2.1 -", "throw 198.51.100.128/25 -",
                                          "unicast 198.51.100.0/24 " + device.name}));
      EXPECT_EQ(tableRoutes("-6", device.ifindex),
                (std::vector<std::string>{"throw 2001:db8:100:1::/64 -", "unicast 2001:db8:100::/48 " + device.name}));
      EXPECT_TRUE(hasTunnelRule("-4", device.ifindex));
      EXPECT_TRUE(hasTunnelRule("-6", device.ifindex));
      const TunnelState status = host.status();
      EXPECT_EQ(status.status, VPNStatus::connected);
      EXPECT_EQ(status.interfaceName, device.name);
      EXPECT_EQ(status.settings, firstSettings());
      EXPECT_EQ(status.dns, DNSState::recorded) << "no resolver runs in a fresh namespace";

      // Packets for routed destinations come out of the descriptor; excluded ones fall through to the
      // main table, which in a fresh namespace reaches nothing.
      EXPECT_EQ(sendUDP(AF_INET, "198.51.100.7", 5353, "hello over IPv4"), 0);
      const std::optional<Datagram> v4 = readDatagram(device.descriptor.get());
      ASSERT_TRUE(v4);
      EXPECT_EQ(v4->source, "198.18.0.2");
      EXPECT_EQ(v4->destination, "198.51.100.7");
      EXPECT_EQ(v4->port, 5353);
      EXPECT_EQ(v4->payload, "hello over IPv4");
      EXPECT_EQ(sendUDP(AF_INET6, "2001:db8:100::7", 53, "hello over IPv6"), 0);
      const std::optional<Datagram> v6 = readDatagram(device.descriptor.get());
      ASSERT_TRUE(v6);
      EXPECT_EQ(v6->source, "2001:db8:8::2");
      EXPECT_EQ(v6->destination, "2001:db8:100::7");
      EXPECT_EQ(v6->payload, "hello over IPv6");
      EXPECT_EQ(sendUDP(AF_INET, "198.51.100.200", 5353, "excluded"), ENETUNREACH);
      EXPECT_EQ(sendUDP(AF_INET, "192.0.2.1", 5353, "to the server"), ENETUNREACH);
      EXPECT_EQ(sendUDP(AF_INET6, "2001:db8:100:1::9", 53, "excluded"), ENETUNREACH);

      // Later settings replace the earlier ones: the old address, the IPv6 part and its rule go.
      ASSERT_EQ(applyAndWait(*provider, laterSettings()), std::nullopt);
      EXPECT_EQ(linkOf(device.name).mtu, 1300);
      EXPECT_EQ(addressesOf(device.name), std::vector<std::string>{"198.18.1.2/24"});
      EXPECT_EQ(tableRoutes("-4", device.ifindex),
                (std::vector<std::string>{"throw 203.0.113.0/24 -", "unicast default " + device.name}));
      EXPECT_EQ(tableRoutes("-6", device.ifindex), std::vector<std::string>{});
      EXPECT_FALSE(hasTunnelRule("-6", device.ifindex));
      EXPECT_EQ(host.status().dns, DNSState::none);
      EXPECT_EQ(sendUDP(AF_INET, "198.51.100.200", 9, "now routed by the default route"), 0);
      const std::optional<Datagram> routed = readDatagram(device.descriptor.get());
      ASSERT_TRUE(routed);
      EXPECT_EQ(routed->destination, "198.51.100.200");
      EXPECT_EQ(routed->source, "198.18.1.2");

      // Settings the kernel cannot take are refused and the earlier ones stay.
      PacketTunnelNetworkSettings refused = laterSettings();
      refused.mtu = 100;
      const std::optional<fnd::Error> error = applyAndWait(*provider, refused);
      ASSERT_TRUE(error);
      EXPECT_EQ(vpnErrorCode(*error), VPNErrorCode::configurationInvalid);
      EXPECT_EQ(linkOf(device.name).mtu, 1300);

      // Clearing leaves a bare, up device.
      ASSERT_EQ(applyAndWait(*provider, std::nullopt), std::nullopt);
      EXPECT_EQ(addressesOf(device.name), std::vector<std::string>{});
      EXPECT_EQ(tableRoutes("-4", device.ifindex), std::vector<std::string>{});
      EXPECT_FALSE(hasTunnelRule("-4", device.ifindex));
      EXPECT_EQ(linkOf(device.name).mtu, 1500);
      ASSERT_EQ(applyAndWait(*provider, laterSettings()), std::nullopt);

      // Another address of the same subnet replaces the old one (deleting a primary IPv4 address takes
      // the secondaries of its subnet with it, so the new one must not be added first).
      PacketTunnelNetworkSettings moved = laterSettings();
      moved.ipv4Settings->addresses = {"198.18.1.3"};
      ASSERT_EQ(applyAndWait(*provider, moved), std::nullopt);
      EXPECT_EQ(addressesOf(device.name), std::vector<std::string>{"198.18.1.3/24"});

      // The app holds a duplicate of the descriptor; the device goes all the same when the provider
      // cancels, and with it the tunnel's rule and table.
      const int appCopy = ::fcntl(device.descriptor.get(), F_DUPFD_CLOEXEC, 0);
      ASSERT_GE(appCopy, 0);
      const std::string name = device.name;
      const unsigned ifindex = device.ifindex;
      provider->cancelTunnelWithError(std::nullopt);
      std::promise<void> stopped;
      host.stop([&stopped] { stopped.set_value(); });
      stopped.get_future().get();
      EXPECT_FALSE(linkOf(name).exists);
      EXPECT_EQ(tableRoutes("-4", ifindex), std::vector<std::string>{});
      EXPECT_FALSE(hasTunnelRule("-4", ifindex));
      EXPECT_EQ(host.status(), (TunnelState{.status = VPNStatus::disconnected}));
      ::close(appCopy);
    }
    EXPECT_EQ(openDescriptors().size(), descriptorsBefore) << "no descriptor is left behind";
  });
}

TEST(NETunnelDevice, AFailedStartLeavesNoDeviceAndTunnelsComeOneAfterAnother) {
  inNetworkNamespace([] {
    const std::size_t descriptorsBefore = openDescriptors().size();
    {
      std::optional<fnd::Error> failWith = vpnError(VPNErrorCode::connectionFailed, "server unreachable");
      TunnelHost host([&failWith] {
        auto provider = std::make_shared<SettingsProvider>();
        provider->startError = failWith;
        return provider;
      });
      EXPECT_EQ(startHost(host, firstSettings()), failWith);
      EXPECT_EQ(tunnelLinks(), std::vector<std::string>{});

      // Settings the kernel refuses fail the start, and the device goes.
      failWith.reset();
      PacketTunnelNetworkSettings unacceptable = firstSettings();
      unacceptable.ipv6Settings->addresses[0] = "::1";  // loopback: not for an interface
      const std::optional<fnd::Error> refused = startHost(host, unacceptable);
      ASSERT_TRUE(refused);
      EXPECT_EQ(vpnErrorCode(*refused), VPNErrorCode::connectionFailed) << refused->localizedDescription;
      EXPECT_NE(refused->localizedDescription.find("add address ::1/64"), std::string::npos)
          << refused->localizedDescription;
      EXPECT_EQ(tunnelLinks(), std::vector<std::string>{});

      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(startHost(host, laterSettings()), std::nullopt);
        EXPECT_EQ(tunnelLinks().size(), 1u);
        std::promise<void> stopped;
        host.stop([&stopped] { stopped.set_value(); });
        stopped.get_future().get();
        EXPECT_EQ(tunnelLinks(), std::vector<std::string>{});
      }
    }
    EXPECT_EQ(openDescriptors().size(), descriptorsBefore);
  });
}

// The device a lookup of `destination` would send it to; none when the kernel finds no route.
std::optional<std::string> routeDevice(const std::string& destination) {
  const std::optional<std::string> json = ip({"route", "get", destination});
  if (!json) return std::nullopt;
  std::string_view device;
  if (parser().parse(*json).at(0)["dev"].get(device) != simdjson::SUCCESS) return std::nullopt;
  return std::string(device);
}

// A refused later settings change used to leave the device half-changed: the new address and MTU in
// place and no routes at all (deleting the old last address flushes the device's routes). Applying is
// all or nothing: the settings in force before are back, and the error says what was refused.
TEST(NETunnelDevice, ARefusedLaterSettingsChangeLeavesTheSettingsBefore) {
  inNetworkNamespace([] {
    const PacketTunnelNetworkSettings before{
        .tunnelRemoteAddress = "192.0.2.1",
        .ipv4Settings =
            IPv4Settings{
                .addresses = {"10.91.3.7"},
                .subnetMasks = {"255.255.255.0"},
                .includedRoutes = {{.destinationAddress = "10.92.0.0", .destinationSubnetMask = "255.255.0.0"}},
            },
        .dnsSettings = DNSSettings{.servers = {"10.91.3.1"}},
        .mtu = 1420,
    };
    struct Case {
      const char* name;
      bool ipv6Off;             // IPv6 switched off on the device before the change
      const char* ipv6Address;  // the address the change adds, which the kernel refuses
      const char* refusal;      // what the error names
    };
    const Case cases[] = {
        {"IPv6 is off on the device", true, "fd00:91::8", "add address fd00:91::8/64"},
        {"a loopback address", false, "::1", "add address ::1/64"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TunnelHost host([] { return std::make_shared<SettingsProvider>(); });
      ASSERT_EQ(startHost(host, before), std::nullopt);
      const auto provider = host.provider();
      ASSERT_NE(provider, nullptr);
      const TunnelDevice& device = *provider->device();
      if (c.ipv6Off) {
        wexl::testing::writeFile("/proc/sys/net/ipv6/conf/" + device.name + "/disable_ipv6", "1\n");
      }
      ASSERT_EQ(routeDevice("10.92.1.1"), device.name);

      PacketTunnelNetworkSettings change = before;
      change.ipv4Settings->addresses = {"10.91.8.8"};
      change.ipv4Settings->includedRoutes = {
          {.destinationAddress = "10.93.0.0", .destinationSubnetMask = "255.255.0.0"}};
      change.ipv6Settings = IPv6Settings{.addresses = {c.ipv6Address}, .networkPrefixLengths = {64}};
      change.dnsSettings = DNSSettings{.servers = {"10.91.8.1"}};
      change.mtu = 1400;
      const std::optional<fnd::Error> error = applyAndWait(*provider, change);
      ASSERT_TRUE(error);
      EXPECT_EQ(vpnErrorCode(*error), VPNErrorCode::connectionFailed);
      EXPECT_NE(error->localizedDescription.find(c.refusal), std::string::npos) << error->localizedDescription;

      // Everything as it was: addresses, routes, rules, MTU, and the settings the tunnel reports.
      EXPECT_EQ(addressesOf(device.name), std::vector<std::string>{"10.91.3.7/24"});
      EXPECT_EQ(linkOf(device.name).mtu, 1420);
      EXPECT_EQ(tableRoutes("-4", device.ifindex),
                (std::vector<std::string>{"throw 192.0.2.1 -", "unicast 10.92.0.0/16 " + device.name}));
      EXPECT_EQ(tableRoutes("-6", device.ifindex), std::vector<std::string>{});
      EXPECT_TRUE(hasTunnelRule("-4", device.ifindex));
      EXPECT_FALSE(hasTunnelRule("-6", device.ifindex));
      EXPECT_EQ(routeDevice("10.92.1.1"), device.name);
      EXPECT_EQ(routeDevice("10.93.1.1"), std::nullopt);
      EXPECT_EQ(host.status().settings, before);
      EXPECT_EQ(host.status().dns, DNSState::recorded);

      // The tunnel still takes settings it can have.
      change.ipv6Settings.reset();
      ASSERT_EQ(applyAndWait(*provider, change), std::nullopt);
      EXPECT_EQ(addressesOf(device.name), std::vector<std::string>{"10.91.8.8/24"});
      EXPECT_EQ(routeDevice("10.93.1.1"), device.name);
      EXPECT_EQ(linkOf(device.name).mtu, 1400);

      std::promise<void> stopped;
      host.stop([&stopped] { stopped.set_value(); });
      stopped.get_future().get();
    }
  });
}

// A device made while the process held more than a thousand descriptors got a number above them all,
// past where the app's scan looks. The number reserved at start-up takes every device in turn, and is
// kept (on /dev/null) between them.
TEST(NETunnelDevice, DevicesTakeTheDescriptorReservedAtStartUp) {
  inNetworkNamespace([] {
    TunnelDriver::reserveDeviceDescriptor();
    std::vector<int> filler;
    while (filler.empty() || filler.back() < 1100) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      filler.push_back(fd);
    }
    const auto isDevNull = [](int fd) {
      struct stat info {};
      return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
    };
    int slot = -1;
    TunnelHost host([] { return std::make_shared<SettingsProvider>(); });
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_EQ(startHost(host, laterSettings()), std::nullopt);
      const int fd = host.provider()->device()->descriptor.get();
      EXPECT_LT(fd, filler.front()) << "the device has the number reserved before the others were opened";
      if (run == 0) slot = fd;
      EXPECT_EQ(fd, slot) << "each device in turn";
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_EQ(sendUDP(AF_INET, "198.51.100.7", 9, "through the slot"), 0);
      EXPECT_TRUE(readDatagram(fd)) << "the slot holds the device itself";
      std::promise<void> stopped;
      host.stop([&stopped] { stopped.set_value(); });
      stopped.get_future().get();
      EXPECT_TRUE(isDevNull(slot)) << "the number is kept between devices";
      EXPECT_EQ(tunnelLinks(), std::vector<std::string>{});
    }
    for (int fd : filler) ::close(fd);
  });
}

// The whole way: the app's session, the XPC service, the extension's provider and the kernel's device.
TEST(NETunnelDevice, TheAppStartsAndStopsTheTunnelThroughTheSession) {
  inNetworkNamespace([] {
    const ServiceEnvironment services(admittingThisProgram("co.example.device-test"));
    registerProvider([] { return std::make_shared<SettingsProvider>(); });
    NEProvider::startSystemExtensionMode({.serviceName = "co.example.device-test.session",
                                          .clientRequirement = "identifier \"co.example.device-test\""});
    {
      TunnelSession session("co.example.device-test.session");
      ASSERT_EQ(session.start({{"settings", xpc::Value(archive(laterSettings()))}}).get(), std::nullopt);
      const TunnelState status = session.status().get();
      ASSERT_EQ(status.status, VPNStatus::connected);
      ASSERT_TRUE(status.interfaceName);
      EXPECT_EQ(linkOf(*status.interfaceName).mtu, 1300);
      EXPECT_EQ(addressesOf(*status.interfaceName), std::vector<std::string>{"198.18.1.2/24"});
      EXPECT_EQ(tunnelLinks(), std::vector<std::string>{*status.interfaceName});
      session.stop().get();
      EXPECT_EQ(tunnelLinks(), std::vector<std::string>{});
      EXPECT_EQ(session.status().get().status, VPNStatus::disconnected);
    }
    NEProvider::stopSystemExtensionMode();
  });
}

}  // namespace
