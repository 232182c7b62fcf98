#pragma once

#include "model/drive.hpp"
#include "sim/diaphragm.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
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
    design_margin,
    wire_diameter,
    insulation,
    insulation_permittivity,
    grid // last: the Drive window shows it as a list, the others as text fields
};
inline constexpr std::size_t drive_setting_count = 13;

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
inline constexpr double input_voltage_limit = 1e6;  // V rms, the largest input accepted
inline constexpr double input_voltage_floor = 1e-6; // V rms, the smallest

// The share of the breakdown field the peak field may reach by default. Measured uniform-field
// breakdown scatters by about ±5 % and falls with the air's density (about 3 % per 10 °C
// warmer, 1 % per 100 m up), so 10 % room covers the scatter and a warm room; a fixed 4 kV/mm
// would be no margin at all, being the breakdown field itself at 1.5 mm and above it for wider
// gaps.
inline constexpr double default_design_margin = 0.9;

// Plasticised PVC, the usual hook-up wire coating, measures about 3.5 to 5 at audio
// frequencies; the field in the air outside a coating grows with its permittivity, so the
// upper middle of that range errs towards caution (polyethylene is 2.3, PTFE 2.1).
inline constexpr double default_insulation_permittivity = 4;
inline constexpr double max_insulation_permittivity = 1000;
inline constexpr double max_wire_diameter_mm = 100;
inline constexpr double max_insulation_um = 10'000;

struct DriveSettings {
    double input_voltage = 2.83;     // V rms at the transformer's input, 1e-6 to 1e6
    std::optional<double> breakdown; // kV/mm; none: the air breakdown law at the typed spacing
    double design_margin = default_design_margin; // peak field at most this share of breakdown
    double amp_voltage = 28.3;                    // V rms the amplifier can deliver
    double resistor_rating = 10;                  // W each segment resistor may take
    model::Transformer transformer;               // its ratio is the design's
    GridKind grid = GridKind::dense;
    // The stator's wires: none, the uniform gap alone; a coating of 0 is a bare wire.
    std::optional<double> wire_diameter;                              // m
    double insulation = 0;                                            // m, the coating
    double insulation_permittivity = default_insulation_permittivity; // relative
};

// Reads and checks; throws model::Error naming the setting (by its label), what it expects and
// what was typed. Settings in V, Ω, H or F take an SI prefix after the number ("20u", "200p",
// "5m", "4.7k", optionally followed by the unit: "5mH").
[[nodiscard]] DriveSettings drive_settings_from_texts(const DriveTexts& texts);

// What limits the input voltage at one frequency: the uniform gap's field, the amplifier, a
// resistor, the field at the stator wires' surface, the film's excursion.
enum class Limit { field, amplifier, resistor, wire_field, excursion };
// "field", "amplifier", "resistor", "wire field", "excursion"
[[nodiscard]] std::string_view limit_name(Limit limit);
// "limited by the field", …, "limited by the wire field", "limited by excursion"
[[nodiscard]] std::string limited_by(Limit limit);

// Pink noise: equal power per octave over this band.
inline constexpr double pink_low = 20;      // Hz
inline constexpr double pink_high = 20'000; // Hz

// Everything the Drive window shows and tamblor-sim reports, per grid frequency unless said.
struct DriveFigures {
    model::DriveState state;         // at the settings' input voltage
    Eigen::ArrayXcd z_primary;       // Ω, the amplifier's load
    model::RealMatrix power_sine;    // W per segment resistor, nf × Ns
    model::Vector power_pink;        // W per segment resistor, pink noise of the same rms
    model::RealMatrix field;         // kV/mm peak, diaphragm to stator, nf × Ns
    model::Vector field_peak;        // kV/mm, the largest over the segments
    double breakdown = 0;            // kV/mm, the limit in use
    bool breakdown_from_law = false; // the air breakdown law at the spacing, not a typed limit
    double design_margin = 0;        // share of breakdown the peak field may reach
    double allowed_field = 0;        // kV/mm, design_margin · breakdown
    model::Vector max_input_voltage; // V rms at the transformer's input
    std::vector<Limit> binding;      // what sets max_input_voltage
    model::Vector level_on_axis;     // dB re 20 µPa at the listener, straight ahead, at the
                                     // settings' input voltage
    model::Vector max_level_on_axis; // the same at max_input_voltage
    double input_voltage = 0;        // V rms, the settings'
    double distance = 0;             // m, the design's listener distance
    std::string radiation;           // the radiation model of the on-axis levels, in words
    // Why the on-axis levels (silence: "no sound: the bias is 0") or the maximum ones (the bias
    // alone reaches the allowed field) are not numbers; empty when they are.
    std::string level_status;
    std::string max_level_status;

    // With a wire diameter typed: the field at the wires' surface, in the air outside the
    // coating when there is one, against Peek's corona onset at that radius.
    bool wire = false;
    bool wire_insulated = false;    // the field is the air's outside a coating
    double wire_surface_radius = 0; // m, the wire's radius plus its coating
    double wire_enhancement = 0;    // the surface field over the uniform gap's V/d
    model::Vector wire_field_peak;  // kV/mm peak, the largest over the segments
    double wire_breakdown = 0;      // kV/mm, Peek's onset at wire_surface_radius
    double wire_allowed_field = 0;  // kV/mm, design_margin · wire_breakdown

    // With the film on (RadiationSettings::film): its excursion, and the on-axis levels of the
    // real film. A film that collapses leaves these empty and says why in excursion_status.
    bool film = false;
    std::string excursion_status;
    double excursion_limit = 0;      // m, peak
    model::Vector excursion_peak;    // m, the largest peak excursion at the input voltage
    model::Vector excursion_voltage; // V rms at the input that brings it to the limit
};

// What the drive figures take of the film model (RadiationSettings::film) run on the drive grid
// through the drive's transformer, at the input of model::drive_voltage; or why there is none.
struct DriveFilm {
    model::Vector f;                 // Hz, the drive grid
    model::ComplexMatrix air_load;   // μ̄ / 20 µPa, strip means, frequencies × strips
    model::Vector max_excursion;     // m peak, the largest over the strips
    model::Vector excursion_voltage; // V rms at the input that brings it to the limit
    // Why the film gives no figures ("Diaphragm: the film collapses…", "the film does not move:
    // the bias is 0"); empty when it does. A film that collapses is an answer, not an error.
    std::string status;
};

// The film's run of the drive figures: the costly part (a second on the dense grid on one core),
// so that a window can have it done elsewhere. Throws model::Error for a transformer ratio of 0
// as compute_drive does; `threads` and `progress` as for run_diaphragm.
[[nodiscard]] DriveFilm drive_film(const Design& design, const DriveSettings& settings,
                                   const RadiationSettings& radiation, unsigned threads = 1,
                                   const FilmProgress& progress = {});

// The whole drive computation for a checked design; the radiation sum may use `threads`. The
// on-axis levels use the chosen radiation model (the first form: the press's 2-D lines). With the
// film on, the film model runs on the drive grid with the drive's transformer (drive_film): its
// excursion becomes a limit and the on-axis levels are the real film's.
[[nodiscard]] DriveFigures compute_drive(const Design& design, const DriveSettings& settings,
                                         unsigned threads = 1);
[[nodiscard]] DriveFigures compute_drive(const Design& design, const DriveSettings& settings,
                                         const RadiationSettings& radiation, unsigned threads = 1);
// The same with the film's run given (drive_film of this design and these settings; not used
// while the film is ideal), solving nothing. Throws model::Error for a film of another grid or
// strip count.
[[nodiscard]] DriveFigures compute_drive(const Design& design, const DriveSettings& settings,
                                         const RadiationSettings& radiation, const DriveFilm& film,
                                         unsigned threads = 1);

// The summary lines: minimum load, largest resistor power, smallest arc margin, then the
// smallest margin at the wires' surface (with a wire diameter) and the largest excursion (with
// the film on), and the highest on-axis level, each with where it occurs.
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
