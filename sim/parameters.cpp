/*
 * Turns the typed texts of the parameter fields into a checked Design in model units. A constant
 * table gives each field its default text, its error tag and the factor from typed to model unit.
 * read_parameters applies the factors and checks nothing; design_from_texts then tests the values
 * and throws model::Error at the first rule broken. Its order matters: the wire counts come before
 * the resistors and angles, because they decide how many of each are accepted.
 */
#include "sim/parameters.hpp"

#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr std::array<FieldInfo, field_count> fields{{
    {"height_edit", "height", "Panel height (m)", "1.2", 1.0},
    {"spacing_edit", "spacing", "Stator spacing (mm)", "1.5", 0.001},
    {"wire_edit", "wire", "Wire pitch (mm)", "3", 0.001},
    {"segment_edit", "segment", "Wires per segment", "16 8 8 8 8 8", 1.0},
    {"resistor_edit", "resistor", "Segment resistors (kΩ)", "1 47 100 150 220 330", 1000.0},
    {"trafo_edit", "trafo", "Transformer ratio", "100", 1.0},
    {"static_edit", "static", "Bias voltage (V)", "5000", 1.0},
    {"distance_edit", "distance", "Listener distance (m)", "3", 1.0},
    {"angle_edit", "angle", "Listening angles (degrees)", "0 15 30 45 60", 1.0},
}};

// Numbers leave here already scaled, so later checks must scale their limits too, and messages
// must go back to the text for what was typed.
std::vector<double> read_field(const FieldTexts& texts, Field field) {
    std::vector<double> values = platform::text_to_numbers(texts[field]);
    for (double& v : values) {
        v *= field_info(field).scale;
    }
    return values;
}

// Never returns, so code after a failed check may rely on the rule holding. The error carries the
// field's tag, and the message quotes the whole text of the field.
[[noreturn]] void reject(const FieldTexts& texts, Field field, const std::string& expects) {
    const FieldInfo& info = field_info(field);
    throw model::Error(std::string(info.tag), std::string(info.label) + ": expects " + expects +
                                                  ", got " + platform::quoted_text(texts[field]));
}

// What a numeric field accepts, in the unit it is typed in: wide enough for any real panel,
// narrow enough that the networks and the radiation sum stay finite and meaningful.
struct Bounds {
    double low;
    double high;
    // Concerns the lower end alone; the upper end is always accepted.
    bool low_included;
    // Written by hand beside the numbers, so a changed limit needs its words changed as well.
    std::string_view words; // how a message states the rule
};

// Shared by height in metres and by spacing and wire pitch in millimetres, so the same pair means
// 0.001 to 1000 m for one and 1e-6 to 1 m for the others.
constexpr Bounds size_bounds{1e-3, 1e3, true, "one number from 0.001 to 1000"};
constexpr Bounds resistor_bounds{0, 1e9, true, "resistors from 0 to 1e9"};
// A negative ratio or bias only turns the phase over; 0 gives silence, which is right.
constexpr Bounds drive_bounds{-1e6, 1e6, true, "one number from -1e6 to 1e6"};
// Zero is excluded here, unlike in the other bounds that reach it.
constexpr Bounds distance_bounds{0, 1e3, false, "one number greater than 0 and at most 1000"};
constexpr Bounds angle_bounds{-360, 360, true, "angles from -360 to 360"};

// `value` is in model units: the bounds are scaled the same way, so a typed bound passes.
bool within(double value, const Bounds& bounds, double scale) {
    // NaN fails both comparisons and infinity exceeds the finite upper bound, so neither gets
    // through.
    const double low = bounds.low * scale;
    return (bounds.low_included ? value >= low : value > low) && value <= bounds.high * scale;
}

// A count or a typed number as a message shows it: whole numbers in full up to 15 digits,
// anything larger or fractional in the short %g form ("1e+300", "4.7").
std::string number_text(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// Only exactly 1 takes the singular: "1 wire", but "0 wires".
std::string counted(double n, std::string_view one, std::string_view many) {
    return number_text(n) + " " + std::string(n == 1 ? one : many);
}

bool is_blank_text(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Blank text or an empty bracket pair, "[ ]": a list with nothing in it.
bool is_empty_list_text(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return true;
    }
    const std::size_t last = text.find_last_not_of(" \t");
    // A lone "[" stops at the second test, so the subtraction below runs only when last is beyond
    // first and cannot wrap. For "[ ]" it leaves the single blank between the brackets.
    return text[first] == '[' && text[last] == ']' &&
           is_blank_text(text.substr(first + 1, last - first - 1));
}

double single_value(const FieldTexts& texts, Field field, const std::vector<double>& values,
                    const Bounds& bounds) {
    // The size is tested first, so an empty list is rejected before values[0] is read.
    if (values.size() != 1 || !within(values[0], bounds, field_info(field).scale)) {
        reject(texts, field, std::string(bounds.words));
    }
    return values[0];
}

// Every entry of a list field within its bounds; the message points at the first that is not.
void check_list(const FieldTexts& texts, Field field, const std::vector<double>& values,
                const Bounds& bounds, std::string_view entry) {
    const double scale = field_info(field).scale;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!within(values[k], bounds, scale)) {
            // Reads the text again because `values` is scaled: for resistors "1 -4.7" the second
            // value is -4700, but the message says "resistor 2 is -4.7".
            const std::vector<double> typed = platform::text_to_numbers(texts[field]);
            reject(texts, field,
                   std::string(bounds.words) + " (" + std::string(entry) + " " +
                       std::to_string(k + 1) + " is " + number_text(typed[k]) + ")");
        }
    }
}

model::Vector to_vector(const std::vector<double>& values) {
    // The Map only views the list's memory; converting it to the return type copies the numbers,
    // so the result outlives the list.
    return Eigen::Map<const model::Vector>(values.data(), static_cast<Eigen::Index>(values.size()));
}

} // namespace

const std::array<FieldInfo, field_count>& field_infos() {
    return fields;
}

const FieldInfo& field_info(Field field) {
    return fields[static_cast<std::size_t>(field)];
}

FieldTexts default_texts() {
    FieldTexts texts;
    for (std::size_t i = 0; i < field_count; ++i) {
        texts.text[i] = std::string(fields[i].default_text);
    }
    texts.segmentation = ladder;
    return texts;
}

ParameterSet read_parameters(const FieldTexts& texts) {
    ParameterSet set;
    set.h = read_field(texts, Field::height);
    set.d = read_field(texts, Field::spacing);
    set.dx = read_field(texts, Field::wire);
    set.Nx = read_field(texts, Field::segment);
    set.R = read_field(texts, Field::resistor);
    set.Ntrafo = read_field(texts, Field::trafo);
    set.Vstatic = read_field(texts, Field::bias);
    set.r = read_field(texts, Field::distance);
    set.phi = read_field(texts, Field::angle);
    set.segtype = texts.segmentation;
    return set;
}

Design design_from_texts(const FieldTexts& texts) {
    const ParameterSet set = read_parameters(texts);
    Design design{};
    design.h = single_value(texts, Field::height, set.h, size_bounds);
    design.d = single_value(texts, Field::spacing, set.d, size_bounds);
    design.dx = single_value(texts, Field::wire, set.dx, size_bounds);

    const std::string wire_rule = "whole wire counts of at least 1, one per segment, centre first";
    if (set.Nx.empty()) {
        reject(texts, Field::segment, wire_rule);
    }
    for (const double n : set.Nx) {
        // Written as a negation so that NaN is rejected too. A count of 2.5 fails the second test,
        // its floor being 2.
        if (!(n >= 1) || n != std::floor(n)) {
            reject(texts, Field::segment, wire_rule);
        }
    }
    design.Nx = to_vector(set.Nx);
    const double strips = model::wire_count(design.Nx);
    // Also negated, so a total that is NaN does not slip past the limit.
    if (!(strips <= max_strips)) {
        reject(texts, Field::segment,
               "at most " + number_text(max_strips) + " wires in the panel (" +
                   number_text(strips) + " here)");
    }

    // 0 marks a value that matches neither network, and so must stay distinct from both constants.
    const int segtype = set.segtype == parallel ? parallel : set.segtype == ladder ? ladder : 0;
    if (segtype == 0) {
        throw model::Error(std::string(segmentation_tag),
                           std::string(segmentation_label) +
                               ": expects 1 (ladder) or 2 (parallel), got " +
                               platform::general_number_text(set.segtype));
    }
    design.segtype = segtype;

    const std::size_t Ns = set.Nx.size();
    const std::string count = counted(static_cast<double>(Ns), "segment", "segments");
    // A ladder may have spare resistors: seven for six segments pass here but not in the parallel
    // network. The spares are still bounds-checked and copied, so design.R can be longer than
    // design.Nx.
    if (segtype == ladder && set.R.size() < Ns) {
        reject(texts, Field::resistor, "one resistor per segment for the " + count);
    }
    if (segtype == parallel && set.R.size() != Ns) {
        reject(texts, Field::resistor,
               "exactly one resistor per segment for the " + count + " of the parallel network");
    }
    check_list(texts, Field::resistor, set.R, resistor_bounds, "resistor");
    design.R = to_vector(set.R);

    design.Ntrafo = single_value(texts, Field::trafo, set.Ntrafo, drive_bounds);
    design.Vstatic = single_value(texts, Field::bias, set.Vstatic, drive_bounds);
    design.r = single_value(texts, Field::distance, set.r, distance_bounds);

    // An empty list is valid only if the text itself is blank or "[ ]"; other text that yielded no
    // numbers is an error rather than a request for no angles.
    if (set.phi.empty() && !is_empty_list_text(texts[Field::angle])) {
        reject(texts, Field::angle,
               "a list of angles such as \"0 15 30\" or \"-90:15:90\", or none");
    }
    check_list(texts, Field::angle, set.phi, angle_bounds, "angle");
    const auto angles = static_cast<double>(set.phi.size());
    // Each angle costs one term per wire, so the product is limited as well as the count. It is
    // taken in double, which avoids integer overflow, and no angles gives 0 and passes.
    if (set.phi.size() > max_angles || strips * angles > max_strip_angle_pairs) {
        reject(texts, Field::angle,
               "at most " + std::to_string(max_angles) + " angles and at most " +
                   number_text(max_strip_angle_pairs) + " wires × angles (" +
                   counted(strips, "wire", "wires") + " × " + counted(angles, "angle", "angles") +
                   " here)");
    }
    design.phi = to_vector(set.phi);
    return design;
}

} // namespace sim
