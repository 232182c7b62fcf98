#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QTemporaryDir;

namespace frame {

// The program `name` beside the running one (tamblor-sim next to tamblor).
[[nodiscard]] QString sibling_program(const QString& name = "tamblor-sim");

// One child process at a time, running work that would hold up the window: its progress lines
// ("progress NAME=N/M …" on stderr) are reported as a fraction, its standard output handed over
// when it exits 0, and its last line on stderr otherwise. Cancel, a new start and the runner's
// end kill the child at once; no handler runs for a killed child. The window starts no threads:
// all of this runs on its event loop.
class ChildJob {
public:
    struct Handlers {
        std::function<void(double fraction)> progress;
        std::function<void(const QByteArray& output)> finished;
        std::function<void(const QString& message)> failed; // "cannot start …", the child's words
    };

    ChildJob(QString program, Handlers handlers);
    ~ChildJob();
    ChildJob(const ChildJob&) = delete;
    ChildJob& operator=(const ChildJob&) = delete;

    // A path in a temporary folder for the next run's input and output files; the folder goes
    // once that run has ended and its handler returned, or with Cancel. Throws model::Error
    // when it cannot be made.
    [[nodiscard]] QString file_path(const QString& name);
    // Starts the program with `arguments`, killing a child still running first.
    void start(const QStringList& arguments);
    void cancel();
    [[nodiscard]] bool running() const { return static_cast<bool>(process_); }
    [[nodiscard]] const QString& program() const { return program_; }

private:
    void read_errors();
    void ended(int code, bool crashed);
    void kill();

    QString program_;
    Handlers handlers_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTemporaryDir> folder_; // of the run being prepared or running
    QByteArray errors_;                     // stderr not yet a whole line
    QString last_error_;                    // the last line that was not progress
};

// Reads a line of progress: "progress positions=3/40" gives 0.075; nullopt for anything else.
[[nodiscard]] std::optional<double> progress_fraction(const QString& line);

} // namespace frame
