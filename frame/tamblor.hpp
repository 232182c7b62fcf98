#pragma once

#include "platform/value.hpp"

#include <functional>
#include <string>
#include <vector>

namespace frame {

// The main function: the start-up call and every callback call go through it.
platform::Values tamblor(const platform::Values& args, int nargout);

// The main function as the run time knows it, by the name "tamblor".
[[nodiscard]] platform::FunctionHandle tamblor_handle();

// One entry of the local function table: the function, its fixed argument names, whether it
// takes any number of further arguments, and its declared results (any_results: no limit).
struct LocalFunction {
    std::string name;
    std::vector<std::string> inputs;
    bool further_inputs = false;
    int results = 0;
    std::function<platform::Values(const std::vector<platform::Arg>& fixed,
                                   const platform::Values& further, int nargout)>
        body;
};
inline constexpr int any_results = -1;

[[nodiscard]] const std::vector<LocalFunction>& local_functions();

// A handle that calls the named table entry after the count checks (results first, then
// arguments); a name not in the table gives a handle whose call fails with a clear error.
[[nodiscard]] platform::FunctionHandle local_function_handle(const std::string& name);

} // namespace frame
