#include "ResolvedDNS.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Addresses.h"

namespace ne::detail {

namespace {

constexpr const char* kResolveName = "org.freedesktop.resolve1";
constexpr const char* kResolvePath = "/org/freedesktop/resolve1";
constexpr const char* kResolveManager = "org.freedesktop.resolve1.Manager";
constexpr std::uint64_t kCallTimeout = 5'000'000;  // microseconds
// Where the system bus listens unless DBUS_SYSTEM_BUS_ADDRESS says otherwise.
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";

// The system bus, closed with the object.
class SystemBus {
 public:
  SystemBus() {
    if (sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
  }
  ~SystemBus() { sd_bus_flush_close_unref(bus_); }
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;
  sd_bus* get() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

class BusError {
 public:
  ~BusError() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }
  std::string text() const { return error_.message != nullptr ? error_.message : "no answer"; }
  bool is(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }

 private:
  sd_bus_error error_{};  // SD_BUS_ERROR_NULL, without its C compound literal
};

class Message {
 public:
  ~Message() { sd_bus_message_unref(message_); }
  sd_bus_message** out() { return &message_; }
  sd_bus_message* get() const { return message_; }

 private:
  sd_bus_message* message_ = nullptr;
};

[[noreturn]] void fail(int result, const std::string& what, const std::string& detail) {
  throw std::system_error(result < 0 ? -result : EIO, std::generic_category(), "resolved " + what + ": " + detail);
}

void check(int result, const char* what) {
  if (result < 0) fail(result, what, "the message could not be built");
}

bool sameNetworkNamespace(std::uint32_t pid) {
  struct stat ours {};
  struct stat theirs {};
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  return ::stat("/proc/self/ns/net", &ours) == 0 && ::stat(path.c_str(), &theirs) == 0 &&
         ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

// Sends a prepared call; a refusal throws unless it is `tolerated`.
void call(const SystemBus& bus, const Message& request, const char* what, const char* tolerated = nullptr) {
  BusError error;
  const int result = sd_bus_call(bus.get(), request.get(), kCallTimeout, error.get(), nullptr);
  if (result < 0 && !(tolerated != nullptr && error.is(tolerated))) fail(result, what, error.text());
}

void newCall(const SystemBus& bus, Message& message, const char* method, unsigned ifindex) {
  if (bus.get() == nullptr) fail(-ENOTCONN, method, "no system bus");
  check(sd_bus_message_new_method_call(bus.get(), message.out(), kResolveName, kResolvePath, kResolveManager, method),
        method);
  check(sd_bus_message_append(message.get(), "i", static_cast<int>(ifindex)), method);
}

}  // namespace

bool resolvedRuns() {
  // No bus named elsewhere and none at its usual place: said without opening a connection.
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  struct stat socket {};
  if ((address == nullptr || *address == '\0') && ::stat(kSystemBusSocket, &socket) != 0) return false;
  SystemBus bus;
  if (bus.get() == nullptr) return false;
  BusError error;
  Message reply;
  if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", error.get(), reply.out(), "s", kResolveName) < 0) {
    return false;
  }
  int owned = 0;
  if (sd_bus_message_read(reply.get(), "b", &owned) < 0 || owned == 0) return false;

  BusError pidError;
  Message pidReply;
  if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", pidError.get(), pidReply.out(), "s", kResolveName) < 0) {
    return false;
  }
  std::uint32_t pid = 0;
  return sd_bus_message_read(pidReply.get(), "u", &pid) >= 0 && sameNetworkNamespace(pid);
}

void setLinkDNS(unsigned ifindex, const DNSSettings& dns) {
  SystemBus bus;

  Message servers;
  newCall(bus, servers, "SetLinkDNS", ifindex);
  check(sd_bus_message_open_container(servers.get(), 'a', "(iay)"), "SetLinkDNS");
  for (const std::string& server : dns.servers) {
    check(sd_bus_message_open_container(servers.get(), 'r', "iay"), "SetLinkDNS");
    if (const auto v4 = parseIPv4(server)) {
      check(sd_bus_message_append(servers.get(), "i", AF_INET), "SetLinkDNS");
      check(sd_bus_message_append_array(servers.get(), 'y', v4->data(), v4->size()), "SetLinkDNS");
    } else if (const auto v6 = parseIPv6(server)) {
      check(sd_bus_message_append(servers.get(), "i", AF_INET6), "SetLinkDNS");
      check(sd_bus_message_append_array(servers.get(), 'y', v6->data(), v6->size()), "SetLinkDNS");
    }
    check(sd_bus_message_close_container(servers.get()), "SetLinkDNS");
  }
  check(sd_bus_message_close_container(servers.get()), "SetLinkDNS");
  call(bus, servers, "SetLinkDNS");

  // Search domains are also routing domains for resolved; a routing-only domain is marked as such.
  std::vector<std::pair<std::string, bool>> domains;
  auto add = [&domains](std::string name, bool routingOnly) {
    for (const auto& [known, _] : domains) {
      if (known == name) return;
    }
    domains.emplace_back(std::move(name), routingOnly);
  };
  for (const std::string& name : dns.searchDomains) add(name, false);
  if (dns.domainName) add(*dns.domainName, false);
  bool everyName = dns.matchDomains.empty();
  for (const std::string& name : dns.matchDomains) {
    if (name.empty()) {
      everyName = true;
      add(".", true);
    } else {
      add(name, dns.matchDomainsNoSearch);
    }
  }
  Message domainCall;
  newCall(bus, domainCall, "SetLinkDomains", ifindex);
  check(sd_bus_message_open_container(domainCall.get(), 'a', "(sb)"), "SetLinkDomains");
  for (const auto& [name, routingOnly] : domains) {
    check(sd_bus_message_append(domainCall.get(), "(sb)", name.c_str(), routingOnly ? 1 : 0), "SetLinkDomains");
  }
  check(sd_bus_message_close_container(domainCall.get()), "SetLinkDomains");
  call(bus, domainCall, "SetLinkDomains");

  Message defaultRoute;
  newCall(bus, defaultRoute, "SetLinkDefaultRoute", ifindex);
  check(sd_bus_message_append(defaultRoute.get(), "b", everyName ? 1 : 0), "SetLinkDefaultRoute");
  // Older resolved has no such call; it then uses every link with servers for every name anyway.
  call(bus, defaultRoute, "SetLinkDefaultRoute", SD_BUS_ERROR_UNKNOWN_METHOD);
}

void revertLinkDNS(unsigned ifindex) {
  SystemBus bus;
  Message revert;
  newCall(bus, revert, "RevertLink", ifindex);
  call(bus, revert, "RevertLink");
}

}  // namespace ne::detail
