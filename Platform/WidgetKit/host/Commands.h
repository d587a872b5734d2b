// The widget-host program's command line: list, configure, render, click, watch, the controls, the board,
// the gallery and the session service (serve).
#pragma once

#include <iosfwd>

namespace wk::host {

int runCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace wk::host
