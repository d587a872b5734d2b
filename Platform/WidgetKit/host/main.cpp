#include <iostream>

#include "Commands.h"

int main(int argc, char** argv) { return wk::host::runCommand(argc, argv, std::cout, std::cerr); }
