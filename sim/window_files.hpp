#pragma once

#include "platform/value.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

// What the window's File menu does, given the window's handles record. Each reads the fields
// afresh; none draws or presses. Failures throw model::Error and change nothing.

// Runs the model as a press would and writes "<name> hor <angle>.frd" per listening angle.
std::vector<std::filesystem::path> export_listener_frd(const platform::Value& handles,
                                                       const std::filesystem::path& folder,
                                                       const std::string& name);
// The design's fields and the window's drive settings.
void save_window_design(const platform::Value& handles, const std::string& path);
// Fills the fields, the menu and the drive settings from a design file; a bad file leaves
// them as they were.
void open_window_design(const platform::Value& handles, const std::string& path);

} // namespace sim
