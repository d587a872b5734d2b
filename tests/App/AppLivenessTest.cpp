// A connection made by a click stays live with nothing else running: the service the bus started keeps
// its status record fresh past the 120 seconds in which readers trust a record.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <Bus/Bus.h>

#include "WexlIntents/ConnectionGlanceReading.h"
#include "WexlIntents/WexlSystem.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace wexl {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

TEST(AppLiveness, AClickedConnectionIsStillOnAfterTwoAndAHalfMinutes) {
  const testing::AppGroupRoot root;
  const testing::TemporaryDirectory data, runtime;
  const ScopedEnv dataHome("XDG_DATA_HOME", data.path()), dataDirs("XDG_DATA_DIRS", WEXL_BUILD_SHARE),
      runtimeDir("XDG_RUNTIME_DIR", runtime.path()), plugin("WIDGET_PLUGIN", std::nullopt);
  const testing::PrivateBus bus({.serviceDirectory = testing::buildServiceDirectory()});
  const std::vector<std::string> click = {WIDGET_HOST, "click", "co.vek.wexl.widget.connection", "128", "31"};
  const testing::ProgramResult on = testing::runProgram(click);
  ASSERT_EQ(on.exitStatus, 0) << on.err;
  ASSERT_EQ(ConnectionGlance::current().get().phase, ConnectionGlance::Phase::on);

  std::this_thread::sleep_for(150s);
  const testing::ProgramResult glance = testing::runProgram({WEXL_PROGRAM, "glance", "--json"});
  ASSERT_EQ(glance.exitStatus, 0) << glance.err;
  EXPECT_NE(glance.out.find("\"phase\":\"on\""), std::string::npos) << glance.out;
  EXPECT_EQ(ConnectionGlance::current().get().phase, ConnectionGlance::Phase::on) << "not \"Status Unavailable\"";

  const testing::ProgramResult off = testing::runProgram(click);
  ASSERT_EQ(off.exitStatus, 0) << off.err;
  EXPECT_EQ(ConnectionGlance::current().get().phase, ConnectionGlance::Phase::off);
}

}  // namespace
}  // namespace wexl
