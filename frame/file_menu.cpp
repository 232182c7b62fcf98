#include "frame/file_menu.hpp"

#include "frame/undo.hpp"
#include "frame/window_files.hpp"
#include "platform/dialogs.hpp"
#include "platform/gui.hpp"
#include "sim/export.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <iostream>

namespace frame {

namespace {

// Designs are saved as .tamblor; earlier ones, saved as .json, still open.
const QString design_filter = "tamblor design (*.tamblor *.json)";

platform::Value handles_of(QWidget* window) {
    return platform::guidata(platform::Value(window));
}

QString grid_text(sim::GridKind grid) {
    return grid == sim::GridKind::dense ? "dense grid" : "press's grid";
}

// The File menu of one main window and what it remembers within the session: the last FRD
// export's folder, name and grid. Nothing of it is written to disk (no settings file). It is
// also the close question's event filter.
class FileMenu : public QObject {
public:
    explicit FileMenu(QWidget* window) : QObject(window), window_(window) {}

    // False when the user saved nothing: the save dialog was cancelled. A failed write throws.
    bool save_design() {
        const QString path =
            platform::ask_save_path(window_, "Save design", "design.tamblor", design_filter);
        if (path.isEmpty()) {
            return false;
        }
        save_window_design(handles_of(window_), path.toStdString());
        mark_saved(window_);
        platform::show_status(window_, "Saved " + path, false);
        return true;
    }

    // Asks before unsaved changes would be lost; true when the action may go on. A save that
    // fails asks again, with its message, so the design is never lost on the way out.
    bool may_lose_changes(const QString& action) {
        QString problem;
        while (has_unsaved_changes(window_)) {
            switch (platform::ask_unsaved_changes(window_, action, problem)) {
            case platform::UnsavedChoice::save:
                try {
                    return save_design();
                } catch (const std::exception& e) {
                    problem = "Save design: " + QString::fromStdString(e.what());
                    platform::show_status(window_, problem, true);
                    std::cerr << "tamblor: " << problem.toStdString() << '\n';
                }
                break;
            case platform::UnsavedChoice::discard:
                return true;
            case platform::UnsavedChoice::cancel:
                return false;
            }
        }
        return true;
    }

    void open_design() {
        if (!may_lose_changes("Open design")) {
            return;
        }
        const QString path = platform::ask_open_path(window_, "Open design", design_filter);
        if (path.isEmpty()) {
            return;
        }
        open_window_design(handles_of(window_), path.toStdString());
        mark_saved(window_);
        platform::show_status(window_, "Opened " + path + "; press Simulate to compute it", false);
    }

    // Every check comes before the dialogs: nobody picks a folder for an export that fails.
    // Folder first, then name and grid, as the response-set export asks.
    void export_frd() {
        // Checked as a press would (its grid, its cost) before any dialog; computed again on
        // the dense grid once that is chosen.
        ListenerExport checked = check_listener_export(handles_of(window_), sim::GridKind::press);
        const QString folder =
            QFileDialog::getExistingDirectory(window_, "Export FRD files to", folder_);
        if (folder.isEmpty()) {
            return;
        }
        folder_ = folder;
        if (!ask_name_and_grid()) {
            return;
        }
        sim::check_design_name(name_.toStdString());
        if (grid_ != sim::GridKind::press) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
            checked = check_listener_export(handles_of(window_), grid_);
        }
        const auto paths =
            write_listener_export(checked, folder.toStdString(), name_.toStdString());
        platform::show_status(
            window_,
            QString::fromStdString(frd_export_summary(paths, folder.toStdString())) + " (" +
                grid_text(grid_) + ", " + QString::number(checked.result.f.size()) +
                " frequencies)",
            false);
    }

    void quit() {
        if (may_lose_changes("Quit")) {
            quitting_ = true;
            window_->close();
            quitting_ = false;
        }
    }

    // Keeps Quit the File menu's last item whatever other features add to the menu later.
    void keep_quit_last(QMenu* menu, QAction* quit) {
        menu_ = menu;
        quit_ = quit;
        separator_ = new QAction(this);
        separator_->setSeparator(true);
        menu->insertAction(quit, separator_);
        menu->installEventFilter(this);
    }

    // A close the window system asks for (its title bar's button) gets the question too; the
    // program's own close after Quit does not ask again. Nothing thrown leaves this handler.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == menu_ && event->type() == QEvent::ActionAdded) {
            const auto* added = static_cast<QActionEvent*>(event);
            if (added->action() != quit_ && added->action() != separator_) {
                menu_->removeAction(separator_);
                menu_->removeAction(quit_);
                menu_->addAction(separator_);
                menu_->addAction(quit_);
            }
            return false;
        }
        if (watched != window_ || event->type() != QEvent::Close || !event->spontaneous() ||
            quitting_) {
            return false;
        }
        bool may_close = false;
        try {
            may_close = may_lose_changes("Quit");
        } catch (const std::exception& e) {
            platform::show_status(window_, "Quit: " + QString::fromStdString(e.what()), true);
            std::cerr << "tamblor: Quit: " << e.what() << '\n';
        }
        if (!may_close) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    // The design name and the frequency grid of the FRD files; false when cancelled.
    bool ask_name_and_grid() {
        QDialog dialog(window_);
        dialog.setObjectName("frd_export_dialog");
        dialog.setWindowTitle("Export FRD files");
        auto* form = new QFormLayout(&dialog);
        auto* name = new QLineEdit(name_, &dialog);
        name->setObjectName("frd_name_edit");
        form->addRow("Design name", name);
        auto* grid = new QComboBox(&dialog);
        grid->setObjectName("frd_grid_menu");
        grid->addItem("dense, 48 per octave (639 frequencies)",
                      static_cast<int>(sim::GridKind::dense));
        grid->addItem("press, 101 points", static_cast<int>(sim::GridKind::press));
        grid->setCurrentIndex(grid->findData(static_cast<int>(grid_)));
        grid->setToolTip("The dense grid keeps the off-axis phase unwrappable for crossover "
                         "tools; the press's grid matches the plots");
        form->addRow("Frequency grid", grid);
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        form->addRow(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        name_ = name->text();
        grid_ = static_cast<sim::GridKind>(grid->currentData().toInt());
        return true;
    }

    QWidget* window_;
    QMenu* menu_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* separator_ = nullptr;
    bool quitting_ = false;
    QString folder_;
    QString name_ = "tamblor";
    sim::GridKind grid_ = sim::GridKind::dense;
};

} // namespace

void open_design_file(QWidget* window, const QString& path) {
    open_window_design(handles_of(window), path.toStdString());
    frame::mark_saved(window);
    platform::show_status(window, "Opened " + path + "; press Simulate to compute it", false);
}

void install_file_menu(QWidget* window) {
    auto* menu = new FileMenu(window); // owned by the window
    platform::add_menu_action(window, "&File", "&Open design…", QKeySequence::Open,
                              [menu] { menu->open_design(); });
    platform::add_menu_action(window, "&File", "&Save design…", QKeySequence::Save,
                              [menu] { (void)menu->save_design(); });
    platform::add_menu_action(window, "&File", "&Export listener responses as FRD…", QKeySequence(),
                              [menu] { menu->export_frd(); });
    // Quit takes over the window's own Ctrl+Q and Ctrl+W, so that it asks first.
    const QList<QKeySequence> keys{QKeySequence("Ctrl+Q"), QKeySequence("Ctrl+W")};
    for (const QKeySequence& key :
         {QKeySequence(QKeySequence::Quit), QKeySequence(QKeySequence::Close), keys[0], keys[1]}) {
        platform::remove_window_shortcut(window, key);
    }
    QAction* quit =
        platform::add_menu_action(window, "&File", "&Quit", keys[0], [menu] { menu->quit(); });
    if (quit != nullptr) {
        quit->setShortcuts(keys);
        if (auto* file_menu = qobject_cast<QMenu*>(quit->parent())) {
            menu->keep_quit_last(file_menu, quit);
        }
    }
    window->installEventFilter(menu);
}

} // namespace frame
