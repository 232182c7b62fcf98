#pragma once

#include "sim/directivity.hpp"
#include "sim/response_set.hpp"

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QProgressDialog;
class QPushButton;

namespace frame {

class ChildJob;
class ChildRun;
class MeasuredMapView;

// View → Directivity… (Ctrl+D): the map, the polar plot, beamwidth, levels and DI of the main
// window's design, following every press while it is open and computing nothing while closed.
// Work longer than about 100 ms on one core runs in a `program` (tamblor-sim) child process,
// on every core, with progress and Cancel; closing the window kills it.
class DirectivityWindow : public QWidget {
public:
    DirectivityWindow(QWidget* main, QString program);
    ~DirectivityWindow() override;

    // Shows the window with the main window's settings and computes.
    void open_view();
    // Reads the fields and settings afresh and computes what the window shows.
    void recompute();
    // Writes the response set of the design as typed into `folder` in a child, with a
    // progress dialog and Cancel; the status line of the main window tells the outcome.
    // `naming`: the files as crossover tools (frd) or the open CTA-2034 tools (spinorama) load
    // them.
    void export_response_set(const QString& folder, const QString& name,
                             sim::SetNaming naming = sim::SetNaming::frd);

    [[nodiscard]] bool computing() const;
    [[nodiscard]] bool exporting() const;
    // The figures shown; empty before the first computation finished.
    [[nodiscard]] const std::optional<sim::Directivity>& shown() const { return shown_; }
    [[nodiscard]] QWidget* map() const { return map_; }
    [[nodiscard]] QWidget* polar() const { return polar_; }
    [[nodiscard]] QWidget* beamwidth_plot() const { return beamwidth_; }
    [[nodiscard]] QWidget* levels_plot() const { return levels_; }
    [[nodiscard]] QWidget* di_plot() const { return di_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void connect_controls();
    void draw();
    void redraw();
    void show_result(sim::Directivity d);
    bool show_settings();
    void store_setting(sim::RadiationSetting setting, const QString& text);
    void say(const QString& text, bool error);
    void follow_model();

    QWidget* main_;
    QComboBox* grid_ = nullptr;
    QComboBox* normalise_ = nullptr;
    QComboBox* colours_ = nullptr;
    QComboBox* range_ = nullptr;
    QCheckBox* half_ = nullptr;
    QComboBox* plane_ = nullptr;
    QComboBox* radiation_ = nullptr;
    QComboBox* strip_ = nullptr;
    QComboBox* film_ = nullptr;
    QLineEdit* listener_height_ = nullptr;
    QLabel* listener_height_label_ = nullptr;
    QLineEdit* curvature_ = nullptr;
    QLineEdit* polar_edit_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* map_ = nullptr;
    QWidget* polar_ = nullptr;
    QWidget* beamwidth_ = nullptr;
    QWidget* levels_ = nullptr;
    QWidget* di_ = nullptr;
    MeasuredMapView* measured_ = nullptr; // an imported set beside the map
    std::optional<sim::Directivity> shown_;
    QString shown_summary_;
    std::unique_ptr<ChildRun> run_;
    std::unique_ptr<ChildJob> export_job_;
    QProgressDialog* export_progress_ = nullptr;
    QString job_summary_; // the summary of the computation running
    QString job_output_;  // where the child writes its figures
    QString export_folder_;
    QString export_name_;
    sim::SetNaming export_naming_ = sim::SetNaming::frd;
    bool showing_ = false; // the controls are being set to the main window's settings
};

// Makes the main window's Directivity window (hidden) with its menu entries: View →
// Directivity… and File → Export response set…. `program` defaults to the tamblor-sim beside
// the running program.
DirectivityWindow* install_directivity(QWidget* window, const QString& program = {});

// The polar plot's frequencies (Hz) from its field's text, in kHz: 1 to 12 numbers from 0.01
// to 100, as any list field takes them (blanks or commas, ranges a:b and a:step:b). Throws
// model::Error naming the field otherwise.
[[nodiscard]] std::vector<double> polar_frequencies(const std::string& text);

// One core's estimate of a directivity's sums, in seconds: the window computes it at once
// below about 0.1 s and in its child otherwise.
[[nodiscard]] double directivity_seconds(const sim::Design& design,
                                         const sim::RadiationSettings& settings,
                                         sim::GridKind grid);

} // namespace frame
