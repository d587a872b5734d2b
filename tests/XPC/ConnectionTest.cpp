// Connections end to end over real sockets in one process: values and descriptors, replies exactly once,
// refused messages, the handlers, ordering, leaks and many clients at once.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <Foundation/Mutex.h>

#include "XPCTestSupport.h"

namespace {

using namespace xpc;
using namespace xpc::testing;
using namespace std::chrono_literals;

constexpr char kService[] = "co.vek.test.service";

class XPCConnection : public ::testing::Test {
 protected:
  ServiceEnvironment environment_;
};

struct Counters {
  std::atomic<int> invalidated{0};
  std::atomic<int> interrupted{0};
};

void countHandlers(Connection& connection, const std::shared_ptr<Counters>& counters) {
  connection.setInvalidationHandler([counters] { ++counters->invalidated; });
  connection.setInterruptionHandler([counters] { ++counters->interrupted; });
}

// Runs once everything queued before it on the connection's queue has run.
void drain(Connection& connection) {
  Outcome done;
  connection.call("echo:reply:", {Value()}, [&](Result r) { done.set(std::move(r)); });
  ASSERT_TRUE(done.wait().has_value());
}

TEST_F(XPCConnection, EveryValueKindRoundTrips) {
  TestService service(kService);
  auto client = connectTo(kService);
  Value::Bytes large(600 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<Value> values = {
      Value(),
      Value(true),
      Value(false),
      Value(std::int64_t{-9'000'000'000'000}),
      Value(2.5e-300),
      Value("ünïcode ✓"),
      Value(Value::Bytes{0, 0, 255}),
      Value(std::move(large)),  // many reads and writes
      Value(*fnd::UUID::fromString("00000000-0000-0000-0000-000000000001")),
      Value(Value::Dictionary{{"owner", Value("token")},
                              {"settings", Value(Value::Bytes{9})},
                              {"inner", Value(Value::Dictionary{{"k", Value(1.0)}})}}),
  };
  for (const Value& v : values) {
    const Result r = client->callSync("echo:reply:", {v});
    ASSERT_TRUE(r.ok()) << fnd::rawValue(r.error->code) << ": " << r.error->message;
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0], v) << fnd::rawValue(v.kind());
  }
  client->invalidate();
}

TEST_F(XPCConnection, AFileHandleReplyIsAWorkingDescriptorAndTheSendersStaysOpen) {
  TestService service(kService);
  auto client = connectTo(kService);
  const Result r = client->callSync("pipe:reply:", {});
  ASSERT_TRUE(r.ok()) << r.error->message;
  const FileHandle* received = r.values.at(0).asFileHandle();
  ASSERT_NE(received, nullptr);
  EXPECT_TRUE(received->ownsDescriptor());

  fnd::MutexLock lock(service.object->mutex);
  const int sendersRead = service.object->pipeRead.get();
  const int sendersWrite = service.object->pipeWrite.get();
  EXPECT_NE(received->fileDescriptor(), sendersWrite);
  EXPECT_EQ(::fcntl(received->fileDescriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(::write(received->fileDescriptor(), "ping", 4), 4);
  ASSERT_NE(::fcntl(sendersWrite, F_GETFD), -1) << "the sender's descriptor was closed";
  ASSERT_EQ(::write(sendersWrite, "pong", 4), 4);
  char buffer[8] = {};
  ASSERT_EQ(::read(sendersRead, buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "pingpong");
  client->invalidate();
}

TEST_F(XPCConnection, EveryCallIsAnsweredExactlyOnce) {
  TestService service(kService);
  auto client = connectTo(kService);
  struct Case {
    const char* selector;
    std::optional<ErrorCode> error;
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {"echo:reply:", std::nullopt, {Value(3)}},
      {"drop:reply:", ErrorCode::noReply, {}},
      {"twice:reply:", std::nullopt, {Value(1)}},
      {"wrongReply:reply:", ErrorCode::badReply, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    auto outcome = std::make_shared<Outcome>();
    client->call(c.selector,
                 c.selector == std::string("echo:reply:") ? std::vector<Value>{Value(3)} : std::vector<Value>{},
                 [outcome](Result r) { outcome->set(std::move(r)); });
    const std::optional<Result> r = outcome->wait();
    ASSERT_TRUE(r.has_value());
    if (c.error) {
      ASSERT_FALSE(r->ok());
      EXPECT_EQ(fnd::rawValue(r->error->code), fnd::rawValue(*c.error));
    } else {
      ASSERT_TRUE(r->ok()) << r->error->message;
      EXPECT_EQ(r->values, c.values);
    }
    // A second answer would have been handled before this one.
    drain(*client);
    EXPECT_EQ(outcome->count(), 1);
  }
  client->invalidate();
}

// A direct reply handler runs where the call ends, not on the connection's queue: it is answered
// exactly once even while that queue is held up, with the reply, the error, or the connection's end.
TEST_F(XPCConnection, DirectReplyHandlersRunOnceWhileTheQueueIsHeldUp) {
  TestService service(kService);
  auto client = connectTo(kService);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto queued = std::make_shared<Outcome>();
  client->call("echo:reply:", {Value(0)}, [released, queued](Result r) {
    released.wait();
    queued->set(std::move(r));
  });
  struct Case {
    const char* selector;
    std::vector<Value> arguments;
    std::optional<ErrorCode> error;
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {"echo:reply:", {Value(3)}, std::nullopt, {Value(3)}},
      {"drop:reply:", {}, ErrorCode::noReply, {}},
      {"twice:reply:", {}, std::nullopt, {Value(1)}},
      {"wrongReply:reply:", {}, ErrorCode::badReply, {}},
      {"echo:", {Value(1)}, ErrorCode::invalidCall, {}},  // not in the interface: fails at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    auto outcome = std::make_shared<Outcome>();
    client->callReplyingDirectly(c.selector, c.arguments, [outcome](Result r) { outcome->set(std::move(r)); });
    const std::optional<Result> r = outcome->wait();
    ASSERT_TRUE(r.has_value()) << "the held-up queue kept the reply";
    if (c.error) {
      ASSERT_FALSE(r->ok());
      EXPECT_EQ(fnd::rawValue(r->error->code), fnd::rawValue(*c.error));
    } else {
      ASSERT_TRUE(r->ok()) << r->error->message;
      EXPECT_EQ(r->values, c.values);
    }
    // A second answer would have come before the reply to the next call.
    const Result next = client->callSync("echo:reply:", {Value(9)});
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(outcome->count(), 1);
  }
  // An outstanding call hears that the connection ended.
  auto held = std::make_shared<Outcome>();
  client->callReplyingDirectly("hold:reply:", {}, [held](Result r) { held->set(std::move(r)); });
  ASSERT_TRUE(waitUntil([&] {
    fnd::MutexLock lock(service.object->mutex);
    return service.object->held.size() == 1;
  }));
  client->invalidate();
  const std::optional<Result> ended = held->wait();
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(ended->ok());
  EXPECT_EQ(fnd::rawValue(ended->error->code), fnd::rawValue(ErrorCode::connectionInvalid));
  EXPECT_EQ(queued->count(), 0) << "the queued handler is still held up";
  release.set_value();
  ASSERT_TRUE(queued->wait().has_value());
  EXPECT_EQ(held->count(), 1);
}

TEST_F(XPCConnection, ReplyObjectsAnswerOnceWhateverHappensToThem) {
  std::vector<Result> delivered;
  {
    Reply dropped([&](Result r) { delivered.push_back(std::move(r)); });
  }
  {
    Reply twice([&](Result r) { delivered.push_back(std::move(r)); });
    twice({Value(1)});
    twice({Value(2)});
    Reply moved = std::move(twice);  // an answered reply stays answered when moved
  }
  {
    Reply first([&](Result r) { delivered.push_back(std::move(r)); });
    first = Reply([&](Result r) { delivered.push_back(std::move(r)); });  // the first answers noReply here
    first({Value(3)});
  }
  {
    Reply oneWay;
    EXPECT_FALSE(oneWay.wanted());
    oneWay({Value(4)});
  }
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0].error->code, ErrorCode::noReply);
  EXPECT_EQ(delivered[1].values, std::vector<Value>{Value(1)});
  EXPECT_EQ(delivered[2].error->code, ErrorCode::noReply);
  EXPECT_EQ(delivered[3].values, std::vector<Value>{Value(3)});
}

TEST_F(XPCConnection, OutstandingCallsFailOnceWhenTheConnectionDies) {
  struct Case {
    const char* name;
    bool serviceSide;  // the service ends it, else the client invalidates
    ErrorCode error;
    int interruptions;
    int invalidations;
  };
  const std::vector<Case> cases = {
      {"the service drops the connection", true, ErrorCode::connectionInterrupted, 1, 0},
      {"the client invalidates", false, ErrorCode::connectionInvalid, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestService service(kService);
    auto client = connectTo(kService);
    auto counters = std::make_shared<Counters>();
    countHandlers(*client, counters);
    auto outcome = std::make_shared<Outcome>();
    client->call("hold:reply:", {}, [outcome](Result r) { outcome->set(std::move(r)); });
    ASSERT_TRUE(waitUntil([&] {
      fnd::MutexLock lock(service.object->mutex);
      return service.object->held.size() == 1;
    }));
    if (c.serviceSide) {
      service.accepted().at(0)->invalidate();
    } else {
      client->invalidate();
    }
    const std::optional<Result> r = outcome->wait();
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(fnd::rawValue(r->error->code), fnd::rawValue(c.error));
    ASSERT_TRUE(waitUntil([&] { return counters->interrupted + counters->invalidated > 0; }));
    // The service answering now reaches nobody.
    {
      fnd::MutexLock lock(service.object->mutex);
      service.object->held.at(0)({Value(1)});
    }
    if (c.serviceSide) {
      const Result again = client->callSync("echo:reply:", {Value(2)});
      ASSERT_TRUE(again.ok()) << "an interrupted connection connects again: " << again.error->message;
      client->invalidate();
      ASSERT_TRUE(waitUntil([&] { return counters->invalidated == 1; }));
      EXPECT_EQ(counters->interrupted, c.interruptions);
    } else {
      EXPECT_TRUE(waitUntil([&] { return service.invalidated() == 1; }));
      EXPECT_EQ(counters->invalidated, c.invalidations);
      EXPECT_EQ(counters->interrupted, c.interruptions);
    }
    EXPECT_EQ(outcome->count(), 1);
  }
}

TEST_F(XPCConnection, RefusedMessagesCloseThatConnectionOnly) {
  TestService service(kService);
  auto bystander = connectTo(kService);
  ASSERT_TRUE(bystander->callSync("echo:reply:", {Value(0)}).ok());

  std::vector<std::uint8_t> oversized = callFrame("echo:reply:", {Value(1)});
  const std::uint32_t huge = 2 * 1024 * 1024;
  for (int i = 0; i < 4; ++i) oversized[8 + i] = static_cast<std::uint8_t>(huge >> (8 * i));
  oversized.resize(kFrameHeaderSize);
  std::vector<std::uint8_t> declaresTooMany = callFrame("echo:reply:", {Value(1)});
  declaresTooMany[6] = kMaxDescriptors + 1;
  std::vector<std::uint8_t> badText = callFrame("echo:reply:", {Value("abc")});
  badText[badText.size() - 2] = 0xff;
  const std::string garbage = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int descriptors = 0;
  };
  const std::vector<Case> cases = {
      {"undeclared selector", callFrame("launch:reply:", {})},
      {"wrong argument kinds", callFrame("typed:reply:", {Value(1), Value("x")})},
      {"missing argument", callFrame("typed:reply:", {Value("x")})},
      {"a one-way call of a method with a reply", callFrame("echo:reply:", {Value(1)}, 0)},
      {"waiting for a one-way method", callFrame("record:", {Value(1)}, 9)},
      {"garbage", std::vector<std::uint8_t>(garbage.begin(), garbage.end())},
      {"oversized frame", oversized},
      {"too many descriptors declared", declaresTooMany},
      {"descriptors with a frame that declares none", callFrame("echo:reply:", {Value(1)}), 1},
      {"more descriptors than a frame may carry", callFrame("echo:reply:", {Value(1)}), 17},
      {"far more descriptors than a frame may carry", callFrame("echo:reply:", {Value(1)}), 120},
      {"text that is not UTF-8", badText},
      {"a reply to a call never made", encodeFrame(Message{.kind = MessageKind::reply,
                                                           .callId = 77,
                                                           .expectsReply = false,
                                                           .selector = {},
                                                           .values = {},
                                                           .error = {}})
                                           .bytes},
      {"a hello from the client", encodeFrame(Message{.kind = MessageKind::hello}).bytes},
  };
  int closed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int callsBefore = service.object->calls;
    const std::size_t descriptorsBefore = openDescriptors().size();
    {
      std::vector<fnd::FileDescriptor> owned;
      std::vector<int> passed;
      for (int i = 0; i < c.descriptors; ++i) {
        owned.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        passed.push_back(owned.back().get());
      }
      RawClient raw(kService);
      ASSERT_TRUE(raw.readHello());
      ASSERT_TRUE(raw.send(c.bytes, passed));
      EXPECT_TRUE(raw.closedByPeer());
    }
    ++closed;
    ASSERT_TRUE(waitUntil([&] { return service.invalidated() == closed; }));
    EXPECT_EQ(service.object->calls, callsBefore) << "a refused message was dispatched";
    EXPECT_EQ(openDescriptors().size(), descriptorsBefore) << "descriptors of the refused connection leaked";
    const Result r = bystander->callSync("echo:reply:", {Value(closed)});
    ASSERT_TRUE(r.ok()) << "the other connection was hurt: " << r.error->message;
  }
  bystander->invalidate();
}

TEST_F(XPCConnection, HandlersSayHowTheConnectionEnded) {
  // The client ends it: invalidation here, and the service's side sees its peer close.
  {
    TestService service(kService);
    auto client = connectTo(kService);
    auto counters = std::make_shared<Counters>();
    countHandlers(*client, counters);
    ASSERT_TRUE(client->callSync("echo:reply:", {Value(1)}).ok());
    client->invalidate();
    client->invalidate();
    ASSERT_TRUE(waitUntil([&] { return counters->invalidated == 1 && service.invalidated() == 1; }));
    const Result after = client->callSync("echo:reply:", {Value(1)});
    EXPECT_EQ(after.error->code, ErrorCode::connectionInvalid);
    client->resume();
    drain(*client);
    EXPECT_EQ(counters->invalidated, 1);
    EXPECT_EQ(counters->interrupted, 0);
  }
  // The service goes away: interruptions, a reconnect while it is back, a failed one once it is gone.
  {
    auto counters = std::make_shared<Counters>();
    std::shared_ptr<Connection> client;
    {
      TestService service(kService);
      client = connectTo(kService);
      countHandlers(*client, counters);
      ASSERT_TRUE(client->callSync("echo:reply:", {Value(1)}).ok());
      service.accepted().at(0)->invalidate();
      ASSERT_TRUE(waitUntil([&] { return counters->interrupted == 1; }));
      ASSERT_TRUE(client->callSync("echo:reply:", {Value(2)}).ok());
    }
    ASSERT_TRUE(waitUntil([&] { return counters->interrupted == 2; }));
    const Result gone = client->callSync("echo:reply:", {Value(3)});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error->code, ErrorCode::connectionInterrupted);
    EXPECT_EQ(counters->invalidated, 0);
    {
      TestService back(kService);
      EXPECT_TRUE(client->callSync("echo:reply:", {Value(4)}).ok()) << "the service came back";
      client->invalidate();
    }
    ASSERT_TRUE(waitUntil([&] { return counters->invalidated == 1; }));
    EXPECT_EQ(counters->interrupted, 2);
  }
}

// A refused client saw only "the service closed the connection before its hello". A service now sends an
// error that answers no call in place of the hello; anywhere else such an error ends the connection.
TEST_F(XPCConnection, AServicesRefusalInPlaceOfItsHelloSaysSo) {
  const auto refusal = [](const std::string& words) {
    return encodeFrame(Message{.kind = MessageKind::error,
                               .callId = 0,
                               .expectsReply = false,
                               .selector = {},
                               .values = {},
                               .error = Error{ErrorCode::peerRefused, words}})
        .bytes;
  };
  const std::vector<std::uint8_t> hello = encodeFrame(Message{.kind = MessageKind::hello}).bytes;
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> frames;  // what the service sends, then it closes
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a refusal", {refusal("refused: see /etc/peers.conf")}, ErrorCode::peerRefused, "refused: see /etc/peers.conf"},
      {"a refusal with control characters", {refusal("no\x1b[2J\nway\x7f")}, ErrorCode::peerRefused, "no?[2J?way?"},
      {"a refusal after the hello", {hello, refusal("too late")}, ErrorCode::connectionInvalid,
       "an error that answers no call"},
      {"nothing at all", {}, ErrorCode::connectionInvalid, "the service closed the connection before its hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = environment_.directory() + "/" + kService + ".xpc";
    fnd::FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 1), 0);
    std::thread service([&] {
      fnd::FileDescriptor peer(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
      for (const std::vector<std::uint8_t>& frame : c.frames) {
        ASSERT_EQ(::send(peer.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
      }
      // Then it stops writing and reads until the client hangs up: closing with the client's call still
      // unread would reset the connection, and the client might see that before the frames.
      ::shutdown(peer.get(), SHUT_WR);
      char drained[256];
      while (::recv(peer.get(), drained, sizeof drained, 0) > 0) {
      }
    });
    auto client = connectTo(kService);
    const Result r = client->callSync("echo:reply:", {Value(1)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->message, c.message);
    // A later call hears the same refusal.
    if (c.code == ErrorCode::peerRefused) {
      const Result later = client->callSync("echo:reply:", {Value(2)});
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(later.error->code, ErrorCode::peerRefused);
      EXPECT_EQ(later.error->message, c.message);
    }
    client->invalidate();
    service.join();
  }
}

TEST_F(XPCConnection, ConnectionsThatCannotBeMadeAreInvalidated) {
  struct Case {
    const char* name;
    bool service;
    bool accept;
  };
  const std::vector<Case> cases = {
      {"no service", false, false},
      {"the delegate refuses", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TestService> service;
    if (c.service) service.emplace(kService, std::nullopt, c.accept);
    auto counters = std::make_shared<Counters>();
    auto client = Connection::toService(kService);
    countHandlers(*client, counters);
    client->resume();
    const Result r = client->callSync("echo:reply:", {Value(1)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, ErrorCode::connectionInvalid);
    ASSERT_TRUE(waitUntil([&] { return counters->invalidated == 1; }));
    EXPECT_EQ(counters->interrupted, 0);
    if (service) {
      EXPECT_EQ(service->object->calls, 0);
    }
  }
}

TEST_F(XPCConnection, InvalidationLetsGoOfHandlersAndTheExportedObject) {
  TestService service(kService);
  auto client = connectTo(kService);
  // A cycle: the object and the handler hold the connection that holds them.
  struct Holder : TestObject {
    std::shared_ptr<Connection> connection;
  };
  auto object = std::make_shared<Holder>();
  object->connection = client;
  std::weak_ptr<Holder> watch = object;
  client->setExportedInterface(testInterface());
  client->setExportedObject(std::move(object));
  client->setInvalidationHandler([client] {});
  ASSERT_TRUE(client->callSync("echo:reply:", {Value(1)}).ok());
  client->invalidate();
  ASSERT_TRUE(waitUntil([&] { return watch.expired(); })) << "the cycle was not broken";
}

TEST_F(XPCConnection, CallsRunOneAtATimeInOrderOnTheConnectionsQueue) {
  TestService service(kService);
  auto client = connectTo(kService);
  constexpr int kCalls = 300;
  for (int i = 0; i < kCalls; ++i) client->call("record:", {Value(i)}, nullptr);
  ASSERT_TRUE(client->callSync("echo:reply:", {Value()}).ok());
  std::vector<std::int64_t> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[static_cast<std::size_t>(i)] = i;
  fnd::MutexLock lock(service.object->mutex);
  EXPECT_EQ(service.object->recorded, expected);
  EXPECT_EQ(service.object->mostAtOnce, 1);
  EXPECT_FALSE(service.object->offQueueThread);
  client->invalidate();
}

TEST_F(XPCConnection, EitherSideCallsTheOther) {
  TestService service(kService);
  auto client = Connection::toService(kService);
  auto clientObject = std::make_shared<TestObject>();
  client->setExportedInterface(testInterface());
  client->setExportedObject(clientObject);
  client->resume();
  ASSERT_TRUE(client->callSync("echo:reply:", {Value(1)}).ok());
  const Result r = service.accepted().at(0)->callSync("echo:reply:", {Value("to the client")});
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.values, std::vector<Value>{Value("to the client")});
  EXPECT_EQ(clientObject->calls, 1);
  client->invalidate();
}

TEST_F(XPCConnection, SynchronousCalls) {
  TestService service(kService);
  auto client = connectTo(kService);
  const Result late = client->callSync("hold:reply:", {}, 20ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error->code, ErrorCode::timedOut);
  ASSERT_TRUE(waitUntil([&] {
    fnd::MutexLock lock(service.object->mutex);
    return service.object->held.size() == 1;
  }));
  {
    // The late answer is dropped without harm.
    fnd::MutexLock lock(service.object->mutex);
    service.object->held.at(0)({Value(1)});
  }
  ASSERT_TRUE(client->callSync("echo:reply:", {Value(0)}).ok()) << "a late reply broke the connection";
  // From a handler on the connection's own queue.
  Outcome nested;
  client->call("echo:reply:", {Value(1)}, [&](Result) { nested.set(client->callSync("echo:reply:", {Value(2)})); });
  const std::optional<Result> r = nested.wait();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->ok());
  EXPECT_EQ(r->values, std::vector<Value>{Value(2)});
  client->invalidate();
}

TEST_F(XPCConnection, TheRemoteInterfaceChecksCallsBeforeTheyAreSent) {
  TestService service(kService);
  auto client = connectTo(kService);
  struct Case {
    const char* selector;
    std::vector<Value> arguments;
  };
  const std::vector<Case> cases = {
      {"launch:reply:", {}},
      {"typed:reply:", {Value(1), Value("x")}},
      {"typed:reply:", {}},
      {"echo:reply:", {Value(Value::Bytes(kMaxFrameSize, 1))}},  // too large to send
  };
  for (const Case& c : cases) {
    const Result r = client->callSync(c.selector, c.arguments);
    ASSERT_FALSE(r.ok()) << c.selector;
    EXPECT_EQ(r.error->code, ErrorCode::invalidCall) << c.selector;
  }
  EXPECT_EQ(service.object->calls, 0);
  EXPECT_TRUE(client->callSync("typed:reply:", {Value("x"), Value(1)}).ok()) << "still connected";

  // Without a remote interface the same call goes out, and the service refuses it by closing: to the
  // client that is its service going away.
  auto unchecked = connectTo(kService, false);
  auto counters = std::make_shared<Counters>();
  countHandlers(*unchecked, counters);
  const Result refused = unchecked->callSync("typed:reply:", {Value(1), Value("x")});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, ErrorCode::connectionInterrupted);
  EXPECT_TRUE(waitUntil([&] { return counters->interrupted == 1; }));
  EXPECT_EQ(service.object->calls, 1) << "only the well-formed call was dispatched";
  unchecked->invalidate();
  client->invalidate();
}

TEST_F(XPCConnection, ManyConnectionsLeaveNoDescriptorBehind) {
  TestService service(kService);
  {
    // The I/O thread, the executor's workers and the listener exist from here on.
    auto warm = connectTo(kService);
    ASSERT_TRUE(warm->callSync("pipe:reply:", {}).ok());
    warm->invalidate();
    ASSERT_TRUE(waitUntil([&] { return service.invalidated() == 1; }));
  }
  {
    fnd::MutexLock lock(service.object->mutex);
    service.object->pipeRead.close();
    service.object->pipeWrite.close();
  }
  const std::size_t before = openDescriptors().size();
  constexpr int kConnections = 60;
  for (int i = 0; i < kConnections; ++i) {
    auto client = connectTo(kService);
    const Result pipe = client->callSync("pipe:reply:", {});
    ASSERT_TRUE(pipe.ok());
    // A handle sent out and echoed back arrives as a third descriptor.
    const Result echoed = client->callSync("echo:reply:", {pipe.values.at(0)});
    ASSERT_TRUE(echoed.ok());
    ASSERT_NE(echoed.values.at(0).asFileHandle()->fileDescriptor(), pipe.values.at(0).asFileHandle()->fileDescriptor());
    client->invalidate();
  }
  ASSERT_TRUE(waitUntil([&] { return service.invalidated() == kConnections + 1; }));
  {
    fnd::MutexLock lock(service.object->mutex);
    service.object->pipeRead.close();
    service.object->pipeWrite.close();
  }
  EXPECT_EQ(openDescriptors().size(), before);
}

TEST_F(XPCConnection, TwoHundredClientsAtOnce) {
  TestService service(kService);
  constexpr int kClients = 200;
  std::atomic<int> ok{0};
  std::atomic<int> failed{0};
  std::atomic<int> connections{0};
  const auto until = std::chrono::steady_clock::now() + 2s;
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      int round = 0;
      do {
        auto client = connectTo(kService);
        ++connections;
        for (int i = 0; i < 3; ++i) {
          const Result r = client->callSync("echo:reply:", {Value(t * 1000 + i)});
          if (r.ok() && r.values == std::vector<Value>{Value(t * 1000 + i)}) {
            ++ok;
          } else {
            ++failed;
          }
        }
        // Every other client leaves without saying so, with a call still on its way.
        if (++round % 2 == 0) client->call("hold:reply:", {}, [](Result) {});
        client->invalidate();
      } while (std::chrono::steady_clock::now() < until);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GE(ok, kClients * 3);
  ASSERT_TRUE(waitUntil([&] { return service.invalidated() == connections; }, 60s));
  EXPECT_GE(service.object->calls, ok);
}

}  // namespace
