// Any bytes as a saved design: a refusal is one line starting "Design file"; a design that
// loads saves back to the same texts and goes on down the window's road like typed texts.

#include "design_checks.hpp"
#include "sim/design_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string json(reinterpret_cast<const char*>(data), size);
    sim::FieldTexts texts;
    try {
        texts = sim::parse_design_json(json, "fuzz.json");
    } catch (const model::Error& error) {
        fuzz::check_one_line(error);
        if (!std::string_view(error.what()).starts_with("Design file")) {
            fuzz::finding("refusal does not name the design file", error.what());
        }
        return 0;
    }
    const sim::FieldTexts again = sim::parse_design_json(sim::design_json(texts), "again.json");
    if (again.text != texts.text || again.segmentation != texts.segmentation) {
        fuzz::finding("a loaded design does not save back to the same texts", "");
    }
    fuzz::check_design_path(texts);
    return 0;
}
