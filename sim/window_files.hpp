#pragma once
// Moved to frame/ with the rest of the window code; kept for code that still includes it here.
#include "frame/window_files.hpp"
namespace sim {
using frame::check_listener_export;
using frame::frd_export_summary;
using frame::ListenerExport;
using frame::open_window_design;
using frame::save_window_design;
using frame::write_listener_export;
} // namespace sim
