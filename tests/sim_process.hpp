#pragma once

#include "process.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tests {

// tamblor-sim of this build (TAMBLOR_SIM, given to the tests that run it) with these arguments.
[[nodiscard]] inline ProcessResult sim_with(std::vector<std::string> args, double timeout_s = 120) {
    args.insert(args.begin(), TAMBLOR_SIM);
    return run_process(args, timeout_s);
}

} // namespace tests
