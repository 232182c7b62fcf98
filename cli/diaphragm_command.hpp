#pragma once

#include "cli/options.hpp"
#include "sim/diaphragm.hpp"
#include "sim/diaphragm_settings.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/simulation.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace cli {

// tamblor-sim's --diaphragm: the film with mass and tension, loaded by the air.
inline constexpr std::string_view diaphragm_usage =
    "[--diaphragm [--film-thickness UM] [--film-density KG_M3] [--tension N_PER_M] "
    "[--support-spacing MM] [--supports \"MM ...\"] [--damping PA_S_PER_M] "
    "[--excursion-limit FRACTION] [--grid dense|press] [--progress]]";

// The film's texts: each option given on top of `from_file` (the design file's, or the
// defaults).
[[nodiscard]] sim::DiaphragmTexts diaphragm_texts(const Arguments& args,
                                                  const sim::DiaphragmTexts& from_file = {});

// What a --diaphragm run computed, with what it used.
struct DiaphragmRun {
    sim::Design design;
    sim::DiaphragmTexts texts;
    sim::DiaphragmSettings settings;
    sim::GridKind grid = sim::GridKind::dense;
    sim::DiaphragmResult result;
    model::ComplexMatrix q_ideal; // the listener response of the ideal film, same frequencies
};

// With --diaphragm: the film's settings checked against the design (throws model::Error naming
// the setting). Without it: none.
[[nodiscard]] std::optional<sim::DiaphragmSettings>
diaphragm_settings(const Arguments& args, const sim::Design& design,
                   const sim::DiaphragmTexts& from_file = {});

// With --diaphragm: the film computed on the grid of --grid (dense unless press) with the
// radiation settings in force, progress lines on `progress` with --progress. Throws model::Error
// when the film collapses under the bias. Without it: none.
[[nodiscard]] std::optional<DiaphragmRun> run_diaphragm(const Arguments& args,
                                                        const sim::Design& design,
                                                        const sim::RadiationSettings& radiation,
                                                        std::ostream& progress, unsigned threads,
                                                        const sim::DiaphragmTexts& from_file = {});

// The "diaphragm" key of the JSON document (", \"diaphragm\": {…}"); empty without a run.
[[nodiscard]] std::function<void(std::ostream&)>
diaphragm_json(const std::optional<DiaphragmRun>& run);
// The summary lines after the report; nothing without a run.
void print_diaphragm(std::ostream& out, const std::optional<DiaphragmRun>& run);

} // namespace cli
