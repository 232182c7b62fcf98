#pragma once

#include "cli/options.hpp"
#include "sim/drive.hpp"
#include "sim/optimise.hpp"
#include "sim/parameters.hpp"

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// tamblor-sim's --optimise: segment resistors (and wire counts) for a target beam.
inline constexpr std::string_view optimise_usage =
    "[--optimise (--target-beamwidth DEG | --target-curve FILE | --target-di FILE)\n"
    "                               [--band F1:F2] [--weights flatness=W,power=W,load=W]\n"
    "                               [--flatness on-axis|listening-window] [--min-load OHM]\n"
    "                               [--series E12|E24|E96] [--wires] [--monotonic] [--seed N]\n"
    "                               [--max-seconds S] [--max-evaluations N] [--progress]\n"
    "                               [drive settings as for --drive]]";

struct OptimiseOptions {
    bool optimise = false;
    bool wires = false;
    bool progress = false;
    bool monotonic = false;
    std::optional<std::string> target_beamwidth, target_curve, target_di, band, weights, flatness,
        min_load, series, seed, max_seconds, max_evaluations;
    // Drive setting texts given as options; they override the design file's.
    std::array<std::optional<std::string>, sim::drive_setting_count> drive;
};

// --optimise and its options of the command line; with --optimise the drive settings' options
// are its too (as they are --drive's when that is given).
[[nodiscard]] OptimiseOptions optimise_options(const Arguments& args);

// What a search leaves for the output.
struct OptimiseOutput {
    sim::OptimiseResult result;
    sim::Weights weights;
    std::optional<std::string> series;
    model::Vector band;                                                 // Hz
    model::Vector target;                                               // at the band's frequencies
    bool di = false;                                                    // the target is a DI curve
    model::Vector f;                                                    // Hz, the dense grid
    model::Vector initial_beamwidth, best_beamwidth, snapped_beamwidth; // −6 dB, on f
    model::Vector initial_on_axis, best_on_axis, snapped_on_axis;       // dB, on f
    double max_seconds = 0; // as asked, for the whole run
    bool parallel = false;  // the design's network, for the note on bounds
};

// With --optimise: the settings checked (the drive settings: `drive_from_file` with the options
// on top), the search run on `threads` threads (0: every usable core) within --max-seconds, the
// curves afterwards included, progress lines on `progress` with --progress. Without it:
// nothing. Memory that runs out is refused as "not enough memory".
[[nodiscard]] std::optional<OptimiseOutput> run_optimise(const OptimiseOptions& options,
                                                         const sim::DriveTexts& drive_from_file,
                                                         const sim::Design& design,
                                                         std::ostream& progress, unsigned threads);

// The "optimise" key of the JSON document (", \"optimise\": {…}"); empty without a result.
[[nodiscard]] std::function<void(std::ostream&)>
optimise_json(const std::optional<OptimiseOutput>& output);
// The resistors as field texts and the terms after the report; nothing without a result.
void print_optimise(std::ostream& out, const std::optional<OptimiseOutput>& output);

// One progress line: "progress evaluations=N/BUDGET best=X elapsed=S/LIMIT".
[[nodiscard]] std::string progress_line(const sim::Progress& progress, double max_seconds);

} // namespace cli
