#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace sim {
struct DiaphragmTexts;
struct DriveFigures;
struct DriveFilm;
struct DriveTexts;
struct FieldTexts;
struct RadiationTexts;
} // namespace sim

namespace frame {

class ChildRun;
class SettingsStore;

// The Drive window of one main window. It owns its controls and plots, shows the main window's
// drive settings and writes what is typed back to them (SettingsStore), and recomputes after
// every press of the main window and every change of the radiation or film settings while it is
// shown. Closing hides it. With the membrane film the film's run (sim::drive_film, a second on
// one core) goes to a `program` (tamblor-sim) child with progress and Cancel, and is kept for
// the settings it was run with: the figures that do not need it show at once, the excursion
// limit and the levels once it is done.
class DriveWindow : public QMainWindow {
    Q_OBJECT
public:
    DriveWindow(QWidget* main, QString program);
    ~DriveWindow() override;

    // Computes and draws the design as typed; a refused design or setting leaves everything
    // drawn as it was and says why in the status line.
    void recompute();
    // Whether the film's child is running.
    [[nodiscard]] bool computing() const;
    // The film's run for the settings `key` stands for (film_key), when the window has it.
    [[nodiscard]] const sim::DriveFilm* film_for(const std::string& key) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* settings_panel();
    void show_settings();
    void store_typed_settings();
    void draw(const sim::DriveFigures& fig, bool film_pending);
    void film_done();
    // The level plot's title and the summary's last line while the film's figures are missing:
    // computing, cancelled, or why it failed.
    void show_film_state(const QString& words, const QString& title);
    void export_with_dialog(const QString& caption, const QString& name, const QString& filter,
                            void (*write)(QWidget*, const std::string&));

    // What a film run was started for, to finish the figures with once it is done.
    struct FilmJob;

    QPointer<QWidget> main_;
    SettingsStore* store_;
    std::vector<QLineEdit*> edits_; // one per setting but the grid
    QComboBox* grid_ = nullptr;
    QLabel* summary_ = nullptr;
    std::array<QWidget*, 4> plots_{};
    QPushButton* compute_ = nullptr;
    QPushButton* zma_ = nullptr;
    QPushButton* csv_ = nullptr;
    std::unique_ptr<ChildRun> run_;
    std::unique_ptr<FilmJob> job_film_; // of the child running
    QString lines_without_film_;        // the summary's lines that need no film
    std::string film_key_;              // what film_ was run for
    std::unique_ptr<sim::DriveFilm> film_;
};

// View → Drive and safety… (Ctrl+E) on the main window: opens the Drive window, which follows
// every press of the main window while it is open. `program` is the tamblor-sim its film runs
// in, by default the one beside the running program.
void install_drive_window(QWidget* window, const QString& program = {});

// Shows the Drive window of the main window (made on first use, with `program` as
// install_drive_window's; closing hides it) and computes it for the design as typed.
QMainWindow* open_drive_window(QWidget* window, const QString& program = {});

// What the film's run depends on, as one text: the fields, the radiation and film settings and
// the drive settings of the network and grid (not the voltages or limits, which only scale it).
[[nodiscard]] std::string film_key(const sim::FieldTexts& texts, const sim::DriveTexts& drive,
                                   const sim::RadiationTexts& radiation,
                                   const sim::DiaphragmTexts& film);

// What the Drive window's export buttons write after their save dialog: the fields and the
// drive settings read afresh, the figures computed, the file written. Throw model::Error and
// write nothing when the design or a setting is refused, or (the CSV) when the membrane film's
// run for these settings is not in the Drive window yet. The load needs no film.
void export_drive_zma(QWidget* window, const std::string& path);
void export_drive_csv(QWidget* window, const std::string& path);

} // namespace frame
