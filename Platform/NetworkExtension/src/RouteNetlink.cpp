#include "RouteNetlink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

#include <Foundation/Error.h>

namespace ne::detail {

namespace {

// Room for one request (a route or an address is well under a hundred bytes) and for a batch of
// answers of a dump.
constexpr std::size_t kRequestSize = 4096;
constexpr std::size_t kAnswerSize = 32 * 1024;

std::string addressText(int family, const std::vector<std::uint8_t>& bytes) {
  char text[INET6_ADDRSTRLEN] = "?";
  if ((family == AF_INET && bytes.size() == 4) || (family == AF_INET6 && bytes.size() == 16)) {
    inet_ntop(family, bytes.data(), text, sizeof text);
  }
  return text;
}

std::vector<std::uint8_t> attributeBytes(const nlattr* attribute) {
  const auto* data = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attribute));
  return std::vector<std::uint8_t>(data, data + mnl_attr_get_payload_len(attribute));
}

// Calls `each` for every attribute after the fixed header of `size` bytes.
template <class F>
void forEachAttribute(const nlmsghdr* message, std::size_t size, F&& each) {
  const auto* attribute = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(message, size));
  const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(message));
  while (mnl_attr_ok(attribute, static_cast<int>(tail - reinterpret_cast<const char*>(attribute)))) {
    each(attribute);
    attribute = mnl_attr_next(attribute);
  }
}

}  // namespace

std::string describe(const Prefix& prefix) {
  return addressText(prefix.family, prefix.bytes) + "/" + std::to_string(prefix.length);
}

RouteNetlink::RouteNetlink() : buffer_(kRequestSize), answers_(kAnswerSize) {
  socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (socket_ == nullptr) fnd::throwSystemError(errno, "open rtnetlink socket");
  if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
    const int error = errno;
    mnl_socket_close(socket_);
    fnd::throwSystemError(error, "bind rtnetlink socket");
  }
  portId_ = mnl_socket_get_portid(socket_);
}

RouteNetlink::~RouteNetlink() {
  mnl_socket_close(socket_);
}

nlmsghdr* RouteNetlink::begin(std::uint16_t type, std::uint16_t flags) {
  std::memset(buffer_.data(), 0, buffer_.size());
  nlmsghdr* message = mnl_nlmsg_put_header(buffer_.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = NLM_F_REQUEST | flags;
  message->nlmsg_seq = ++sequence_;
  return message;
}

void RouteNetlink::transact(nlmsghdr* message, const std::string& what, int tolerated,
                            const std::function<void(const nlmsghdr*)>& each) {
  if (mnl_socket_sendto(socket_, message, message->nlmsg_len) < 0) fnd::throwSystemError(errno, what);
  struct Context {
    const std::function<void(const nlmsghdr*)>* each;
  } context{&each};
  const mnl_cb_t onData = [](const nlmsghdr* answer, void* data) -> int {
    const auto* c = static_cast<const Context*>(data);
    if (*c->each) (*c->each)(answer);
    return MNL_CB_OK;
  };
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket_, answers_.data(), answers_.size());
    if (received < 0) {
      if (errno == EINTR) continue;
      fnd::throwSystemError(errno, what);
    }
    const int result =
        mnl_cb_run(answers_.data(), static_cast<std::size_t>(received), message->nlmsg_seq, portId_, onData, &context);
    if (result == MNL_CB_STOP) return;
    if (result < 0) {
      if (errno == tolerated && tolerated != 0) return;
      fnd::throwSystemError(errno, what);
    }
  }
}

void RouteNetlink::setLink(unsigned ifindex, std::uint32_t mtu, bool up) {
  nlmsghdr* message = begin(RTM_NEWLINK, NLM_F_ACK);
  auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
  link->ifi_family = AF_UNSPEC;
  link->ifi_index = static_cast<int>(ifindex);
  link->ifi_change = IFF_UP;
  link->ifi_flags = up ? IFF_UP : 0;
  mnl_attr_put_u32(message, IFLA_MTU, mtu);
  transact(message, "set MTU " + std::to_string(mtu) + " of link " + std::to_string(ifindex));
}

void RouteNetlink::deleteLink(unsigned ifindex) {
  nlmsghdr* message = begin(RTM_DELLINK, NLM_F_ACK);
  auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
  link->ifi_family = AF_UNSPEC;
  link->ifi_index = static_cast<int>(ifindex);
  transact(message, "delete link " + std::to_string(ifindex), ENODEV);
}

std::vector<InterfaceAddress> RouteNetlink::addresses(unsigned ifindex) {
  nlmsghdr* message = begin(RTM_GETADDR, NLM_F_DUMP);
  auto* header = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
  header->ifa_family = AF_UNSPEC;
  std::vector<InterfaceAddress> found;
  transact(message, "list addresses", 0, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWADDR) return;
    const auto* address = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(answer));
    if (address->ifa_index != ifindex) return;
    InterfaceAddress entry{.prefix = {.family = address->ifa_family, .length = address->ifa_prefixlen},
                           .scope = address->ifa_scope};
    forEachAttribute(answer, sizeof(ifaddrmsg), [&](const nlattr* attribute) {
      const auto type = mnl_attr_get_type(attribute);
      // IPv4 keeps the interface's own address in IFA_LOCAL (IFA_ADDRESS is the peer's).
      if (type == IFA_LOCAL || (type == IFA_ADDRESS && entry.prefix.bytes.empty())) {
        entry.prefix.bytes = attributeBytes(attribute);
      }
    });
    if (!entry.prefix.bytes.empty()) found.push_back(std::move(entry));
  });
  return found;
}

namespace {

ifaddrmsg* addressHeader(nlmsghdr* message, unsigned ifindex, const Prefix& address) {
  auto* header = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
  header->ifa_family = static_cast<unsigned char>(address.family);
  header->ifa_prefixlen = static_cast<unsigned char>(address.length);
  header->ifa_scope = RT_SCOPE_UNIVERSE;
  header->ifa_index = ifindex;
  if (address.family == AF_INET) mnl_attr_put(message, IFA_LOCAL, address.bytes.size(), address.bytes.data());
  mnl_attr_put(message, IFA_ADDRESS, address.bytes.size(), address.bytes.data());
  return header;
}

}  // namespace

void RouteNetlink::addAddress(unsigned ifindex, const Prefix& address) {
  nlmsghdr* message = begin(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  ifaddrmsg* header = addressHeader(message, ifindex, address);
  // A tunnel has no neighbours to collide with: its IPv6 addresses are usable at once.
  if (address.family == AF_INET6) header->ifa_flags = IFA_F_NODAD;
  transact(message, "add address " + describe(address));
}

void RouteNetlink::deleteAddress(unsigned ifindex, const Prefix& address) {
  nlmsghdr* message = begin(RTM_DELADDR, NLM_F_ACK);
  addressHeader(message, ifindex, address);
  transact(message, "delete address " + describe(address), EADDRNOTAVAIL);
}

std::vector<TableRoute> RouteNetlink::routes(int family, std::uint32_t table) {
  nlmsghdr* message = begin(RTM_GETROUTE, NLM_F_DUMP);
  auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
  header->rtm_family = static_cast<unsigned char>(family);
  std::vector<TableRoute> found;
  transact(message, "list routes of table " + std::to_string(table), 0, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWROUTE) return;
    const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
    if (route->rtm_family != family) return;
    std::uint32_t routeTable = route->rtm_table;
    TableRoute entry{.destination = {.family = family, .length = route->rtm_dst_len}, .type = route->rtm_type};
    forEachAttribute(answer, sizeof(rtmsg), [&](const nlattr* attribute) {
      const auto type = mnl_attr_get_type(attribute);
      if (type == RTA_TABLE && mnl_attr_get_payload_len(attribute) == sizeof(std::uint32_t)) {
        routeTable = mnl_attr_get_u32(attribute);
      }
      if (type == RTA_DST) entry.destination.bytes = attributeBytes(attribute);
    });
    if (routeTable != table) return;
    if (entry.destination.bytes.empty()) entry.destination.bytes.assign(family == AF_INET ? 4 : 16, 0);
    found.push_back(std::move(entry));
  });
  return found;
}

namespace {

void routeMessage(nlmsghdr* message, std::uint32_t table, const TableRoute& route) {
  auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
  header->rtm_family = static_cast<unsigned char>(route.destination.family);
  header->rtm_dst_len = static_cast<unsigned char>(route.destination.length);
  header->rtm_table = RT_TABLE_UNSPEC;  // the table is in RTA_TABLE: it does not fit in a byte
  header->rtm_protocol = RTPROT_STATIC;
  header->rtm_type = route.type;
  header->rtm_scope = route.type == RTN_UNICAST ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  if (route.destination.length > 0) {
    mnl_attr_put(message, RTA_DST, route.destination.bytes.size(), route.destination.bytes.data());
  }
  mnl_attr_put_u32(message, RTA_TABLE, table);
}

const char* routeKind(const TableRoute& route) {
  return route.type == RTN_THROW ? "throw route " : "route ";
}

}  // namespace

void RouteNetlink::addRoute(std::uint32_t table, const TableRoute& route, unsigned ifindex) {
  nlmsghdr* message = begin(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  routeMessage(message, table, route);
  if (route.type == RTN_UNICAST) mnl_attr_put_u32(message, RTA_OIF, ifindex);
  transact(message,
           std::string("add ") + routeKind(route) + describe(route.destination) + " table " + std::to_string(table));
}

void RouteNetlink::deleteRoute(std::uint32_t table, const TableRoute& route) {
  nlmsghdr* message = begin(RTM_DELROUTE, NLM_F_ACK);
  routeMessage(message, table, route);
  transact(message,
           std::string("delete ") + routeKind(route) + describe(route.destination) + " table " + std::to_string(table),
           ESRCH);
}

namespace {

void ruleMessage(nlmsghdr* message, int family, std::uint32_t priority, std::uint32_t table) {
  auto* header = static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(message, sizeof(fib_rule_hdr)));
  header->family = static_cast<unsigned char>(family);
  header->table = RT_TABLE_UNSPEC;
  header->action = FR_ACT_TO_TBL;
  mnl_attr_put_u32(message, FRA_PRIORITY, priority);
  mnl_attr_put_u32(message, FRA_TABLE, table);
}

std::string ruleText(int family, std::uint32_t priority, std::uint32_t table) {
  return std::string(family == AF_INET ? "IPv4" : "IPv6") + " rule " + std::to_string(priority) + " lookup " +
         std::to_string(table);
}

}  // namespace

void RouteNetlink::addRule(int family, std::uint32_t priority, std::uint32_t table) {
  nlmsghdr* message = begin(RTM_NEWRULE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  ruleMessage(message, family, priority, table);
  transact(message, "add " + ruleText(family, priority, table), EEXIST);
}

void RouteNetlink::deleteRule(int family, std::uint32_t priority, std::uint32_t table) {
  nlmsghdr* message = begin(RTM_DELRULE, NLM_F_ACK);
  ruleMessage(message, family, priority, table);
  transact(message, "delete " + ruleText(family, priority, table), ENOENT);
}

}  // namespace ne::detail
