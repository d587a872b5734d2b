#include "ConnectionCore.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "Log.h"
#include "XPC/PeerCheck.h"

namespace xpc::detail {

namespace {

// Calls queued on a connection's serial queue beyond which its socket is not read, and the level at
// which reading starts again.
constexpr std::size_t kMaxQueuedCalls = 64;
constexpr std::size_t kResumeReadingAt = 16;
// Bytes queued for a peer that does not read, beyond which the connection is given up.
constexpr std::size_t kMaxUnsent = 16 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxReadPerEvent = 1024 * 1024;
// How long a connect may wait for room in the service's backlog.
constexpr auto kConnectTimeout = std::chrono::seconds(5);

Result failure(ErrorCode code, std::string message) {
  return Result::failure(code, std::move(message));
}

std::string readLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

void SyncSlot::fulfill(Result r) {
  {
    fnd::MutexLock lock(mutex);
    if (result) return;
    result = std::move(r);
  }
  // Unlocked, so that the waiter does not wake only to wait for the mutex. The caller holds the slot.
  ready.notifyAll();
}

PeerCredentials credentialsOf(int socket) {
  PeerCredentials peer;
  if (const std::optional<fnd::SocketCredentials> credentials = fnd::peerCredentials(socket)) {
    peer.pid = credentials->pid;
    peer.uid = credentials->uid;
    peer.gid = credentials->gid;
    if (peer.pid > 0) peer.executable = readLink("/proc/" + std::to_string(peer.pid) + "/exe");
  }
  return peer;
}

ConnectionCore::ConnectionCore(bool client, ServiceName serviceName, fnd::FileDescriptor socket, PeerCredentials peer,
                               std::uint64_t acceptedAt)
    : client_(client),
      serviceName_(std::move(serviceName)),
      socket_(std::move(socket)),
      peer_(std::move(peer)),
      acceptedAt_(acceptedAt) {}

std::shared_ptr<ConnectionCore> ConnectionCore::client(ServiceName serviceName) {
  try {
    socketPath(serviceName);  // refuses a bad name now
  } catch (const std::runtime_error&) {
    // No runtime directory yet: connecting says so later.
  }
  return std::shared_ptr<ConnectionCore>(
      new ConnectionCore(true, std::move(serviceName), fnd::FileDescriptor(), PeerCredentials{}, 0));
}

std::shared_ptr<ConnectionCore> ConnectionCore::accepted(fnd::FileDescriptor socket, PeerCredentials peer,
                                                         std::uint64_t acceptedAt) {
  return std::shared_ptr<ConnectionCore>(new ConnectionCore(false, {}, std::move(socket), std::move(peer), acceptedAt));
}

ConnectionCore::~ConnectionCore() {
  // Only a core that never got going (or was dropped before it was resumed) can still owe answers here.
  for (auto& [id, pending] : pending_) {
    completeLocked(std::move(pending.completion),
                   failure(ErrorCode::connectionInvalid, "the connection was released before it was resumed"));
  }
}

// ---- configuration ----

void ConnectionCore::setExportedInterface(Interface interface) {
  fnd::MutexLock lock(mutex_);
  exportedInterface_ = std::move(interface);
}

void ConnectionCore::setExportedObject(std::shared_ptr<ExportedObject> object) {
  fnd::MutexLock lock(mutex_);
  if (state_ == State::invalidated) return;  // it would never be let go
  std::swap(exportedObject_, object);
  lock.unlock();  // the old object goes here, unlocked
}

void ConnectionCore::setRemoteInterface(Interface interface) {
  fnd::MutexLock lock(mutex_);
  remoteInterface_ = std::move(interface);
}

void ConnectionCore::setInvalidationHandler(std::function<void()> handler) {
  fnd::MutexLock lock(mutex_);
  if (state_ == State::invalidated) return;
  std::swap(invalidationHandler_, handler);
  lock.unlock();
}

void ConnectionCore::setInterruptionHandler(std::function<void()> handler) {
  fnd::MutexLock lock(mutex_);
  if (state_ == State::invalidated) return;
  std::swap(interruptionHandler_, handler);
  lock.unlock();
}

void ConnectionCore::setPeerRequirement(PeerRequirement requirement) {
  fnd::MutexLock lock(mutex_);
  if (resumed_) throw std::logic_error("xpc: the peer requirement must be set before resume()");
  requirement_ = std::move(requirement);
}

PeerCredentials ConnectionCore::peer() const {
  fnd::MutexLock lock(mutex_);
  return peer_;
}

// ---- life cycle ----

void ConnectionCore::resume() {
  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  if (resumed_ || state_ == State::invalidated) return;
  resumed_ = true;
  startConnectingLocked();
}

void ConnectionCore::invalidate() {
  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  invalidateLocked(Error{ErrorCode::connectionInvalid, "the connection was invalidated"});
}

void ConnectionCore::startConnectingLocked() {
  state_ = State::connecting;
  // Off the connection's queue, so that a handler of this connection that waits for a call is not in
  // the way of the connect that call needs.
  fnd::Executor::shared().enqueue(fnd::TaskPriority::userInitiated,
                                  fnd::Job([self = shared_from_this()] { self->establish(); }));
}

void ConnectionCore::establish() {
  std::optional<PeerRequirement> requirement;
  fnd::FileDescriptor socket;
  PeerCredentials peer;
  std::uint64_t acceptedAt = 0;
  {
    fnd::MutexLock lock(mutex_);
    if (state_ != State::connecting) return;
    requirement = requirement_;
    // The socket stays out of reach of invalidate() while it is being checked, so that its number is
    // not closed and reused under the check.
    socket = std::move(socket_);
    peer = peer_;
    acceptedAt = acceptedAt_;
  }

  std::optional<PeerVerdict> verdict;
  if (client_) {
    std::string path;
    try {
      path = clientSocketPath(serviceName_);
    } catch (const std::exception& e) {
      connectFailed(e.what());
      return;
    }
    try {
      // With a peer requirement, the service's very first write already carries its credentials.
      const fnd::UnixConnectOptions options{.passCredentials = requirement.has_value(),
                                            .mode = fnd::SocketMode::nonBlocking};
      socket = fnd::connectUnixSocket(path, fnd::BootClock::now() + kConnectTimeout, options);
    } catch (const std::system_error& e) {
      connectFailed(path + ": " + e.code().message());
      return;
    }
    peer = credentialsOf(socket.get());
  } else if (requirement) {
    // Credentials on every read from now on; nothing may have been sent yet (the check looks).
    fnd::passCredentials(socket.get(), true);
    const PeerPolicy policy = PeerPolicy::load();
    if (const PeerRule* rule = policy.ruleFor(*requirement)) {
      verdict = verifyConnector(ProcessProbe::real(), *rule, socket.get(),
                                PeerProcess{.pid = peer.pid, .uid = peer.uid, .gid = peer.gid}, acceptedAt);
    } else {
      verdict = PeerVerdict{.allowed = false,
                            .reason = "no rule for identifier " + requirement->identifier + " in " + PeerPolicy::path(),
                            .pidfd = fnd::FileDescriptor()};
    }
  }

  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  if (state_ != State::connecting) return;  // invalidated meanwhile; `socket` closes on the way out
  if (verdict && !verdict->allowed) {
    if (!client_) tellRefused(socket.get());
    refuseLocked(verdict->reason);
    return;
  }
  socket_ = std::move(socket);
  peer_ = std::move(peer);
  ++generation_;
  if (client_) {
    state_ = State::awaitingHello;
  } else {
    if (verdict) checked_ = Checked{.pid = peer_.pid, .uid = peer_.uid, .pidfd = std::move(verdict->pidfd)};
    EncodedFrame hello = encodeFrame(Message{.kind = MessageKind::hello});
    unsent_ += hello.bytes.size();
    outgoing_.push_front(Outgoing{.bytes = std::move(hello.bytes), .descriptors = {}, .sent = 0});
    state_ = State::open;
  }
  interest_ = EPOLLIN | EPOLLRDHUP;
  try {
    registration_ = IOLoop::shared().add(socket_.get(), interest_, self);
  } catch (const std::system_error& e) {
    failLocked(e.what());
    return;
  }
  flushLocked();
  settleLocked();
}

// In place of the hello, a refused peer gets an error that answers no call: that it was refused and
// where the policy lives, not why (the why is in this side's log, for whoever may read it). One small
// write on a socket nobody has written to yet; if it does not go through, the peer sees the close.
void ConnectionCore::tellRefused(int socket) {
  const std::string where = PeerPolicy::path();
  Message refusal{.kind = MessageKind::error, .callId = 0, .expectsReply = false, .selector = {}, .values = {},
                  .error = Error{ErrorCode::peerRefused,
                                 "the service refused this program: its peer policy (" + where +
                                     ", or the built-in policy while that file does not exist) does not allow it"}};
  const EncodedFrame frame = encodeFrame(refusal);
  try {
    fnd::sendOnSocket(socket, frame.bytes, fnd::kNoWait);
  } catch (const std::system_error&) {
    // The peer is gone already.
  }
}

void ConnectionCore::connectFailed(const std::string& reason) {
  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  if (state_ != State::connecting) return;
  if (!everOpened_) {
    invalidateLocked(Error{ErrorCode::connectionInvalid, "cannot connect to " + serviceName_ + ": " + reason});
    return;
  }
  // The service went away before and is not back yet: this call fails, a later one tries again.
  state_ = State::interrupted;
  outgoing_.clear();
  unsent_ = 0;
  failPendingLocked(Error{ErrorCode::connectionInterrupted, "cannot reconnect to " + serviceName_ + ": " + reason});
}

void ConnectionCore::openLocked() {
  state_ = State::open;
  everOpened_ = true;
  flushLocked();
}

// ---- the hello's sender, for a client with a peer requirement ----

void ConnectionCore::beginSenderCheckLocked() {
  if (!lastSender_) {
    refuseLocked("the service's hello came without credentials");
    return;
  }
  state_ = State::verifying;
  updateInterestLocked();  // no reading until the check is done
  const PeerProcess sender{.pid = lastSender_->pid, .uid = lastSender_->uid, .gid = lastSender_->gid};
  const std::uint64_t receivedAt = ProcessProbe::real().bootTicks();
  fnd::Executor::shared().enqueue(
      fnd::TaskPriority::userInitiated,
      fnd::Job([self = shared_from_this(), generation = generation_, requirement = *requirement_, sender,
                pidfd = std::move(lastSenderPidfd_), receivedAt]() mutable {
        const PeerPolicy policy = PeerPolicy::load();
        PeerVerdict verdict;
        if (const PeerRule* rule = policy.ruleFor(requirement)) {
          verdict = verifySender(ProcessProbe::real(), *rule, sender, std::move(pidfd), receivedAt);
        } else {
          verdict.reason = "no rule for identifier " + requirement.identifier + " in " + PeerPolicy::path();
        }
        self->finishSenderCheck(generation, sender, std::move(verdict));
      }));
}

void ConnectionCore::finishSenderCheck(std::uint64_t generation, PeerProcess sender, PeerVerdict verdict) {
  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  if (generation != generation_ || state_ != State::verifying) return;
  if (!verdict.allowed) {
    refuseLocked(verdict.reason);
    return;
  }
  checked_ = Checked{.pid = sender.pid, .uid = sender.uid, .pidfd = std::move(verdict.pidfd)};
  peer_ = PeerCredentials{.pid = sender.pid,
                          .uid = sender.uid,
                          .gid = sender.gid,
                          .executable = readLink("/proc/" + std::to_string(sender.pid) + "/exe")};
  fnd::passPidfds(socket_.get(), false);  // credentials still come with every read
  lastSenderPidfd_.close();
  openLocked();
  processInputLocked();  // what came with the hello
  if (generation != generation_ || !socket_.valid()) return;
  updateInterestLocked();
  settleLocked();
}

// ---- calls ----

void ConnectionCore::completeLocked(Completion completion, Result result) {
  if (completion.sync) {
    completion.sync->fulfill(std::move(result));
  } else if (completion.direct) {
    try {
      completion.direct(std::move(result));
    } catch (const std::exception& e) {
      log(std::string("a direct reply handler threw: ") + e.what());
    } catch (...) {
      log("a direct reply handler threw");
    }
  } else if (completion.handler) {
    queue_.async(fnd::Job([handler = std::move(completion.handler), result = std::move(result)]() mutable {
      handler(std::move(result));
    }));
  }
}

std::uint64_t ConnectionCore::call(std::string selector, std::vector<Value> arguments, Completion completion) {
  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  if (state_ == State::invalidated) {
    completeLocked(std::move(completion), ending_ ? Result{.values = {}, .error = *ending_}
                                                  : failure(ErrorCode::connectionInvalid, "the connection is invalid"));
    return 0;
  }
  bool expectsReply = completion.handler || completion.sync || completion.direct;
  std::optional<std::vector<ValueKind>> replyKinds;
  if (remoteInterface_) {
    const Interface::Method* method = remoteInterface_->find(selector);
    if (method == nullptr) {
      completeLocked(std::move(completion),
                     failure(ErrorCode::invalidCall, selector + " is not in interface " + remoteInterface_->name()));
      return 0;
    }
    if (!matches(method->arguments, arguments)) {
      completeLocked(std::move(completion),
                     failure(ErrorCode::invalidCall, "the arguments of " + selector + " do not match its declaration"));
      return 0;
    }
    expectsReply = method->reply.has_value();
    replyKinds = method->reply;
  }
  const std::uint64_t id = expectsReply ? nextCallId_++ : 0;
  lock.unlock();

  EncodedFrame frame;
  try {
    frame = encodeFrame(Message{.kind = MessageKind::call,
                                .callId = id,
                                .expectsReply = expectsReply,
                                .selector = selector,
                                .values = std::move(arguments),
                                .error = {}});
  } catch (const std::exception& e) {
    lock.lock();
    completeLocked(std::move(completion), failure(ErrorCode::invalidCall, e.what()));
    return 0;
  }

  lock.lock();
  if (state_ == State::invalidated) {
    completeLocked(std::move(completion), ending_ ? Result{.values = {}, .error = *ending_}
                                                  : failure(ErrorCode::connectionInvalid, "the connection is invalid"));
    return 0;
  }
  if (expectsReply) {
    pending_.emplace(id, Pending{std::move(completion), std::move(replyKinds), std::move(selector)});
  } else {
    completeLocked(std::move(completion), Result{});
  }
  enqueueLocked(std::move(frame));
  if (client_ && state_ == State::interrupted) startConnectingLocked();
  settleLocked();
  return id;
}

void ConnectionCore::abandon(std::uint64_t callId) {
  fnd::MutexLock lock(mutex_);
  pending_.erase(callId);
}

void ConnectionCore::dispatchCall(std::uint64_t generation, Message message) {
  std::shared_ptr<ExportedObject> object;
  std::optional<std::vector<ValueKind>> replyKinds;
  {
    fnd::MutexLock lock(mutex_);
    if (queuedCalls_ > 0) --queuedCalls_;
    if (readPaused_ && queuedCalls_ <= kResumeReadingAt) {
      readPaused_ = false;
      updateInterestLocked();
    }
    if (generation != generation_ || state_ != State::open) return;
    const Interface::Method* method = exportedInterface_ ? exportedInterface_->find(message.selector) : nullptr;
    if (method == nullptr) {
      failLocked("call of " + message.selector + ", which the exported interface does not declare");
      return;
    }
    if (!matches(method->arguments, message.values)) {
      failLocked("the arguments of " + message.selector + " do not match its declaration");
      return;
    }
    if (method->reply.has_value() != message.expectsReply) {
      failLocked(message.selector + (message.expectsReply ? " was called for a reply it does not give"
                                                          : " was called without waiting for its reply"));
      return;
    }
    if (!exportedObject_) {
      failLocked("call of " + message.selector + " with no exported object");
      return;
    }
    object = exportedObject_;
    replyKinds = method->reply;
  }
  Reply reply;
  if (message.expectsReply) {
    reply = Reply([weak = weak_from_this(), generation, id = message.callId, selector = message.selector,
                   kinds = std::move(replyKinds)](Result result) {
      if (auto self = weak.lock()) self->sendReply(generation, id, selector, kinds, std::move(result));
    });
  }
  object->invoke(message.selector, std::move(message.values), std::move(reply));
}

void ConnectionCore::sendReply(std::uint64_t generation, std::uint64_t callId, const std::string& selector,
                               const std::optional<std::vector<ValueKind>>& kinds, Result result) {
  Message message{
      .kind = MessageKind::reply, .callId = callId, .expectsReply = false, .selector = {}, .values = {}, .error = {}};
  if (!result.ok()) {
    message.kind = MessageKind::error;
    message.error = *result.error;
  } else if (kinds && !matches(*kinds, result.values)) {
    log("the reply to " + selector + " does not match its declaration; sending an error instead");
    message.kind = MessageKind::error;
    message.error = Error{ErrorCode::badReply, "the reply to " + selector + " does not match its declaration"};
  } else {
    message.values = std::move(result.values);
  }
  EncodedFrame frame;
  try {
    frame = encodeFrame(message);
  } catch (const std::exception& e) {
    log("the reply to " + selector + " cannot be sent: " + e.what());
    frame = encodeFrame(Message{.kind = MessageKind::error,
                                .callId = callId,
                                .expectsReply = false,
                                .selector = {},
                                .values = {},
                                .error = Error{ErrorCode::badReply, "the reply could not be encoded"}});
  }
  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  if (generation != generation_ || state_ != State::open) return;  // nobody to answer any more
  enqueueLocked(std::move(frame));
  settleLocked();
}

// ---- the socket ----

void ConnectionCore::onEvents(std::uint64_t registration, std::uint32_t events) {
  auto self = shared_from_this();
  fnd::MutexLock lock(mutex_);
  if (registration != registration_) return;
  const bool hangUp = (events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0;
  if (hangUp || (events & EPOLLIN) != 0) readLocked(hangUp);
  if (registration == registration_ && (events & EPOLLOUT) != 0) flushLocked();
  settleLocked();
}

void ConnectionCore::readLocked(bool hangUp) {
  if (state_ == State::verifying && hangUp) {
    peerClosedLocked();
    return;
  }
  std::size_t total = 0;
  while (socket_.valid() && (hangUp || !readPaused_) && state_ != State::verifying && total < kMaxReadPerEvent) {
    std::uint8_t buffer[kReadChunk];
    std::optional<fnd::SocketRead> read;
    try {
      read = fnd::receiveFromSocket(socket_.get(), buffer, fnd::kNoWait, kMaxDescriptors);
    } catch (const std::system_error&) {
      peerClosedLocked();
      return;
    }
    if (!read) return;  // nothing more for now
    for (fnd::FileDescriptor& descriptor : read->descriptors) inputDescriptors_.push_back(std::move(descriptor));
    if (read->truncated) {
      failLocked("more descriptors in one message than a frame may carry");
      return;
    }
    const std::size_t n = read->size;
    if (n == 0) {
      peerClosedLocked();
      return;
    }
    const std::optional<fnd::SocketCredentials>& sender = read->sender;
    total += n;
    if (checked_) {
      // Bytes from anyone but the checked process — a child that inherited the socket, a process it
      // was passed to, or whoever holds the pid number after the peer is gone — are refused.
      if (!sender || sender->pid != checked_->pid || sender->uid != checked_->uid) {
        refuseLocked("a message came from another process (pid " + std::to_string(sender ? sender->pid : 0) + ")");
        return;
      }
      if (ProcessProbe::real().exited(checked_->pidfd.get())) {
        refuseLocked("the checked process has exited");
        return;
      }
    } else if (requirement_ && client_) {
      lastSender_ = sender;
      lastSenderPidfd_ = std::move(read->senderPidfd);
    }
    input_.insert(input_.end(), buffer, buffer + n);
    processInputLocked();
  }
}

void ConnectionCore::processInputLocked() {
  const std::uint64_t generation = generation_;
  std::size_t offset = 0;
  while (state_ != State::verifying) {
    const std::size_t available = input_.size() - offset;
    if (available < kFrameHeaderSize) break;
    const std::span<const std::uint8_t> rest(input_.data() + offset, available);
    const DecodedHeader header = readFrameHeader(rest);
    if (!header.header) {
      failLocked("malformed frame (" + std::string(fnd::rawValue(header.error)) + ")");
      return;
    }
    const std::size_t size = header.header->frameSize();
    if (available < size) break;
    if (inputDescriptors_.size() < header.header->descriptors) {
      failLocked("malformed frame (descriptors missing)");
      return;
    }
    std::vector<fnd::FileDescriptor> descriptors;
    for (std::size_t i = 0; i < header.header->descriptors; ++i) {
      descriptors.push_back(std::move(inputDescriptors_.front()));
      inputDescriptors_.pop_front();
    }
    DecodedFrame decoded = decodeFrame(rest.first(size), std::move(descriptors));
    offset += size;
    if (!decoded.message) {
      failLocked("malformed frame (" + std::string(fnd::rawValue(decoded.error)) + ")");
      return;
    }
    handleMessageLocked(std::move(*decoded.message));
    if (generation != generation_ || !socket_.valid()) return;  // it ended; input_ is gone
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
  if (state_ == State::verifying) return;
  // Descriptors arrive with the first byte of their frame: any beyond what the frame in progress
  // declares belong to no frame.
  std::size_t expected = kMaxDescriptors;
  if (input_.empty()) {
    expected = 0;
  } else if (input_.size() >= kFrameHeaderSize) {
    expected = readFrameHeader(input_).header->descriptors;
  }
  if (inputDescriptors_.size() > expected) failLocked("descriptors that belong to no frame");
}

void ConnectionCore::handleMessageLocked(Message message) {
  if (message.kind == MessageKind::hello) {
    if (!client_ || state_ != State::awaitingHello) {
      failLocked("unexpected hello");
    } else if (requirement_) {
      beginSenderCheckLocked();
    } else {
      openLocked();
    }
    return;
  }
  if (message.kind == MessageKind::error && message.callId == 0) {
    // The service's refusal, sent instead of its hello. Its words come from a peer not yet checked and
    // end up on someone's terminal: control characters are shown as '?'.
    if (client_ && state_ == State::awaitingHello) {
      std::string words = std::move(message.error.message);
      for (char& c : words) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
      invalidateLocked(Error{ErrorCode::peerRefused, std::move(words)});
    } else {
      failLocked("an error that answers no call");
    }
    return;
  }
  if (state_ != State::open) {
    failLocked("a message before the hello");
    return;
  }
  if (message.kind == MessageKind::call) {
    if (++queuedCalls_ >= kMaxQueuedCalls && !readPaused_) {
      readPaused_ = true;
      updateInterestLocked();
    }
    queue_.async(
        fnd::Job([self = shared_from_this(), generation = generation_, message = std::move(message)]() mutable {
          self->dispatchCall(generation, std::move(message));
        }));
    return;
  }
  if (message.callId >= nextCallId_) {
    failLocked("a reply to a call that was never made");
    return;
  }
  auto it = pending_.find(message.callId);
  if (it == pending_.end()) return;  // its caller stopped waiting
  if (message.kind == MessageKind::reply && it->second.replyKinds && !matches(*it->second.replyKinds, message.values)) {
    failLocked("the reply to " + it->second.selector + " does not match its declaration");
    return;
  }
  Pending pending = std::move(it->second);
  pending_.erase(it);
  Result result = message.kind == MessageKind::reply ? Result{.values = std::move(message.values), .error = {}}
                                                     : Result{.values = {}, .error = message.error};
  completeLocked(std::move(pending.completion), std::move(result));
}

void ConnectionCore::enqueueLocked(EncodedFrame frame) {
  unsent_ += frame.bytes.size();
  outgoing_.push_back(
      Outgoing{.bytes = std::move(frame.bytes), .descriptors = std::move(frame.descriptors), .sent = 0});
  if (unsent_ > kMaxUnsent) {
    failLocked("the peer is not reading (" + std::to_string(unsent_) + " bytes queued)");
    return;
  }
  flushLocked();
}

void ConnectionCore::flushLocked() {
  if (state_ != State::open || !socket_.valid() || writeFailed_) return;
  while (!outgoing_.empty()) {
    Outgoing& o = outgoing_.front();
    int descriptors[kMaxDescriptors];
    std::size_t count = 0;
    if (o.sent == 0) {
      for (const FileHandle& handle : o.descriptors) descriptors[count++] = handle.fileDescriptor();
    }
    std::size_t n = 0;
    try {
      n = fnd::sendOnSocket(socket_.get(), std::span(o.bytes).subspan(o.sent), fnd::kNoWait,
                            std::span(descriptors, count));
    } catch (const std::system_error&) {
      // The peer cannot take more; what it sent before is still read before the connection ends.
      writeFailed_ = true;
      outgoing_.clear();
      unsent_ = 0;
      break;
    }
    if (n > 0) o.descriptors.clear();  // on their way with the first byte
    o.sent += n;
    unsent_ -= n;
    if (o.sent < o.bytes.size()) break;  // no room for the rest now
    outgoing_.pop_front();
  }
  updateInterestLocked();
}

void ConnectionCore::settleLocked() {
  if (!writeFailed_ || !socket_.valid()) return;
  readLocked(true);
  if (socket_.valid()) peerClosedLocked();
}

void ConnectionCore::updateInterestLocked() {
  if (registration_ == 0) return;
  std::uint32_t want = EPOLLRDHUP;
  if (!readPaused_ && state_ != State::verifying) want |= EPOLLIN;
  if (state_ == State::open && !outgoing_.empty() && !writeFailed_) want |= EPOLLOUT;
  if (want == interest_) return;
  interest_ = want;
  IOLoop::shared().modify(registration_, socket_.get(), want);
}

// ---- endings ----

void ConnectionCore::failPendingLocked(const Error& error) {
  std::map<std::uint64_t, Pending> pending = std::exchange(pending_, {});
  for (auto& [id, p] : pending) completeLocked(std::move(p.completion), Result{.values = {}, .error = error});
}

void ConnectionCore::closeSocketLocked() {
  if (registration_ != 0) {
    // The caller holds a reference of its own, so letting go of the loop's here cannot destroy us.
    IOLoop::shared().remove(registration_, socket_.get());
    registration_ = 0;
    interest_ = 0;
  }
  socket_.close();
  input_.clear();
  inputDescriptors_.clear();
  outgoing_.clear();
  unsent_ = 0;
  writeFailed_ = false;
  readPaused_ = false;
  queuedCalls_ = 0;
  checked_.reset();
  lastSender_.reset();
  lastSenderPidfd_.close();
}

void ConnectionCore::peerClosedLocked() {
  if (client_ && state_ == State::open) {
    interruptLocked();
  } else if (client_) {
    invalidateLocked(Error{ErrorCode::connectionInvalid, "the service closed the connection before its hello"});
  } else {
    invalidateLocked(Error{ErrorCode::connectionInvalid, "the peer closed the connection"});
  }
}

void ConnectionCore::interruptLocked() {
  closeSocketLocked();
  state_ = State::interrupted;
  failPendingLocked(Error{ErrorCode::connectionInterrupted, serviceName_ + " went away"});
  if (interruptionHandler_) {
    queue_.async(fnd::Job([handler = interruptionHandler_] { handler(); }));
  }
}

void ConnectionCore::invalidateLocked(Error error) {
  if (state_ == State::invalidated) return;
  ending_ = error;
  closeSocketLocked();
  state_ = State::invalidated;
  failPendingLocked(error);
  interruptionHandler_ = nullptr;
  // The handler runs after the errors; the handler and the exported object are let go on the queue.
  queue_.async(fnd::Job([handler = std::exchange(invalidationHandler_, nullptr),
                         object = std::exchange(exportedObject_, nullptr)]() mutable {
    if (handler) handler();
    handler = nullptr;
    object.reset();
  }));
}

void ConnectionCore::failLocked(const std::string& reason) {
  log("closing the connection " + describePeerLocked() + ": " + reason);
  invalidateLocked(Error{ErrorCode::connectionInvalid, reason});
}

void ConnectionCore::refuseLocked(const std::string& reason) {
  log("refused the peer " + describePeerLocked() + " (" + (requirement_ ? requirement_->identifier : "") +
      "): " + reason);
  invalidateLocked(Error{ErrorCode::peerRefused, reason});
}

std::string ConnectionCore::describePeerLocked() const {
  std::string text = client_ ? "to " + serviceName_ + " " : std::string();
  text += "(pid " + std::to_string(peer_.pid) + ", uid " + std::to_string(peer_.uid);
  if (!peer_.executable.empty()) text += ", " + peer_.executable;
  return text + ")";
}

}  // namespace xpc::detail
