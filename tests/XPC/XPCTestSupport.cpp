/*
 * Gives the tests both ends of a connection, and ways to work below it. The service hands its
 * interface and object to each connection it accepts; a call made through connectTo then arrives
 * in the object's invoke, which chooses by selector whether to answer properly, twice, wrongly,
 * later or not at all. A raw socket client sends bytes of the test's choosing, and a child program
 * is driven over its standard input and output. Connections are set up completely before they are
 * resumed, and reads from a peer give up after a time limit.
 */
#include "XPCTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include <Foundation/Executor.h>
#include <Foundation/Mutex.h>

extern char** environ;

namespace xpc::testing {

std::string ownUserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

std::string ownGroupName() {
  const group* entry = ::getgrgid(::getegid());
  return entry != nullptr ? entry->gr_name : std::to_string(::getegid());
}

void Outcome::set(Result result) {
  fnd::MutexLock lock(mutex_);
  results_.push_back(std::move(result));
  changed_.notifyAll();
}

// Returns the first result without removing it, so repeated calls agree and count() can still
// reveal a second one. The predicate is tested under the lock, so a result set before the wait
// began is not missed; nullopt means the limit passed.
std::optional<Result> Outcome::wait(std::chrono::milliseconds limit) {
  fnd::MutexLock lock(mutex_);
  if (!changed_.waitFor(lock, limit, [&]() REQUIRES(mutex_) { return !results_.empty(); })) return std::nullopt;
  return results_.front();
}

int Outcome::count() const {
  fnd::MutexLock lock(mutex_);
  return static_cast<int>(results_.size());
}

// The third argument gives the kinds of the reply, and nullopt marks a one-way method. Service and
// client both use this table, so the two ends agree; wrongReply:reply: declares a boolean, but
// invoke answers with a string.
Interface testInterface() {
  Interface i("TestProtocol");
  i.method("echo:reply:", {ValueKind::any}, {{ValueKind::any}})
      .method("typed:reply:", {ValueKind::string, ValueKind::integer}, {{ValueKind::boolean}})
      .method("pipe:reply:", {}, {{ValueKind::fileHandle}})
      .method("drop:reply:", {}, {{ValueKind::any}})
      .method("twice:reply:", {}, {{ValueKind::integer}})
      .method("hold:reply:", {}, {{ValueKind::any}})
      .method("wrongReply:reply:", {}, {{ValueKind::boolean}})
      .method("record:", {ValueKind::integer}, std::nullopt);
  return i;
}

TestObject::TestObject() = default;

void TestObject::invoke(const std::string& selector, std::vector<Value> arguments, Reply reply) {
  ++calls;
  const int now = ++running;
  int most = mostAtOnce.load();
  // Raises the maximum without a lock. A failed exchange reloads most: with now 3 and most 1,
  // another thread storing 2 makes the exchange fail, and the loop tries again with 2. It ends
  // without storing if the other thread stored 3 or more.
  while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
  }
  if (!fnd::Executor::shared().isCurrent()) offQueueThread = true;
  if (selector == "echo:reply:") {
    reply(std::move(arguments));
  } else if (selector == "typed:reply:") {
    reply({Value(true)});
  } else if (selector == "pipe:reply:") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    int writeEnd;
    {
      fnd::MutexLock lock(mutex);
      pipeRead = fnd::FileDescriptor(fds[0]);
      pipeWrite = fnd::FileDescriptor(fds[1]);
      writeEnd = fds[1];
    }
    // Replies after the lock is released, with a handle that only borrows the write end; pipeWrite
    // goes on owning it.
    reply({Value(FileHandle::borrowing(writeEnd))});
  } else if (selector == "drop:reply:") {
    // `reply` goes unanswered here.
  } else if (selector == "twice:reply:") {
    reply({Value(1)});
    reply({Value(2)});
  } else if (selector == "hold:reply:") {
    fnd::MutexLock lock(mutex);
    held.push_back(std::move(reply));
  } else if (selector == "wrongReply:reply:") {
    reply({Value("not a boolean")});
  } else if (selector == "record:") {
    // Gives other threads a chance to run before the append, so overlapping calls can show in
    // mostAtOnce or in the order of recorded.
    std::this_thread::yield();
    fnd::MutexLock lock(mutex);
    recorded.push_back(*arguments.at(0).asInteger());
  }
  --running;
}

TestService::TestService(std::string serviceName, std::optional<std::string> requirement, bool accept, bool resumeNow)
    : name(std::move(serviceName)), requirement_(std::move(requirement)), accept_(accept), listener_(name) {
  listener_.setDelegate(this);
  if (resumeNow) listener_.resume();
}

TestService::~TestService() {
  listener_.invalidate();
  for (const auto& connection : accepted()) connection->invalidate();
}

bool TestService::shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) {
  if (!accept_) return false;
  connection->setExportedInterface(testInterface());
  connection->setExportedObject(object);
  // Captures the counter and not this, so the handler does not depend on the service still
  // existing.
  connection->setInvalidationHandler([count = invalidated_] { ++*count; });
  if (requirement_) connection->setPeerRequirement(*requirement_);
  {
    fnd::MutexLock lock(mutex_);
    accepted_.push_back(connection);
  }
  // Comes last: a resumed connection can deliver calls, which need the interface, object and
  // requirement in place.
  connection->resume();
  return true;
}

std::vector<std::shared_ptr<Connection>> TestService::accepted() {
  fnd::MutexLock lock(mutex_);
  return accepted_;
}

std::shared_ptr<Connection> connectTo(const std::string& service, bool withRemoteInterface) {
  auto connection = Connection::toService(service);
  if (withRemoteInterface) connection->setRemoteInterface(testInterface());
  connection->resume();
  return connection;
}

RawClient::RawClient(const std::string& service) : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const std::string path = socketPath(service);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect " + path + ": " + std::strerror(errno));
  }
}

bool RawClient::readHello() {
  std::vector<std::uint8_t> bytes(kFrameHeaderSize);
  std::size_t got = 0;
  while (got < bytes.size()) {
    pollfd p{.fd = socket_.get(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    const ssize_t n = ::read(socket_.get(), bytes.data() + got, bytes.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  const DecodedFrame frame = decodeFrame(bytes, {});
  return frame.message && frame.message->kind == MessageKind::hello;
}

// Descriptors travel with the first successful sendmsg only. If bytes is empty the loop never
// runs, so descriptors need at least one byte to go with.
bool RawClient::send(const std::vector<std::uint8_t>& bytes, const std::vector<int>& descriptors) {
  iovec iov{.iov_base = const_cast<std::uint8_t*>(bytes.data()), .iov_len = bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<std::uint8_t> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
  if (!descriptors.empty()) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::sendmsg(socket_.get(), &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
    iov.iov_base = const_cast<std::uint8_t*>(bytes.data()) + done;
    iov.iov_len = bytes.size() - done;
    // After a partial send, say 60 of 100 bytes, the rest goes without control data; otherwise the
    // peer would receive the descriptors twice.
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
  }
  return true;
}

bool RawClient::sendFrame(const Message& message) {
  const EncodedFrame frame = encodeFrame(message);
  std::vector<int> fds;
  for (const FileHandle& h : frame.descriptors) fds.push_back(h.fileDescriptor());
  return send(frame.bytes, fds);
}

// Reads and discards data until end of file; a connection reset counts as closed too. The time
// left is worked out anew each round, so a peer that keeps sending cannot extend the limit.
bool RawClient::closedByPeer(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::uint8_t buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{.fd = socket_.get(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return errno == ECONNRESET;
  }
}

PeerProgram::PeerProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         int passed) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold the write
  // end of its own input and never see end of file. The dup2 actions below clear the flag on the
  // copies the child needs.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  input_ = fnd::FileDescriptor(in[1]);
  output_ = fnd::FileDescriptor(out[0]);
  // The child's ends close in the parent when the constructor returns, so output_ can reach end of
  // file once the child exits.
  fnd::FileDescriptor childIn(in[0]);
  fnd::FileDescriptor childOut(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
  if (passed >= 0) posix_spawn_file_actions_adddup2(&actions, passed, 3);
  std::vector<std::string> argv = {path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));
}

PeerProgram::~PeerProgram() {
  // Closing the input gives the child end of file and up to 20 seconds to exit before it is
  // killed. A stored status means it has already been reaped, so its id must not be used again.
  input_.close();
  if (pid_ > 0 && !status_) {
    if (!waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
}

std::string PeerProgram::path() {
  return XPC_TEST_PEER_PROGRAM;
}

// Text after the newline stays in buffered_: if one read brings a line and half of the next, that
// half waits for a later call. At end of file or timeout an unfinished line is not returned.
std::optional<std::string> PeerProgram::readLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const std::size_t newline = buffered_.find('\n'); newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{.fd = output_.get(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char chunk[256];
    const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void PeerProgram::kill() {
  ::kill(pid_, SIGKILL);
  wait();
}

// A child can be reaped only once, so its status is kept for later calls and the destructor. Death
// by a signal is reported as -1.
int PeerProgram::wait() {
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return *status_;
}

// Id 0 makes a one-way call and any other id an awaited one, the pairing that encodeFrame insists
// on.
std::vector<std::uint8_t> callFrame(const std::string& selector, std::vector<Value> arguments, std::uint64_t callId) {
  return encodeFrame(Message{.kind = MessageKind::call,
                             .callId = callId,
                             .expectsReply = callId != 0,
                             .selector = selector,
                             .values = std::move(arguments),
                             .error = {}})
      .bytes;
}

}  // namespace xpc::testing
