// The `wexl` command line: the reference app's commands, runnable in-process for tests.
#pragma once

#include <iosfwd>
#include <string>

#include <Foundation/Clock.h>

#include "WexlIntents/ConnectionGlance.h"

namespace wexl::app {

// Runs one command line; gives the exit status: 0 on success, 1 when the operation failed, 2 for a
// usage error. Output goes to `out`, errors to `err`; nothing throws.
int runCommand(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

// What `wexl glance` prints for `glance`, one JSON object and a line feed: the glance's stored form and,
// with `withWords`, the texts the displays draw from it at the clock's now ("words") and the Control
// Center values ("controls"). Throws fnd::EncodingError when the glance holds what JSON cannot (a date
// that is not finite, text that is not UTF-8).
std::string glanceJSON(const ConnectionGlance& glance, bool withWords, const fnd::Clock& clock);

// What `wexl glance` prints for people: a line per field that is set, dates in the current locale and
// time zone with how long ago they are at the clock's now, and with `withWords` the same words and
// control values as `glanceJSON`.
std::string glanceText(const ConnectionGlance& glance, bool withWords, const fnd::Clock& clock);

}  // namespace wexl::app
