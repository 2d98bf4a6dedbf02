#pragma once

namespace net {

// Raises the soft limit on open files to the hard limit, so that thousands of
// clients fit. Call once at start; returns the soft limit now in force.
long RaiseOpenFileLimit();

} // namespace net
