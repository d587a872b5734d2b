#include "XPC/Connection.h"

#include <utility>

#include "ConnectionCore.h"
#include "Log.h"

namespace xpc {

// ---- Reply ----

Reply::Reply(std::function<void(Result)> deliver) : deliver_(std::move(deliver)) {}

Reply::Reply(Reply&& other) noexcept
    : deliver_(std::exchange(other.deliver_, nullptr)), answered_(std::exchange(other.answered_, false)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (deliver_ && !answered_) finish(Result::failure(ErrorCode::noReply, "the reply was replaced unanswered"));
    deliver_ = std::exchange(other.deliver_, nullptr);
    answered_ = std::exchange(other.answered_, false);
  }
  return *this;
}

Reply::~Reply() {
  if (deliver_ && !answered_) finish(Result::failure(ErrorCode::noReply, "the reply was dropped unanswered"));
}

void Reply::operator()(std::vector<Value> values) {
  if (!deliver_) return;
  if (answered_) {
    detail::log("a reply was given a second time; ignored");
    return;
  }
  finish(Result{.values = std::move(values), .error = {}});
}

void Reply::finish(Result result) {
  answered_ = true;
  try {
    deliver_(std::move(result));
  } catch (const std::exception& e) {
    detail::log(std::string("delivering a reply threw: ") + e.what());
  } catch (...) {
    detail::log("delivering a reply threw");
  }
}

ExportedObject::~ExportedObject() = default;

// ---- Connection ----

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::toService(ServiceName serviceName) {
  return std::shared_ptr<Connection>(new Connection(detail::ConnectionCore::client(std::move(serviceName))));
}

void Connection::setExportedInterface(Interface interface) {
  core_->setExportedInterface(std::move(interface));
}

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
  core_->setExportedObject(std::move(object));
}

void Connection::setRemoteInterface(Interface interface) {
  core_->setRemoteInterface(std::move(interface));
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  core_->setInvalidationHandler(std::move(handler));
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  core_->setInterruptionHandler(std::move(handler));
}

void Connection::setPeerRequirement(std::string requirementText) {
  core_->setPeerRequirement(PeerRequirement::parse(requirementText));
}

void Connection::resume() {
  core_->resume();
}

void Connection::invalidate() {
  core_->invalidate();
}

void Connection::call(std::string selector, std::vector<Value> arguments, std::function<void(Result)> replyHandler) {
  core_->call(std::move(selector), std::move(arguments),
              detail::Completion{.handler = std::move(replyHandler), .sync = {}, .direct = {}});
}

void Connection::callReplyingDirectly(std::string selector, std::vector<Value> arguments,
                                      std::function<void(Result)> replyHandler) {
  core_->call(std::move(selector), std::move(arguments),
              detail::Completion{.handler = {}, .sync = {}, .direct = std::move(replyHandler)});
}

Result Connection::callSync(std::string selector, std::vector<Value> arguments, std::chrono::milliseconds timeout) {
  auto slot = std::make_shared<detail::SyncSlot>();
  const std::uint64_t id =
      core_->call(std::move(selector), std::move(arguments), detail::Completion{.handler = {}, .sync = slot, .direct = {}});
  {
    fnd::Executor::BlockingScope blocked;
    fnd::MutexLock lock(slot->mutex);
    if (slot->ready.waitFor(lock, timeout, [&]() REQUIRES(slot->mutex) { return slot->result.has_value(); }))
      return std::move(*slot->result);
  }
  core_->abandon(id);
  fnd::MutexLock lock(slot->mutex);
  if (slot->result) return std::move(*slot->result);  // it came in just as the wait ended
  return Result::failure(ErrorCode::timedOut, "no reply within " + std::to_string(timeout.count()) + " ms");
}

PeerCredentials Connection::peer() const {
  return core_->peer();
}

const ServiceName& Connection::serviceName() const {
  return core_->serviceName();
}

}  // namespace xpc
