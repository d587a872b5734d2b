// The tunnel tests run in a network namespace of their own: their main moves the process into a new one
// before any thread starts, so that every thread (and every program they start) shares it.
#pragma once

namespace wexl::testing {

// Whether the process got a network namespace of its own; tests that need one skip otherwise.
bool inPrivateNetwork();

}  // namespace wexl::testing
