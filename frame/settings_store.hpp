#pragma once

#include "frame/settings_store_object.hpp"
#include "sim/diaphragm_settings.hpp"
#include "sim/drive.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/room.hpp"

#include <functional>

namespace frame {

inline constexpr const char* drive_settings_name = "drive_settings";
inline constexpr const char* radiation_settings_name = "radiation_settings";
inline constexpr const char* room_settings_name = "room_settings";
inline constexpr const char* diaphragm_settings_name = "diaphragm_settings";

// The window's settings; the defaults while it has none.
[[nodiscard]] sim::DriveTexts window_drive_texts(const QObject* window);
[[nodiscard]] sim::RadiationTexts window_radiation_texts(const QObject* window);
[[nodiscard]] sim::RoomTexts window_room_texts(const QObject* window);
[[nodiscard]] sim::DiaphragmTexts window_diaphragm_texts(const QObject* window);
void set_window_drive_texts(QObject* window, const sim::DriveTexts& texts);
void set_window_radiation_texts(QObject* window, const sim::RadiationTexts& texts);
void set_window_room_texts(QObject* window, const sim::RoomTexts& texts);
void set_window_diaphragm_texts(QObject* window, const sim::DiaphragmTexts& texts);
// The window's store of each kind, made (with the defaults) when missing.
[[nodiscard]] SettingsStore* drive_settings_object(QObject* window);
[[nodiscard]] SettingsStore* radiation_settings_object(QObject* window);
[[nodiscard]] SettingsStore* room_settings_object(QObject* window);
[[nodiscard]] SettingsStore* diaphragm_settings_object(QObject* window);

// Calls `changed` on every change of `store`'s settings while `context` lives.
void watch_settings(SettingsStore* store, QObject* context, std::function<void()> changed);
// The same once a burst of changes is over (Open design sets the settings one by one): one call
// on the event loop's next turn, however many changes came before it.
void watch_settings_after(SettingsStore* store, QObject* context, std::function<void()> changed);

} // namespace frame
