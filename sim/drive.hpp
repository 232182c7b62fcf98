#pragma once

#include "model/drive.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The drive settings, typed as texts like the design's fields: in the Drive window, in
// tamblor-sim's options and in design files.
enum class DriveSetting : std::size_t {
    input_voltage,
    breakdown,
    amp_voltage,
    resistor_rating,
    primary_resistance,
    leakage,
    magnetising,
    winding_capacitance,
    grid
};
inline constexpr std::size_t drive_setting_count = 9;

struct DriveSettingInfo {
    std::string_view option;       // tamblor-sim's option without "--", and the design file's key
    std::string_view label;        // the caption in the Drive window, with its unit
    std::string_view default_text; // what a new design starts with
    std::string_view blank_means;  // what an empty text stands for (shown greyed in the field)
};

[[nodiscard]] const std::array<DriveSettingInfo, drive_setting_count>& drive_setting_infos();
[[nodiscard]] const DriveSettingInfo& drive_setting_info(DriveSetting setting);

struct DriveTexts {
    std::array<std::string, drive_setting_count> text;

    [[nodiscard]] const std::string& operator[](DriveSetting s) const {
        return text[static_cast<std::size_t>(s)];
    }
    std::string& operator[](DriveSetting s) { return text[static_cast<std::size_t>(s)]; }
    friend bool operator==(const DriveTexts&, const DriveTexts&) = default;
};

[[nodiscard]] DriveTexts default_drive_texts();

// The settings once checked, in SI units.
struct DriveSettings {
    double input_voltage = 2.83;     // V rms at the transformer's input
    std::optional<double> breakdown; // kV/mm; none: Paschen's law at the typed spacing
    double amp_voltage = 28.3;       // V rms the amplifier can deliver
    double resistor_rating = 10;     // W each segment resistor may take
    model::Transformer transformer;  // its ratio is the design's
    GridKind grid = GridKind::dense;
};

// Reads and checks; throws model::Error naming the setting (by its label), what it expects and
// what was typed.
[[nodiscard]] DriveSettings drive_settings_from_texts(const DriveTexts& texts);

// What limits the input voltage at one frequency.
enum class Limit { field, amplifier, resistor };
[[nodiscard]] std::string_view limit_name(Limit limit); // "field", "amplifier", "resistor"

// Pink noise: equal power per octave over this band.
inline constexpr double pink_low = 20;      // Hz
inline constexpr double pink_high = 20'000; // Hz

// Everything the Drive window shows and tamblor-sim reports, per grid frequency unless said.
struct DriveFigures {
    model::DriveState state;      // at the settings' input voltage
    Eigen::ArrayXcd z_primary;    // Ω, the amplifier's load
    model::RealMatrix power_sine; // W per segment resistor, nf × Ns
    model::Vector power_pink;     // W per segment resistor, pink noise of the same rms
    model::RealMatrix field;      // kV/mm peak, diaphragm to stator, nf × Ns
    model::Vector field_peak;     // kV/mm, the largest over the segments
    double breakdown = 0;         // kV/mm, the limit in use
    bool breakdown_from_paschen = false;
    model::Vector max_input_voltage; // V rms at the transformer's input
    std::vector<Limit> binding;      // what sets max_input_voltage
    model::Vector level_on_axis;     // dB re 20 µPa at the listener, straight ahead, at the
                                     // settings' input voltage
    model::Vector max_level_on_axis; // the same at max_input_voltage
    double input_voltage = 0;        // V rms, the settings'
    double distance = 0;             // m, the design's listener distance
};

// The whole drive computation for a checked design; the radiation sum may use `threads`.
[[nodiscard]] DriveFigures compute_drive(const Design& design, const DriveSettings& settings,
                                         unsigned threads = 1);

// The four summary lines: minimum load, largest resistor power, smallest arc margin and the
// highest on-axis level, each with where it occurs.
[[nodiscard]] std::vector<std::string> drive_summary(const DriveFigures& figures);

// "1 (centre, modelled as 2 kΩ)", "3": a segment as every figure names it.
[[nodiscard]] std::string segment_name(const DriveFigures& figures, Eigen::Index segment);

// The amplifier load as a ZMA file: '*' comment lines (the `header`, then what the columns
// are), then frequency (Hz), |Z| (Ω) and phase (degrees) per row, ascending.
[[nodiscard]] std::string zma_text(const std::vector<std::string>& header,
                                   const DriveFigures& figures);

// Every figure as CSV, one row per frequency after a row of column names. The pink-noise powers
// and the breakdown limit are one figure each, repeated on every row.
[[nodiscard]] std::string drive_csv_text(const DriveFigures& figures);

// The drive settings as export headers show them.
[[nodiscard]] std::vector<std::string> drive_header(const DriveTexts& texts);
// The header of an amplifier-load file: the tool, the design's field texts and network, the
// drive settings.
[[nodiscard]] std::vector<std::string> load_header(const FieldTexts& texts,
                                                   const DriveTexts& drive);

} // namespace sim
