#pragma once

#include "sim/directivity.hpp"

#include <string>
#include <string_view>

namespace sim {

// A Directivity's figures as raw doubles for a window reading its child's result: the JSON of
// the dense 3-D map is 6.7 MB and took about 0.2 s to parse, this reads with one copy per
// array. The layout: "tamblor-directivity 1\n", the grid (0 dense, 1 press) and the counts of
// frequencies, angles and elevations as four uint64, then f, angles, level (frequency rows),
// on_axis, listening_window, power, di, beamwidth_3db, beamwidth_6db, elevations and, with
// elevations, level_vertical, power_vertical, di_vertical, beamwidth_3db_vertical and
// beamwidth_6db_vertical as doubles, in the host's byte order (parent and child run on one
// machine).
// q and q_vertical are not carried; radiation is the caller's.
[[nodiscard]] std::string directivity_bytes(const Directivity& directivity);

// Reads what directivity_bytes wrote; throws model::Error("directivity", …) for anything else.
[[nodiscard]] Directivity directivity_from_bytes(std::string_view bytes);

} // namespace sim
