#include "frame/file_menu.hpp"

#include "frame/undo.hpp"
#include "frame/window_files.hpp"
#include "platform/dialogs.hpp"
#include "platform/gui.hpp"
#include "sim/export.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QWidget>

namespace frame {

namespace {

const QString design_filter = "tamblor design (*.json)";

platform::Value handles_of(QWidget* window) {
    return platform::guidata(platform::Value(window));
}

// False when the user saved nothing: the save dialog was cancelled.
bool save_design(QWidget* window) {
    const QString path =
        platform::ask_save_path(window, "Save design", "design.json", design_filter);
    if (path.isEmpty()) {
        return false;
    }
    frame::save_window_design(handles_of(window), path.toStdString());
    frame::mark_saved(window);
    platform::show_status(window, "Saved " + path, false);
    return true;
}

// Asks before unsaved changes would be lost; true when the action may go on.
bool may_lose_changes(QWidget* window, const QString& action) {
    if (!frame::has_unsaved_changes(window)) {
        return true;
    }
    switch (platform::ask_unsaved_changes(window, action)) {
    case platform::UnsavedChoice::save:
        return save_design(window);
    case platform::UnsavedChoice::discard:
        return true;
    case platform::UnsavedChoice::cancel:
        break;
    }
    return false;
}

void open_design(QWidget* window) {
    if (!may_lose_changes(window, "Open design")) {
        return;
    }
    const QString path = platform::ask_open_path(window, "Open design", design_filter);
    if (path.isEmpty()) {
        return;
    }
    frame::open_window_design(handles_of(window), path.toStdString());
    frame::mark_saved(window);
    platform::show_status(window, "Opened " + path + "; press Simulate to compute it", false);
}

// Every check comes before the dialogs: nobody picks a folder for an export that fails.
void export_frd(QWidget* window) {
    const frame::ListenerExport checked = frame::check_listener_export(handles_of(window));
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
        frame::write_listener_export(checked, folder.toStdString(), name.toStdString());
    platform::show_status(
        window, QString::fromStdString(frame::frd_export_summary(paths, folder.toStdString())),
        false);
}

// A close the window system asks for (its title bar's button) gets the question too; the
// program's own close (File → Quit has asked already) does not.
class CloseQuestion : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Close && event->spontaneous() && window != nullptr &&
            !may_lose_changes(window, "Quit")) {
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void install_file_menu(QWidget* window) {
    platform::add_menu_action(window, "&File", "&Open design…", QKeySequence::Open,
                              [window] { open_design(window); });
    platform::add_menu_action(window, "&File", "&Save design…", QKeySequence::Save,
                              [window] { (void)save_design(window); });
    platform::add_menu_action(window, "&File", "&Export listener responses as FRD…", QKeySequence(),
                              [window] { export_frd(window); });
    // Quit takes over the window's own Ctrl+Q and Ctrl+W, so that it asks first.
    const QList<QKeySequence> keys{QKeySequence("Ctrl+Q"), QKeySequence("Ctrl+W")};
    for (const QKeySequence& key :
         {QKeySequence(QKeySequence::Quit), QKeySequence(QKeySequence::Close), keys[0], keys[1]}) {
        platform::remove_window_shortcut(window, key);
    }
    QAction* quit = platform::add_menu_action(window, "&File", "&Quit", keys[0], [window] {
        if (may_lose_changes(window, "Quit")) {
            window->close();
        }
    });
    if (quit != nullptr) {
        quit->setShortcuts(keys);
    }
    window->installEventFilter(new CloseQuestion(window)); // owned by the window
}

} // namespace frame
