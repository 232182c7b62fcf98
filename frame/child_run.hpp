#pragma once

#include "frame/child_job.hpp"

#include <QString>
#include <functional>

class QProgressBar;
class QPushButton;
class QWidget;

namespace frame {

// A window's one child run with the two controls that show while it runs: a progress bar (busy
// until the child's first progress line) and Cancel, which ends the child and says that the
// window keeps its last finished result. The window places the controls in its layout.
class ChildRun {
public:
    using Say = std::function<void(const QString& text, bool error)>;

    // `name` begins the controls' object names ("room": room_progress, room_cancel); `kept`
    // says what stays on screen after Cancel ("the plot still shows"). The handlers' finished
    // and failed run once the controls are hidden.
    ChildRun(QWidget* window, const QString& name, QString program, QString kept, Say say,
             ChildJob::Handlers handlers);

    [[nodiscard]] QProgressBar* progress_bar() const { return progress_; }
    [[nodiscard]] QPushButton* cancel_button() const { return cancel_; }
    [[nodiscard]] ChildJob& job() { return job_; }
    [[nodiscard]] bool running() const { return job_.running(); }

    // Shows or hides the controls (nothing else: the caller starts the job).
    void set_busy(bool busy);
    // Ends a running child without a word (a new run replaces it).
    void stop();
    // Ends a running child because its window closed, and says so.
    void end_with_window();

private:
    Say say_;
    QProgressBar* progress_ = nullptr; // owned by the window
    QPushButton* cancel_ = nullptr;    // owned by the window
    ChildJob job_;
};

} // namespace frame
