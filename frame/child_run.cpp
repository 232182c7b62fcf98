/*
 * Ties one child process to a progress bar and a Cancel button. The caller's handlers are wrapped
 * once, at construction, so that a finished or failed run first hides both controls. Showing them
 * is the caller's part, with set_busy(true) before the job starts. Stopping hides them here, since
 * no handler runs for a killed child.
 */
#include "frame/child_run.hpp"

#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace frame {

namespace {

constexpr int bar_steps = 1000;

// The window's handlers, each after the controls are hidden.
ChildJob::Handlers hiding_first(ChildJob::Handlers handlers, QProgressBar* progress,
                                QPushButton* cancel) {
    const auto hide = [progress, cancel] {
        progress->hide();
        cancel->hide();
    };
    // The first progress line ends the busy look: the range becomes 0 to 1000, and a fraction of
    // 0.075 sets the bar to 75. The progress handler may be empty; finished and failed are called
    // unchecked and must be set.
    return {[progress, report = std::move(handlers.progress)](double fraction) {
                progress->setRange(0, bar_steps);
                progress->setValue(static_cast<int>(fraction * bar_steps));
                if (report) {
                    report(fraction);
                }
            },
            [hide, finished = std::move(handlers.finished)](const QByteArray& output) {
                hide();
                finished(output);
            },
            [hide, failed = std::move(handlers.failed)](const QString& why) {
                hide();
                failed(why);
            }};
}

QProgressBar* make_progress_bar(QWidget* window, const QString& name) {
    auto* bar = new QProgressBar(window); // owned by the window
    bar->setObjectName(name + "_progress");
    bar->setMaximumWidth(180);
    bar->hide();
    return bar;
}

QPushButton* make_cancel_button(QWidget* window, const QString& name) {
    auto* button = new QPushButton("Cancel", window); // owned by the window
    button->setObjectName(name + "_cancel");
    button->hide();
    return button;
}

} // namespace

// The two controls must stay declared before job_, whose handlers copy their pointers during
// initialisation.
ChildRun::ChildRun(QWidget* window, const QString& name, QString program,
                   ChildJob::Handlers handlers, std::function<void()> cancelled)
    : progress_(make_progress_bar(window, name)), cancel_(make_cancel_button(window, name)),
      job_(std::move(program), hiding_first(std::move(handlers), progress_, cancel_)) {
    QObject::connect(cancel_, &QPushButton::clicked, window,
                     [this, cancelled = std::move(cancelled)] {
                         stop();
                         cancelled();
                     });
}

void ChildRun::set_busy(bool busy) {
    progress_->setVisible(busy);
    cancel_->setVisible(busy);
    if (busy) {
        progress_->setRange(0, 0); // busy until the first progress line
    }
}

bool ChildRun::stop() {
    // Asked before cancel(), after which running() could no longer tell that a child was there.
    const bool ran = job_.running();
    job_.cancel();
    set_busy(false);
    return ran;
}

} // namespace frame
