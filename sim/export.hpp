#pragma once

#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A design name usable in file names: at most 100 characters (code points, not bytes), no
// path separators, control characters, "." or "..".
inline constexpr std::size_t max_design_name_characters = 100;
void check_design_name(const std::string& name);

// The '*' comment lines that describe a design in every export (without the '*'): the tool,
// the design's field texts and its network.
[[nodiscard]] std::vector<std::string> design_header(const FieldTexts& texts);

// Seconds sound takes from the panel's centre to a listener `r` metres away.
[[nodiscard]] double flight_time(double r);

// One listener response as an FRD file: the `header` lines, the drive, distance, angle and the
// delay removed as '*' comment lines, then frequency (Hz), level (dB re 20 µPa) and phase
// (degrees, in (−180, 180]) per row, ascending. The phase has the flight time t = r/c removed
// (the phase of q is the row's phase − 360·f·t, t written to every digit in the header),
// so neighbouring rows of a fine grid differ by little and crossover tools can unwrap it. `f`
// must list the frequency each row of `q` was computed at. Throws when a value is not finite.
[[nodiscard]] std::string frd_text(const std::vector<std::string>& header, const model::Vector& f,
                                   const Eigen::Ref<const Eigen::ArrayXcd>& q, double r,
                                   double phi);
// The rows "frequency level phase" of frd_text: the level in dB, the phase in degrees with the
// flight time over r removed; throws model::Error for a value that is not finite.
[[nodiscard]] std::string
frd_rows(const model::Vector& f, const Eigen::Ref<const Eigen::ArrayXcd>& q, double r, double phi);

// File names for a set of angles, "<name> hor <angle>.frd": the angle as short as it reads
// ("7.5"), with more digits where two angles would otherwise share a name. Two equal angles
// are refused with a message naming them.
[[nodiscard]] std::vector<std::string> frd_file_names(const std::string& name,
                                                      const model::Vector& phi);

// "<name> hor <angle>.frd" for every listening angle, in `folder`, written as one set; returns
// the paths written. `result` must hold rows at their own frequencies (simulate_at).
std::vector<std::filesystem::path> write_frd_files(const std::filesystem::path& folder,
                                                   const std::string& name, const FieldTexts& texts,
                                                   const Design& design,
                                                   const SimulationResult& result);

// Levels and phases of every strip and every angle, one CSV row per frequency of `result`,
// after a row of column names: each row handed to `row_out` as it is made.
void csv_rows(const SimulationResult& result, const Design& design,
              const std::function<void(std::string_view)>& row_out);
// The same as one text.
[[nodiscard]] std::string csv_text(const SimulationResult& result, const Design& design);
// The same into a file, written row by row (platform::write_file), never held whole.
void write_csv(const std::filesystem::path& path, const SimulationResult& result,
               const Design& design);

} // namespace sim
