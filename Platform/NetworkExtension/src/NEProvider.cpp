#include "NetworkExtension/NEProvider.h"

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Foundation/Executor.h"
#include "Foundation/Mutex.h"
#include "NetworkExtension/TunnelHost.h"
#include "NetworkExtension/VPNError.h"
#include "SessionProtocol.h"
#include "XPC/Connection.h"
#include "XPC/Listener.h"
#include "XPC/PeerPolicy.h"

namespace ne {

namespace {

using ProviderFactory = std::function<std::shared_ptr<NEPacketTunnelProvider>()>;

// The extension's one registration and its one running service.
struct Registry {
  fnd::Mutex mutex;
  ProviderFactory makeProvider GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry* r = new Registry;  // lives for the whole process
  return *r;
}

std::shared_ptr<NEPacketTunnelProvider> makeRegisteredProvider() {
  ProviderFactory make;
  {
    fnd::MutexLock lock(registry().mutex);
    make = registry().makeProvider;
  }
  return make ? make() : nullptr;
}

// What one session connection may ask for. Connections may outlive the service; the host does not.
class SessionObject final : public xpc::ExportedObject {
 public:
  explicit SessionObject(std::weak_ptr<TunnelHost> host) : host_(std::move(host)) {}

  void invoke(const std::string& selector, std::vector<xpc::Value> arguments, xpc::Reply reply) override {
    auto answer = std::make_shared<xpc::Reply>(std::move(reply));
    const std::shared_ptr<TunnelHost> host = host_.lock();
    if (selector == detail::kStartSelector) {
      if (!host) {
        (*answer)({detail::encodeError(vpnError(VPNErrorCode::connectionFailed, "The tunnel service has stopped."))});
        return;
      }
      const xpc::Value::Dictionary* options = arguments.empty() ? nullptr : arguments[0].asDictionary();
      host->start(options ? *options : xpc::Value::Dictionary{},
                  [answer](std::optional<fnd::Error> error) { (*answer)({detail::encodeError(error)}); });
    } else if (selector == detail::kStopSelector) {
      if (host) {
        host->stop([answer] { (*answer)({}); });
      } else {
        (*answer)({});
      }
    } else if (selector == detail::kStatusSelector) {
      (*answer)({detail::encodeStatus(host ? host->status() : TunnelState{})});
    }
    // Anything else is refused by the interface before it gets here; an unanswered reply says so.
  }

 private:
  std::weak_ptr<TunnelHost> host_;
};

class Service final : public xpc::ListenerDelegate {
 public:
  explicit Service(SystemExtensionConfiguration configuration)
      : configuration_(std::move(configuration)),
        host_(std::make_shared<TunnelHost>(makeRegisteredProvider, configuration_.driver, configuration_.stopTimeout)),
        object_(std::make_shared<SessionObject>(host_)) {
    (void)xpc::PeerRequirement::parse(configuration_.clientRequirement);  // refuses bad text now, not per client
    listener_ = std::make_unique<xpc::Listener>(configuration_.serviceName);
    listener_->setDelegate(this);
    listener_->resume();
  }

  ~Service() override {
    listener_->invalidate();
    listener_.reset();
    // Connections that are still closing may hold the session object, and with it the host, a moment
    // longer: the tunnel stops now all the same, before the service is gone.
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    host_->stop([stopped] { stopped->set_value(); });
    fnd::Executor::BlockingScope blocked;  // a worker waiting here lets another run the tunnel's queue
    done.wait_for(configuration_.stopTimeout + std::chrono::seconds(5));
  }

  bool shouldAcceptNewConnection(xpc::Listener&, const std::shared_ptr<xpc::Connection>& connection) override {
    connection->setPeerRequirement(configuration_.clientRequirement);
    connection->setExportedInterface(tunnelSessionInterface());
    connection->setExportedObject(object_);
    connection->resume();
    return true;
  }

 private:
  const SystemExtensionConfiguration configuration_;
  std::shared_ptr<TunnelHost> host_;
  std::shared_ptr<SessionObject> object_;
  std::unique_ptr<xpc::Listener> listener_;
};

// The extension's running service, if any.
struct Running {
  fnd::Mutex mutex;
  std::unique_ptr<Service> service GUARDED_BY(mutex);
};

Running& running() {
  static Running* r = new Running;  // lives for the whole process
  return *r;
}

}  // namespace

xpc::Interface tunnelSessionInterface() {
  using xpc::ValueKind;
  xpc::Interface interface("TunnelSessionProtocol");
  interface.method(detail::kStartSelector, {ValueKind::dictionary}, std::vector{ValueKind::optionalDictionary});
  interface.method(detail::kStopSelector, {}, std::vector<ValueKind>{});
  interface.method(detail::kStatusSelector, {}, std::vector{ValueKind::dictionary});
  return interface;
}

void registerProvider(std::function<std::shared_ptr<NEPacketTunnelProvider>()> makeProvider) {
  fnd::MutexLock lock(registry().mutex);
  registry().makeProvider = std::move(makeProvider);
}

namespace {

struct Declaration {
  fnd::Mutex mutex;
  std::optional<SystemExtensionConfiguration> configuration GUARDED_BY(mutex);
};

Declaration& declaration() {
  static Declaration d;
  return d;
}

}  // namespace

void declareSystemExtension(SystemExtensionConfiguration configuration) {
  fnd::MutexLock lock(declaration().mutex);
  declaration().configuration = std::move(configuration);
}

void NEProvider::startSystemExtensionMode() {
  std::optional<SystemExtensionConfiguration> declared;
  {
    fnd::MutexLock lock(declaration().mutex);
    declared = declaration().configuration;
  }
  if (!declared) throw std::logic_error("ne: no system extension is declared (declareSystemExtension)");
  startSystemExtensionMode(std::move(*declared));
}

void NEProvider::startSystemExtensionMode(SystemExtensionConfiguration configuration) {
  fnd::MutexLock lock(running().mutex);
  if (running().service) return;
  running().service = std::make_unique<Service>(std::move(configuration));
}

void NEProvider::stopSystemExtensionMode() {
  std::unique_ptr<Service> service;
  {
    fnd::MutexLock lock(running().mutex);
    service = std::move(running().service);
  }
  service.reset();  // outside the lock: stopping the tunnel may take a while
}

}  // namespace ne
