// The system's side of a tunnel with a driver of the test's own: starting, stopping, cancelling,
// settings, and the order and place in which completions run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <Foundation/Mutex.h>

#include "NetworkExtension/NEPacketTunnelProvider.h"
#include "NetworkExtension/SettingsArchive.h"
#include "NetworkExtension/TunnelDriver.h"
#include "NetworkExtension/TunnelHost.h"
#include "NetworkExtension/VPNError.h"
#include "support/RecordingDriver.h"
#include "support/SettingsOption.h"

namespace {

using namespace ne;
using wexl::testing::applyAndWait;
using wexl::testing::applySettingsOption;
using wexl::testing::RecordingDriver;
using Completion = std::function<void(std::optional<fnd::Error>)>;

// Long enough never to pass on a loaded machine, short enough that a hang fails the test.
constexpr auto kPatience = std::chrono::seconds(20);

// Waits up to `kPatience` for a completion and hands over its value; `T` may be void, as in
// `Rig::stop`. `get()` uses the future up, so each future can be awaited only once.
template <class T>
T await(std::future<T>& future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "a completion never ran";
    // Returning is no way out here: there may be no `T` to return, and the pending completion
    // usually refers to a promise on the caller's stack, which would be gone when it ran at last.
    // The failure above is reported before the whole test program ends.
    std::abort();
  }
  return future.get();
}

// A provider whose start and stop the test scripts.
class ScriptedProvider final : public NEPacketTunnelProvider {
 public:
  // The defaults complete at once and without an error, so a test that only needs a running tunnel
  // scripts nothing. The provider is handed in as an argument so that a script need not capture a
  // `shared_ptr` to it; the provider would then own itself through its own member and never
  // expire.
  std::function<void(ScriptedProvider&, const Options&, StartCompletion)> onStart =
      [](ScriptedProvider&, const Options&, StartCompletion done) { done(std::nullopt); };
  std::function<void(ScriptedProvider&, StopReason, std::function<void()>)> onStop =
      [](ScriptedProvider&, StopReason, std::function<void()> done) { done(); };

  void startTunnel(const Options& options, StartCompletion completion) override {
    // Recorded before the script runs, so it is set even when the script throws or keeps the
    // completion.
    startThread = std::this_thread::get_id();
    onStart(*this, options, std::move(completion));
  }
  void stopTunnel(StopReason reason, std::function<void()> completion) override {
    stopReasons.push_back(reason);
    onStop(*this, reason, std::move(completion));
  }

  std::thread::id startThread;
  std::vector<StopReason> stopReasons;
};

PacketTunnelNetworkSettings settingsFor(std::string remote, bool withDNS = true) {
  PacketTunnelNetworkSettings s{
      .tunnelRemoteAddress = std::move(remote),
      .ipv4Settings = IPv4Settings{.addresses = {"10.8.0.2"}, .subnetMasks = {"255.255.255.0"}},
  };
  if (withDNS) s.dnsSettings = DNSSettings{.servers = {"10.8.0.1"}};
  return s;
}

// A host with a fake driver whose providers are scripted by `script` and kept in `made`.
struct Rig {
  // Shared with the host, so a test can arrange failures before a start and read the events after
  // the provider has gone.
  std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
  // Run on each provider as the factory makes it. Assigning a new script therefore affects the
  // next start, not a provider that already exists.
  std::function<void(ScriptedProvider&)> script = [](ScriptedProvider&) {};
  // Weak on purpose: the rig must not keep a provider alive, or the tests that check that the host
  // lets it go could never pass.
  std::vector<std::weak_ptr<ScriptedProvider>> made;
  // Declared last so that it is destroyed first. Destroying a host stops a tunnel that still runs,
  // and its factory uses `script` and `made` through `this`. For the same reason a rig must stay
  // where it was built, and a test whose `onStop` uses locals declared after the rig must stop the
  // tunnel before it returns.
  std::unique_ptr<TunnelHost> host;

  // The long default lets a stop end with the provider's own completion; only the test of the
  // timeout itself passes a short one.
  explicit Rig(std::chrono::milliseconds stopTimeout = std::chrono::seconds(20)) {
    host = std::make_unique<TunnelHost>(
        [this]() -> std::shared_ptr<NEPacketTunnelProvider> {
          auto provider = std::make_shared<ScriptedProvider>();
          // The script has to run before the provider is returned: from then on the host may call
          // `startTunnel`, which reads `onStart`.
          script(*provider);
          made.push_back(provider);
          return provider;
        },
        driver, stopTimeout);
  }

  // Turns the asynchronous start into a blocking call and returns the error the host completed
  // with, or nullopt on success. The completion refers to the local promise, so this must not
  // return before it has run.
  std::optional<fnd::Error> start(NEPacketTunnelProvider::Options options = {}) {
    std::promise<std::optional<fnd::Error>> done;
    auto future = done.get_future();
    host->start(std::move(options), [&done](std::optional<fnd::Error> error) { done.set_value(std::move(error)); });
    return await(future);
  }
  // Returns when the host reports the stop as complete, whether the provider finished, the timeout
  // passed or nothing was running.
  void stop() {
    std::promise<void> done;
    auto future = done.get_future();
    host->stop([&done] { done.set_value(); });
    await(future);
  }
  // The static cast holds because the rig's factory makes nothing but `ScriptedProvider`. Once the
  // tunnel has ended the host has no provider, and the cast passes that null on.
  std::shared_ptr<ScriptedProvider> provider() const {
    return std::static_pointer_cast<ScriptedProvider>(host->provider());
  }
};

// Starts by applying the archived settings in option "settings", as a real provider would.
void applyOptionSettings(ScriptedProvider& p) {
  p.onStart = [](ScriptedProvider& self, const NEPacketTunnelProvider::Options& options,
                 NEPacketTunnelProvider::StartCompletion done) { applySettingsOption(self, options, std::move(done)); };
}

// Follows a successful start from end to end: options go in, the provider reads its settings out
// of them and applies them, and driver, status and device must all agree on the result.
TEST(NETunnelHost, StartMakesTheDeviceThenTheProviderAppliesItsSettings) {
  Rig rig;
  rig.script = applyOptionSettings;
  const PacketTunnelNetworkSettings settings = settingsFor("192.0.2.1");
  const xpc::Value::Dictionary nested{{"k", xpc::Value(std::int64_t{7})}};
  const NEPacketTunnelProvider::Options options{
      {"settings", xpc::Value(archive(settings))},
      {"owner", xpc::Value("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
      {"nested", xpc::Value(nested)},
      {"flag", xpc::Value(true)},
  };
  // An optional, so that a provider that was never started cannot be mistaken for one started with
  // empty options.
  std::optional<NEPacketTunnelProvider::Options> seen;
  rig.script = [&](ScriptedProvider& p) {
    applyOptionSettings(p);
    // Takes a copy of the handler before it is replaced on the next line. The new handler captures
    // that copy by value, since it runs long after this script has returned.
    auto apply = p.onStart;
    p.onStart = [&seen, apply](ScriptedProvider& self, const NEPacketTunnelProvider::Options& o,
                               NEPacketTunnelProvider::StartCompletion done) {
      seen = o;
      EXPECT_NE(self.device(), nullptr) << "the device exists before startTunnel";
      apply(self, o, std::move(done));
    };
  };

  EXPECT_EQ(rig.start(options), std::nullopt);
  EXPECT_EQ(seen, options) << "options reach the provider unchanged";
  // The order matters as much as the content: the device is created first, and the settings are
  // applied to it once.
  EXPECT_EQ(rig.driver->events(), (std::vector<std::string>{"create utun0", "apply utun0 192.0.2.1"}));
  const TunnelState status = rig.host->status();
  EXPECT_EQ(status.status, VPNStatus::connected);
  EXPECT_EQ(status.interfaceName, "utun0");
  EXPECT_EQ(status.settings, settings);
  // `settingsFor` includes a DNS server unless told not to, hence recorded and not none.
  EXPECT_EQ(status.dns, DNSState::recorded);
  EXPECT_EQ(status.lastDisconnectError, std::nullopt);
  ASSERT_NE(rig.provider(), nullptr);
  ASSERT_NE(rig.provider()->device(), nullptr);
  EXPECT_EQ(rig.provider()->device()->name, "utun0");
  EXPECT_GE(rig.provider()->device()->descriptor.get(), 0);
  EXPECT_NE(rig.provider()->startThread, std::this_thread::get_id()) << "startTunnel runs on the tunnel's queue";
}

// One way for a start to fail. `arrange` prepares the rig before the start, `description` is
// searched for inside the error's text, and `events` lists everything the driver saw up to the end
// of the failed start.
struct StartFailure {
  const char* what;
  std::function<void(Rig&)> arrange;
  VPNErrorCode code;
  std::string description;  // a part of it
  std::vector<std::string> events;
};

// Each row breaks the start at a different point. The expected events show how far it got: nothing
// when no device could be made, create and remove when the provider failed, and applies in between
// when the settings reached the driver.
TEST(NETunnelHost, AFailedStartRemovesTheDeviceAndLeavesTheTunnelDisconnected) {
  const auto providerFails = [](Rig& rig) {
    rig.script = [](ScriptedProvider& p) {
      p.onStart = [](ScriptedProvider&, const NEPacketTunnelProvider::Options&,
                     NEPacketTunnelProvider::StartCompletion d) {
        d(vpnError(VPNErrorCode::configurationInvalid, "bad token"));
      };
    };
  };
  const StartFailure cases[] = {
      {"the provider's own error",
       providerFails,
       VPNErrorCode::configurationInvalid,
       "bad token",
       {"create utun0", "remove utun0"}},
      {"no device",
       [](Rig& rig) { rig.driver->failCreate = true; },
       VPNErrorCode::connectionFailed,
       "open /dev/net/tun",
       {}},
      {"settings that do not validate",
       [](Rig& rig) {
         rig.script = [](ScriptedProvider& p) {
           p.onStart = [](ScriptedProvider& self, const NEPacketTunnelProvider::Options&,
                          NEPacketTunnelProvider::StartCompletion d) {
             // The start's completion is passed on as the settings' completion, so the validation
             // error becomes the start's error. An MTU of 9 is refused before the driver is asked,
             // which is why this row expects no "apply" event.
             self.setTunnelNetworkSettings(PacketTunnelNetworkSettings{.tunnelRemoteAddress = "192.0.2.1", .mtu = 9},
                                           std::move(d));
           };
         };
       },
       VPNErrorCode::configurationInvalid,
       "MTU 9",
       {"create utun0", "remove utun0"}},
      {"settings the kernel refuses",
       [](Rig& rig) {
         // Stays set for the whole start, and the driver records an apply even when it refuses it.
         // The events therefore show the refused settings, then "apply utun0 none" as the attempt
         // to go back to the state before, and only then the removal.
         rig.driver->failApply = true;
         rig.script = applyOptionSettings;
       },
       VPNErrorCode::connectionFailed,
       "add route 10.0.0.0/8",
       {"create utun0", "apply utun0 192.0.2.1", "apply utun0 none", "remove utun0"}},
      {"a provider that throws",
       [](Rig& rig) {
         rig.script = [](ScriptedProvider& p) {
           // The completion is dropped without being called. The host has to catch the exception
           // and answer the start itself, with the exception's text in the error.
           p.onStart = [](ScriptedProvider&, const NEPacketTunnelProvider::Options&,
                          NEPacketTunnelProvider::StartCompletion) { throw std::runtime_error("boom"); };
         };
       },
       VPNErrorCode::connectionFailed,
       "boom",
       {"create utun0", "remove utun0"}},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.arrange(rig);
    // Every row gets the same options, but only the one that uses `applyOptionSettings` reads
    // them.
    const std::optional<fnd::Error> error = rig.start({{"settings", xpc::Value(archive(settingsFor("192.0.2.1")))}});
    // An assert and not an expect, because the lines below dereference the error.
    ASSERT_TRUE(error);
    EXPECT_EQ(vpnErrorCode(*error), c.code);
    EXPECT_NE(error->localizedDescription.find(c.description), std::string::npos) << error->localizedDescription;
    EXPECT_EQ(rig.driver->events(), c.events);
    const TunnelState status = rig.host->status();
    EXPECT_EQ(status.status, VPNStatus::disconnected);
    EXPECT_EQ(status.interfaceName, std::nullopt);
    // The status must keep the very error the start was answered with, not another one made up
    // during the clean-up.
    EXPECT_EQ(status.lastDisconnectError, error);
    EXPECT_EQ(rig.host->provider(), nullptr);
    for (const auto& made : rig.made) {
      // Expires only if nobody still owns the provider, including a completion or a queued task
      // that the host might have kept.
      EXPECT_TRUE(made.expired()) << "the system lets a failed provider go";
    }
    // A failed start is never stopped, and the next start runs afresh.
    rig.driver->failCreate = false;
    rig.driver->failApply = false;
    // An empty script leaves the default `onStart`, which succeeds. The start goes to the same
    // host, so any state left over from the failure would show up here.
    rig.script = [](ScriptedProvider&) {};
    EXPECT_EQ(rig.start(), std::nullopt);
    EXPECT_EQ(rig.host->status().status, VPNStatus::connected);
  }
}

// Three ways to end up without a provider, all answered alike. A factory that throws counts as an
// invalid configuration, whereas a provider that throws in `startTunnel` counts as a failed
// connection.
TEST(NETunnelHost, WithoutAProviderNothingStarts) {
  const std::pair<const char*, TunnelHost::ProviderFactory> cases[] = {
      {"no factory", nullptr},
      {"a factory that gives none", [] { return std::shared_ptr<NEPacketTunnelProvider>(); }},
      {"a factory that throws", []() -> std::shared_ptr<NEPacketTunnelProvider> { throw std::runtime_error("no"); }},
  };
  for (const auto& [what, factory] : cases) {
    SCOPED_TRACE(what);
    // Built by hand, since `Rig` always brings a factory that works.
    auto driver = std::make_shared<RecordingDriver>();
    TunnelHost host(factory, driver);
    std::promise<std::optional<fnd::Error>> done;
    auto future = done.get_future();
    host.start({}, [&done](std::optional<fnd::Error> e) { done.set_value(e); });
    const std::optional<fnd::Error> error = await(future);
    ASSERT_TRUE(error);
    EXPECT_EQ(vpnErrorCode(*error), VPNErrorCode::configurationInvalid);
    EXPECT_TRUE(driver->events().empty()) << "no device for no provider";
  }
}

TEST(NETunnelHost, OneTunnelAtATime) {
  Rig rig;
  ASSERT_EQ(rig.start(), std::nullopt);
  // Refused while the first tunnel runs. `made` must still hold one entry afterwards, so the
  // refusal has to come before the factory is asked for a second provider.
  const std::optional<fnd::Error> second = rig.start();
  ASSERT_TRUE(second);
  EXPECT_EQ(vpnErrorCode(*second), VPNErrorCode::connectionFailed);
  EXPECT_EQ(rig.host->status().status, VPNStatus::connected) << "the first tunnel keeps running";
  EXPECT_EQ(rig.made.size(), 1u);
}

TEST(NETunnelHost, StopAsksTheProviderThenRemovesTheDevice) {
  Rig rig;
  std::vector<std::string> eventsDuringStop;
  rig.script = [&](ScriptedProvider& p) {
    p.onStop = [&](ScriptedProvider&, StopReason, std::function<void()> done) {
      // A snapshot from inside `stopTunnel`: if the device were removed first, "remove utun0"
      // would already be in it.
      eventsDuringStop = rig.driver->events();
      std::thread(std::move(done)).detach();  // a stop may complete from any thread
    };
  };
  ASSERT_EQ(rig.start(), std::nullopt);
  // Weak, so that the test itself does not keep the provider alive and spoil the expiry check
  // below.
  std::weak_ptr<NEPacketTunnelProvider> provider = rig.host->provider();
  rig.stop();
  EXPECT_EQ(eventsDuringStop, (std::vector<std::string>{"create utun0"})) << "the device exists while stopTunnel runs";
  EXPECT_EQ(rig.driver->events(), (std::vector<std::string>{"create utun0", "remove utun0"}));
  EXPECT_TRUE(provider.expired()) << "the system lets a stopped provider go";
  const TunnelState status = rig.host->status();
  // Compares the whole state, so every member not named here must be back at its default, the
  // interface name, the settings and the last error included.
  EXPECT_EQ(status, (TunnelState{.status = VPNStatus::disconnected}));

  // Stopping what does not run completes at once and touches nothing.
  rig.stop();
  EXPECT_EQ(rig.driver->events().size(), 2u);
}

// The way a tunnel ends decides both the reason given to `stopTunnel` and the error left in the
// status. Only a cancel with an error leaves one behind.
TEST(NETunnelHost, StopReasons) {
  struct Case {
    const char* what;
    std::function<void(Rig&, NEPacketTunnelProvider&)> end;
    StopReason reason;
    std::optional<fnd::Error> lastError;
  };
  // Has to outlive the table and the loop, because the second row's lambda refers to it.
  const fnd::Error failure = vpnError(VPNErrorCode::connectionFailed, "server went away");
  const Case cases[] = {
      {"the app stops it", [](Rig& rig, NEPacketTunnelProvider&) { rig.stop(); }, StopReason::userInitiated,
       std::nullopt},
      {"the provider cancels with an error", [&](Rig&, NEPacketTunnelProvider& p) { p.cancelTunnelWithError(failure); },
       StopReason::providerFailed, failure},
      {"the provider cancels without one",
       [](Rig&, NEPacketTunnelProvider& p) { p.cancelTunnelWithError(std::nullopt); }, StopReason::none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    std::vector<StopReason> reasons;
    std::promise<void> removed;
    auto gone = removed.get_future();
    rig.script = [&](ScriptedProvider& p) {
      p.onStop = [&](ScriptedProvider&, StopReason reason, std::function<void()> done) {
        reasons.push_back(reason);
        done();
      };
    };
    ASSERT_EQ(rig.start(), std::nullopt);
    // A strong reference this time: the provider must survive its tunnel so that its late calls
    // can be tried out below.
    std::shared_ptr<NEPacketTunnelProvider> provider = rig.host->provider();
    c.end(rig, *provider);
    // Wait for the removal through the status (a cancel has no completion of its own).
    std::promise<void> stopped;
    auto future = stopped.get_future();
    rig.host->stop([&stopped] { stopped.set_value(); });
    await(future);
    // Exactly one reason. The additional stop above, made only to wait, must not reach the
    // provider a second time as `userInitiated`.
    EXPECT_EQ(reasons, std::vector<StopReason>{c.reason});
    EXPECT_EQ(rig.driver->events(), (std::vector<std::string>{"create utun0", "remove utun0"}));
    EXPECT_EQ(rig.host->status().lastDisconnectError, c.lastError);
    EXPECT_EQ(rig.host->provider(), nullptr);
    // The old provider is not running any more: its calls fail or do nothing.
    const std::optional<fnd::Error> late = applyAndWait(*provider, settingsFor("192.0.2.9"));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->localizedDescription, "The tunnel is not running.");
    provider->cancelTunnelWithError(failure);
    EXPECT_EQ(rig.driver->events().size(), 2u);
  }
}

// The provider cancels from within `startTunnel` and leaves its completion uncalled. The host must
// answer the start with the cancel's error, and still ask the provider to stop, although the start
// never completed.
TEST(NETunnelHost, CancelledBeforeItStartedTheStartFailsAndTheLateCompletionIsIgnored) {
  Rig rig;
  NEPacketTunnelProvider::StartCompletion held;
  std::vector<StopReason> reasons;
  const fnd::Error failure = vpnError(VPNErrorCode::connectionFailed, "handshake failed");
  rig.script = [&](ScriptedProvider& p) {
    p.onStart = [&](ScriptedProvider& self, const NEPacketTunnelProvider::Options&,
                    NEPacketTunnelProvider::StartCompletion d) {
      // Moved out to the test, which calls it after the tunnel has ended.
      held = std::move(d);
      self.cancelTunnelWithError(failure);
    };
    p.onStop = [&](ScriptedProvider&, StopReason reason, std::function<void()> done) {
      reasons.push_back(reason);
      done();
    };
  };
  EXPECT_EQ(rig.start(), failure);
  EXPECT_EQ(reasons, std::vector<StopReason>{StopReason::providerFailed});
  EXPECT_EQ(rig.driver->events(), (std::vector<std::string>{"create utun0", "remove utun0"}));
  // Calling an empty `std::function` throws, so make sure that `onStart` really handed the
  // completion over.
  ASSERT_TRUE(held);
  held(std::nullopt);  // too late: nothing changes
  rig.stop();          // a round through the queue, after the late completion's
  EXPECT_EQ(rig.host->status().status, VPNStatus::disconnected);
  EXPECT_EQ(rig.host->status().lastDisconnectError, failure);
}

TEST(NETunnelHost, AProviderThatNeverStopsIsLetGoAfterTheTimeout) {
  Rig rig(std::chrono::milliseconds(50));
  std::function<void()> neverCalled;
  rig.script = [&](ScriptedProvider& p) {
    // Keeps the completion instead of calling it, so only the timeout of 50 ms can end the stop.
    // That is far below the 20 seconds of `kPatience`, so `rig.stop()` returns normally.
    p.onStop = [&](ScriptedProvider&, StopReason, std::function<void()> done) { neverCalled = std::move(done); };
  };
  ASSERT_EQ(rig.start(), std::nullopt);
  rig.stop();
  EXPECT_EQ(rig.driver->events(), (std::vector<std::string>{"create utun0", "remove utun0"}));
  const TunnelState status = rig.host->status();
  EXPECT_EQ(status.status, VPNStatus::disconnected);
  // A stop asked for by the app normally leaves no error; running out of time does, and the status
  // is the only place that tells, as the stop's completion carries none.
  ASSERT_TRUE(status.lastDisconnectError);
  EXPECT_NE(status.lastDisconnectError->localizedDescription.find("did not stop in time"), std::string::npos);
  neverCalled();  // late and harmless
}

TEST(NETunnelHost, CompletionsRunOnceAndNeverInTheCallersStack) {
  Rig rig;
  // Counts how often the host answers the start, while the provider answers it twice.
  std::atomic<int> startAnswers = 0;
  bool returnedBeforeCompletion = false;
  rig.script = [&](ScriptedProvider& p) {
    p.onStart = [&](ScriptedProvider& self, const NEPacketTunnelProvider::Options&,
                    NEPacketTunnelProvider::StartCompletion d) {
      bool completed = false;
      self.setTunnelNetworkSettings(settingsFor("192.0.2.1"), [&completed, d](std::optional<fnd::Error> e) {
        completed = true;
        d(e);
        d(e);  // a second call is ignored
      });
      returnedBeforeCompletion = !completed;
    };
  };
  std::promise<void> done;
  auto future = done.get_future();
  rig.host->start({}, [&](std::optional<fnd::Error> e) {
    EXPECT_EQ(e, std::nullopt);
    // Only the first answer may fulfil the promise, since a second `set_value` would throw. A
    // surplus answer is still counted and fails the check after the stop.
    if (++startAnswers == 1) done.set_value();
  });
  await(future);
  EXPECT_TRUE(returnedBeforeCompletion);
  rig.stop();
  EXPECT_EQ(startAnswers, 1);

  // Settings asked for from another thread complete on the tunnel's queue, in the order asked.
  ASSERT_EQ(rig.start(), std::nullopt);
  std::shared_ptr<NEPacketTunnelProvider> provider = rig.host->provider();
  // Guards `order` and `threads`, so the lists stay intact and the checks meaningful even if
  // completions were to run on several threads at once.
  fnd::Mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> all;
  auto allDone = all.get_future();
  for (int i = 0; i < 5; ++i) {
    provider->setTunnelNetworkSettings(settingsFor("192.0.2." + std::to_string(i + 1)),
                                       [&, i](std::optional<fnd::Error> e) {
                                         EXPECT_EQ(e, std::nullopt);
                                         fnd::MutexLock lock(mutex);
                                         order.push_back(i);
                                         threads.push_back(std::this_thread::get_id());
                                         // Checked under the lock right after the push, so exactly
                                         // one completion finds the size at 5.
                                         if (order.size() == 5) all.set_value();
                                       });
  }
  await(allDone);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(rig.host->status().settings->tunnelRemoteAddress, "192.0.2.5");
}

TEST(NETunnelHost, LaterSettingsReplaceAndNoneClears) {
  Rig rig;
  ASSERT_EQ(rig.start(), std::nullopt);
  std::shared_ptr<NEPacketTunnelProvider> provider = rig.host->provider();
  const PacketTunnelNetworkSettings first = settingsFor("192.0.2.1");
  // Without DNS, so the status has to fall from recorded to none: settings replace the earlier
  // ones as a whole and are not merged with them.
  const PacketTunnelNetworkSettings second = settingsFor("192.0.2.2", false);
  EXPECT_EQ(applyAndWait(*provider, first), std::nullopt);
  EXPECT_EQ(rig.host->status().settings, first);
  EXPECT_EQ(rig.host->status().dns, DNSState::recorded);
  EXPECT_EQ(applyAndWait(*provider, second), std::nullopt);
  EXPECT_EQ(rig.host->status().settings, second);
  EXPECT_EQ(rig.host->status().dns, DNSState::none);

  // Refused settings leave the last good ones in the status.
  PacketTunnelNetworkSettings bad = first;
  // Ones, zeros and ones again: no prefix length describes this mask. It fails validation, so the
  // driver is never asked, and the list of events below has no entry for it.
  bad.ipv4Settings->subnetMasks[0] = "255.0.255.0";
  const std::optional<fnd::Error> refused = applyAndWait(*provider, bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(vpnErrorCode(*refused), VPNErrorCode::configurationInvalid);
  EXPECT_EQ(rig.host->status().settings, second);

  EXPECT_EQ(applyAndWait(*provider, std::nullopt), std::nullopt);
  EXPECT_EQ(rig.host->status().settings, std::nullopt);
  EXPECT_EQ(rig.driver->events(), (std::vector<std::string>{"create utun0", "apply utun0 192.0.2.1",
                                                            "apply utun0 192.0.2.2", "apply utun0 none"}));
  // Only the first apply may take the device for new (and skip cleaning it); settings refused before
  // they reached the driver change nothing there.
  EXPECT_EQ(rig.driver->configuredAtApply(), (std::vector<bool>{false, true, true}));
}

// A refused change once left the device with whatever the driver had done before the refusal. Now the
// settings in force before go back on the device (none before the first apply), the status keeps them,
// and the error names the refusal, and the failed restore too when there is one.
TEST(NETunnelHost, ARefusedChangePutsTheSettingsBeforeBack) {
  // The rows differ in what was in force before the change and in whether putting it back works.
  // `before` is nullopt when the refused change is the first apply of all.
  struct Case {
    const char* what;
    std::optional<PacketTunnelNetworkSettings> before;
    bool restoreFails;
    std::vector<std::string> events;  // after the start
    std::vector<const char*> said;
    // Whether each apply found the device configured: a refused first apply still leaves it so, for
    // the restore and everything after it must clean up what the refused one did.
    std::vector<bool> configured;
  };
  // In the first row, .1 goes on a new device (false), .2 is refused, .1 is put back and .3
  // follows (all true). In the second row the refused .2 is itself the first apply (false), and
  // what gets put back is "none".
  const Case cases[] = {
      {"earlier settings",
       settingsFor("192.0.2.1"),
       false,
       {"apply utun0 192.0.2.1", "apply utun0 192.0.2.2", "apply utun0 192.0.2.1", "apply utun0 192.0.2.3"},
       {"could not be applied: add route 10.0.0.0/8"},
       {false, true, true, true}},
      {"none before",
       std::nullopt,
       false,
       {"apply utun0 192.0.2.2", "apply utun0 none", "apply utun0 192.0.2.3"},
       {"add route 10.0.0.0/8"},
       {false, true, true}},
      {"a restore that fails too",
       settingsFor("192.0.2.1"),
       true,
       {"apply utun0 192.0.2.1", "apply utun0 192.0.2.2", "apply utun0 192.0.2.1", "apply utun0 192.0.2.3"},
       {"could not be applied: add route 10.0.0.0/8", "the settings before could not be restored: add route"},
       {false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ASSERT_EQ(rig.start(), std::nullopt);
    std::shared_ptr<NEPacketTunnelProvider> provider = rig.host->provider();
    if (c.before) {
      ASSERT_EQ(applyAndWait(*provider, c.before), std::nullopt);
    }
    const TunnelState before = rig.host->status();
    if (c.restoreFails) {
      // Refuses every apply until it is reset, so both the change and the restore fail.
      // `failNextApply` refuses a single one: the change fails and the restore goes through.
      rig.driver->failApply = true;
    } else {
      rig.driver->failNextApply = true;
    }
    const std::optional<fnd::Error> refused = applyAndWait(*provider, settingsFor("192.0.2.2", false));
    ASSERT_TRUE(refused);
    EXPECT_EQ(vpnErrorCode(*refused), VPNErrorCode::connectionFailed);
    for (const char* part : c.said) {
      EXPECT_NE(refused->localizedDescription.find(part), std::string::npos) << refused->localizedDescription;
    }
    // Holds in the last row too: even when the restore fails, the status still names the settings
    // before the change.
    EXPECT_EQ(rig.host->status(), before);
    rig.driver->failApply = false;
    // The next settings go on a device that has been configured.
    EXPECT_EQ(applyAndWait(*provider, settingsFor("192.0.2.3", false)), std::nullopt);
    // The table starts after the device was made, so its creation is put in front here.
    std::vector<std::string> expected{"create utun0"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(rig.driver->events(), expected);
    EXPECT_EQ(rig.driver->configuredAtApply(), c.configured);
  }
}

// No host has taken this provider on. Its calls must still be answered, with an error and on
// another thread, so that a provider can rely on the same rules for completions everywhere.
TEST(NETunnelHost, AProviderOutsideASystemHearsItIsNotRunning) {
  ScriptedProvider alone;
  EXPECT_EQ(alone.device(), nullptr);
  std::thread::id caller = std::this_thread::get_id();
  std::promise<std::pair<std::optional<fnd::Error>, std::thread::id>> done;
  auto future = done.get_future();
  alone.setTunnelNetworkSettings(settingsFor("192.0.2.1"), [&done](std::optional<fnd::Error> e) {
    // The thread is noted inside the completion, the only place where it can be seen.
    done.set_value({e, std::this_thread::get_id()});
  });
  const auto [error, thread] = await(future);
  ASSERT_TRUE(error);
  EXPECT_EQ(vpnErrorCode(*error), VPNErrorCode::connectionFailed);
  EXPECT_NE(thread, caller);
  alone.cancelTunnelWithError(std::nullopt);  // harmless
}

TEST(NETunnelHost, DestroyingTheHostStopsTheTunnel) {
  auto driver = std::make_shared<RecordingDriver>();
  // These outlive the block below, because `onStop` still writes to `reasons` while the host is
  // being destroyed.
  std::vector<StopReason> reasons;
  std::weak_ptr<NEPacketTunnelProvider> kept;
  {
    TunnelHost host(
        [&]() -> std::shared_ptr<NEPacketTunnelProvider> {
          auto p = std::make_shared<ScriptedProvider>();
          p->onStop = [&](ScriptedProvider&, StopReason reason, std::function<void()> done) {
            reasons.push_back(reason);
            done();
          };
          kept = p;
          return p;
        },
        driver);
    std::promise<std::optional<fnd::Error>> done;
    auto future = done.get_future();
    host.start({}, [&done](std::optional<fnd::Error> e) { done.set_value(e); });
    ASSERT_EQ(await(future), std::nullopt);
  }
  // The destructor has to finish the stop before it returns, since nothing here waits for it. The
  // provider is told `none`, and not `userInitiated`, because nobody asked for a stop.
  EXPECT_EQ(reasons, std::vector<StopReason>{StopReason::none});
  EXPECT_EQ(driver->events(), (std::vector<std::string>{"create utun0", "remove utun0"}));
  EXPECT_TRUE(kept.expired());
}

}  // namespace
