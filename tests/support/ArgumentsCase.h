#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace test {

// A command line and what the program answers to it without running.
struct ArgumentsCase {
    std::vector<std::string> arguments;
    int status;
    bool onStdout; // where the text is expected
    std::string text;
};

inline void PrintTo(const ArgumentsCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.arguments);
}

} // namespace test
