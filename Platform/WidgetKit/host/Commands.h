// The widget-host program's command line: list, configure, render, click and watch.
#pragma once

#include <iosfwd>

namespace wk::host {

int runCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace wk::host
