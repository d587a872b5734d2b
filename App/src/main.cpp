/*
 * Passes the arguments and standard streams to runCommand, whose result becomes the exit status.
 */
#include <iostream>

#include "App/Commands.h"

int main(int argc, char** argv) {
  return wexl::app::runCommand(argc, argv, std::cin, std::cout, std::cerr);
}
