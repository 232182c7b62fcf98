#pragma once

#include "sim/directivity.hpp"
#include "sim/parameters.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace cli {

// What tamblor-sim's directivity options ask for.
struct DirectivityOptions {
    bool table = false;         // --directivity: the figures per frequency (and the JSON key)
    bool set = false;           // --set: the --frd folder gets the response set
    std::optional<double> step; // --step DEG
    sim::GridKind grid = sim::GridKind::dense; // --grid dense|press
    bool grid_given = false;
    // --directivity-progress: "progress positions=N/M" lines on stderr while the sums run.
    bool progress = false;
    // --directivity-file FILE: the table's figures also as sim::directivity_bytes in FILE.
    std::optional<std::string> file;
    // --radiation 2d|3d, --listener-height M, --strip line|band, --curvature M: as typed; they
    // override the design file's settings.
    std::array<std::optional<std::string>, sim::radiation_setting_count> radiation;
};

// The radiation model of the design file (if any) with the options on top; throws
// model::Error naming a bad file or setting.
[[nodiscard]] sim::RadiationSettings
radiation_settings(const DirectivityOptions& options,
                   const std::optional<std::string>& design_file);

// Takes args[i] (and, for --step, --grid and the radiation settings, its value: the next
// argument or "=value") when it is a directivity or radiation option, moving i past what it took.
// Throws model::Error on a bad value.
bool take_directivity_option(DirectivityOptions& options, std::span<char* const> args,
                             std::size_t& i);

// What a run of the directivity options leaves for the output: the JSON key (", \"directivity\":
// {…}") and the text table, both empty when --directivity was not given.
struct DirectivityOutput {
    std::function<void(std::ostream&)> json;
    std::function<void(std::ostream&)> table;
};

// Computes what the options ask for with `radiation` (radiation_settings()) on all cores and
// writes the response set into
// `frd_folder` when --set was given; throws model::Error for options that do not fit together.
[[nodiscard]] DirectivityOutput
run_directivity(const DirectivityOptions& options, const sim::RadiationSettings& radiation,
                const sim::FieldTexts& texts, const sim::Design& design,
                const std::optional<std::string>& frd_folder, const std::string& name);

// The table: one line per frequency of f, on axis, listening window, power, DI and both
// beamwidths, after a line of column names.
void write_directivity_table(std::ostream& out, const sim::Directivity& directivity);
// , "directivity": {"grid": …, "f": […], "angles": […], "level": [[…]…], …}
void write_directivity_json(std::ostream& out, const sim::Directivity& directivity);

} // namespace cli
