#pragma once

#include "sim/drive.hpp"

class QObject;

namespace sim {

// The drive settings as typed live with the main window, in a child object of this name, so
// they outlive the Drive window and are saved and opened with the design. The object signals
// a change through its dynamic properties (QEvent::DynamicPropertyChange), one per setting,
// named by the setting's option.
inline constexpr const char* drive_settings_name = "drive_settings";

// The window's drive settings; the defaults while it has none.
[[nodiscard]] DriveTexts window_drive_texts(const QObject* window);
void set_window_drive_texts(QObject* window, const DriveTexts& texts);
// The object holding them, made when missing.
[[nodiscard]] QObject* drive_settings_object(QObject* window);

} // namespace sim
