/*
 * Exports, saves and opens a design by joining the window's controls and settings stores to the
 * sim file functions. Export runs in two parts: check_listener_export reads the fields and runs
 * the model, and write_listener_export writes from that result without reading the window again.
 * Opening loads the whole file before it changes a control, then sets the fields, the menu and the
 * settings.
 */
#include "frame/window_files.hpp"

#include "frame/measurements.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "model/error.hpp"
#include "platform/gui.hpp"
#include "sim/design_file.hpp"
#include "sim/export.hpp"

#include <QLineEdit>

namespace frame {

void allow_long_field_texts(const platform::Value& handles) {
    for (const sim::FieldInfo& info : sim::field_infos()) {
        // The cast gives null for an object that is not a line edit, and that field is skipped.
        if (auto* edit = qobject_cast<QLineEdit*>(handles.field(std::string(info.tag)).object())) {
            edit->setMaxLength(max_field_characters);
        }
    }
}

ListenerExport check_listener_export(const platform::Value& handles, sim::GridKind grid) {
    sim::FieldTexts texts = read_field_texts(handles);
    sim::Design design = sim::design_from_texts(texts);
    // Tested before the model runs, so a design without angles is refused without computing. The
    // error carries the angle field's tag.
    if (design.phi.size() == 0) {
        const sim::FieldInfo& angle = sim::field_info(sim::Field::angle);
        throw model::Error(std::string(angle.tag),
                           std::string(angle.label) +
                               ": no angle given, so there is no listener response to export");
    }
    // Files hold every row at the frequency written on it; a result that is not finite is
    // refused here, before any dialog.
    sim::SimulationResult result = sim::simulate_at(design, sim::grid_frequencies(grid));
    // The three travel together, so the files match what was checked even if a field is edited
    // while a dialog is open.
    return {std::move(texts), std::move(design), std::move(result)};
}

std::vector<std::filesystem::path> write_listener_export(const ListenerExport& checked,
                                                         const std::filesystem::path& folder,
                                                         const std::string& name) {
    return sim::write_frd_files(folder, name, checked.texts, checked.design, checked.result);
}

// Names the first and last paths in the order given: two files are joined by a comma, while five
// show an ellipsis for the three between.
std::string frd_export_summary(const std::vector<std::filesystem::path>& paths,
                               const std::string& folder) {
    if (paths.empty()) {
        return "Wrote no FRD file to " + folder;
    }
    if (paths.size() == 1) {
        return "Wrote " + paths.front().filename().string() + " to " + folder;
    }
    return "Wrote " + std::to_string(paths.size()) + " FRD files to " + folder + ": " +
           paths.front().filename().string() + (paths.size() == 2 ? ", " : " … ") +
           paths.back().filename().string();
}

void save_window_design(const platform::Value& handles, const std::string& path) {
    // Reading through a const window makes no drive, radiation, room or diaphragm store; one that
    // is missing is saved as its defaults.
    const QObject* window = handles.field("output").object("output");
    sim::save_design(path, read_field_texts(handles), window_drive_texts(window),
                     window_radiation_texts(window), window_room_texts(window),
                     window_measurements(window), window_diaphragm_texts(window));
}

void open_window_design(const platform::Value& handles, const std::string& path) {
    const sim::DesignFile file = sim::load_design_file(path); // every check before the first change
    const sim::FieldTexts& texts = file.texts;
    // Must come before the texts are set, or a long one would be cut on its way into the field.
    allow_long_field_texts(handles);
    for (std::size_t i = 0; i < sim::field_count; ++i) {
        platform::set(handles.field(std::string(sim::field_infos()[i].tag)), "string",
                      platform::Value(texts.text[i]));
    }
    platform::set(handles.field(std::string(sim::segmentation_tag)), "value",
                  platform::Value(texts.segmentation));
    QObject* window = handles.field("output").object("output");
    // Each store whose texts differ signals at once, while the stores below still hold their old
    // texts. A listener that needs them all should use watch_settings_after.
    set_window_drive_texts(window, file.drive);
    set_window_radiation_texts(window, file.radiation);
    set_window_room_texts(window, file.room);
    set_window_measurements(window, file.measurements);
    set_window_diaphragm_texts(window, file.diaphragm);
}

} // namespace frame
