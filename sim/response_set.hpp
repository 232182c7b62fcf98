#pragma once

#include "platform/files.hpp"
#include "sim/directivity.hpp"
#include "sim/parameters.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The angles of a response set: the circle without −180° (the same direction as 180°), as the
// directivity tools that import one file per angle expect.
[[nodiscard]] model::Vector response_set_angles(const Directivity& directivity);

// "<name> hor <angle>.frd" in `folder` for every angle of the set, each one FRD file with the
// flight time removed from its phase, and with the 3-D model "<name> ver <angle>.frd" for every
// elevation of the vertical orbit, again without −180°. Nothing is written here.
// How a set's files are named and what they hold besides their rows:
// - frd: "<name> hor <angle>.frd" (and "ver"), '*' comment lines, as crossover tools read them;
// - spinorama: "<name> _H <angle>.txt" (and "_V"), one "Freq Spl Phase" line, no comments, the
//   angle in whole degrees, as the open CTA-2034 tools load a measured spin.
enum class SetNaming { frd, spinorama };
// Reads "frd" or "spinorama"; throws model::Error naming --set-naming.
[[nodiscard]] SetNaming set_naming_from_text(std::string_view text);

[[nodiscard]] std::vector<platform::FileContent>
response_set_files(const std::filesystem::path& folder, const std::string& name,
                   const FieldTexts& texts, const Design& design, const Directivity& directivity,
                   SetNaming naming = SetNaming::frd);

// Computes the circle at `step` degrees on the grid of `kind` and writes its set as one
// (platform::write_files: no file replaced unless all were written); returns the paths.
std::vector<std::filesystem::path> write_response_set(const std::filesystem::path& folder,
                                                      const std::string& name,
                                                      const FieldTexts& texts, const Design& design,
                                                      GridKind kind, double step,
                                                      unsigned threads = 1);
// The same with the chosen radiation model.
std::vector<std::filesystem::path>
write_response_set(const std::filesystem::path& folder, const std::string& name,
                   const FieldTexts& texts, const Design& design, const RadiationSettings& settings,
                   GridKind kind, double step, unsigned threads = 1,
                   SetNaming naming = SetNaming::frd);

} // namespace sim
