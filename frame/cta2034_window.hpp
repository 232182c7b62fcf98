#pragma once

#include "sim/cta2034.hpp"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace frame {

class ChildRun;

// View → CTA-2034 (spinorama)… (Ctrl+Shift+D): the panel's curves as loudspeaker reviewers
// plot them (On Axis, Listening Window, Early Reflections and Sound Power in dB, the two
// directivity indices on the right axis), following every press while it is open and computing
// nothing while closed. The 70-point spin needs the 3-D radiation; with the 2-D model the
// window says so and draws nothing. The spin runs in a `program` (tamblor-sim) child on every
// core, with Cancel; closing the window kills it.
class Cta2034Window : public QWidget {
public:
    // What the plot shows of the curves.
    enum class View { spinorama, early_reflections, in_room };

    Cta2034Window(QWidget* main, QString program);
    ~Cta2034Window() override;

    // Shows the window and computes the design as typed.
    void open_view();
    // Reads the fields and settings afresh and computes.
    void recompute();

    [[nodiscard]] bool computing() const;
    // The curves shown; empty before the first finished computation and with the 2-D model.
    [[nodiscard]] const std::optional<sim::Cta2034>& shown() const { return shown_; }
    [[nodiscard]] QWidget* plot() const { return plot_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void draw();
    void redraw();
    void show_result(sim::Cta2034 c);
    void refuse_two_d();
    void say(const QString& text, bool error);

    QWidget* main_;
    QComboBox* view_ = nullptr;
    QComboBox* grid_ = nullptr;
    QCheckBox* sphere_di_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* plot_ = nullptr;
    std::optional<sim::Cta2034> shown_;
    std::unique_ptr<ChildRun> run_;
    QString job_summary_;     // the summary of the computation running
    double job_distance_ = 0; // m, the listener distance of the computation running
    double shown_distance_ = 0;
};

// Makes the main window's CTA-2034 window (hidden) with its View menu entry. `program`
// defaults to the tamblor-sim beside the running program.
Cta2034Window* install_cta2034(QWidget* window, const QString& program = {});

// The curves of a tamblor-sim --cta2034 --json document (null is not a number). Throws
// model::Error when the document has no such curves or they differ in length.
[[nodiscard]] sim::Cta2034 cta2034_from_json(const QByteArray& document);

} // namespace frame
