#pragma once

#include "model/model.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <string>

namespace sim {

// Angle steps of the full circle: views default to 1°, response sets to 5°.
inline constexpr double default_view_step = 1;
inline constexpr double default_set_step = 5;
inline constexpr double min_angle_step = 0.1;
inline constexpr double max_angle_step = 90;

// Throws model::Error naming `setting` unless `step` is from min_angle_step to max_angle_step.
void check_angle_step(double step, const std::string& setting);

// −180…180 degrees, both ends included, ascending. When the step divides 180 the angles above
// 90° are written as 180° minus those below, so that the two halves of a dipole meet exactly.
[[nodiscard]] model::Vector circle_angles(double step);

// The listening window's angles: ±30° in 10° steps.
[[nodiscard]] model::Vector listening_window_angles();

// The listener response at `angles` (degrees) and the frequencies `f` (Hz, every row at its
// own frequency), at the design's distance; design.phi is ignored. Angles that the panel's
// symmetries map onto one another (q(−φ) = q(φ), q(180° − φ) = −q(φ)) are summed once.
[[nodiscard]] model::ComplexMatrix circle_response(const Design& design, const model::Vector& f,
                                                   const model::Vector& angles,
                                                   unsigned threads = 1);

// The total angle between the first angles either side of 0° where `level` (dB, one value per
// angle of `angles`, ascending, 0° among them) lies `drop` dB below its 0° value, interpolated
// linearly in dB between grid angles; 360 when it never falls that far on one side.
[[nodiscard]] double beamwidth(const model::Vector& angles, const model::Vector& level,
                               double drop);

// (1/2π)∮|q|²dθ by the trapezoidal rule over the circle (`angles` ascending, the interval
// back round to the first angle included), in units of q squared.
[[nodiscard]] double circle_power(const model::Vector& angles, const model::Vector& magnitude2);

// Everything the Directivity window and tamblor-sim show.
struct Directivity {
    GridKind grid = GridKind::dense;
    model::Vector f;                // Hz
    model::Vector angles;           // degrees, −180…180
    model::ComplexMatrix q;         // frequencies × angles, units of 20 µPa
    model::RealMatrix level;        // dB re 20 µPa, frequencies × angles
    model::Vector on_axis;          // dB at 0°
    model::Vector listening_window; // dB, power average of listening_window_angles()
    model::Vector power;            // dB, circle_power of q
    model::Vector di;               // dB, on axis over power
    model::Vector beamwidth_3db;    // degrees
    model::Vector beamwidth_6db;    // degrees
};

// The full circle at `step` degrees on the grid of `kind`. Throws model::Error when the step is
// out of range or a response is not finite.
[[nodiscard]] Directivity directivity(const Design& design, GridKind kind, double step,
                                      unsigned threads = 1);

// "dense" or "press".
[[nodiscard]] std::string grid_name(GridKind kind);

} // namespace sim
