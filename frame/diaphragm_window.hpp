#pragma once

#include "model/model.hpp"
#include "sim/diaphragm.hpp"
#include "sim/parameters.hpp"

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace frame {

class ChildRun;

// What the window draws of a tamblor-sim --diaphragm --json run: the fields of a
// sim::DiaphragmResult the document carries (not the stability, which the window finds itself),
// and the ideal film's listener response on the same frequencies.
struct DiaphragmCurves {
    sim::DiaphragmResult result;
    model::ComplexMatrix q_ideal;
};

// The "diaphragm" object of a tamblor-sim --json document (null is not a number). Throws
// model::Error when the document has none or its figures do not fit together.
[[nodiscard]] DiaphragmCurves diaphragm_from_json(const QByteArray& document);

// Tools → Diaphragm… (Ctrl+M): the film's seven settings (the main window's, saved with it), its
// stability and resonance in vacuum as typed (short work, on the event loop), and from a
// `program` (tamblor-sim) child on every core the strips' excursion or velocity, the air's load
// on them as a level like the press's strip plot, and the listener response with the film
// against the ideal film, with progress and Cancel. A film that collapses under the bias shows
// the refusal and no curves. It follows the settings, the press and the design while open and
// computes nothing while closed.
class DiaphragmWindow : public QMainWindow {
public:
    enum class Motion { excursion, velocity };

    DiaphragmWindow(QWidget* main, QString program);
    ~DiaphragmWindow() override;

    // Shows the window and computes the design as typed.
    void open_view();
    // Reads the fields and settings afresh: the stability at once, the curves in the child.
    void recompute();

    [[nodiscard]] bool computing() const;
    // The curves shown; empty before the first finished run and while the film or a setting is
    // refused.
    [[nodiscard]] const std::optional<DiaphragmCurves>& shown() const { return shown_; }
    [[nodiscard]] const std::array<QWidget*, 3>& plots() const { return plots_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* settings_panel();
    void show_settings();
    void store_typed_settings();
    void show_result(DiaphragmCurves curves);
    void clear_curves();
    void draw();
    void say(const QString& text, bool error);

    QWidget* main_;
    std::vector<QLineEdit*> edits_;
    QComboBox* grid_ = nullptr;
    QComboBox* motion_ = nullptr;
    QPushButton* compute_ = nullptr;
    QLabel* stability_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* message_ = nullptr;
    std::array<QWidget*, 3> plots_{};
    std::unique_ptr<ChildRun> run_;
    std::optional<DiaphragmCurves> shown_;
    // The design of the run going and of the curves shown: their angles, distance and spacing.
    sim::Design job_design_{}, shown_design_{};
};

// Makes the main window's Diaphragm window (hidden) with its Tools menu entry. `program`
// defaults to the tamblor-sim beside the running program.
DiaphragmWindow* install_diaphragm_window(QWidget* window, const QString& program = {});

} // namespace frame
