#include "NetworkExtension/TunnelSession.h"

#include <future>
#include <utility>

#include "NetworkExtension/VPNError.h"
#include "SessionProtocol.h"
#include "XPC/Connection.h"

namespace ne {

namespace {

fnd::Error unreachable(const xpc::Error& error) {
  return vpnError(VPNErrorCode::connectionFailed, "The tunnel extension could not be reached: " + error.message);
}

}  // namespace

TunnelSession::TunnelSession(std::string serviceName)
    : connection_(xpc::Connection::toService(std::move(serviceName))) {
  connection_->setRemoteInterface(tunnelSessionInterface());
  connection_->resume();
}

TunnelSession::~TunnelSession() {
  connection_->invalidate();
}

fnd::Future<std::optional<fnd::Error>> TunnelSession::start(NEPacketTunnelProvider::Options options) {
  auto promise = std::make_shared<std::promise<std::optional<fnd::Error>>>();
  fnd::Future<std::optional<fnd::Error>> future(promise->get_future());
  connection_->callReplyingDirectly(detail::kStartSelector, {xpc::Value(std::move(options))}, [promise](xpc::Result result) {
    if (!result.ok()) {
      promise->set_value(unreachable(*result.error));
    } else {
      promise->set_value(result.values.empty() ? std::nullopt : detail::decodeError(result.values[0]));
    }
  });
  return future;
}

fnd::Future<void> TunnelSession::stop() {
  auto promise = std::make_shared<std::promise<void>>();
  fnd::Future<void> future(promise->get_future());
  connection_->callReplyingDirectly(detail::kStopSelector, {}, [promise](xpc::Result) { promise->set_value(); });
  return future;
}

fnd::Future<TunnelState> TunnelSession::status() {
  auto promise = std::make_shared<std::promise<TunnelState>>();
  fnd::Future<TunnelState> future(promise->get_future());
  connection_->callReplyingDirectly(detail::kStatusSelector, {}, [promise](xpc::Result result) {
    std::optional<TunnelState> status;
    if (result.ok() && result.values.size() == 1) status = detail::decodeStatus(result.values[0]);
    if (status) {
      promise->set_value(std::move(*status));
      return;
    }
    const fnd::Error why = result.ok() ? vpnError(VPNErrorCode::connectionFailed,
                                                  "The tunnel extension sent a status that could not be read.")
                                       : unreachable(*result.error);
    promise->set_value(TunnelState{.status = VPNStatus::invalid, .lastDisconnectError = why});
  });
  return future;
}

}  // namespace ne
