#pragma once

#include "sim/drive.hpp"

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// tamblor-sim's --drive: the drive and safety figures of the design.
inline constexpr std::string_view drive_usage =
    "[--drive [--input-voltage V] [--breakdown KV_PER_MM] [--amp-voltage V] "
    "[--resistor-rating W] [--leakage H] [--primary-resistance OHM] [--magnetising H] "
    "[--winding-capacitance F] [--design-margin SHARE] [--drive-grid dense|press] [--zma FILE]]";

struct DriveOptions {
    bool drive = false;
    // Setting texts given as options; they override the design file's.
    std::array<std::optional<std::string>, sim::drive_setting_count> settings;
    std::optional<std::string> zma_file; // the amplifier load
};

// The drive setting an option names ("leakage"), if any.
[[nodiscard]] std::optional<std::size_t> drive_setting_of_option(std::string_view name);

// Takes --drive and its options ("--leakage 1e-3" or "--leakage=1e-3") out of `args`, leaving
// the others in order. A drive option without --drive, or without its value, throws
// model::Error.
[[nodiscard]] DriveOptions take_drive_options(std::vector<char*>& args);

// With --drive: the settings (the design file's, if any, with the options on top), checked,
// the figures computed on every core with the radiation model given for the on-axis levels, and
// the ZMA file written. Without it: nothing.
[[nodiscard]] std::optional<sim::DriveFigures>
run_drive(const DriveOptions& options, const std::optional<std::string>& design_file,
          const sim::FieldTexts& texts, const sim::Design& design,
          const sim::RadiationSettings& radiation = {});

// The "drive" key of the JSON document (", \"drive\": {…}"); empty without figures.
[[nodiscard]] std::function<void(std::ostream&)>
drive_json(const std::optional<sim::DriveFigures>& figures);
// The summary lines after the report; nothing without figures.
void print_drive(std::ostream& out, const std::optional<sim::DriveFigures>& figures);

} // namespace cli
