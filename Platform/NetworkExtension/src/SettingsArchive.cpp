#include "NetworkExtension/SettingsArchive.h"

#include <simdjson.h>

#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "Foundation/Unicode.h"

namespace ne {

namespace {

constexpr std::string_view kArchiverName = "ne.keyed";
constexpr std::string_view kRootClass = "NEPacketTunnelNetworkSettings";
constexpr std::string_view kIPv4SettingsClass = "NEIPv4Settings";
constexpr std::string_view kIPv4RouteClass = "NEIPv4Route";
constexpr std::string_view kIPv6SettingsClass = "NEIPv6Settings";
constexpr std::string_view kIPv6RouteClass = "NEIPv6Route";
constexpr std::string_view kDNSSettingsClass = "NEDNSSettings";

// ---- Encoding ----

class Writer {
 public:
  std::string out;

  void string(std::string_view text) {
    if (!fnd::isValidUTF8(text)) throw std::invalid_argument("settings archive: text is not valid UTF-8");
    out.push_back('"');
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (byte < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        out += escape;
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
  }

  // Opens an object of `className`; members follow with `key`.
  void open(std::string_view className) {
    out += "{\"class\":";
    string(className);
  }
  void close() { out.push_back('}'); }

  void key(std::string_view name) {
    out.push_back(',');
    string(name);
    out.push_back(':');
  }

  void integer(long long value) { out += std::to_string(value); }
  void boolean(bool value) { out += value ? "true" : "false"; }

  template <class T, class F>
  void list(const std::vector<T>& items, F&& each) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) out.push_back(',');
      each(items[i]);
    }
    out.push_back(']');
  }

  void strings(const std::vector<std::string>& items) {
    list(items, [this](const std::string& s) { string(s); });
  }

  void route(const IPv4Route& route) {
    open(kIPv4RouteClass);
    key("destinationAddress");
    string(route.destinationAddress);
    key("destinationSubnetMask");
    string(route.destinationSubnetMask);
    if (route.gatewayAddress) {
      key("gatewayAddress");
      string(*route.gatewayAddress);
    }
    close();
  }

  void route(const IPv6Route& route) {
    open(kIPv6RouteClass);
    key("destinationAddress");
    string(route.destinationAddress);
    key("destinationNetworkPrefixLength");
    integer(route.destinationNetworkPrefixLength);
    if (route.gatewayAddress) {
      key("gatewayAddress");
      string(*route.gatewayAddress);
    }
    close();
  }

  template <class Route>
  void routes(const std::vector<Route>& items) {
    list(items, [this](const Route& r) { route(r); });
  }

  void settings(const IPv4Settings& s) {
    open(kIPv4SettingsClass);
    key("addresses");
    strings(s.addresses);
    key("subnetMasks");
    strings(s.subnetMasks);
    key("includedRoutes");
    routes(s.includedRoutes);
    key("excludedRoutes");
    routes(s.excludedRoutes);
    close();
  }

  void settings(const IPv6Settings& s) {
    open(kIPv6SettingsClass);
    key("addresses");
    strings(s.addresses);
    key("networkPrefixLengths");
    list(s.networkPrefixLengths, [this](int n) { integer(n); });
    key("includedRoutes");
    routes(s.includedRoutes);
    key("excludedRoutes");
    routes(s.excludedRoutes);
    close();
  }

  void settings(const DNSSettings& s) {
    open(kDNSSettingsClass);
    key("servers");
    strings(s.servers);
    key("searchDomains");
    strings(s.searchDomains);
    if (s.domainName) {
      key("domainName");
      string(*s.domainName);
    }
    key("matchDomains");
    strings(s.matchDomains);
    key("matchDomainsNoSearch");
    boolean(s.matchDomainsNoSearch);
    close();
  }

  void settings(const PacketTunnelNetworkSettings& s) {
    open(kRootClass);
    key("tunnelRemoteAddress");
    string(s.tunnelRemoteAddress);
    if (s.ipv4Settings) {
      key("IPv4Settings");
      settings(*s.ipv4Settings);
    }
    if (s.ipv6Settings) {
      key("IPv6Settings");
      settings(*s.ipv6Settings);
    }
    if (s.dnsSettings) {
      key("DNSSettings");
      settings(*s.dnsSettings);
    }
    if (s.mtu) {
      key("MTU");
      integer(*s.mtu);
    }
    close();
  }
};

// ---- Decoding ----

using simdjson::dom::element;
using simdjson::dom::element_type;

// How one member of an object is read; false refuses the archive.
struct Member {
  std::string_view key;
  bool required;
  std::function<bool(element)> read;
};

bool readText(element value, std::string& out) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS || text.size() > kMaxNameLength) return false;
  out.assign(text);
  return true;
}

bool readOptionalText(element value, std::optional<std::string>& out) {
  std::string text;
  if (!readText(value, text)) return false;
  out = std::move(text);
  return true;
}

// A whole number written as one: 1400, not 1400.0 or 1.4e3.
bool readInt(element value, int& out) {
  const element_type type = value.type();
  if (type != element_type::INT64 && type != element_type::UINT64) return false;
  std::int64_t n = 0;
  if (value.get_int64().get(n) != simdjson::SUCCESS) return false;
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(n);
  return true;
}

bool readBool(element value, bool& out) {
  return value.get_bool().get(out) == simdjson::SUCCESS;
}

template <class T, class F>
bool readList(element value, std::size_t bound, std::vector<T>& out, F&& readOne) {
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS || array.size() > bound) return false;
  out.clear();
  out.reserve(array.size());
  for (element item : array) {
    T one{};
    if (!readOne(item, one)) return false;
    out.push_back(std::move(one));
  }
  return true;
}

bool readTexts(element value, std::size_t bound, std::vector<std::string>& out) {
  return readList(value, bound, out, readText);
}

// Reads an object of class `className` with exactly the listed members (the required ones present,
// none repeated) and nothing else. An empty class name reads the archive's envelope, which has none.
template <std::size_t N>
bool readObject(element value, std::string_view className, const std::array<Member, N>& members) {
  static_assert(N < 32);
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  std::uint32_t seen = 0;
  bool classSeen = false;
  for (const simdjson::dom::key_value_pair field : object) {
    if (field.key == "class" && !className.empty()) {
      std::string_view name;
      if (classSeen || field.value.get_string().get(name) != simdjson::SUCCESS || name != className) return false;
      classSeen = true;
      continue;
    }
    std::size_t i = 0;
    while (i < N && members[i].key != field.key) ++i;
    if (i == N || (seen & (1u << i)) != 0) return false;
    seen |= 1u << i;
    if (!members[i].read(field.value)) return false;
  }
  if (!classSeen && !className.empty()) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (members[i].required && (seen & (1u << i)) == 0) return false;
  }
  return true;
}

bool readRoute(element value, IPv4Route& route) {
  return readObject(
      value, kIPv4RouteClass,
      std::array{
          Member{"destinationAddress", true, [&](element v) { return readText(v, route.destinationAddress); }},
          Member{"destinationSubnetMask", true, [&](element v) { return readText(v, route.destinationSubnetMask); }},
          Member{"gatewayAddress", false, [&](element v) { return readOptionalText(v, route.gatewayAddress); }},
      });
}

bool readRoute(element value, IPv6Route& route) {
  return readObject(
      value, kIPv6RouteClass,
      std::array{
          Member{"destinationAddress", true, [&](element v) { return readText(v, route.destinationAddress); }},
          Member{"destinationNetworkPrefixLength", true,
                 [&](element v) { return readInt(v, route.destinationNetworkPrefixLength); }},
          Member{"gatewayAddress", false, [&](element v) { return readOptionalText(v, route.gatewayAddress); }},
      });
}

template <class Route>
bool readRoutes(element value, std::vector<Route>& out) {
  return readList(value, kMaxRoutes, out, [](element v, Route& r) { return readRoute(v, r); });
}

bool readSettings(element value, IPv4Settings& s) {
  return readObject(
      value, kIPv4SettingsClass,
      std::array{
          Member{"addresses", true, [&](element v) { return readTexts(v, kMaxInterfaceAddresses, s.addresses); }},
          Member{"subnetMasks", true, [&](element v) { return readTexts(v, kMaxInterfaceAddresses, s.subnetMasks); }},
          Member{"includedRoutes", true, [&](element v) { return readRoutes(v, s.includedRoutes); }},
          Member{"excludedRoutes", true, [&](element v) { return readRoutes(v, s.excludedRoutes); }},
      });
}

bool readSettings(element value, IPv6Settings& s) {
  return readObject(
      value, kIPv6SettingsClass,
      std::array{
          Member{"addresses", true, [&](element v) { return readTexts(v, kMaxInterfaceAddresses, s.addresses); }},
          Member{"networkPrefixLengths", true,
                 [&](element v) { return readList(v, kMaxInterfaceAddresses, s.networkPrefixLengths, readInt); }},
          Member{"includedRoutes", true, [&](element v) { return readRoutes(v, s.includedRoutes); }},
          Member{"excludedRoutes", true, [&](element v) { return readRoutes(v, s.excludedRoutes); }},
      });
}

bool readSettings(element value, DNSSettings& s) {
  return readObject(
      value, kDNSSettingsClass,
      std::array{
          Member{"servers", true, [&](element v) { return readTexts(v, kMaxDNSServers, s.servers); }},
          Member{"searchDomains", true, [&](element v) { return readTexts(v, kMaxDomains, s.searchDomains); }},
          Member{"domainName", false, [&](element v) { return readOptionalText(v, s.domainName); }},
          Member{"matchDomains", true, [&](element v) { return readTexts(v, kMaxDomains, s.matchDomains); }},
          Member{"matchDomainsNoSearch", true, [&](element v) { return readBool(v, s.matchDomainsNoSearch); }},
      });
}

template <class T>
bool readOptionalSettings(element value, std::optional<T>& out) {
  T settings;
  if (!readSettings(value, settings)) return false;
  out = std::move(settings);
  return true;
}

bool readSettings(element value, PacketTunnelNetworkSettings& s) {
  return readObject(
      value, kRootClass,
      std::array{
          Member{"tunnelRemoteAddress", true, [&](element v) { return readText(v, s.tunnelRemoteAddress); }},
          Member{"IPv4Settings", false, [&](element v) { return readOptionalSettings(v, s.ipv4Settings); }},
          Member{"IPv6Settings", false, [&](element v) { return readOptionalSettings(v, s.ipv6Settings); }},
          Member{"DNSSettings", false, [&](element v) { return readOptionalSettings(v, s.dnsSettings); }},
          Member{"MTU", false,
                 [&](element v) {
                   int mtu = 0;
                   if (!readInt(v, mtu)) return false;
                   s.mtu = mtu;
                   return true;
                 }},
      });
}

// The root object's class, before anything else is read, so a wrong class refuses early.
std::optional<std::string_view> rootClass(element document) {
  element root;
  std::string_view name;
  if (document["root"].get(root) != simdjson::SUCCESS || root["class"].get_string().get(name) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::vector<std::uint8_t> archive(const PacketTunnelNetworkSettings& settings) {
  Writer writer;
  writer.out = "{\"archiver\":";
  writer.string(kArchiverName);
  writer.out += ",\"version\":" + std::to_string(kArchiveVersion) + ",\"root\":";
  writer.settings(settings);
  writer.out.push_back('}');
  if (writer.out.size() > kMaxArchiveSize) throw std::length_error("settings archive: larger than the archive bound");
  return std::vector<std::uint8_t>(writer.out.begin(), writer.out.end());
}

std::optional<PacketTunnelNetworkSettings> unarchive(std::span<const std::uint8_t> bytes,
                                                     std::string_view expectedTopLevelClass) {
  if (bytes.empty() || bytes.size() > kMaxArchiveSize || expectedTopLevelClass != kRootClass) return std::nullopt;
  simdjson::dom::parser parser(kMaxArchiveSize);
  element document;
  if (parser.parse(bytes.data(), bytes.size()).get(document) != simdjson::SUCCESS) return std::nullopt;
  const std::optional<std::string_view> rootName = rootClass(document);
  if (!rootName || *rootName != expectedTopLevelClass) return std::nullopt;

  PacketTunnelNetworkSettings settings;
  const bool read =
      readObject(document, "",
                 std::array{
                     Member{"archiver", true,
                            [](element v) {
                              std::string_view name;
                              return v.get_string().get(name) == simdjson::SUCCESS && name == kArchiverName;
                            }},
                     Member{"version", true,
                            [](element v) {
                              int version = 0;
                              return readInt(v, version) && static_cast<std::uint64_t>(version) == kArchiveVersion;
                            }},
                     Member{"root", true, [&](element v) { return readSettings(v, settings); }},
                 });
  if (!read || validate(settings)) return std::nullopt;
  return settings;
}

}  // namespace ne
