#include "frame/file_menu.hpp"

#include "platform/dialogs.hpp"
#include "platform/gui.hpp"
#include "sim/export.hpp"
#include "sim/window_files.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QWidget>

namespace frame {

namespace {

const QString design_filter = "tamblor design (*.json)";

platform::Value handles_of(QWidget* window) {
    return platform::guidata(platform::Value(window));
}

void open_design(QWidget* window) {
    const QString path = platform::ask_open_path(window, "Open design", design_filter);
    if (path.isEmpty()) {
        return;
    }
    sim::open_window_design(handles_of(window), path.toStdString());
    platform::show_status(window, "Opened " + path + "; press Simulate to compute it", false);
}

void save_design(QWidget* window) {
    const QString path =
        platform::ask_save_path(window, "Save design", "design.json", design_filter);
    if (path.isEmpty()) {
        return;
    }
    sim::save_window_design(handles_of(window), path.toStdString());
    platform::show_status(window, "Saved " + path, false);
}

// Every check comes before the dialogs: nobody picks a folder for an export that fails.
void export_frd(QWidget* window) {
    const sim::ListenerExport checked = sim::check_listener_export(handles_of(window));
    bool ok = false;
    const QString name = QInputDialog::getText(window, "Export FRD files", "Design name",
                                               QLineEdit::Normal, "tamblor", &ok);
    if (!ok) {
        return;
    }
    sim::check_design_name(name.toStdString());
    const QString folder = QFileDialog::getExistingDirectory(window, "Export FRD files to");
    if (folder.isEmpty()) {
        return;
    }
    const auto paths =
        sim::write_listener_export(checked, folder.toStdString(), name.toStdString());
    platform::show_status(
        window, QString::fromStdString(sim::frd_export_summary(paths, folder.toStdString())),
        false);
}

} // namespace

void install_file_menu(QWidget* window) {
    platform::add_menu_action(window, "&File", "&Open design…", QKeySequence::Open,
                              [window] { open_design(window); });
    platform::add_menu_action(window, "&File", "&Save design…", QKeySequence::Save,
                              [window] { save_design(window); });
    platform::add_menu_action(window, "&File", "&Export listener responses as FRD…", QKeySequence(),
                              [window] { export_frd(window); });
}

} // namespace frame
