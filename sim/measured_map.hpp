#pragma once

#include "model/model.hpp"
#include "sim/measured_curve.hpp"

#include <cstddef>
#include <vector>

namespace sim {

// An off-axis measured set on the grid of the model's polar map, so the two read cell by cell.
struct MeasuredMap {
    model::RealMatrix level; // frequencies × angles, aligned dB; NaN where the set has no data
    double f_low = 0;        // Hz: where every file of the plane has data
    double f_high = 0;
    double angle_low = 0; // degrees: the angles with data, from the measured ones
    double angle_high = 0;
    std::size_t files = 0;  // files measured in the plane
    double widest_step = 0; // degrees between the two neighbouring measured angles farthest apart
};

// The set's files of `plane`, each aligned (aligned_values at `design_distance`), at the map's
// frequencies by straight lines in dB against log f between measured points, and at its angles by
// straight lines in sound pressure between neighbouring measured angles. Nothing is made up outside
// what was measured: a frequency outside a file's range, or an angle outside the measured ones, is
// NaN. In the horizontal plane 180° and −180° are one direction, so a file at either stands for
// both (and fills the cells to its other neighbour when that step is no wider than the set's
// others). Throws model::Error naming "directivity_measured" for fewer than two files in the plane
// or two files at one angle.
[[nodiscard]] MeasuredMap measured_map(const std::vector<MeasuredCurve>& set,
                                       MeasurementPlane plane, const model::Vector& f,
                                       const model::Vector& angles, double design_distance);

// `values` measured at `from` (Hz, rising) at the frequencies `to`, by straight lines in log f;
// NaN outside [from first, from last].
[[nodiscard]] model::Vector at_frequencies(const model::Vector& from, const model::Vector& values,
                                           const model::Vector& to);

} // namespace sim
