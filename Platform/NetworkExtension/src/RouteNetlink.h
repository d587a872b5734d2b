// The few rtnetlink requests the tunnel driver makes, over libmnl: links, addresses, routes and rules.
//
// Each request waits for the kernel's answer; a refusal throws std::system_error with the kernel's error
// and a what() that says what was asked ("add route 10.0.0.0/8 table ..."). One socket per object,
// closed with it (close-on-exec meanwhile). Not thread safe: one user at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace ne::detail {

// An address of either family as bytes (4 or 16), with a prefix length.
struct Prefix {
  int family = 0;  // AF_INET or AF_INET6
  std::vector<std::uint8_t> bytes = {};
  int length = 0;
  friend bool operator==(const Prefix&, const Prefix&) = default;
  friend auto operator<=>(const Prefix&, const Prefix&) = default;
};
std::string describe(const Prefix& prefix);

struct InterfaceAddress {
  Prefix prefix = {};
  unsigned char scope = 0;
};

struct TableRoute {
  Prefix destination = {};
  unsigned char type = 0;  // RTN_UNICAST, RTN_THROW, ...
};

class RouteNetlink {
 public:
  RouteNetlink();  // throws std::system_error
  ~RouteNetlink();
  RouteNetlink(const RouteNetlink&) = delete;
  RouteNetlink& operator=(const RouteNetlink&) = delete;

  // Sets the MTU and brings the link up.
  void setLink(unsigned ifindex, std::uint32_t mtu, bool up);
  void deleteLink(unsigned ifindex);  // no error when the link is already gone

  std::vector<InterfaceAddress> addresses(unsigned ifindex);
  void addAddress(unsigned ifindex, const Prefix& address);  // replaces one that is there
  void deleteAddress(unsigned ifindex, const Prefix& address);

  // The routes of one family in `table`.
  std::vector<TableRoute> routes(int family, std::uint32_t table);
  // A route to the device (`type` RTN_UNICAST) or a throw route (RTN_THROW, no device); replaces one
  // with the same destination.
  void addRoute(std::uint32_t table, const TableRoute& route, unsigned ifindex);
  void deleteRoute(std::uint32_t table, const TableRoute& route);  // no error when it is gone

  // A rule "lookup `table`" at `priority`; adding one that exists is no error, nor deleting one that
  // does not.
  void addRule(int family, std::uint32_t priority, std::uint32_t table);
  void deleteRule(int family, std::uint32_t priority, std::uint32_t table);

 private:
  // Sends the message in `buffer_` and reads answers until the kernel acknowledges (or, for a dump,
  // finishes), calling `each` for every answer that carries data. Throws unless the error is `tolerated`.
  void transact(nlmsghdr* message, const std::string& what, int tolerated = 0,
                const std::function<void(const nlmsghdr*)>& each = {});
  nlmsghdr* begin(std::uint16_t type, std::uint16_t flags);

  mnl_socket* socket_ = nullptr;
  unsigned portId_ = 0;
  std::uint32_t sequence_ = 0;
  std::vector<char> buffer_;
  std::vector<char> answers_;
};

}  // namespace ne::detail
