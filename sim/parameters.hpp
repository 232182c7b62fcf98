#pragma once

#include "model/model.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The nine numeric edit fields of the main window, in the order a press reads them.
enum class Field : std::size_t {
    height,
    spacing,
    wire,
    segment,
    resistor,
    trafo,
    bias,
    distance,
    angle
};
inline constexpr std::size_t field_count = 9;

struct FieldInfo {
    std::string_view tag;          // the edit field's tag in the window
    std::string_view option;       // the command-line option, without "--"
    std::string_view label;        // the caption beside the field, with its unit
    std::string_view default_text; // the window's initial text: the default design
    double scale;                  // multiplies every number into model units
};

[[nodiscard]] const FieldInfo& field_info(Field field);
[[nodiscard]] const std::array<FieldInfo, field_count>& field_infos();

inline constexpr std::string_view segmentation_tag = "segmentation_menu";
inline constexpr std::string_view segmentation_label = "Segmentation";
inline constexpr int ladder = 1;   // menu item 1
inline constexpr int parallel = 2; // menu item 2

// Limits that keep a press within memory and about a second of work on one core: one wire at one
// angle over the 101-point grid costs 0.5–0.7 µs there (press_model in bench/model_bench.cpp).
inline constexpr double max_strips = 10'000;
inline constexpr std::size_t max_angles = 3'600;
inline constexpr double max_strip_angle_pairs = 1'500'000;

// What the controls hold at the moment of a press: the nine texts as typed and the menu's value.
struct FieldTexts {
    std::array<std::string, field_count> text;
    double segmentation = ladder;

    [[nodiscard]] const std::string& operator[](Field f) const {
        return text[static_cast<std::size_t>(f)];
    }
    std::string& operator[](Field f) { return text[static_cast<std::size_t>(f)]; }
};

[[nodiscard]] FieldTexts default_texts();

// The parameter set as read: every field a list in model units (m, Ω, V, degrees), unchecked.
struct ParameterSet {
    std::vector<double> h, d, dx, Nx, R, Ntrafo, Vstatic, r, phi;
    double segtype = ladder;
};

[[nodiscard]] ParameterSet read_parameters(const FieldTexts& texts);

// The parameter set once it has passed the checks the model relies on.
struct Design {
    double h, d, dx;
    model::Vector Nx, R;
    double Ntrafo, Vstatic, r;
    model::Vector phi;
    int segtype;
};

// Reads and checks; throws model::Error naming the first field (by its label) that breaks a
// rule, what it expects and what was typed. Every value must lie within bounds wide enough for
// any real panel and narrow enough that the model's results stay finite.
[[nodiscard]] Design design_from_texts(const FieldTexts& texts);

} // namespace sim
