#include <Bus/Bus.h>

#include "WidgetKit/WidgetCenter.h"

namespace wk {
namespace {

constexpr std::size_t kMaxKind = 256;

bool send(const char* member, std::string_view kind) {
  if (kind.size() > kMaxKind) return false;
  try {
    bus::Connection* connection = bus::Connection::sessionForThisThread();
    if (connection == nullptr) return false;
    connection->emit(reloadObjectPath(), reloadInterface(), member, [&](bus::Writer& w) { w.add(kind); });
    connection->flush();
    return true;
  } catch (const bus::Error&) {
    return false;  // never loudly
  }
}

}  // namespace

std::string reloadInterface() {
  return std::string(WIDGETKIT_BUS_NAMESPACE) + ".WidgetCenter1";
}

std::string reloadObjectPath() {
  return bus::objectPathFor(WIDGETKIT_BUS_NAMESPACE) + "/WidgetCenter";
}

std::optional<ReloadRequest> reloadRequestFrom(std::string_view member, std::string kind) {
  ReloadRequest request;
  if (member == "ReloadTimelines") {
    request.target = ReloadRequest::Target::timelines;
  } else if (member == "ReloadControls") {
    request.target = ReloadRequest::Target::controls;
  } else {
    return std::nullopt;
  }
  if (kind.size() > kMaxKind) return std::nullopt;
  if (!kind.empty()) request.kind = std::move(kind);
  return request;
}

bool WidgetCenter::reloadAllTimelines() {
  return send("ReloadTimelines", "");
}
bool WidgetCenter::reloadTimelines(std::string_view kind) {
  return !kind.empty() && send("ReloadTimelines", kind);
}
bool ControlCenter::reloadAllControls() {
  return send("ReloadControls", "");
}
bool ControlCenter::reloadControls(std::string_view kind) {
  return !kind.empty() && send("ReloadControls", kind);
}

struct ReloadReceiver::State {
  std::unique_ptr<bus::Connection> connection;
  std::vector<ReloadRequest> pending;
  bus::Registration subscription;
};

ReloadReceiver::ReloadReceiver(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReloadReceiver::~ReloadReceiver() {
  state_->subscription = bus::Registration();
}

std::unique_ptr<ReloadReceiver> ReloadReceiver::open() {
  auto state = std::make_unique<State>();
  state->connection = bus::Connection::session();
  if (!state->connection) return nullptr;
  State* s = state.get();
  try {
    state->subscription = state->connection->onSignal(reloadInterface(), std::nullopt, [s](const bus::Message& m) {
      if (std::optional<ReloadRequest> request = reloadRequestFrom(m.member(), m.reader().string())) {
        s->pending.push_back(std::move(*request));
      }
    });
    // What came in while subscribing waits in the connection, not on its socket: handle it now.
    state->connection->process();
  } catch (const bus::Error&) {
    return nullptr;
  }
  return std::unique_ptr<ReloadReceiver>(new ReloadReceiver(std::move(state)));
}

int ReloadReceiver::descriptor() const {
  return state_->connection->descriptor();
}

std::vector<ReloadRequest> ReloadReceiver::receive() {
  state_->connection->process();
  return std::exchange(state_->pending, {});
}

bool ReloadReceiver::connected() const {
  return state_->connection->isOpen();
}

}  // namespace wk
