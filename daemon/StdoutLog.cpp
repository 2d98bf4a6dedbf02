#include "daemon/StdoutLog.h"

#include <cstdio>

namespace serverd {

void StdoutLog::InsertLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace serverd
