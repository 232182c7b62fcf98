#pragma once

#include "sim/measured_curve.hpp"

#include <QStringList>
#include <string>
#include <vector>

class QDialog;
class QObject;
class QWidget;

namespace frame {

class SettingsStore;

// The imported measurements live with the main window in a settings store (one JSON text per
// measurement), so they are saved and opened with the design and counted by the modified marker.
inline constexpr const char* measurement_settings_name = "measurement_settings";
[[nodiscard]] std::vector<sim::MeasuredCurve> window_measurements(const QObject* window);
void set_window_measurements(QObject* window, const std::vector<sim::MeasuredCurve>& measured);
[[nodiscard]] SettingsStore* measurement_settings_object(QObject* window);

// Measurements as the window shows them: the responses of one off-axis set ("panel hor 0",
// "panel hor 30", … share the stem "panel") as one group, every other measurement alone.
struct MeasurementGroup {
    std::string name;                 // the set's stem, or the measurement's name
    std::vector<std::size_t> members; // indices, a set's by rising angle
    bool is_set = false;
    sim::MeasurementKind kind = sim::MeasurementKind::response;
};
[[nodiscard]] std::vector<MeasurementGroup>
measurement_groups(const std::vector<sim::MeasuredCurve>& measured);
// "panel" for "panel hor 30", "panel_H 30" or "panel 30_H"; the name itself otherwise.
[[nodiscard]] std::string set_stem(const std::string& name);

// File → Import measurement…, Tools → Align measurement level…: each group is a reference of
// the main window (a response on the listener plot, an impedance on the Drive window's load
// plot), rebuilt whenever the measurements change; renaming or removing the reference renames
// or removes the measurements.
void install_measurements(QWidget* main);
// Reads every file first; a file that is refused imports nothing and says why in the status
// line (in the error colour). Returns whether the files were imported.
bool import_measurements(QWidget* main, const QStringList& paths);
QDialog* open_alignment_dialog(QWidget* main);

} // namespace frame
