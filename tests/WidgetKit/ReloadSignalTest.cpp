// Reload requests as signals on a session bus of the test's own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "WidgetKit/WidgetCenter.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using wexl::testing::PrivateBus;
using wexl::testing::ScopedEnv;
using wk::ReloadRequest;
using Target = wk::ReloadRequest::Target;

// Sends reload requests through WidgetCenter and ControlCenter and checks what ReloadReceiver
// objects take from a session bus. Requests are turned into text such as "timelines co.example.a"
// or "controls *", with "none" for an empty list, so that a failed comparison reads well. The
// order matters: the private bus has to exist before a receiver is opened, and the receiver before
// a request is sent, because a signal is not kept for those who listen later.
std::string describe(const std::vector<ReloadRequest>& requests) {
  std::string text;
  for (const ReloadRequest& r : requests) {
    if (!text.empty()) text += ", ";
    text += std::string(r.target == Target::timelines ? "timelines" : "controls") + " " + r.kind.value_or("*");
  }
  return text.empty() ? "none" : text;
}

// Waits until `receiver` has something (at most a guard's while) and gives all it has.
std::vector<ReloadRequest> next(wk::ReloadReceiver& receiver) {
  std::vector<ReloadRequest> got;
  wexl::testing::waitUntil([&] {
    // Each round waits a little for input and then asks the receiver whether or not the wait saw
    // any. The loop ends with the first batch that is not empty, so requests sent close together
    // need not all be in one result; after a timeout the result is empty.
    pollfd p{receiver.descriptor(), POLLIN, 0};
    ::poll(&p, 1, 10);
    for (ReloadRequest& r : receiver.receive()) got.push_back(std::move(r));
    return !got.empty();
  });
  return got;
}

TEST(ReloadSignal, EachRequestReachesEveryHostAsSent) {
  const PrivateBus bus;
  const auto first = wk::ReloadReceiver::open();
  const auto second = wk::ReloadReceiver::open();
  ASSERT_TRUE(first && second);
  struct Row {
    // A function and not a result, so that each request is sent inside the loop, after the
    // previous one has been read by both receivers.
    std::function<bool()> send;
    const char* expected;
  };
  const Row rows[] = {
      {[] { return wk::WidgetCenter::reloadAllTimelines(); }, "timelines *"},
      {[] { return wk::WidgetCenter::reloadTimelines("co.example.a"); }, "timelines co.example.a"},
      {[] { return wk::ControlCenter::reloadAllControls(); }, "controls *"},
      {[] { return wk::ControlCenter::reloadControls("co.example.b"); }, "controls co.example.b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_TRUE(r.send());
    EXPECT_EQ(describe(next(*first)), r.expected);
    EXPECT_EQ(describe(next(*second)), r.expected);
  }
  // Nothing is left over, so the first receiver got each request once.
  EXPECT_EQ(describe(first->receive()), "none");
  // Kinds that are no kind are not sent.
  EXPECT_FALSE(wk::WidgetCenter::reloadTimelines(""));
  EXPECT_FALSE(wk::WidgetCenter::reloadTimelines(std::string(300, 'k')));

  // What a request covers.
  const ReloadRequest all{Target::timelines, std::nullopt}, one{Target::timelines, "k"};
  // A request without a kind covers every kind of its own target but nothing of the other one. A
  // kind is compared as a whole, so "k" does not cover "k2".
  EXPECT_TRUE(all.covers(Target::timelines, "anything"));
  EXPECT_FALSE(all.covers(Target::controls, "anything"));
  EXPECT_TRUE(one.covers(Target::timelines, "k"));
  EXPECT_FALSE(one.covers(Target::timelines, "k2"));
}

TEST(ReloadSignal, AHostInAnotherProcessWakesOnTheAppsRequest) {
  const PrivateBus bus;
  const auto host = wk::ReloadReceiver::open();
  ASSERT_TRUE(host);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  // The child leaves with _exit so that it does not run the exit handlers or flush the buffers it
  // copied from the test process. Its status carries the result of the call back to the parent.
  if (app == 0) _exit(wk::WidgetCenter::reloadTimelines("co.example.clock") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(describe(next(*host)), "timelines co.example.clock");
}

TEST(ReloadSignal, WithoutASessionBusThereIsNobodyToTell) {
  const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  EXPECT_EQ(wk::ReloadReceiver::open(), nullptr);
  EXPECT_FALSE(wk::WidgetCenter::reloadAllTimelines());
  EXPECT_FALSE(wk::ControlCenter::reloadControls("co.example.b"));
}

TEST(ReloadSignal, AHostNoticesTheBusGoing) {
  // Declared outside the block so that the receiver outlives the bus, which ends with the closing
  // brace.
  std::unique_ptr<wk::ReloadReceiver> host;
  {
    const PrivateBus bus;
    host = wk::ReloadReceiver::open();
    ASSERT_TRUE(host && host->connected());
  }
  wexl::testing::waitUntil([&] {
    // The receiver has to be read in each round, as that is where it deals with its connection.
    host->receive();
    return !host->connected();
  });
  EXPECT_FALSE(host->connected());
}

}  // namespace
