#pragma once

#include "model/model.hpp"
#include "sim/parameters.hpp"

#include <string>
#include <vector>

namespace sim {

// Everything one run of the model yields, in the units the plots and the report use.
struct SimulationResult {
    model::Vector w;        // rad/s, the grid as made, first point 2π·10
    model::Vector f;        // Hz, w / 2 / π
    model::ComplexMatrix p; // strip pressures at the diaphragm, units of 20 µPa
    model::ComplexMatrix q; // listener response per angle, units of 20 µPa
    double ndraden = 0;     // total wire count
    double breedte = 0;     // total width, cm
    std::vector<std::string> report;
};

// Runs the chosen network and the radiation for a checked design. The radiation sum may use
// `threads` threads (0: every CPU the process may use); the window's press keeps to its own one.
[[nodiscard]] SimulationResult simulate(const Design& design, unsigned threads = 1);

// The frequency grids of everything beyond the press: its 101 frequencies, or the dense grid
// from 10 Hz to 100 kHz evenly spaced in log frequency at (the nearest whole number of steps
// to) `points_per_octave` points per octave.
enum class GridKind { press, dense };
inline constexpr double default_points_per_octave = 48;
[[nodiscard]] model::Vector grid_frequencies(GridKind kind,
                                             double points_per_octave = default_points_per_octave);

// `f` (Hz, ascending, at least one) with one step below its first frequency put in front
// (geometric, as the grids are): the networks and the radiation sum compute their lowest row at
// their second frequency, so every run at exact frequencies starts from this and drops row 0.
[[nodiscard]] model::Vector with_step_below(const model::Vector& f);

// The model run at exactly the frequencies `f` (Hz, ascending, at least one): every row holds
// the value computed at the frequency it is listed at. The networks and the radiation sum compute
// their lowest row at their second frequency, so they run on a grid one step longer at the bottom
// whose first row is dropped.
[[nodiscard]] SimulationResult simulate_at(const Design& design, const model::Vector& f,
                                           unsigned threads = 1);

// The radiation sum with every row at its own frequency `w` (rad/s): the sum takes its lowest
// row's wavenumber from the second row, so it runs with one more row below, which is dropped.
[[nodiscard]] model::ComplexMatrix radiate_at(const model::Vector& w, const model::ComplexMatrix& p,
                                              double dx, const model::Vector& phi, double r,
                                              unsigned threads = 1);

// A NaN or an infinity is never a result: throws model::Error naming the strip or angle where
// it went wrong and the fields that could have caused it. Every run ends with it.
void check_finite(const SimulationResult& result, const Design& design);

// The three report lines: wire count, an empty line, width in cm.
[[nodiscard]] std::vector<std::string> report_lines(double ndraden, double breedte);

} // namespace sim
