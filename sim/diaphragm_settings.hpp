#pragma once

#include "sim/parameters.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The film's settings, typed as texts like the design's fields.
enum class DiaphragmSetting : std::size_t {
    thickness,
    density,
    tension,
    support_spacing,
    supports,
    damping,
    excursion_limit
};
inline constexpr std::size_t diaphragm_setting_count = 7;

struct DiaphragmSettingInfo {
    std::string_view option;       // tamblor-sim's option without "--"
    std::string_view label;        // how controls and messages name it, with its unit
    std::string_view default_text; // what a new design starts with
    std::string_view blank_means;  // what an empty text stands for
};

[[nodiscard]] const std::array<DiaphragmSettingInfo, diaphragm_setting_count>&
diaphragm_setting_infos();
[[nodiscard]] const DiaphragmSettingInfo& diaphragm_setting_info(DiaphragmSetting setting);

struct DiaphragmTexts {
    std::array<std::string, diaphragm_setting_count> text{"6", "1390", "300", "", "", "0", "1/3"};

    [[nodiscard]] const std::string& operator[](DiaphragmSetting s) const {
        return text[static_cast<std::size_t>(s)];
    }
    std::string& operator[](DiaphragmSetting s) { return text[static_cast<std::size_t>(s)]; }
    friend bool operator==(const DiaphragmTexts&, const DiaphragmTexts&) = default;
};

// The settings once checked against the design, SI units.
struct DiaphragmSettings {
    double thickness = 6e-6;          // m
    double density = 1390;            // kg/m³
    double tension = 300;             // N/m
    double support_spacing = 1.2;     // m; blank: the panel's height
    std::vector<double> supports;     // m from the panel's centre, ascending
    double damping = 0;               // Pa·s/m
    double excursion_limit = 1.0 / 3; // of the spacing d
};

// Reads and checks; throws model::Error naming the setting by its label, what it expects and
// what was typed. The supports must lie inside the design's panel.
[[nodiscard]] DiaphragmSettings diaphragm_from_texts(const DiaphragmTexts& texts,
                                                     const Design& design);

} // namespace sim
