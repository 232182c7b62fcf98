#pragma once

#include "cli/options.hpp"
#include "sim/directivity.hpp"
#include "sim/parameters.hpp"
#include "sim/response_set.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace cli {

// What tamblor-sim's directivity options ask for.
struct DirectivityOptions {
    bool table = false;         // --directivity: the figures per frequency (and the JSON key)
    bool set = false;           // --set: the --frd folder gets the response set
    std::optional<double> step; // --step DEG
    std::optional<sim::GridKind> grid; // --grid dense|press (the directivity's default: dense)
    // --directivity-progress: "progress positions=N/M" lines on stderr while the sums run.
    bool progress = false;
    // --directivity-file FILE: the table's figures also as sim::directivity_bytes in FILE.
    std::optional<std::string> file;
    sim::SetNaming naming = sim::SetNaming::frd; // --set-naming frd|spinorama
    // --radiation 2d|3d, --listener-height M, --strip line|band, --curvature M: as typed; they
    // override the design file's settings.
    std::array<std::optional<std::string>, sim::radiation_setting_count> radiation;
};

// The directivity and radiation options of the command line; throws model::Error naming a bad
// --step or --grid.
[[nodiscard]] DirectivityOptions directivity_options(const Arguments& args);

// --grid as given, dense when it is not; throws model::Error naming a bad one.
[[nodiscard]] sim::GridKind grid_option(const Arguments& args);

// The design file's radiation settings with the options on top, as typed.
[[nodiscard]] sim::RadiationTexts radiation_texts(const DirectivityOptions& options,
                                                  const sim::RadiationTexts& from_file);

// What a run of the directivity options leaves for the output: the JSON key (", \"directivity\":
// {…}") and the text table, both empty when --directivity was not given.
struct DirectivityOutput {
    std::function<void(std::ostream&)> json;
    std::function<void(std::ostream&)> table;
};

// Computes what the options ask for with `radiation` on `threads` threads (0: every usable
// core) and writes the response set into `frd_folder` when --set was given.
[[nodiscard]] DirectivityOutput run_directivity(const DirectivityOptions& options,
                                                const sim::RadiationSettings& radiation,
                                                const sim::FieldTexts& texts,
                                                const sim::Design& design,
                                                const std::optional<std::string>& frd_folder,
                                                const std::string& name, unsigned threads);

// The table: one line per frequency of f, on axis, listening window, power, DI and both
// beamwidths, after a line of column names.
void write_directivity_table(std::ostream& out, const sim::Directivity& directivity);
// , "directivity": {"grid": …, "f": […], "angles": […], "level": [[…]…], …}
void write_directivity_json(std::ostream& out, const sim::Directivity& directivity);

} // namespace cli
