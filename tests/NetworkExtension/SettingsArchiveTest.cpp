// Tunnel network settings: what validates, and the keyed archive's round trips and refusals.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NetworkExtension/NetworkSettings.h"
#include "NetworkExtension/SettingsArchive.h"
#include "NetworkExtension/VPNError.h"

namespace {

using namespace ne;

PacketTunnelNetworkSettings full() {
  return {
      .tunnelRemoteAddress = "192.0.2.1",
      .ipv4Settings =
          IPv4Settings{
              .addresses = {"10.8.0.2", "10.9.0.2"},
              .subnetMasks = {"255.255.255.0", "255.255.0.0"},
              .includedRoutes = {IPv4Route::defaultRoute(),
                                 {.destinationAddress = "198.51.100.0",
                                  .destinationSubnetMask = "255.255.255.128",
                                  .gatewayAddress = "10.8.0.1"}},
              .excludedRoutes = {{.destinationAddress = "203.0.113.0", .destinationSubnetMask = "255.255.255.0"}},
          },
      .ipv6Settings =
          IPv6Settings{
              .addresses = {"fd00:8::2"},
              .networkPrefixLengths = {64},
              .includedRoutes = {IPv6Route::defaultRoute()},
              .excludedRoutes = {{.destinationAddress = "2001:db8:1::",
                                  .destinationNetworkPrefixLength = 48,
                                  .gatewayAddress = "fd00:8::1"}},
          },
      .dnsSettings =
          DNSSettings{
              .servers = {"10.8.0.1", "fd00:8::1"},
              .searchDomains = {"corp.example"},
              .domainName = "example.",
              .matchDomains = {"internal.example", ""},
              .matchDomainsNoSearch = true,
          },
      .mtu = 1400,
  };
}

std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::vector<std::uint8_t> bytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

struct ValidationCase {
  const char* what;
  std::function<void(PacketTunnelNetworkSettings&)> change;
  std::optional<std::string> problem;  // a part of the description; none: valid
};

TEST(NESettingsValidation, AcceptsWhatTheKernelCanTakeAndNamesTheFirstProblem) {
  const ValidationCase cases[] = {
      {"the full sample", [](auto&) {}, std::nullopt},
      {"only a remote host name", [](auto& s) { s = {.tunnelRemoteAddress = "vpn.example.com"}; }, std::nullopt},
      {"an IPv6 remote address", [](auto& s) { s.tunnelRemoteAddress = "2001:db8::1"; }, std::nullopt},
      {"no MTU", [](auto& s) { s.mtu.reset(); }, std::nullopt},
      {"MTU 576 without IPv6", [](auto& s) { s.ipv6Settings.reset(), s.mtu = 576; }, std::nullopt},
      {"MTU 65535", [](auto& s) { s.mtu = 65535; }, std::nullopt},
      {"a /32 address and a host route",
       [](auto& s) {
         s.ipv4Settings->subnetMasks[0] = "255.255.255.255";
         s.ipv4Settings->includedRoutes.push_back({"198.51.100.9", "255.255.255.255"});
       },
       std::nullopt},
      {"a /128 route",
       [](auto& s) {
         s.ipv6Settings->includedRoutes.push_back({"2001:db8::5", 128});
       },
       std::nullopt},

      {"no remote address", [](auto& s) { s.tunnelRemoteAddress = ""; }, "remote address is missing"},
      {"a remote that is neither", [](auto& s) { s.tunnelRemoteAddress = "bad host"; }, "neither an address"},
      {"an IPv4 address that does not parse", [](auto& s) { s.ipv4Settings->addresses[1] = "10.9.0.256"; },
       "IPv4 address \"10.9.0.256\" does not parse"},
      {"an IPv4 address with a leading zero", [](auto& s) { s.ipv4Settings->addresses[0] = "10.08.0.2"; },
       "does not parse"},
      {"an IPv6 text where IPv4 belongs", [](auto& s) { s.ipv4Settings->addresses[0] = "fd00::1"; }, "does not parse"},
      {"a mask with a hole", [](auto& s) { s.ipv4Settings->subnetMasks[0] = "255.0.255.0"; }, "is not contiguous"},
      {"a zero mask on an address", [](auto& s) { s.ipv4Settings->subnetMasks[0] = "0.0.0.0"; }, "no network part"},
      {"fewer masks than addresses", [](auto& s) { s.ipv4Settings->subnetMasks.pop_back(); },
       "2 addresses but 1 subnet mask"},
      {"no IPv4 address", [](auto& s) { s.ipv4Settings->addresses.clear(), s.ipv4Settings->subnetMasks.clear(); },
       "IPv4 settings have no address"},
      {"a route with host bits",
       [](auto& s) {
         s.ipv4Settings->includedRoutes.push_back({"10.0.0.1", "255.0.0.0"});
       },
       "10.0.0.1/255.0.0.0 has bits outside its mask"},
      {"an excluded route mask with a hole",
       [](auto& s) { s.ipv4Settings->excludedRoutes[0].destinationSubnetMask = "255.255.0.255"; }, "not contiguous"},
      {"a bad gateway", [](auto& s) { s.ipv4Settings->includedRoutes[1].gatewayAddress = "gw"; }, "gateway \"gw\""},
      {"an IPv6 address that does not parse", [](auto& s) { s.ipv6Settings->addresses[0] = "fd00::8::2"; },
       "IPv6 address"},
      {"an IPv6 zone index", [](auto& s) { s.ipv6Settings->addresses[0] = "fe80::1%eth0"; }, "does not parse"},
      {"an IPv6 prefix of 129", [](auto& s) { s.ipv6Settings->networkPrefixLengths[0] = 129; },
       "prefix length 129 is outside 1...128"},
      {"an IPv6 address prefix of 0", [](auto& s) { s.ipv6Settings->networkPrefixLengths[0] = 0; }, "outside 1...128"},
      {"a negative route prefix",
       [](auto& s) { s.ipv6Settings->includedRoutes[0].destinationNetworkPrefixLength = -1; }, "outside 0...128"},
      {"an IPv6 route with bits beyond its prefix",
       [](auto& s) { s.ipv6Settings->excludedRoutes[0].destinationNetworkPrefixLength = 32; }, "outside its prefix"},
      {"prefix lengths missing", [](auto& s) { s.ipv6Settings->networkPrefixLengths.clear(); },
       "1 address but 0 prefix lengths"},
      {"MTU below 576", [](auto& s) { s.ipv6Settings.reset(), s.mtu = 575; }, "MTU 575 is outside 576...65535"},
      {"MTU above 65535", [](auto& s) { s.mtu = 65536; }, "outside 1280...65535"},
      {"MTU below what IPv6 needs", [](auto& s) { s.mtu = 1279; }, "IPv6 needs at least 1280"},
      {"DNS without servers", [](auto& s) { s.dnsSettings->servers.clear(); }, "DNS settings have no server"},
      {"a DNS server name", [](auto& s) { s.dnsSettings->servers[0] = "dns.example"; }, "is not an address"},
      {"a search domain with a space", [](auto& s) { s.dnsSettings->searchDomains.push_back("a b"); },
       "\"a b\" is not a DNS name"},
      {"an empty label", [](auto& s) { s.dnsSettings->domainName = "a..b"; }, "not a DNS name"},
      {"a label of 64 bytes", [](auto& s) { s.dnsSettings->matchDomains[0] = std::string(64, 'a') + ".example"; },
       "not a DNS name"},
      {"too many IPv4 addresses",
       [](auto& s) {
         s.ipv4Settings->addresses.assign(kMaxInterfaceAddresses + 1, "10.0.0.1");
         s.ipv4Settings->subnetMasks.assign(kMaxInterfaceAddresses + 1, "255.0.0.0");
       },
       "IPv4 addresses hold more than 64"},
      {"too many routes",
       [](auto& s) {
         s.ipv6Settings->excludedRoutes.assign(kMaxRoutes + 1, {"2001:db8::", 32});
       },
       "IPv6 excluded routes hold more than 1024"},
      {"too many servers", [](auto& s) { s.dnsSettings->servers.assign(kMaxDNSServers + 1, "10.0.0.1"); },
       "DNS servers hold more than 16"},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.what);
    PacketTunnelNetworkSettings settings = full();
    c.change(settings);
    const std::optional<fnd::Error> error = validate(settings);
    if (!c.problem) {
      EXPECT_FALSE(error) << error->localizedDescription;
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(vpnErrorCode(*error), VPNErrorCode::configurationInvalid);
    EXPECT_EQ(error->domain, "NEVPNErrorDomain");
    EXPECT_NE(error->localizedDescription.find(*c.problem), std::string::npos) << error->localizedDescription;
  }
}

// The largest settings that validate: every list at its bound, every address at its longest text.
PacketTunnelNetworkSettings largest() {
  const std::string v4 = "255.255.255.255";
  const std::string v6 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  const std::string domain =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  PacketTunnelNetworkSettings s{.tunnelRemoteAddress = domain, .mtu = kMaximumMTU};
  s.ipv4Settings = IPv4Settings{.addresses = std::vector<std::string>(kMaxInterfaceAddresses, v4),
                                .subnetMasks = std::vector<std::string>(kMaxInterfaceAddresses, v4),
                                .includedRoutes = std::vector<IPv4Route>(kMaxRoutes, {v4, v4, v4}),
                                .excludedRoutes = std::vector<IPv4Route>(kMaxRoutes, {v4, v4, v4})};
  s.ipv6Settings = IPv6Settings{.addresses = std::vector<std::string>(kMaxInterfaceAddresses, v6),
                                .networkPrefixLengths = std::vector<int>(kMaxInterfaceAddresses, 128),
                                .includedRoutes = std::vector<IPv6Route>(kMaxRoutes, {v6, 128, v6}),
                                .excludedRoutes = std::vector<IPv6Route>(kMaxRoutes, {v6, 128, v6})};
  s.dnsSettings = DNSSettings{.servers = std::vector<std::string>(kMaxDNSServers, v6),
                              .searchDomains = std::vector<std::string>(kMaxDomains, domain),
                              .domainName = domain,
                              .matchDomains = std::vector<std::string>(kMaxDomains, domain)};
  return s;
}

TEST(NESettingsArchive, RoundTrips) {
  PacketTunnelNetworkSettings v4Only = full();
  v4Only.ipv6Settings.reset();
  v4Only.dnsSettings.reset();
  PacketTunnelNetworkSettings v6Only = full();
  v6Only.ipv4Settings.reset();
  v6Only.dnsSettings->domainName.reset();
  v6Only.dnsSettings->matchDomains.clear();
  v6Only.ipv6Settings->excludedRoutes.clear();
  const std::pair<const char*, PacketTunnelNetworkSettings> cases[] = {
      {"everything", full()},
      {"only the remote address", {.tunnelRemoteAddress = "vpn.example.com"}},
      {"IPv4 without DNS", v4Only},
      {"IPv6 with empty lists and no optionals", v6Only},
      {"every list at its bound", largest()},
  };
  for (const auto& [what, settings] : cases) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(validate(settings)) << validate(settings)->localizedDescription;
    const std::vector<std::uint8_t> archived = archive(settings);
    EXPECT_LE(archived.size(), kMaxArchiveSize);
    EXPECT_EQ(unarchive(archived), settings);
    EXPECT_EQ(archive(*unarchive(archived)), archived) << "archiving is deterministic";
  }
}

TEST(NESettingsArchive, EnvelopeNamesArchiverVersionAndClasses) {
  const std::string json = text(archive(full()));
  simdjson::dom::parser parser;
  simdjson::dom::element document = parser.parse(json);
  EXPECT_EQ(std::string_view(document["archiver"]), "ne.keyed");
  EXPECT_EQ(std::uint64_t(document["version"]), 1u);
  const simdjson::dom::element root = document["root"];
  EXPECT_EQ(std::string_view(root["class"]), "NEPacketTunnelNetworkSettings");
  EXPECT_EQ(std::string_view(root["IPv4Settings"]["class"]), "NEIPv4Settings");
  EXPECT_EQ(std::string_view(root["IPv4Settings"]["includedRoutes"].at(0)["class"]), "NEIPv4Route");
  EXPECT_EQ(std::string_view(root["IPv6Settings"]["class"]), "NEIPv6Settings");
  EXPECT_EQ(std::string_view(root["IPv6Settings"]["excludedRoutes"].at(0)["class"]), "NEIPv6Route");
  EXPECT_EQ(std::string_view(root["DNSSettings"]["class"]), "NEDNSSettings");
  EXPECT_EQ(std::int64_t(root["MTU"]), 1400);
}

TEST(NESettingsArchive, ArchivesAnyTextAsJSONAndRefusesWhatIsNotUTF8) {
  // An invalid value still archives (and is refused on the way back); its text survives as JSON.
  const std::string awkward = "a\"b\\c\n\x01/\u00e9";
  const std::string json = text(archive({.tunnelRemoteAddress = awkward}));
  simdjson::dom::parser parser;
  EXPECT_EQ(std::string_view(parser.parse(json)["root"]["tunnelRemoteAddress"]), awkward);
  EXPECT_FALSE(unarchive(bytes(json)));

  EXPECT_THROW(archive({.tunnelRemoteAddress = "\xff"}), std::invalid_argument);
  EXPECT_THROW(archive({.tunnelRemoteAddress = std::string(kMaxArchiveSize, 'a')}), std::length_error);
}

struct Refusal {
  const char* what;
  std::function<std::string(std::string)> change;  // of the archive text of `full()`
};

// Replaces the first `from` with `to`; fails the test when `from` is not there, so that no case can pass
// by leaving the archive as it was.
std::function<std::string(std::string)> replacing(std::string from, std::string to) {
  return [from, to](std::string json) {
    const std::size_t at = json.find(from);
    EXPECT_NE(at, std::string::npos) << "no " << from << " in the archive";
    if (at != std::string::npos) json.replace(at, from.size(), to);
    return json;
  };
}

TEST(NESettingsArchive, RefusesAnythingButAStrictWellFormedArchive) {
  const std::string base = text(archive(full()));
  ASSERT_TRUE(unarchive(bytes(base)));
  const Refusal refusals[] = {
      {"wrong top-level class", replacing(R"("class":"NEPacketTunnelNetworkSettings")", R"("class":"NEDNSSettings")")},
      {"a subclass name at the top",
       replacing(R"("class":"NEPacketTunnelNetworkSettings")", R"("class":"NETunnelNetworkSettings")")},
      {"no class at the top", replacing(R"("class":"NEPacketTunnelNetworkSettings",)", "")},
      {"wrong nested class", replacing(R"("class":"NEIPv4Route")", R"("class":"NEIPv6Route")")},
      {"no nested class", replacing(R"("class":"NEDNSSettings",)", "")},
      {"the class twice",
       replacing(R"("class":"NEIPv4Settings",)", R"("class":"NEIPv4Settings","class":"NEIPv4Settings",)")},
      {"wrong version", replacing(R"("version":1)", R"("version":2)")},
      {"version as text", replacing(R"("version":1)", R"("version":"1")")},
      {"version written as a fraction", replacing(R"("version":1)", R"("version":1.0)")},
      {"wrong archiver", replacing(R"("archiver":"ne.keyed")", R"("archiver":"other")")},
      {"no archiver", replacing(R"("archiver":"ne.keyed",)", "")},
      {"unknown key at the top", replacing(R"("version":1,)", R"("version":1,"extra":0,)")},
      {"unknown key in the root", replacing(R"("MTU":1400)", R"("MTU":1400,"tunnelOverheadBytes":20)")},
      {"unknown key in a route",
       replacing(R"("gatewayAddress":"10.8.0.1")", R"("gatewayAddress":"10.8.0.1","metric":5)")},
      {"a key repeated", replacing(R"("MTU":1400)", R"("MTU":1400,"MTU":1400)")},
      {"a required key missing", replacing(R"("subnetMasks":["255.255.255.0","255.255.0.0"],)", "")},
      {"null for an optional", replacing(R"("MTU":1400)", R"("MTU":null)")},
      {"MTU written as a fraction", replacing(R"("MTU":1400)", R"("MTU":1400.0)")},
      {"MTU in exponent form", replacing(R"("MTU":1400)", R"("MTU":1.4e3)")},
      {"MTU beyond int", replacing(R"("MTU":1400)", R"("MTU":4294968696)")},
      {"a Boolean as a number", replacing(R"("matchDomainsNoSearch":true)", R"("matchDomainsNoSearch":1)")},
      {"a list as a string", replacing(R"("searchDomains":["corp.example"])", R"("searchDomains":"corp.example")")},
      {"an object where a list belongs", replacing(R"("excludedRoutes":[)", R"("excludedRoutes":{"a":[)")},
      {"a number in a list of text", replacing(R"("servers":["10.8.0.1")", R"("servers":[10)")},
      {"bad address", replacing(R"("10.8.0.2")", R"("10.8.0.300")")},
      {"bad mask", replacing(R"("255.255.255.128")", R"("255.0.255.128")")},
      {"text beyond 253 bytes", replacing(R"("corp.example")", "\"" + std::string(254, 'a') + "\"")},
      {"a list beyond its bound",
       [](std::string json) {
         std::string servers = R"("servers":[)";
         for (std::size_t i = 0; i <= kMaxDNSServers; ++i) servers.append(R"("10.0.0.1",)");
         return replacing(R"("servers":[)", servers)(json);
       }},
      {"trailing bytes", [](std::string json) { return json + " {}"; }},
      {"two documents", [](std::string json) { return json + json; }},
      {"not UTF-8", replacing("corp.example", "corp.\xff")},
      {"oversized", [](std::string json) { return json + std::string(kMaxArchiveSize, ' '); }},
      {"an array at the top", [](std::string json) { return "[" + json + "]"; }},
      {"empty", [](std::string) { return std::string(); }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const std::string changed = r.change(base);
    EXPECT_NE(changed, base);
    EXPECT_FALSE(unarchive(bytes(changed)));
  }
  // White space is no fault as long as the archive stays within its bound.
  EXPECT_TRUE(unarchive(bytes(base + std::string(kMaxArchiveSize - base.size(), ' '))));
}

TEST(NESettingsArchive, RefusesEveryTruncationAndAnotherExpectedClass) {
  const std::vector<std::uint8_t> archived = archive(full());
  for (std::size_t size = 0; size < archived.size(); ++size) {
    ASSERT_FALSE(unarchive(std::span(archived.data(), size))) << "cut to " << size << " bytes";
  }
  EXPECT_TRUE(unarchive(archived, "NEPacketTunnelNetworkSettings"));
  EXPECT_FALSE(unarchive(archived, "NEDNSSettings"));
  EXPECT_FALSE(unarchive(archived, ""));
}

}  // namespace
