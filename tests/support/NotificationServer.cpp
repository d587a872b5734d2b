/*
 * Plays the desktop's notification service on a private thread, so a test can check what was sent
 * to it. The constructor starts the thread, which connects to the bus, exports the interface,
 * takes the well-known name and then processes messages until the destructor asks it to stop. Each
 * Notify is decoded into a record and appended to a list in the shared state, which the test reads
 * through copies taken under the mutex.
 */
#include "support/NotificationServer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Bus/Bus.h"
#include "support/TestSupport.h"

namespace wexl::testing {

// The mutex guards `received` and `lastId`; the two flags are atomic because the threads read and
// write them without it.
struct NotificationServer::State {
  mutable std::mutex mutex;
  std::vector<ReceivedNotification> received;
  std::uint32_t lastId = 0;
  std::atomic<bool> ready{false}, stop{false};
  std::thread thread;
};

namespace {

// The hint's value as text, for the types servers are sent hints in (byte, boolean, integers, string).
std::string hintValue(bus::Reader& r) {
  // The hint must be consumed whole, or the caller's `exit` would not stand at the end of the
  // dictionary entry. A byte 2 becomes "2".
  const auto [type, contents] = r.peek();
  if (type != 'v') return "?";
  if (contents == "y") {
    r.enter('v', "y");
    const std::uint8_t b = r.byte();
    r.exit();
    return std::to_string(b);
  }
  if (contents == "s") {
    r.enter('v', "s");
    std::string s = r.string();
    r.exit();
    return s;
  }
  if (contents == "b") {
    r.enter('v', "b");
    const bool b = r.boolean();
    r.exit();
    return b ? "true" : "false";
  }
  if (contents == "i") {
    r.enter('v', "i");
    const std::int32_t i = r.int32();
    r.exit();
    return std::to_string(i);
  }
  // Other types are stepped over and recorded by signature only, so an unsigned 32-bit hint gives
  // "<u>".
  r.skip("v");
  return "<" + contents + ">";
}

}  // namespace

NotificationServer::NotificationServer(const std::string& address) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.thread = std::thread([&s, address] {
    const std::unique_ptr<bus::Connection> connection = bus::Connection::at(address);
    bus::Interface interface{.name = "org.freedesktop.Notifications"};
    interface.methods.push_back(
        {.name = "Notify",
         .in = "susssasa{sv}i",
         .inNames = {"app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints", "expire_timeout"},
         .out = "u",
         .outNames = {"id"},
         .handler = [&s](bus::Call& call) {
           // The reads follow the order of the `in` signature, since the arguments can only be
           // taken in sequence.
           bus::Reader r = call.arguments();
           ReceivedNotification n;
           n.appName = r.string();
           n.replacesId = r.uint32();
           n.icon = r.string();
           n.summary = r.string();
           n.body = r.string();
           n.actions = r.strings();
           r.enter('a', "{sv}");
           // `enter` yields false after the last entry, which ends the loop; a repeated key keeps
           // its last value.
           while (r.enter('e', "sv")) {
             std::string key = r.string();
             n.hints[key] = hintValue(r);
             r.exit();
           }
           r.exit();
           n.expireTimeout = r.int32();
           std::uint32_t id = 0;
           {
             const std::lock_guard lock(s.mutex);
             s.received.push_back(std::move(n));
             // Taken under the same lock as the append, so the nth record has id n: the first
             // Notify is answered with 1.
             id = ++s.lastId;
           }
           call.reply([id](bus::Writer& w) { w.add(id); });
         }});
    interface.methods.push_back({.name = "GetCapabilities", .out = "as", .outNames = {"capabilities"},
                                 .handler = [](bus::Call& call) {
                                   call.reply([](bus::Writer& w) {
                                     w.add(std::vector<std::string>{"body", "body-markup"});
                                   });
                                 }});
    interface.methods.push_back({.name = "GetServerInformation", .out = "ssss",
                                 .outNames = {"name", "vendor", "version", "spec_version"},
                                 .handler = [](bus::Call& call) {
                                   call.reply([](bus::Writer& w) { w.add("test").add("tests").add("1").add("1.2"); });
                                 }});
    interface.methods.push_back({.name = "CloseNotification", .in = "u", .inNames = {"id"},
                                 .handler = [](bus::Call& call) {
                                   // The id is read and dropped; the recorded list stays as it
                                   // was.
                                   call.arguments().uint32();
                                   call.reply();
                                 }});
    interface.signals.push_back({.name = "NotificationClosed", .signature = "uu", .names = {"id", "reason"}});
    interface.signals.push_back({.name = "ActionInvoked", .signature = "us", .names = {"id", "action_key"}});
    // Held in a variable so that it lives as long as the loop, and is destroyed before the
    // connection.
    const bus::Registration exported = connection->exportInterface("/org/freedesktop/Notifications", std::move(interface));
    connection->requestName("org.freedesktop.Notifications");
    // Set only after the name is requested, because the constructor waits for it before the test
    // may send.
    s.ready = true;
    while (!s.stop) connection->waitAndProcess(std::chrono::milliseconds(20));
  });
  waitUntil([&s] { return s.ready.load(); });
}

NotificationServer::~NotificationServer() {
  // The loop looks at `stop` between waits of 20 ms; joining before `state_` is freed keeps the
  // thread's reference valid.
  state_->stop = true;
  state_->thread.join();
}

std::vector<ReceivedNotification> NotificationServer::received() const {
  const std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool NotificationServer::waitFor(std::size_t count) const {
  // `received()` takes the lock on each poll, so a caller must not hold it.
  return waitUntil([this, count] { return received().size() >= count; });
}

}  // namespace wexl::testing
