#include "App/TunnelCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>

#include <CommandLine/CommandLine.h>
#include <Foundation/Clock.h>
#include <Foundation/Date.h>
#include <Foundation/Error.h>
#include <Foundation/FileDescriptor.h>
#include <Foundation/JSON.h>
#include <NetworkExtension/IPNetwork.h>
#include <NetworkExtension/NEProvider.h>
#include <NetworkExtension/NetworkSettings.h>
#include <NetworkExtension/SettingsArchive.h>
#include <NetworkExtension/TunnelSession.h>
#include <XPC/Connection.h>
#include <XPC/Listener.h>

#include "App/TunnelUse.h"
#include "Shared/TunnelLink.h"
#include "Shared/TunnelStatus.h"
#include "Shared/TunnelStatusWriter.h"

namespace wexl::app {

namespace {

class TunnelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Settings on the command line that are no settings: a usage error.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "10.77.0.2/24", "fd77::2/64" or a bare address; "default" is every IPv4 destination.
ne::IPNetwork parseNetwork(const std::string& text) {
  if (text == "default")
    return ne::IPNetwork{.family = ne::IPNetwork::Family::ipv4, .address = "0.0.0.0", .prefixLength = 0};
  try {
    return ne::IPNetwork::parse(text);
  } catch (const ne::IPNetworkError& e) {
    throw SettingsError(e.what());
  }
}

ne::PacketTunnelNetworkSettings settingsFrom(const TunnelOptions& options) {
  ne::PacketTunnelNetworkSettings settings{.tunnelRemoteAddress = options.remote};
  std::vector<std::string> addresses = options.addresses;
  if (addresses.empty()) addresses.push_back("10.77.0.2/24");
  auto v4 = [&]() -> ne::IPv4Settings& {
    if (!settings.ipv4Settings) settings.ipv4Settings = ne::IPv4Settings{};
    return *settings.ipv4Settings;
  };
  auto v6 = [&]() -> ne::IPv6Settings& {
    if (!settings.ipv6Settings) settings.ipv6Settings = ne::IPv6Settings{};
    return *settings.ipv6Settings;
  };
  for (const std::string& text : addresses) {
    const ne::IPNetwork n = parseNetwork(text);
    if (n.family == ne::IPNetwork::Family::ipv6) {
      v6().addresses.push_back(n.address);
      v6().networkPrefixLengths.push_back(n.prefixLength);
    } else {
      v4().addresses.push_back(n.address);
      v4().subnetMasks.push_back(ne::subnetMask(n.prefixLength));
    }
  }
  auto addRoute = [&](const std::string& text, bool included) {
    const ne::IPNetwork n = parseNetwork(text);
    if (n.family == ne::IPNetwork::Family::ipv6) {
      ne::IPv6Route route{.destinationAddress = n.address, .destinationNetworkPrefixLength = n.prefixLength};
      (included ? v6().includedRoutes : v6().excludedRoutes).push_back(route);
    } else {
      ne::IPv4Route route{.destinationAddress = n.address, .destinationSubnetMask = ne::subnetMask(n.prefixLength)};
      (included ? v4().includedRoutes : v4().excludedRoutes).push_back(route);
    }
  };
  for (const std::string& route : options.routes) addRoute(route, true);
  for (const std::string& route : options.excluded) addRoute(route, false);
  if (!options.dnsServers.empty()) {
    settings.dnsSettings = ne::DNSSettings{.servers = options.dnsServers, .searchDomains = options.searchDomains};
  }
  settings.mtu = options.mtu;
  if (const std::optional<fnd::Error> invalid = ne::validate(settings))
    throw SettingsError(invalid->localizedDescription);
  return settings;
}

std::shared_ptr<xpc::Connection> linkConnection(std::function<void()> ended) {
  std::shared_ptr<xpc::Connection> link = xpc::Connection::toService(std::string(TunnelLink::serviceName));
  link->setRemoteInterface(TunnelLink::protocol());
  link->setInvalidationHandler(ended);
  link->setInterruptionHandler(ended);
  link->resume();
  return link;
}

// The status file's next record: a fresh revision above what is there, dated by `clock`.
class StatusRecords {
 public:
  explicit StatusRecords(const fnd::Clock& clock) : clock_(&clock) {
    std::optional<TunnelStatus::Store> store = TunnelStatus::shared();
    if (!store) throw TunnelError("the app group container is not available");
    writer_.emplace(store->url());
    const TunnelStatus::Store::Report report = store->report();
    if (report.snapshot()) revision_ = report.snapshot()->revision;
  }
  void write(TunnelStatus::Phase phase, std::optional<TunnelStatus::Traffic> traffic) {
    const fnd::Date now = clock_->now();
    if (phase == TunnelStatus::Phase::running && !began_) began_ = now;
    writer_->write(TunnelStatus::Snapshot{.session = {.id = session_, .began = began_},
                                          .revision = ++revision_,
                                          .phase = phase,
                                          .since = phase == TunnelStatus::Phase::off ? now : began_.value_or(now),
                                          .at = now,
                                          .traffic = phase == TunnelStatus::Phase::off ? std::nullopt : traffic});
  }

 private:
  const fnd::Clock* clock_;
  std::optional<TunnelStatus::Writer> writer_;
  fnd::UUID session_;
  std::optional<fnd::Date> began_;
  std::uint64_t revision_ = 0;
};

// Forwards `apply` requests of this app over the owner's link, the one connection the extension takes
// settings from.
class ApplyForwarder : public xpc::ExportedObject {
 public:
  explicit ApplyForwarder(std::shared_ptr<xpc::Connection> link) : link_(std::move(link)) {}
  void invoke(const std::string&, std::vector<xpc::Value> arguments, xpc::Reply reply) override {
    auto answer = std::make_shared<xpc::Reply>(std::move(reply));
    link_->call(std::string(TunnelLink::apply), std::move(arguments), [answer](xpc::Result result) {
      if (!result.ok()) {
        (*answer)({xpc::Value("The tunnel could not be reached: " + result.error->message)});
      } else {
        (*answer)(std::move(result.values));
      }
    });
  }

 private:
  std::shared_ptr<xpc::Connection> link_;
};

class ControlDelegate : public xpc::ListenerDelegate {
 public:
  explicit ControlDelegate(std::shared_ptr<xpc::Connection> link) : link_(std::move(link)) {}
  bool shouldAcceptNewConnection(xpc::Listener&, const std::shared_ptr<xpc::Connection>& connection) override {
    connection->setPeerRequirement(std::string(TunnelLink::appRequirement));
    xpc::Interface control("TunnelControlProtocol");
    control.method(std::string(TunnelLink::apply), {xpc::ValueKind::bytes},
                   std::vector{xpc::ValueKind::optionalString});
    connection->setExportedInterface(control);
    connection->setExportedObject(std::make_shared<ApplyForwarder>(link_));
    connection->resume();
    return true;
  }

 private:
  std::shared_ptr<xpc::Connection> link_;
};

int up(const TunnelOptions& options, std::ostream& out, std::ostream& err, const fnd::Clock& clock) {
  const std::vector<std::uint8_t> archived = ne::archive(settingsFrom(options));
  // Signals end the loop below; masked before any thread of ours starts, so they come only to it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  const fnd::FileDescriptor signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  // The link's invalidation handler runs on the link's queue, possibly after this function has returned:
  // it shares the wake-up descriptor, so that it never writes to a number closed (and maybe reused) here.
  const auto wake = std::make_shared<const fnd::FileDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!signals.valid() || !wake->valid()) fnd::throwErrno("signalfd");
  const int wakeFd = wake->get();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<xpc::Connection> link = linkConnection([ended, wake] {
    ended->store(true);
    const std::uint64_t one = 1;
    (void)!::write(wake->get(), &one, sizeof one);
  });
  struct Closing {
    std::shared_ptr<xpc::Connection> link;
    sigset_t mask;
    ~Closing() {
      link->invalidate();
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
  } closing{link, previous};

  const fnd::UUID token;
  xpc::Result claimed = link->callSync(std::string(TunnelLink::claim), {xpc::Value(token)}, std::chrono::seconds(10));
  if (!claimed.ok()) {
    std::string why = "the tunnel service (wexl-tunnel) cannot be reached: " + claimed.error->message;
    if (const std::optional<std::string> advice = tunnelAccessAdvice(TunnelLink::serviceName)) why += "\n" + *advice;
    throw TunnelError(why);
  }
  if (!claimed.values.at(0).asBoolean().value_or(false)) {
    throw TunnelError("the tunnel is held by another connection, or still stopping");
  }
  ne::TunnelSession session{std::string(TunnelLink::sessionServiceName)};
  ne::NEPacketTunnelProvider::Options startOptions;
  startOptions.emplace(std::string(TunnelLink::ownerOption), xpc::Value(token.uuidString()));
  startOptions.emplace(std::string(TunnelLink::settingsOption), xpc::Value(archived));
  if (const std::optional<fnd::Error> failed = session.start(std::move(startOptions)).get()) {
    throw TunnelError("the tunnel did not start: " + cmd::describe(*failed));
  }
  xpc::Result described = link->callSync(std::string(TunnelLink::descriptor), {}, std::chrono::seconds(10));
  const xpc::FileHandle* handle = described.ok() ? described.values.at(0).asFileHandle() : nullptr;
  if (handle == nullptr) throw TunnelError("the tunnel gave no descriptor");
  const fnd::FileDescriptor tun = handle->duplicate();
  const ne::TunnelState status = session.status().get();

  ControlDelegate delegate(link);
  xpc::Listener control(kTunnelControlService);
  control.setDelegate(&delegate);
  control.resume();

  std::optional<StatusRecords> records;
  if (!options.noStatus) records.emplace(clock);
  TunnelStatus::Traffic traffic{};
  if (records) records->write(TunnelStatus::Phase::running, traffic);
  out << "The tunnel is up on " << status.interfaceName.value_or("the tunnel device") << " (descriptor " << tun.get()
      << "); reading its packets until SIGINT or SIGTERM." << std::endl;

  std::uint64_t packets = 0;
  const auto start = std::chrono::steady_clock::now();
  auto lastRecord = start;
  std::vector<std::uint8_t> buffer(65536);
  while (!ended->load()) {
    if (options.seconds &&
        std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(*options.seconds)) {
      break;
    }
    pollfd fds[] = {{tun.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 3, 200) < 0 && errno != EINTR) fnd::throwErrno("poll");
    if ((fds[1].revents & POLLIN) != 0) {
      // Taken off the queue here, so that it is not delivered once the mask is restored.
      signalfd_siginfo received{};
      (void)!::read(signals.get(), &received, sizeof received);
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = ::read(tun.get(), buffer.data(), buffer.size());
      if (n > 0) {
        ++packets;
        traffic.up += static_cast<std::uint64_t>(n);
      }
    }
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
    if (std::chrono::steady_clock::now() - lastRecord >= std::chrono::seconds(5)) {
      if (records) records->write(TunnelStatus::Phase::running, traffic);
      lastRecord = std::chrono::steady_clock::now();
    }
  }
  control.invalidate();
  if (records) records->write(TunnelStatus::Phase::off, std::nullopt);
  out << "Read " << packets << (packets == 1 ? " packet" : " packets") << " (" << traffic.up
      << " bytes) from the tunnel; " << (ended->load() ? "the tunnel service closed the link." : "closing the link.")
      << std::endl;
  (void)err;
  return 0;
}

int apply(const TunnelOptions& options, std::ostream& out) {
  const std::vector<std::uint8_t> archived = ne::archive(settingsFrom(options));
  std::shared_ptr<xpc::Connection> control = xpc::Connection::toService(kTunnelControlService);
  control->resume();
  xpc::Result result =
      control->callSync(std::string(TunnelLink::apply), {xpc::Value(archived)}, std::chrono::seconds(15));
  control->invalidate();
  if (!result.ok()) throw TunnelError("no `wexl tunnel up` is running to apply settings through");
  if (const std::string* refused = result.values.at(0).asString()) throw TunnelError(*refused);
  out << "The settings are applied." << std::endl;
  return 0;
}

// `wexl tunnel status --json`: {"status": ..., "interface": ..., "lastDisconnectError": {"domain", "code",
// "localizedDescription"}}, absent parts left out.
struct ErrorOutput {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};
struct TunnelStatusOutput {
  std::string status;
  std::optional<std::string> interfaceName;
  std::optional<ErrorOutput> lastDisconnectError;
};

}  // namespace
}  // namespace wexl::app

template <>
struct fnd::Codable<wexl::app::ErrorOutput> {
  static void encode(const wexl::app::ErrorOutput& e, KeyedEncodingContainer& c) {
    c.encode("domain", e.domain);
    c.encode("code", static_cast<double>(e.code));  // a JSON number; codes may be negative
    c.encode("localizedDescription", e.localizedDescription);
  }
};
template <>
struct fnd::Codable<wexl::app::TunnelStatusOutput> {
  static void encode(const wexl::app::TunnelStatusOutput& o, KeyedEncodingContainer& c) {
    c.encode("status", o.status);
    c.encodeIfPresent("interface", o.interfaceName);
    c.encodeIfPresent("lastDisconnectError", o.lastDisconnectError);
  }
};

namespace wexl::app {
namespace {

// The session's status; a failure when the extension could not be reached (the status is then invalid
// and its last error says why).
int printStatus(std::ostream& out, std::ostream& err, bool json) {
  const ne::TunnelState status = ne::TunnelSession(std::string(TunnelLink::sessionServiceName)).status().get();
  const bool reached = status.status != ne::VPNStatus::invalid;
  if (json) {
    TunnelStatusOutput output{.status = std::string(fnd::rawValue(status.status)),
                              .interfaceName = status.interfaceName,
                              .lastDisconnectError = std::nullopt};
    if (const std::optional<fnd::Error>& e = status.lastDisconnectError) {
      output.lastDisconnectError = ErrorOutput{e->domain, e->code, e->localizedDescription};
    }
    out << fnd::stringView(fnd::JSONEncoder().encode(output)) << '\n';
  } else {
    out << "status: " << fnd::rawValue(status.status) << '\n';
    if (status.interfaceName) out << "interface: " << *status.interfaceName << '\n';
    if (reached && status.lastDisconnectError)
      out << "last error: " << cmd::describe(*status.lastDisconnectError) << '\n';
  }
  if (reached) return cmd::kSuccess;
  cmd::printError(err, "wexl tunnel status",
                  status.lastDisconnectError.value_or(fnd::Error{
                      .domain = "", .code = 0, .localizedDescription = "the tunnel extension could not be reached"}));
  if (const std::optional<std::string> advice = tunnelAccessAdvice(TunnelLink::sessionServiceName)) {
    err << *advice << '\n';
  }
  return cmd::kFailure;
}

}  // namespace

CLI::App* addTunnelCommands(CLI::App& app, TunnelOptions& options) {
  CLI::App* tunnel = app.add_subcommand("tunnel", "Run the packet tunnel through the wexl-tunnel extension");
  tunnel->require_subcommand(1);
  CLI::App* upCommand = tunnel->add_subcommand(
      "up", "Claim and start the tunnel, then read its packets until SIGINT or SIGTERM (closing cancels it)");
  CLI::App* applyCommand =
      tunnel->add_subcommand("apply", "Apply new settings to the tunnel a running `wexl tunnel up` holds");
  CLI::App* statusCommand = tunnel->add_subcommand(
      "status", "Print the tunnel session's status: fails (exit 1) when the extension cannot be reached");
  cmd::addJSONFlag(*statusCommand, options.json);
  for (CLI::App* command : {upCommand, applyCommand}) {
    command->add_option("--address", options.addresses, "An address of the tunnel, CIDR (default 10.77.0.2/24)");
    command->add_option("--route", options.routes, "A destination routed into the tunnel, CIDR or \"default\"");
    command->add_option("--exclude", options.excluded, "A destination kept out of the tunnel, CIDR");
    command->add_option("--dns", options.dnsServers, "A DNS server for the tunnel's names");
    command->add_option("--search-domain", options.searchDomains, "A DNS search domain");
    command->add_option("--mtu", options.mtu, "The tunnel's MTU")->check(cmd::wholeNumber(576, 65535));
    command->add_option("--remote", options.remote, "The tunnel's remote address (default 192.0.2.1)");
  }
  upCommand->add_option("--seconds", options.seconds, "End after this many seconds")->check(cmd::positiveNumber());
  upCommand->add_flag("--no-status", options.noStatus,
                      "Write no status records (the app's connection, which started this, writes them)");
  return tunnel;
}

int runTunnelCommand(const CLI::App& tunnel, const TunnelOptions& options, std::ostream& out, std::ostream& err,
                     const fnd::Clock& clock) {
  try {
    if (tunnel.got_subcommand("up")) return up(options, out, err, clock);
    if (tunnel.got_subcommand("apply")) return apply(options, out);
    return printStatus(out, err, options.json);
  } catch (const SettingsError& e) {
    cmd::printError(err, "wexl tunnel " + tunnel.get_subcommands().front()->get_name(), e.what());
    return cmd::kUsageError;
  } catch (const TunnelError& e) {
    cmd::printError(err, "wexl tunnel " + tunnel.get_subcommands().front()->get_name(), e.what());
  } catch (const fnd::ErrorException& e) {
    cmd::printError(err, "wexl tunnel " + tunnel.get_subcommands().front()->get_name(), e.error());
  } catch (const std::system_error& e) {
    cmd::printError(err, "wexl tunnel " + tunnel.get_subcommands().front()->get_name(), fnd::errorFrom(e));
  } catch (const std::exception& e) {
    cmd::printError(err, "wexl tunnel " + tunnel.get_subcommands().front()->get_name(), e.what());
  }
  return cmd::kFailure;
}

}  // namespace wexl::app
