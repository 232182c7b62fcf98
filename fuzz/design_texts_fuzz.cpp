// The window's road from the nine field texts and the menu to a checked design and its run.
// Input: the menu value on the first line (a number as std::from_chars reads it, "nan" and
// "inf" included; ladder when it is not one), then one line per field in the window's order;
// the last field takes the rest, newlines and all. Missing lines are empty fields.

#include "design_checks.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

sim::FieldTexts texts_of(std::string_view input) {
    sim::FieldTexts texts;
    const std::size_t menu_end = std::min(input.find('\n'), input.size());
    const std::string_view menu = input.substr(0, menu_end);
    double segmentation = sim::ladder;
    const auto [end, ec] = std::from_chars(menu.data(), menu.data() + menu.size(), segmentation);
    texts.segmentation =
        ec == std::errc() && end == menu.data() + menu.size() ? segmentation : sim::ladder;
    std::string_view rest = input.substr(std::min(menu_end + 1, input.size()));
    for (std::size_t i = 0; i < sim::field_count && !rest.empty(); ++i) {
        const std::size_t line_end =
            i + 1 == sim::field_count ? rest.size() : std::min(rest.find('\n'), rest.size());
        texts.text[i] = std::string(rest.substr(0, line_end));
        rest = rest.substr(std::min(line_end + 1, rest.size()));
    }
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_design_path(texts_of(std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}
