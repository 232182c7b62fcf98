#pragma once

#include "sim/drive.hpp"
#include "sim/radiation_settings.hpp"

#include <functional>

class QObject;

namespace sim {

// The drive and radiation settings as typed live with the main window, each kind in a child
// object of its own name, so they outlive the windows that edit them and are saved and opened
// with the design. An object signals a change through its dynamic properties
// (QEvent::DynamicPropertyChange), one per setting, named by the setting's option.
inline constexpr const char* drive_settings_name = "drive_settings";
inline constexpr const char* radiation_settings_name = "radiation_settings";

// The window's settings; the defaults while it has none.
[[nodiscard]] DriveTexts window_drive_texts(const QObject* window);
[[nodiscard]] RadiationTexts window_radiation_texts(const QObject* window);
// Sets only the texts that differ, so that a listener writing back does not loop.
void set_window_drive_texts(QObject* window, const DriveTexts& texts);
void set_window_radiation_texts(QObject* window, const RadiationTexts& texts);
// The object holding them, made (with the defaults) when missing.
[[nodiscard]] QObject* drive_settings_object(QObject* window);
[[nodiscard]] QObject* radiation_settings_object(QObject* window);

// Calls `changed` on every change of `store`'s settings while `context` lives.
void watch_settings(QObject* store, QObject* context, std::function<void()> changed);

} // namespace sim
