#pragma once

#include "frame/child_job.hpp"

#include <QString>
#include <functional>

class QProgressBar;
class QPushButton;
class QWidget;

namespace frame {

// A window's one child run with the two controls that show while it runs: a progress bar (busy
// until the child's first progress line) and Cancel, which ends the child. The window places
// the controls in its layout.
class ChildRun {
public:
    // `name` begins the controls' object names ("room": room_progress, room_cancel);
    // `cancelled` runs after Cancel has ended the child. The handlers' finished and failed run
    // once the controls are hidden.
    ChildRun(QWidget* window, const QString& name, QString program, ChildJob::Handlers handlers,
             std::function<void()> cancelled);

    [[nodiscard]] QProgressBar* progress_bar() const { return progress_; }
    [[nodiscard]] QPushButton* cancel_button() const { return cancel_; }
    [[nodiscard]] ChildJob& job() { return job_; }
    [[nodiscard]] bool running() const { return job_.running(); }

    // Shows or hides the controls (nothing else: the caller starts the job).
    void set_busy(bool busy);
    // Ends a running child (a new run replaces it, or its window closed); true when one ran.
    bool stop();

private:
    QProgressBar* progress_ = nullptr; // owned by the window
    QPushButton* cancel_ = nullptr;    // owned by the window
    ChildJob job_;
};

} // namespace frame
