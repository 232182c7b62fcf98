#pragma once

#include "platform/value.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace frame {

// What the window's File menu does, given the window's handles record. Each reads the fields
// afresh; none draws or presses. Failures throw model::Error and change nothing.

// The listener responses an FRD export would write: the fields read and checked and the model
// run as a press would, before any dialog asks where to put them.
struct ListenerExport {
    sim::FieldTexts texts;
    sim::Design design;
    sim::SimulationResult result;
};

// Refuses a design with no listening angle (nothing would be written) or a response that is
// not finite. `grid`: the dense grid keeps the off-axis phase unwrappable between rows; the
// press's 101 points match the plots.
[[nodiscard]] ListenerExport check_listener_export(const platform::Value& handles,
                                                   sim::GridKind grid = sim::GridKind::dense);
// Writes "<name> hor <angle>.frd" per listening angle; returns the paths written.
std::vector<std::filesystem::path> write_listener_export(const ListenerExport& checked,
                                                         const std::filesystem::path& folder,
                                                         const std::string& name);
// "Wrote 5 FRD files to <folder>: <first> … <last>", for the status line.
[[nodiscard]] std::string frd_export_summary(const std::vector<std::filesystem::path>& paths,
                                             const std::string& folder);

// A line edit cuts what it is given at 32 767 characters unless told otherwise; a design file
// (at most 1 MiB) holds no longer text, so nothing opened or pasted is cut.
inline constexpr int max_field_characters = static_cast<int>(sim::max_design_file_bytes);
void allow_long_field_texts(const platform::Value& handles);

// The design's fields and the window's drive and radiation settings.
void save_window_design(const platform::Value& handles, const std::string& path);
// Fills the fields, the menu and the drive and radiation settings from a design file; a bad
// file leaves them as they were.
void open_window_design(const platform::Value& handles, const std::string& path);

} // namespace frame
