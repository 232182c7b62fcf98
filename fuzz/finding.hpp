#pragma once

// A broken invariant prints one line and aborts, which libFuzzer reports as a finding and
// saves the input for.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void finding(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "FINDING: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

} // namespace fuzz
