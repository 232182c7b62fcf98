// Any text through platform::text_to_numbers: no crash, only finite numbers, and the same
// numbers with or without one pair of brackets around the text.

#include "finding.hpp"
#include "platform/numtext.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<double> numbers = platform::text_to_numbers(text);
    for (const double v : numbers) {
        if (!std::isfinite(v)) {
            fuzz::finding("text gives a non-finite number", std::to_string(v));
        }
    }
    if (text.find_first_of("[]") == std::string_view::npos) {
        const std::string bracketed = "[" + std::string(text) + "]";
        if (platform::text_to_numbers(bracketed) != numbers) {
            fuzz::finding("brackets change what the text gives", bracketed);
        }
    }
    return 0;
}
