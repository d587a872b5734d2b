// Prints what Siri would say of the connection now: the current glance's sentence.
#include <iostream>

#include <Foundation/Executor.h>

#include "WexlIntents/ConnectionGlance.h"

int main() {
  const wexl::ConnectionGlance glance = wexl::ConnectionGlance::current().get();
  std::cout << glance.sentence() << "\n";
  return 0;
}
