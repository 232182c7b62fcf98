#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace frame {

class SettingsStore;

// The Drive window of one main window. It owns its controls and plots, shows the main window's
// drive settings and writes what is typed back to them (SettingsStore), and recomputes after
// every press of the main window while it is shown. Closing hides it.
class DriveWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DriveWindow(QWidget* main);

    // Computes and draws the design as typed; a refused design or setting leaves everything
    // drawn as it was and says why in the status line.
    void recompute();

private:
    QWidget* settings_panel();
    void show_settings();
    void store_typed_settings();
    void export_with_dialog(const QString& caption, const QString& name, const QString& filter,
                            void (*write)(QWidget*, const std::string&));

    QPointer<QWidget> main_;
    SettingsStore* store_;
    std::vector<QLineEdit*> edits_; // one per setting but the grid
    QComboBox* grid_ = nullptr;
    QLabel* summary_ = nullptr;
    std::array<QWidget*, 4> plots_{};
    QPushButton* compute_ = nullptr;
    QPushButton* zma_ = nullptr;
    QPushButton* csv_ = nullptr;
};

// View → Drive and safety… (Ctrl+E) on the main window: opens the Drive window, which follows
// every press of the main window while it is open.
void install_drive_window(QWidget* window);

// Shows the Drive window of the main window (made on first use; closing hides it) and
// computes it for the design as typed.
QMainWindow* open_drive_window(QWidget* window);

// What the Drive window's export buttons write after their save dialog: the fields and the
// drive settings read afresh, the figures computed, the file written. Throw model::Error and
// write nothing when the design or a setting is refused.
void export_drive_zma(QWidget* window, const std::string& path);
void export_drive_csv(QWidget* window, const std::string& path);

} // namespace frame
