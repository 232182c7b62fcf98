#pragma once

#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

// A design name usable in file names: no path separators, control characters, "." or "..".
void check_design_name(const std::string& name);

// One listener response as an FRD file: '*' comment lines (the design's field texts, drive,
// distance, angle, column names), then frequency (Hz), level (dB re 20 µPa) and phase
// (degrees) per grid frequency, ascending.
[[nodiscard]] std::string frd_text(const FieldTexts& texts, const SimulationResult& result,
                                   const Design& design, Eigen::Index angle);

// "<name> hor <angle>.frd" for every listening angle, in `folder`; returns the paths written.
std::vector<std::filesystem::path> write_frd_files(const std::filesystem::path& folder,
                                                   const std::string& name, const FieldTexts& texts,
                                                   const Design& design,
                                                   const SimulationResult& result);

// Levels and phases of every strip and every angle, one row per grid frequency, with a header.
[[nodiscard]] std::string csv_text(const SimulationResult& result, const Design& design);

} // namespace sim
