/*
 * Lifts the soft descriptor limit where there is room, and returns -1 if the limits cannot be
 * read.
 */
#include "net/OpenFileLimit.h"

#include <sys/resource.h>

namespace net {

long RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // After a refusal limit holds a value that was never applied, so it is read again.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

} // namespace net
