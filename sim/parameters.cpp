#include "sim/parameters.hpp"

#include "model/error.hpp"
#include "platform/numtext.hpp"

#include <cmath>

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

std::vector<double> read_field(const FieldTexts& texts, Field field) {
    std::vector<double> values = platform::text_to_numbers(texts[field]);
    for (double& v : values) {
        v *= field_info(field).scale;
    }
    return values;
}

// The typed text as a message shows it: control bytes replaced, long texts cut short.
std::string quoted(std::string_view typed) {
    constexpr std::size_t shown = 40;
    std::string out;
    for (const char c : typed.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    if (typed.size() > shown) {
        // Do not end in the middle of a UTF-8 sequence.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) {
            out.pop_back();
        }
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) {
            out.pop_back();
        }
        out += "…";
    }
    return "\"" + out + "\"";
}

[[noreturn]] void reject(const FieldTexts& texts, Field field, const std::string& expects) {
    const FieldInfo& info = field_info(field);
    throw model::Error(std::string(info.tag), std::string(info.label) + ": expects " + expects +
                                                  ", got " + quoted(texts[field]));
}

bool is_blank_text(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

double single_value(const FieldTexts& texts, Field field, const std::vector<double>& values,
                    bool positive) {
    const std::string expects = positive ? "one number greater than 0" : "one number";
    if (values.size() != 1 || (positive && !(values[0] > 0))) {
        reject(texts, field, expects);
    }
    return values[0];
}

model::Vector to_vector(const std::vector<double>& values) {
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
    design.h = single_value(texts, Field::height, set.h, true);
    design.d = single_value(texts, Field::spacing, set.d, true);
    design.dx = single_value(texts, Field::wire, set.dx, true);

    const std::string wire_rule = "whole wire counts of at least 1, one per segment, centre first";
    if (set.Nx.empty()) {
        reject(texts, Field::segment, wire_rule);
    }
    for (const double n : set.Nx) {
        if (!(n >= 1) || n != std::floor(n)) {
            reject(texts, Field::segment, wire_rule);
        }
    }
    design.Nx = to_vector(set.Nx);
    const double strips = model::wire_count(design.Nx);
    if (!(strips <= max_strips)) {
        reject(texts, Field::segment,
               "at most " + platform::whole_number_text(max_strips) + " wires in the panel (" +
                   platform::whole_number_text(strips) + " here)");
    }

    const int segtype = set.segtype == parallel ? parallel : set.segtype == ladder ? ladder : 0;
    if (segtype == 0) {
        throw model::Error(std::string(segmentation_tag),
                           std::string(segmentation_label) +
                               ": expects 1 (ladder) or 2 (parallel), got " +
                               platform::general_number_text(set.segtype));
    }
    design.segtype = segtype;

    const std::size_t Ns = set.Nx.size();
    const std::string count = std::to_string(Ns) + (Ns == 1 ? " segment" : " segments");
    if (segtype == ladder && set.R.size() < Ns) {
        reject(texts, Field::resistor, "one resistor per segment for the " + count);
    }
    if (segtype == parallel && set.R.size() != Ns) {
        reject(texts, Field::resistor,
               "exactly one resistor per segment for the " + count + " of the parallel network");
    }
    design.R = to_vector(set.R);

    design.Ntrafo = single_value(texts, Field::trafo, set.Ntrafo, false);
    design.Vstatic = single_value(texts, Field::bias, set.Vstatic, false);
    design.r = single_value(texts, Field::distance, set.r, false);

    if (set.phi.empty() && !is_blank_text(texts[Field::angle])) {
        reject(texts, Field::angle,
               "a list of angles such as \"0 15 30\" or \"-90:15:90\", or none");
    }
    if (set.phi.size() > max_angles ||
        strips * static_cast<double>(set.phi.size()) > max_strip_angle_pairs) {
        reject(texts, Field::angle,
               "at most " + std::to_string(max_angles) + " angles and at most " +
                   platform::whole_number_text(max_strip_angle_pairs) + " wires × angles (" +
                   platform::whole_number_text(strips) + " wires × " +
                   std::to_string(set.phi.size()) + " angles here)");
    }
    design.phi = to_vector(set.phi);
    return design;
}

} // namespace sim
