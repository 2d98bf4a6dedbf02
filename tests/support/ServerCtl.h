/*
 * Runs a control program to its end as a child process and hands back its exit status with its
 * output and error text.
 */
#pragma once

#include "tests/support/ChildProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace test {

struct CtlResult {
    // Holds no value when WaitForExit() gave none; the two texts are filled in even then.
    std::optional<int> status;
    std::string output;
    std::string errors;
};

// Runs parlan-serverctl (at program) with one command against socket.
inline CtlResult Ctl(const std::string& program, const std::string& socket,
                     const std::vector<std::string>& command) {
    std::vector<std::string> argv = {program, "--socket", socket};
    argv.insert(argv.end(), command.begin(), command.end());
    ChildProcess ctl(argv);
    std::optional<int> status = ctl.WaitForExit();
    return {status, ctl.Output(), ctl.Errors()};
}

} // namespace test
