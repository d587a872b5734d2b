#include "PrivateNetwork.h"

#include <sched.h>

#include <gtest/gtest.h>

namespace {
bool isolated = false;
}

bool wexl::testing::inPrivateNetwork() {
  return isolated;
}

int main(int argc, char** argv) {
  // Before any thread exists: a namespace change applies to the calling thread and what it starts.
  isolated = ::unshare(CLONE_NEWNET) == 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
