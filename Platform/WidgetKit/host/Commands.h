// The widget-host program's command line: list, configure, render, click, watch, the controls, the board,
// the gallery, the session service (serve) and the tray item (tray).
#pragma once

#include <iosfwd>

namespace wk::host {

int runCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace wk::host
