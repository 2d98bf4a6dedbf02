#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A broken property aborts, which libFuzzer reports as a crash with its input.
inline void Require(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

} // namespace fuzz
