/*
 * Builds a fixed, made-up catalog of proxy profiles and tailnet accounts, and answers lookups in
 * it by key, id, name or peer. Both lists are made on first use inside function statics and never
 * change afterwards, so the pointers the lookups return stay good for the rest of the run. Device
 * identities are not written down but computed from a hash of the account id and device name,
 * which gives the same peers and addresses on every run. Other code can therefore save a key, a
 * proxy name or a peer and find the same record later.
 */
#include "App/SampleCatalog.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace wexl::app::sample {
namespace {

// The 64-bit FNV-1a hash: each byte is mixed in by XOR first and multiplied after, and the product
// wraps modulo 2^64. The result depends only on the bytes, unlike std::hash, whose values may
// differ between libraries. Empty text gives the starting constant.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Reading bytes as unsigned char keeps those above 0x7F, as in accented device names, from being
  // sign-extended into the upper bits of the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Fills the string from its last place, taking four bits at a time, so the result has exactly
// `digits` characters. Short values keep leading zeros and higher bits are dropped: 0x4a with 4
// digits gives "004a", 0x1234 with 2 digits gives "34".
std::string hex(std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
  return out;
}

// A stable node id in the style of the tailnet's control plane: "n", seven letters and digits, "CNTRL".
std::string peerID(std::string_view account, std::string_view name) {
  // Leaves out I, O, l, 0 and 1, which are easily confused. That makes 57 characters; the `- 1`
  // below leaves the terminating NUL out of the count.
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::uint64_t hash = fnv1a(std::string(account) + "/" + std::string(name));
  std::string id = "n";
  // Takes the hash as a number in base 57, lowest digit first. A hash of 58 would give 1, 1, 0, 0,
  // 0, 0, 0 and so "BBAAAAA".
  for (int i = 0; i < 7; ++i, hash /= sizeof kAlphabet - 1) id += kAlphabet[hash % (sizeof kAlphabet - 1)];
  return id + "CNTRL";
}

// One device as the catalog writes it; the peer, the MagicDNS name and the addresses are derived.
struct Spec {
  // Besides being shown, the name feeds the hash: renaming a device changes its peer and
  // addresses, and a saved exit node choice that holds the old peer no longer matches.
  const char* name = "";
  bool online = false;
  const char* system = "";
  // The fields up to here are written for each device; the later ones may be left off the end of a
  // line and then keep their defaults.
  bool acceptsFiles = false;
  double latency = 0;           // milliseconds; 0 for a device that is offline
  const char* relay = nullptr;  // the relay's city when pings cannot go direct
  // A device counts as an exit node exactly when this is set; null becomes an empty `exitDetail`.
  const char* exit = nullptr;   // the exit node's detail line
};

// Turns one catalog line into a full device. `account` goes into the hash, while `suffix` only
// ends the DNS name, so changing the suffix leaves the peer and addresses alone.
Device device(const std::string& account, const std::string& suffix, const Spec& spec) {
  const std::string name = spec.name;
  // Hashes the same text as `peerID`, so the peer and both addresses come from one value.
  const std::uint64_t hash = fnv1a(account + "/" + name);
  // The remainder keeps this octet between 64 and 127, the span the /10 block allows.
  const unsigned b = 64 + static_cast<unsigned>((hash >> 16) % 64);  // 100.64.0.0/10
  const unsigned c = static_cast<unsigned>((hash >> 8) & 0xff);
  // Gives 1 to 254, never 0 or 255. A hash of 0x30201, for example, yields 67, 2 and 18 for the
  // three octets: 64 + 3, then 2, then 1 + 197121 % 254.
  const unsigned d = 1 + static_cast<unsigned>(hash % 254);
  const std::string v4 = "100." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  // Repeats the IPv4 octets in hexadecimal. With 67, 2 and 18 the last two groups are "4302" and
  // "12".
  const std::string v6 = "fd7a:115c:a1e0::" + hex(b << 8 | c, 4) + ":" + hex(d, 2);
  // The latency is forced to 0 for an offline device whatever its line says. The path is not: an
  // offline device without a relay still reads "Direct", so look at `online` before trusting it.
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

// Keeps the order of the list, which becomes the order of the account's devices.
std::vector<Device> devices(const std::string& account, const std::string& suffix, std::initializer_list<Spec> specs) {
  std::vector<Device> out;
  out.reserve(specs.size());
  for (const Spec& spec : specs) out.push_back(device(account, suffix, spec));
  return out;
}

// The flag is part of a proxy's name, which is what picks store and `Group::member` compares; the
// title is the same text without the flag. The first pair matters most, because it is the proxy
// used when nothing is picked.
std::vector<Proxy> proxies(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<Proxy> out;
  for (const auto& [flag, title] : list) out.push_back(Proxy{std::string(flag) + " " + title, title});
  return out;
}

// The big group of a provider's subscription: numbered nodes spread over a few cities.
std::vector<Proxy> fleet(int count) {
  // The order decides which city each number gets, so moving or inserting a city renames the nodes
  // and orphans saved picks.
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
  // `count` must not be negative: the cast would turn it into an enormous size.
  out.reserve(static_cast<std::size_t>(count));
  // Room for seven characters and the NUL; snprintf would cut off a longer number.
  char number[8];
  for (int i = 1; i <= count; ++i) {
    // Numbers start at 1 and cities at index 0, hence the subtraction. Node 1 is "Tokyo 0001",
    // node 11 is "Tokyo 0011" and node 1500 is "Taipei 1500". The number runs on across cities, so
    // no two nodes share a name.
    const auto& [flag, city] = kCities[static_cast<std::size_t>(i - 1) % kCities.size()];
    std::snprintf(number, sizeof number, "%04d", i);
    const std::string title = std::string(city) + " " + number;
    out.push_back(Proxy{std::string(flag) + " " + title, title});
  }
  return out;
}

}  // namespace

// Compares the full name, flag included, and returns null when nothing matches. The pointer refers
// into `members` and is valid only as long as that vector is.
const Proxy* Group::member(std::string_view proxyName) const {
  for (const Proxy& p : members)
    if (p.name == proxyName) return &p;
  return nullptr;
}

// Group names are only unique within a profile: "Proxy" and "Auto" occur in more than one, so a
// group must be looked up through its own profile.
const Group* Profile::group(std::string_view groupName) const {
  for (const Group& g : groups)
    if (g.name == groupName) return &g;
  return nullptr;
}

// Looks up by the derived peer, not by the device's name.
const Device* Account::device(std::string_view peer) const {
  for (const Device& d : devices)
    if (d.peer == peer) return &d;
  return nullptr;
}

// The list must not be empty and its first entry has a role: `SampleState` starts with it and
// falls back to it when the profile in use is unknown.
const std::vector<Profile>& profiles() {
  static const std::vector<Profile> kProfiles = [] {
    // Copied into two groups below, so each group owns its proxies and a pick in one does not
    // affect the other.
    const std::vector<Proxy> everyday = proxies({{"🇯🇵", "Tokyo"},
                                                 {"🇸🇬", "Singapore"},
                                                 {"🇺🇸", "Los Angeles"},
                                                 {"🇩🇪", "Frankfurt"},
                                                 {"🇬🇧", "London"},
                                                 {"🇭🇰", "Hong Kong"}});
    const std::vector<Proxy> office = proxies({{"🇺🇸", "New York"}, {"🇨🇦", "Toronto"}, {"🇳🇱", "Amsterdam"}});
    // The first string is the key that saved states refer to, the second the name for display.
    // Changing a key makes states saved under the old one lose that profile. The last profile has
    // no groups at all, so code that walks groups must cope with none.
    return std::vector<Profile>{
        Profile{"default", "Default", {{"Proxy", everyday}, {"Auto", everyday}, {"Fleet", fleet(1500)}}},
        Profile{"work", "Work", {{"Proxy", office}, {"Auto", office}}},
        Profile{"blank", "New Profile", {}},
    };
  }();
  return kProfiles;
}

// Null for an unknown key; callers decide whether that is an error or calls for a fallback.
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
    // The ids are hashed into every peer and address of their account and are also keys in saved
    // states, so editing one changes all its devices.
    const std::string home = "tsA7Rivera", homeDNS = "tail3f9c2.ts.net";
    const std::string work = "tsB2VekLabs", workDNS = "tailb81d0.ts.net";
    const std::string lab = "tsC9Homelab", labDNS = "tail09e7a.ts.net";
    // Names for the bare booleans in the tables. Fields are positional, so an exit node's line
    // must fill in the latency and a null relay before its detail, even when it is offline.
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

// Matches the id, not the display name or the login, and returns null when there is none.
const Account* account(std::string_view id) {
  for (const Account& a : accounts())
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace wexl::app::sample
