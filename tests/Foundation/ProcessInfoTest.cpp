// The platform's version as the layer reports it, steered by SYSTEM_VERSION_MAJOR.
#include <gtest/gtest.h>

#include <Foundation/ProcessInfo.h>

#include "support/TestSupport.h"

namespace {

TEST(ProcessInfoTest, TheMajorVersionComesFromTheEnvironmentWhenItIsAWholeNumberInRange) {
  struct Row {
    std::optional<std::string> value;
    int major;
  };
  const Row rows[] = {
      {std::nullopt, 27},
      {"26", 26},
      {"27", 27},
      {"28", 28},
      {"1", 1},
      {"999", 999},
      // Anything else keeps the default rather than a half-read number.
      {"", 27},
      {"0", 27},
      {"1000", 27},
      {"-26", 27},
      {"26.1", 27},
      {"26 ", 27},
      {" 26", 27},
      {"abc", 27},
      {"99999999999999999999", 27},
  };
  for (const Row& row : rows) {
    wexl::testing::ScopedEnv env("SYSTEM_VERSION_MAJOR", row.value);
    fnd::OperatingSystemVersion v = fnd::operatingSystemVersion();
    EXPECT_EQ(v, (fnd::OperatingSystemVersion{row.major, 0, 0})) << row.value.value_or("(unset)");
  }
}

TEST(ProcessInfoTest, AtLeastComparesMajorThenMinorThenPatch) {
  wexl::testing::ScopedEnv env("SYSTEM_VERSION_MAJOR", "26");
  EXPECT_TRUE(fnd::isOperatingSystemAtLeast({26, 0, 0}));
  EXPECT_TRUE(fnd::isOperatingSystemAtLeast({25, 9, 9}));
  EXPECT_FALSE(fnd::isOperatingSystemAtLeast({26, 0, 1}));
  EXPECT_FALSE(fnd::isOperatingSystemAtLeast({26, 1, 0}));
  EXPECT_FALSE(fnd::isOperatingSystemAtLeast({27, 0, 0}));
}

}  // namespace
