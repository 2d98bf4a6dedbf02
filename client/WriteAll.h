#pragma once

#include <string_view>

namespace client {

// Writes all of `data` to `fd`: one call for the whole buffer, more only if a
// signal cut it short. A closed peer gives false, not SIGPIPE, only where
// SIGPIPE is ignored.
bool WriteAll(int fd, std::string_view data);

} // namespace client
