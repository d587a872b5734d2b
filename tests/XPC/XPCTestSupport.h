// Helpers for the XPC tests: a listener whose delegate exports a test object, a raw socket client that
// speaks frames by hand, the other program of the cross-process tests. The private service directory and
// peer policy, the waiting and the test program's path are the shared ones of support/.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Foundation/FileDescriptor.h>
#include <Foundation/Mutex.h>

#include "XPC/Connection.h"
#include "XPC/Frame.h"
#include "XPC/Listener.h"
#include "support/ServiceEnvironment.h"
#include "support/TestSupport.h"

namespace xpc::testing {

using wexl::testing::openDescriptors;
using wexl::testing::ownExecutable;
using wexl::testing::ServiceEnvironment;
using wexl::testing::waitUntil;

// The names of this process's user and group.
std::string ownUserName();
std::string ownGroupName();

// A result handed over from a connection's queue to the test thread.
class Outcome {
 public:
  void set(Result result);
  // Waits for the first result; none when it does not come.
  std::optional<Result> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  int count() const;

 private:
  mutable fnd::Mutex mutex_;
  fnd::ConditionVariable changed_;
  std::vector<Result> results_ GUARDED_BY(mutex_);
};

// The interface every test service exports.
//   echo:reply:            (any) -> (any)
//   typed:reply:           (string, integer) -> (boolean)
//   pipe:reply:            () -> (fileHandle): the write end of a pipe whose read end the object keeps
//   drop:reply:            () -> (any): lets go of the reply unanswered
//   twice:reply:           () -> (integer): answers 1, then 2
//   hold:reply:            () -> (any): keeps the reply without answering
//   wrongReply:reply:      () -> (boolean): answers with a string
//   record:                (integer) one-way: appends to `recorded`
Interface testInterface();

class TestObject : public ExportedObject {
 public:
  TestObject();
  void invoke(const std::string& selector, std::vector<Value> arguments, Reply reply) override;

  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<bool> offQueueThread{false};  // a call ran on a thread that is not an executor worker
  fnd::Mutex mutex;
  std::vector<std::int64_t> recorded GUARDED_BY(mutex);
  std::vector<Reply> held GUARDED_BY(mutex);
  fnd::FileDescriptor pipeRead GUARDED_BY(mutex);
  fnd::FileDescriptor pipeWrite GUARDED_BY(mutex);
};

// A listener that accepts every connection with the test interface and one shared TestObject, and
// remembers the connections it accepted. `requirement`, when set, goes on every accepted connection.
class TestService : public ListenerDelegate {
 public:
  // Accepting starts at once unless `resumeNow` is false; then `resume()` starts it.
  explicit TestService(std::string name, std::optional<std::string> requirement = std::nullopt, bool accept = true,
                       bool resumeNow = true);
  void resume() { listener_.resume(); }
  ~TestService() override;
  bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) override;

  std::vector<std::shared_ptr<Connection>> accepted();
  int invalidated() const { return *invalidated_; }

  const std::string name;
  const std::shared_ptr<TestObject> object = std::make_shared<TestObject>();

 private:
  std::optional<std::string> requirement_;
  bool accept_;
  fnd::Mutex mutex_;
  std::vector<std::shared_ptr<Connection>> accepted_ GUARDED_BY(mutex_);
  // Shared with the handlers, which may run after the service is gone.
  std::shared_ptr<std::atomic<int>> invalidated_ = std::make_shared<std::atomic<int>>(0);
  Listener listener_;
};

// A client connection to `service` with the test interface as its remote interface, resumed.
std::shared_ptr<Connection> connectTo(const std::string& service, bool withRemoteInterface = true);

// A socket that talks to a service by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& service);
  int fd() const { return socket_.get(); }
  // Reads the service's hello. False when something else (or nothing) comes.
  bool readHello();
  // Sends bytes with descriptors on the first byte. False on failure.
  bool send(const std::vector<std::uint8_t>& bytes, const std::vector<int>& descriptors = {});
  bool sendFrame(const Message& message);
  // True when the service closes the connection (reading sees the end) within the limit.
  bool closedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  fnd::FileDescriptor socket_;
};

// The other program of the cross-process tests (PeerProgram.cpp), running with our environment plus
// `environment` ("NAME=value" entries) and, when `passed` is a descriptor, that one as its descriptor 3.
class PeerProgram {
 public:
  PeerProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
              int passed = -1);
  ~PeerProgram();  // closes its input and waits; kills it if it does not end
  PeerProgram(const PeerProgram&) = delete;
  PeerProgram& operator=(const PeerProgram&) = delete;

  static std::string path();
  // The next line it writes, without the newline; none at its end or after the limit.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void kill();
  // Its exit status (-1 when it did not exit normally).
  int wait();

 private:
  pid_t pid_ = -1;
  fnd::FileDescriptor input_;
  fnd::FileDescriptor output_;
  std::string buffered_;
  std::optional<int> status_;
};

// A call frame, encoded.
std::vector<std::uint8_t> callFrame(const std::string& selector, std::vector<Value> arguments,
                                    std::uint64_t callId = 1);

}  // namespace xpc::testing
