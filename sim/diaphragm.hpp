#pragma once

#include "model/diaphragm.hpp"
#include "sim/diaphragm_settings.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The film of a design with these settings, at the design's bias and spacing.
[[nodiscard]] model::Film film_of(const Design& design, const DiaphragmSettings& settings);

// How finely the film is meshed: elements per strip, chosen per frequency so that an element
// spans at most `wave_fraction` radians of the shorter of the sound's and the film's own
// (tension) wave, within [min, max] elements (4 resolve the default film's wave to 20 kHz; past
// that the film's standing waves are not resolved by 8 either, see the README).
struct FilmDiscretisation {
    int min_elements = 2;
    int max_elements = 4;
    double wave_fraction = 0.5;
    // Neighbouring frequencies one solver takes in turn: in the film's modes each is a solve of
    // its own; with a support inside the solver reuses its factorisations (see the README's
    // speed note for why 24).
    int block_size = 24;
};
// Most nodes one solve may take: a wider panel gets fewer elements per strip, down to
// min_elements, and beyond that a run is refused.
inline constexpr double max_film_nodes = 3000;
// Longest a run may be estimated to take on the threads it is given, in seconds.
inline constexpr double max_film_seconds = 60;

// Elements per strip at angular frequency w (within max_film_nodes).
[[nodiscard]] int elements_per_strip(const Design& design, const DiaphragmSettings& settings,
                                     const FilmDiscretisation& mesh, double w);

// The stability of the film: never refused (an unstable design has a pull-in bias below its own).
[[nodiscard]] model::FilmStability diaphragm_stability(const Design& design,
                                                       const DiaphragmSettings& settings);

struct DiaphragmResult {
    model::Vector f;                  // Hz
    model::ComplexMatrix velocity;    // m/s, strip means, frequencies × strips
    model::ComplexMatrix air_load;    // μ / 20 µPa, strip means
    model::RealMatrix excursion_peak; // m, √2·|v/(jω)| at its largest within each strip
    model::ComplexMatrix q;           // the listener response with the film, 20 µPa units
    model::Vector power_to_air;       // W per metre of height, Re ∫ μ·v* across the width
    model::Vector max_excursion;      // m, the largest excursion_peak at each frequency
    // V rms at the transformer's input that brings the largest excursion to the limit (the model
    // is linear: the limit over the excursion at 2.83 V, times 2.83 V)
    model::Vector excursion_voltage;
    model::FilmStability stability;
    double excursion_limit = 0;  // m
    double resonance_air_hz = 0; // the width-mean velocity's peak (air_resonance), or a grid end
    double resonance_q = 0;      // its Q; NaN when the peak is not inside the grid
    double resolved_to_hz = 0;   // the film's wave is resolved up to here (see FilmDiscretisation)
    std::vector<int> elements;   // elements per strip used at each frequency
};

// Runs the film model for a checked design on the frequencies `f` (Hz, ascending) with the
// drive of the design's network. Throws model::Error when the film collapses under the bias
// (saying at which bias it would hold and what tension or support spacing would hold the typed
// one), when even min_elements per strip would exceed max_film_nodes, or when the run would take
// longer than max_film_seconds on `threads` (as for the radiation sum). The film's modes are made
// once per mesh and shared by the threads' solvers (model::FilmSolver); with a support inside,
// runs of neighbouring frequencies share factorisations; the answers do not depend on `threads`.
// `progress`, when given, is called with the frequencies solved so far and their count, one call
// at a time (from whichever thread solved the last one).
using FilmProgress = std::function<void(std::size_t done, std::size_t total)>;
[[nodiscard]] DiaphragmResult run_diaphragm(const Design& design, const DiaphragmSettings& settings,
                                            const RadiationSettings& radiation,
                                            const model::Vector& f,
                                            const FilmDiscretisation& mesh = {},
                                            unsigned threads = 1,
                                            const FilmProgress& progress = {});
// The same for strip pressures of another drive (a non-ideal transformer), on drive.f, at the
// input of model::drive_voltage that excursion_voltage scales from.
[[nodiscard]] DiaphragmResult run_diaphragm(const Design& design, const DiaphragmSettings& settings,
                                            const RadiationSettings& radiation,
                                            const StripDrive& drive,
                                            const FilmDiscretisation& mesh = {},
                                            unsigned threads = 1,
                                            const FilmProgress& progress = {});

// The strip drive the listener sums radiate with the film, for the strip pressures `network`
// of any drive (rows as strip_drive's, one step below f(0) first; the fit's come from the drive
// settings' transformer): the film's strip-mean air load over two in place of p, row 0
// repeating row 1. Only the film's solve, none of run_diaphragm's other figures. Throws as
// run_diaphragm.
[[nodiscard]] StripDrive film_strip_drive(const Design& design, const DiaphragmSettings& settings,
                                          const StripDrive& network, unsigned threads = 1,
                                          const FilmDiscretisation& mesh = {});

// A resonance: the peak of a response's magnitude and its Q from the half-power points.
struct AirResonance {
    double hz = 0;
    double q = 0;
    int solves = 0; // the response's evaluations the search took
};

// The resonance of a complex response y(f) with one peak of |y| between lo_hz and hi_hz (it
// must lie between): the peak and the points either side where |y| falls to 1/√2 of it, searched
// up to seven octaves away (a point not found there is taken at that limit). Near an isolated
// resonance f/y is nearly a quadratic in f (a mass–spring–damper's f·Z, exactly), so each step
// fits one through three solves and moves to where the fit puts the figure, until it stops
// moving (the peak to 1e-8 of itself, each half-power point to 1e-6 of its distance from the
// peak); where the fit is no guide it falls back to golden section or bisection. 6–11
// evaluations on the film's responses and a resonator's; `response` may be any solve.
using FrequencyResponse = std::function<std::complex<double>(double hz)>;
[[nodiscard]] AirResonance response_resonance(const FrequencyResponse& response, double lo_hz,
                                              double hi_hz);

// The film's air-loaded resonance: the peak of the width-mean velocity under a force alike on
// every strip, searched between lo_hz and hi_hz (it must lie between), and its Q from the
// half-power points (response_resonance on one model::FilmSolver at the mesh of hi_hz).
[[nodiscard]] AirResonance air_resonance(const Design& design, const DiaphragmSettings& settings,
                                         double lo_hz, double hi_hz,
                                         const FilmDiscretisation& discretisation = {});

// The listener response of strip-mean air loads μ̄ (rows as `f`, one column per strip, units of
// 20 µPa) with the radiation settings in force: the press's sum with μ̄/2 in place of p.
[[nodiscard]] model::ComplexMatrix
film_response(const Design& design, const RadiationSettings& radiation, const model::Vector& f,
              const model::ComplexMatrix& air_load, unsigned threads = 1);

} // namespace sim
