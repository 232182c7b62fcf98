#pragma once

#include "cli/options.hpp"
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
    "[--winding-capacitance F] [--design-margin SHARE] [--drive-grid dense|press] [--zma FILE] "
    "[--drive-film-file FILE [--progress]]]";

struct DriveOptions {
    bool drive = false;
    // Setting texts given as options; they override the design file's.
    std::array<std::optional<std::string>, sim::drive_setting_count> settings;
    std::optional<std::string> zma_file; // the amplifier load
    // --drive-film-file: the film's run (sim::drive_film_bytes), for a window that ran this as
    // its child; with --progress, lines on the progress stream while the film is solved.
    std::optional<std::string> film_file;
    bool progress = false;
};

// --drive, --zma and the drive settings of the command line.
[[nodiscard]] DriveOptions drive_options(const Arguments& args);

// The design file's drive settings with the options on top, as typed.
[[nodiscard]] sim::DriveTexts drive_texts(const DriveOptions& options,
                                          const sim::DriveTexts& from_file);

// With --drive: the settings (drive_texts()), checked, the figures computed on `threads`
// threads (0: every usable core) with the radiation model given for the on-axis levels, and the
// ZMA and film files written. Without it: nothing. --drive-film-file without the membrane film
// is a UsageError.
[[nodiscard]] std::optional<sim::DriveFigures>
run_drive(const DriveOptions& options, const sim::DriveTexts& from_file,
          const sim::FieldTexts& texts, const sim::Design& design,
          const sim::RadiationSettings& radiation, std::ostream& progress, unsigned threads);

// The "drive" key of the JSON document (", \"drive\": {…}"); empty without figures.
[[nodiscard]] std::function<void(std::ostream&)>
drive_json(const std::optional<sim::DriveFigures>& figures);
// The summary lines after the report; nothing without figures.
void print_drive(std::ostream& out, const std::optional<sim::DriveFigures>& figures);

} // namespace cli
