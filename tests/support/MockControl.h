// A WexlControl whose every operation a test scripts and checks (GoogleMock), and a fixture that makes a
// strict one the app's control. Needs the framework (the WexlIntentsTestSupport target).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <AppIntents/Dependency.h>
#include <Foundation/Locale.h>

#include "WexlIntents/WexlControl.h"
#include "support/ScopedLocale.h"

namespace wexl {

class MockControl : public WexlControl {
 public:
  MOCK_METHOD(ConnectionGlance, status, (), (override));
  MOCK_METHOD(ConnectionGlance, connect, (), (override));
  MOCK_METHOD(ConnectionGlance, disconnect, (), (override));
  MOCK_METHOD(ConnectionGlance, setMode, (WexlMode), (override));
  MOCK_METHOD(std::vector<ProfileEntity>, profiles, (), (override));
  MOCK_METHOD(ProfileEntity, useProfile, (const fnd::UUID&), (override));
  MOCK_METHOD(std::vector<ProxyGroupEntity>, proxyGroups, (), (override));
  MOCK_METHOD(void, selectProxy, (const std::string&, const std::string&), (override));
  MOCK_METHOD(std::vector<TailnetAccountEntity>, tailnetAccounts, (), (override));
  MOCK_METHOD(std::string, switchTailnetAccount, (const TailnetAccountEntity&), (override));
  MOCK_METHOD(std::vector<TailnetDeviceEntity>, tailnetDevices, (), (override));
  MOCK_METHOD(std::vector<TailnetDeviceEntity>, fileTargets, (), (override));
  MOCK_METHOD(std::vector<TailnetExitNodeEntity>, exitNodes, (), (override));
  MOCK_METHOD(TailnetPingEntity, ping, (const TailnetDeviceEntity&), (override));
  MOCK_METHOD(std::string, send, (const std::vector<ai::IntentFile>&, const TailnetDeviceEntity&), (override));
  MOCK_METHOD(std::string, useExitNode, (const TailnetExitNodeEntity&), (override));
  MOCK_METHOD(std::string, stopUsingExitNode, (), (override));
  MOCK_METHOD(void, setExitNode, (bool), (override));
  MOCK_METHOD(TailnetStatusEntity, tailnetStatus, (), (override));
  MOCK_METHOD(std::string, setTailscaleDNS, (TailnetDNSChoice), (override));
};

namespace testing {

// A strict `Control` (MockControl, or a mock derived from it that scripts more) registered as the app's
// control, and English (en_US) as the current locale, for the test's life: a call the test did not
// expect fails it.
template <class Control = MockControl>
class MockControlTest : public ::testing::Test {
 protected:
  MockControlTest() { ai::AppDependencyManager::shared().add<WexlControl>(control_); }
  ~MockControlTest() override { ai::AppDependencyManager::shared().remove<WexlControl>(); }
  Control& control() { return *control_; }

  ScopedLocale locale_{fnd::Locale("en_US")};
  std::shared_ptr<::testing::StrictMock<Control>> control_ = std::make_shared<::testing::StrictMock<Control>>();
};

}  // namespace testing
}  // namespace wexl
