#pragma once
// Moved to frame/ with the rest of the window code; kept for code that still includes it here.
#include "frame/settings_store.hpp"
namespace sim {
using frame::drive_settings_name;
using frame::drive_settings_object;
using frame::radiation_settings_name;
using frame::radiation_settings_object;
using frame::set_window_drive_texts;
using frame::set_window_radiation_texts;
using frame::watch_settings;
using frame::window_drive_texts;
using frame::window_radiation_texts;
} // namespace sim
