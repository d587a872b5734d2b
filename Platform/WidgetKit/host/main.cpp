#include <malloc.h>

#include <iostream>

#include "Commands.h"
#include "UI/TextSystem.h"

int main(int argc, char** argv) {
  // A short-lived program: the few threads that answer a request share one heap rather than each
  // starting an arena of its own.
  mallopt(M_ARENA_MAX, 1);
  // The host's only text is the view layer's: the system's font configuration is never needed.
  ui::TextSystem::serveWholeProcess();
  return wk::host::runCommand(argc, argv, std::cout, std::cerr);
}
