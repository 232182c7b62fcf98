#pragma once

#include <string>
#include <vector>

namespace tests {

struct ProcessResult {
    int status = -1; // exit status, or -1 when killed (a crash or the time limit)
    std::string out;
    std::string err;
};

// Runs a program with exactly these arguments (no shell), kills it after timeout_s seconds.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv,
                                        double timeout_s = 120);

} // namespace tests
