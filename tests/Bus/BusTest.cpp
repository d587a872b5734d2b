// The session bus layer against a real dbus-daemon of the test's own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Bus/Bus.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using wexl::testing::PrivateBus;
using wexl::testing::ScopedEnv;

constexpr const char* kName = "org.example.BusTest";
constexpr const char* kPath = "/org/example/BusTest";
constexpr const char* kInterface = "org.example.BusTest1";

// A service on its own thread: an echo, an answer given later from a worker thread, a handler that
// throws, one that never answers, a property and a signal.
class Service {
 public:
  explicit Service(const std::string& address) {
    for (int i = 0; i < 3; ++i) pool_.emplace_back([this] { answerSoon(); });
    thread_ = std::thread([this, address] {
      auto connection = bus::Connection::at(address);
      bus::Interface interface{.name = kInterface};
      interface.methods.push_back({.name = "Echo", .in = "s", .inNames = {"text"}, .out = "s", .outNames = {"echo"},
                                   .handler = [](bus::Call& call) {
                                     const std::string text = call.arguments().string();
                                     call.reply([text](bus::Writer& w) { w.add(text); });
                                   }});
      interface.methods.push_back({.name = "Later", .in = "", .inNames = {}, .out = "x", .outNames = {"n"},
                                   .handler = [this](bus::Call& call) {
                                     workers_.emplace_back([kept = std::move(call)]() mutable {
                                       std::this_thread::sleep_for(20ms);
                                       kept.reply([](bus::Writer& w) { w.add(std::int64_t{42}); });
                                     });
                                   }});
      // Answered at once from a pool of workers, while the loop still holds the call it dispatched.
      interface.methods.push_back({.name = "Soon", .in = "x", .inNames = {"n"}, .out = "x", .outNames = {"n"},
                                   .handler = [this](bus::Call& call) {
                                     const std::int64_t n = call.arguments().int64();
                                     {
                                       std::lock_guard lock(soonMutex_);
                                       soon_.emplace_back(std::move(call), n);
                                     }
                                     soonReady_.notify_one();
                                   }});
      interface.methods.push_back({.name = "Throw", .handler = [](bus::Call&) {
                                     throw bus::Error("org.example.Error.Refused", "not today");
                                   }});
      interface.methods.push_back({.name = "Drop", .handler = [](bus::Call&) {}});
      // The byte under "level" in a dictionary of variants, skipping the other entries.
      interface.methods.push_back({.name = "Level", .in = "a{sv}", .inNames = {"hints"}, .out = "y", .outNames = {"level"},
                                   .handler = [](bus::Call& call) {
                                     bus::Reader r = call.arguments();
                                     std::uint8_t level = 0;
                                     r.enter('a', "{sv}");
                                     while (r.enter('e', "sv")) {
                                       const std::string key = r.string();
                                       if (key != "level") {
                                         r.skip("v");
                                       } else {
                                         r.enter('v', "y");
                                         level = r.byte();
                                         r.exit();
                                       }
                                       r.exit();
                                     }
                                     r.exit();
                                     call.reply([level](bus::Writer& w) { w.addByte(level); });
                                   }});
      interface.properties.push_back({.name = "Answer", .signature = "s", .get = [](bus::Writer& w) { w.add("yes"); }});
      interface.properties.push_back(
          {.name = "Fixed", .signature = "b", .get = [](bus::Writer& w) { w.add(true); }, .constant = true});
      interface.signals.push_back({.name = "Changed", .signature = "s", .names = {"kind"}});
      const bus::Registration exported = connection->exportInterface(kPath, std::move(interface));
      connection->requestName(kName);
      ready_ = true;
      while (!stop_) connection->waitAndProcess(20ms);
      for (std::thread& w : workers_) w.join();
      connection->process();
    });
    wexl::testing::waitUntil([&] { return ready_.load(); });
  }
  ~Service() {
    {
      std::lock_guard lock(soonMutex_);
      stop_ = true;
    }
    soonReady_.notify_all();
    for (std::thread& t : pool_) t.join();
    thread_.join();
  }

 private:
  void answerSoon() {
    for (;;) {
      std::unique_lock lock(soonMutex_);
      soonReady_.wait(lock, [&] { return stop_ || !soon_.empty(); });
      if (soon_.empty()) return;
      bus::Call call = std::move(soon_.front().first);
      const std::int64_t n = soon_.front().second;
      soon_.pop_front();
      lock.unlock();
      call.reply([n](bus::Writer& w) { w.add(n * 2); });
    }
  }

  std::mutex soonMutex_;
  std::condition_variable soonReady_;
  std::deque<std::pair<bus::Call, std::int64_t>> soon_;
  std::vector<std::thread> pool_;
  std::atomic<bool> ready_{false}, stop_{false};
  std::vector<std::thread> workers_;
  std::thread thread_;
};

TEST(Bus, NoSessionBusIsNoConnection) {
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  std::string why;
  EXPECT_EQ(bus::Connection::session(&why), nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(bus::Connection::sessionForThisThread(), nullptr);
}

TEST(Bus, CallsAreAnsweredNowLaterOrWithTheirError) {
  const PrivateBus bus;
  const Service service(bus.address());
  auto client = bus::Connection::session();
  ASSERT_NE(client, nullptr);

  bus::Message echo = client->call(kName, kPath, kInterface, "Echo", [](bus::Writer& w) { w.add("grüß dich"); }, 5s);
  EXPECT_EQ(echo.reader().string(), "grüß dich");
  EXPECT_EQ(client->call(kName, kPath, kInterface, "Later", {}, 5s).reader().int64(), 42);

  struct Case {
    const char* method;
    std::string_view error;
  };
  for (const Case c : {Case{"Throw", "org.example.Error.Refused"}, Case{"Drop", bus::kNoReply},
                       Case{"Missing", bus::kUnknownMethod}}) {
    SCOPED_TRACE(c.method);
    try {
      client->call(kName, kPath, kInterface, c.method, {}, 5s);
      ADD_FAILURE() << "no error";
    } catch (const bus::Error& e) {
      EXPECT_EQ(e.name(), c.error);
    }
  }
  // Text that is not UTF-8 is refused before it is sent.
  EXPECT_THROW(client->call(kName, kPath, kInterface, "Echo", [](bus::Writer& w) { w.add("\xff"); }, 5s), bus::Error);
}

TEST(Bus, BytesTravelInVariantsOfADictionary) {
  const PrivateBus bus;
  const Service service(bus.address());
  auto client = bus::Connection::session();
  const auto hints = [](const char* otherKey, const char* levelType, std::uint8_t level) {
    return [=](bus::Writer& w) {
      w.open('a', "{sv}");
      w.open('e', "sv").add(otherKey).open('v', "s").add("ignored").close().close();
      w.open('e', "sv").add("level").open('v', levelType);
      if (levelType[0] == 'y') {
        w.addByte(level);
      } else {
        w.add(std::uint32_t{level});
      }
      w.close().close().close();
    };
  };
  for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{255}}) {
    const bus::Message reply = client->call(kName, kPath, kInterface, "Level", hints("category", "y", level), 5s);
    EXPECT_EQ(reply.reader().byte(), level);
  }
  // A variant holding another type is no byte.
  try {
    client->call(kName, kPath, kInterface, "Level", hints("category", "u", 2), 5s);
    ADD_FAILURE() << "a 'u' was read as a byte";
  } catch (const bus::Error& e) {
    EXPECT_EQ(e.name(), bus::kInvalidArgs) << e.what();
  }
}

TEST(Bus, AsynchronousCallsCompleteOnTheCallersLoop) {
  const PrivateBus bus;
  const Service service(bus.address());
  auto client = bus::Connection::session();
  std::vector<std::string> got;
  for (const char* word : {"one", "two", "three"}) {
    client->callAsync(kName, kPath, kInterface, "Echo", [word](bus::Writer& w) { w.add(word); }, 5s,
                      [&](const bus::Message* reply, const bus::Error* error) {
                        got.push_back(reply != nullptr ? reply->reader().string() : error->name());
                      });
  }
  client->callAsync(kName, kPath, kInterface, "Throw", {}, 5s, [&](const bus::Message*, const bus::Error* error) {
    got.push_back(error != nullptr ? error->name() : "no error");
  });
  ASSERT_TRUE(wexl::testing::waitUntil([&] {
    client->waitAndProcess(10ms);
    return got.size() == 4;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three", "org.example.Error.Refused"}));
}

TEST(Bus, CallsAnsweredFromOtherThreadsAtOnceAreAllAnsweredRight) {
  const PrivateBus bus;
  const Service service(bus.address());
  auto client = bus::Connection::session();
  constexpr std::int64_t kCalls = 3000;
  std::int64_t answered = 0, wrong = 0;
  for (std::int64_t n = 0; n < kCalls; ++n) {
    client->callAsync(kName, kPath, kInterface, "Soon", [n](bus::Writer& w) { w.add(n); }, 30s,
                      [&, n](const bus::Message* reply, const bus::Error*) {
                        ++answered;
                        if (reply == nullptr || reply->reader().int64() != n * 2) ++wrong;
                      });
  }
  client->flush();
  ASSERT_TRUE(wexl::testing::waitUntil(
      [&] {
        client->waitAndProcess(10ms);
        return answered == kCalls;
      },
      60s))
      << answered;
  EXPECT_EQ(wrong, 0);
}

TEST(Bus, IntrospectionDescribesTheExportedInterface) {
  const PrivateBus bus;
  const Service service(bus.address());
  auto client = bus::Connection::session();
  const std::string xml = client->call(kName, kPath, "org.freedesktop.DBus.Introspectable", "Introspect", {}, 5s)
                              .reader()
                              .string();
  for (const char* part : {"<interface name=\"org.example.BusTest1\">", "<method name=\"Echo\">",
                           "<arg type=\"s\" name=\"text\" direction=\"in\"/>", "<signal name=\"Changed\">",
                           "<property name=\"Answer\" type=\"s\" access=\"read\">",
                           "<property name=\"Fixed\" type=\"b\" access=\"read\">\n"
                           "   <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" value=\"const\"/>"}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part << " in\n" << xml;
  }
  bus::Message value = client->call(kName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                    [](bus::Writer& w) { w.add(kInterface).add("Answer"); }, 5s);
  bus::Reader r = value.reader();
  ASSERT_TRUE(r.enter('v', "s"));
  EXPECT_EQ(r.string(), "yes");
}

TEST(Bus, SignalsReachEverySubscriber) {
  const PrivateBus bus;
  auto sender = bus::Connection::session();
  auto first = bus::Connection::session();
  auto second = bus::Connection::session();
  std::vector<std::string> a, b;
  const bus::Registration sa = first->onSignal(kInterface, "Changed", [&](const bus::Message& m) {
    a.push_back(m.reader().string());
  });
  const bus::Registration sb = second->onSignal(kInterface, std::nullopt, [&](const bus::Message& m) {
    b.push_back(m.member() + ":" + m.reader().string());
  });
  sender->emit(kPath, kInterface, "Changed", [](bus::Writer& w) { w.add("all"); });
  sender->emit(kPath, kInterface, "Other", [](bus::Writer& w) { w.add("x"); });
  sender->flush();
  ASSERT_TRUE(wexl::testing::waitUntil([&] {
    first->waitAndProcess(10ms);
    second->waitAndProcess(10ms);
    return a.size() == 1 && b.size() == 2;
  }));
  EXPECT_EQ(a, (std::vector<std::string>{"all"}));
  EXPECT_EQ(b, (std::vector<std::string>{"Changed:all", "Other:x"}));
}

TEST(Bus, NamesAndCredentials) {
  const PrivateBus bus;
  auto one = bus::Connection::session();
  auto two = bus::Connection::session();
  one->requestName(kName);
  one->requestName(kName);  // again: still ours
  try {
    two->requestName(kName);
    ADD_FAILURE() << "took a name that is taken";
  } catch (const bus::Error& e) {
    EXPECT_EQ(e.name(), bus::kNameTaken);
  }
  EXPECT_EQ(two->ownerOf(kName), one->uniqueName());
  EXPECT_EQ(two->ownerOf("org.example.Nobody"), std::nullopt);
  const bus::Credentials c = two->credentialsOf(one->uniqueName());
  EXPECT_EQ(c.uid, ::geteuid());
  EXPECT_EQ(c.pid, ::getpid());
  try {
    two->startService("org.example.Nobody", 5s);
    ADD_FAILURE() << "started a service nobody provides";
  } catch (const bus::Error& e) {
    EXPECT_EQ(e.name(), bus::kServiceUnknown);
  }
}

TEST(Bus, CallersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a caller as another user";
  const PrivateBus bus({.otherUsers = true});
  const Service service(bus.address());
  // As nobody, through the bus's own tool.
  const wexl::testing::ProgramResult result = wexl::testing::runProgram(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/dbus-send", "--bus=" + bus.address(),
       "--print-reply", std::string("--dest=") + kName, kPath, std::string(kInterface) + ".Echo", "string:hello"});
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.err.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << result.err;
  // The same call as ourselves is answered.
  const wexl::testing::ProgramResult own = wexl::testing::runProgram(
      {"/usr/bin/dbus-send", "--bus=" + bus.address(), "--print-reply", std::string("--dest=") + kName, kPath,
       std::string(kInterface) + ".Echo", "string:hello"});
  EXPECT_EQ(own.exitStatus, 0) << own.err;
  EXPECT_NE(own.out.find("\"hello\""), std::string::npos) << own.out;
}

TEST(Bus, ACallTakenBeforeItsInterfaceWentIsStillAnswered) {
  const PrivateBus bus;
  auto server = bus::Connection::session();
  auto client = bus::Connection::session();
  std::optional<bus::Call> kept;
  std::optional<bus::Registration> exported = server->exportInterface(
      kPath, {.name = kInterface,
              .methods = {{.name = "Hold", .out = "s", .outNames = {"answer"}, .handler = [&](bus::Call& call) {
                             kept.emplace(std::move(call));
                           }}}});
  std::optional<std::string> got;
  client->callAsync(server->uniqueName(), kPath, kInterface, "Hold", {}, 5s,
                    [&](const bus::Message* reply, const bus::Error* error) {
                      got = reply != nullptr ? reply->reader().string() : error->name();
                    });
  ASSERT_TRUE(wexl::testing::waitUntil([&] {
    client->process();
    server->waitAndProcess(5ms);
    return kept.has_value();
  }));
  exported.reset();  // the interface goes while its call waits for its answer
  kept->reply([](bus::Writer& w) { w.add("late"); });
  kept.reset();
  ASSERT_TRUE(wexl::testing::waitUntil([&] {
    server->process();
    client->waitAndProcess(5ms);
    return got.has_value();
  }));
  EXPECT_EQ(got, "late");
}

TEST(Bus, ObjectPathsForBusNames) {
  EXPECT_EQ(bus::objectPathFor("co.vek.wexl"), "/co/vek/wexl");
  EXPECT_EQ(bus::objectPathFor("org.example.Widget-Host"), "/org/example/Widget_Host");
  EXPECT_TRUE(bus::validBusName("co.vek.wexl"));
  EXPECT_FALSE(bus::validBusName("no dots"));
  EXPECT_FALSE(bus::validObjectPath("relative/path"));
}

}  // namespace
