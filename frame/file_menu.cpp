#include "frame/file_menu.hpp"

#include "platform/gui.hpp"
#include "sim/window_files.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QWidget>

namespace frame {

void install_file_menu(QWidget* window) {
    const QString filter = "tamblor design (*.json)";
    platform::add_menu_action(
        window, "&File", "&Open design…", QKeySequence::Open, [window, filter] {
            const QString path =
                QFileDialog::getOpenFileName(window, "Open design", QString(), filter);
            if (!path.isEmpty()) {
                sim::open_window_design(platform::guidata(platform::Value(window)),
                                        path.toStdString());
                platform::show_status(window, "Opened " + path + "; press Simulate to compute it",
                                      false);
            }
        });
    platform::add_menu_action(
        window, "&File", "&Save design…", QKeySequence::Save, [window, filter] {
            QString path =
                QFileDialog::getSaveFileName(window, "Save design", "design.json", filter);
            if (!path.isEmpty()) {
                sim::save_window_design(platform::guidata(platform::Value(window)),
                                        path.toStdString());
                platform::show_status(window, "Saved " + path, false);
            }
        });
    platform::add_menu_action(
        window, "&File", "&Export listener responses as FRD…", QKeySequence(), [window] {
            const QString folder = QFileDialog::getExistingDirectory(window, "Export FRD files to");
            if (folder.isEmpty()) {
                return;
            }
            bool ok = false;
            const QString name = QInputDialog::getText(window, "Export FRD files", "Design name",
                                                       QLineEdit::Normal, "tamblor", &ok);
            if (!ok) {
                return;
            }
            const auto paths = sim::export_listener_frd(platform::guidata(platform::Value(window)),
                                                        folder.toStdString(), name.toStdString());
            platform::show_status(
                window, QString("Wrote %1 FRD files to %2").arg(paths.size()).arg(folder), false);
        });
}

} // namespace frame
