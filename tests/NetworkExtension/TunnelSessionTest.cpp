// The tunnel extension's session over a real XPC connection: the app starts, stops and reads the tunnel
// through `TunnelSession`; the extension's side makes the provider it registered. The driver is the
// test's own, so no privileges are needed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <Foundation/Mutex.h>

#include "NetworkExtension/NEPacketTunnelProvider.h"
#include "NetworkExtension/NEProvider.h"
#include "NetworkExtension/SettingsArchive.h"
#include "NetworkExtension/TunnelDriver.h"
#include "NetworkExtension/TunnelSession.h"
#include "NetworkExtension/VPNError.h"
#include "support/RecordingDriver.h"
#include "support/ServiceEnvironment.h"
#include "support/SettingsOption.h"
#include "support/TestSupport.h"

namespace {

using namespace ne;
using wexl::testing::admittingThisProgram;
using wexl::testing::applySettingsOption;
using wexl::testing::RecordingDriver;
using wexl::testing::ServiceEnvironment;

constexpr const char* kService = "co.example.tunnel-test.session";
constexpr const char* kRequirement = "identifier \"co.example.tunnel-test\"";

// Applies option "settings"; fails its start with option "fail" (a dictionary holding an error).
class OptionsProvider final : public NEPacketTunnelProvider {
 public:
  static inline fnd::Mutex mutex;
  static inline std::vector<Options> seen GUARDED_BY(mutex);
  static inline std::weak_ptr<OptionsProvider> last;

  void startTunnel(const Options& options, StartCompletion completion) override {
    {
      fnd::MutexLock lock(mutex);
      seen.push_back(options);
    }
    if (const auto fail = options.find("fail"); fail != options.end()) {
      const xpc::Value::Dictionary& e = *fail->second.asDictionary();
      completion(fnd::Error{.domain = *e.at("domain").asString(),
                            .code = static_cast<long>(*e.at("code").asInteger()),
                            .localizedDescription = *e.at("text").asString()});
      return;
    }
    applySettingsOption(*this, options, std::move(completion));
  }
  void stopTunnel(StopReason, std::function<void()> completion) override { completion(); }
};

PacketTunnelNetworkSettings sampleSettings() {
  return {
      .tunnelRemoteAddress = "192.0.2.1",
      .ipv4Settings = IPv4Settings{.addresses = {"198.18.0.2"},
                                   .subnetMasks = {"255.255.255.0"},
                                   .includedRoutes = {IPv4Route::defaultRoute()}},
      .dnsSettings = DNSSettings{.servers = {"198.18.0.1"}},
      .mtu = 1400,
  };
}

// A private service directory and a peer policy that lets this test program (and only it) in.
class NETunnelSession : public ::testing::Test {
 protected:
  NETunnelSession() {
    {
      fnd::MutexLock lock(OptionsProvider::mutex);
      OptionsProvider::seen.clear();
    }
    registerProvider([] {
      auto provider = std::make_shared<OptionsProvider>();
      OptionsProvider::last = provider;
      return provider;
    });
  }
  ~NETunnelSession() override {
    NEProvider::stopSystemExtensionMode();
    registerProvider(nullptr);
  }

  void startExtension(std::string requirement = kRequirement) {
    NEProvider::startSystemExtensionMode({.serviceName = kService,
                                          .clientRequirement = std::move(requirement),
                                          .driver = driver_,
                                          .stopTimeout = std::chrono::seconds(20)});
  }

  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();

 private:
  ServiceEnvironment services_{admittingThisProgram("co.example.tunnel-test")};
};

TEST_F(NETunnelSession, StartStatusAndStopThroughTheSession) {
  startExtension();
  TunnelSession session(kService);
  const xpc::Value::Dictionary nested{{"depth", xpc::Value(std::int64_t{2})}, {"ratio", xpc::Value(0.5)}};
  const NEPacketTunnelProvider::Options options{
      {"settings", xpc::Value(archive(sampleSettings()))},
      {"owner", xpc::Value("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
      {"token", xpc::Value(*fnd::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"))},
      {"nested", xpc::Value(nested)},
      {"flag", xpc::Value(false)},
      {"nothing", xpc::Value()},
  };
  EXPECT_EQ(session.start(options).get(), std::nullopt);
  {
    fnd::MutexLock lock(OptionsProvider::mutex);
    ASSERT_EQ(OptionsProvider::seen.size(), 1u);
    EXPECT_EQ(OptionsProvider::seen[0], options) << "options cross the connection unchanged";
  }
  const TunnelState running = session.status().get();
  EXPECT_EQ(running.status, VPNStatus::connected);
  EXPECT_EQ(running.interfaceName, "utun0");
  EXPECT_EQ(running.settings, sampleSettings());
  EXPECT_EQ(running.dns, DNSState::recorded);
  EXPECT_EQ(running.lastDisconnectError, std::nullopt);

  // A second start is refused while the first tunnel runs.
  const std::optional<fnd::Error> again = session.start(options).get();
  ASSERT_TRUE(again);
  EXPECT_EQ(vpnErrorCode(*again), VPNErrorCode::connectionFailed);

  session.stop().get();
  EXPECT_EQ(session.status().get(), (TunnelState{.status = VPNStatus::disconnected}));
  EXPECT_EQ(driver_->events(), (std::vector<std::string>{"create utun0", "apply utun0 192.0.2.1", "remove utun0"}));
}

TEST_F(NETunnelSession, ErrorsCrossTheConnectionAsTheyAre) {
  startExtension();
  TunnelSession session(kService);
  const xpc::Value::Dictionary failure{{"domain", xpc::Value("co.example.Tunnel")},
                                       {"code", xpc::Value(std::int64_t{-42})},
                                       {"text", xpc::Value("The server said no.")}};
  const fnd::Error expected{.domain = "co.example.Tunnel", .code = -42, .localizedDescription = "The server said no."};
  EXPECT_EQ(session.start({{"fail", xpc::Value(failure)}}).get(), expected);
  const TunnelState status = session.status().get();
  EXPECT_EQ(status.status, VPNStatus::disconnected);
  EXPECT_EQ(status.lastDisconnectError, expected);

  const std::optional<fnd::Error> unreadable = session.start({{"settings", xpc::Value("not an archive")}}).get();
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(*unreadable, vpnError(VPNErrorCode::configurationInvalid, "The settings could not be read."));

  registerProvider(nullptr);
  const std::optional<fnd::Error> none = session.start({}).get();
  ASSERT_TRUE(none);
  EXPECT_EQ(vpnErrorCode(*none), VPNErrorCode::configurationInvalid);
  EXPECT_EQ(driver_->events(), (std::vector<std::string>{"create utun0", "remove utun0", "create utun1", "remove utun1"}));
}

TEST_F(NETunnelSession, ACancelShowsInTheStatus) {
  startExtension();
  TunnelSession session(kService);
  ASSERT_EQ(session.start({{"settings", xpc::Value(archive(sampleSettings()))}}).get(), std::nullopt);
  const std::shared_ptr<OptionsProvider> provider = OptionsProvider::last.lock();
  ASSERT_NE(provider, nullptr);
  const fnd::Error failure = vpnError(VPNErrorCode::connectionFailed, "The server went away.");
  provider->cancelTunnelWithError(failure);
  session.stop().get();  // ordered after the cancel: both run on the tunnel's queue
  const TunnelState status = session.status().get();
  EXPECT_EQ(status.status, VPNStatus::disconnected);
  EXPECT_EQ(status.lastDisconnectError, failure);
}

TEST_F(NETunnelSession, UnreachableOrRefusedExtensionsAnswerAllTheSame) {
  struct Case {
    const char* what;
    std::optional<std::string> requirement;  // none: no extension runs
  };
  const Case cases[] = {
      {"no extension", std::nullopt},
      {"the extension refuses this process", "identifier \"co.example.someone-else\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.requirement) startExtension(*c.requirement);
    TunnelSession session(kService);
    const std::optional<fnd::Error> error = session.start({}).get();
    ASSERT_TRUE(error);
    EXPECT_EQ(vpnErrorCode(*error), VPNErrorCode::connectionFailed);
    EXPECT_NE(error->localizedDescription.find("could not be reached"), std::string::npos)
        << error->localizedDescription;
    session.stop().get();
    const TunnelState status = session.status().get();
    EXPECT_EQ(status.status, VPNStatus::invalid);
    EXPECT_TRUE(status.lastDisconnectError);
    EXPECT_TRUE(driver_->events().empty()) << "nothing reached the extension";
    NEProvider::stopSystemExtensionMode();
  }
}

TEST_F(NETunnelSession, TheArgumentlessStartUsesWhatTheExtensionDeclared) {
  EXPECT_THROW(NEProvider::startSystemExtensionMode(), std::logic_error) << "nothing declared yet";
  declareSystemExtension({.serviceName = kService,
                          .clientRequirement = kRequirement,
                          .driver = driver_,
                          .stopTimeout = std::chrono::seconds(20)});
  NEProvider::startSystemExtensionMode();
  TunnelSession session(kService);
  EXPECT_EQ(session.start({{"settings", xpc::Value(archive(sampleSettings()))}}).get(), std::nullopt);
  EXPECT_EQ(session.status().get().status, VPNStatus::connected);
}

TEST_F(NETunnelSession, TheServiceCanBeStoppedAndStartedAgain) {
  startExtension();
  {
    TunnelSession session(kService);
    ASSERT_EQ(session.start({{"settings", xpc::Value(archive(sampleSettings()))}}).get(), std::nullopt);
  }
  // Stopping the service stops the tunnel it runs.
  NEProvider::stopSystemExtensionMode();
  EXPECT_EQ(driver_->events(), (std::vector<std::string>{"create utun0", "apply utun0 192.0.2.1", "remove utun0"}));
  EXPECT_TRUE(OptionsProvider::last.expired());

  startExtension();
  TunnelSession session(kService);
  EXPECT_EQ(session.start({{"settings", xpc::Value(archive(sampleSettings()))}}).get(), std::nullopt);
  EXPECT_EQ(session.status().get().status, VPNStatus::connected);

  // A second start while the service runs does nothing, even with another configuration.
  EXPECT_NO_THROW(NEProvider::startSystemExtensionMode({.serviceName = "co.example.other", .clientRequirement = "!"}));
  EXPECT_EQ(session.status().get().status, VPNStatus::connected);

  // Requirement text the XPC layer refuses is refused at once.
  NEProvider::stopSystemExtensionMode();
  EXPECT_THROW(startExtension("identifier \"a\" or identifier \"b\""), std::invalid_argument);
}

}  // namespace
