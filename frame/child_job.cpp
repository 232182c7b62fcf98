/*
 * Runs a child program on the window's event loop and turns its signals into handler calls. A
 * caller asks for file paths first, writes its input there, then starts the child; stderr is cut
 * into lines as it arrives, and the exit decides between the finished and the failed handler. The
 * process pointer doubles as the running flag, so each way out empties it before a handler is
 * called.
 */
#include "frame/child_job.hpp"

#include "model/error.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace frame {

QString sibling_program(const QString& name) {
    return QCoreApplication::applicationDirPath() + "/" + name;
}

std::optional<double> progress_fraction(const QString& line) {
    // The count must end at a space or the line's end: "progress a=3/40x" does not match and
    // counts as an ordinary message.
    static const QRegularExpression pattern(R"(^progress \w+=(\d+)/(\d+)(\s|$))");
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const double total = m.captured(2).toDouble();
    // A count past the total is held at 1, so 50/40 gives 1.0; a total of 0 gives 0.0 and still
    // counts as progress.
    return total > 0 ? std::min(1.0, m.captured(1).toDouble() / total) : 0.0;
}

ChildJob::ChildJob(QString program, Handlers handlers)
    : program_(std::move(program)), handlers_(std::move(handlers)) {}

ChildJob::~ChildJob() {
    cancel();
}

QString ChildJob::file_path(const QString& name) {
    if (!folder_) {
        folder_ = std::make_unique<QTemporaryDir>();
        if (!folder_->isValid()) {
            const std::string why = folder_->errorString().toStdString();
            // Dropped before the throw, so the next call tries to make a folder again.
            folder_.reset();
            throw model::Error("child", "cannot make a temporary folder: " + why);
        }
    }
    return folder_->filePath(name);
}

void ChildJob::start(const QStringList& arguments) {
    // Not cancel(): that would delete the folder into which the caller has just written this run's
    // input.
    kill();
    errors_.clear();
    last_error_.clear();
    process_ = std::make_unique<QProcess>();
    QProcess* p = process_.get();
    // The child's standard output is read once it has ended; stderr carries the progress.
    QObject::connect(p, &QProcess::readyReadStandardError, p, [this] { read_errors(); });
    QObject::connect(p, &QProcess::finished, p, [this](int code, QProcess::ExitStatus status) {
        ended(code, status != QProcess::NormalExit);
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [this](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) {
            return; // a crash also ends in finished()
        }
        const QString why = "cannot start " + program_ + ": " + process_->errorString();
        process_.release()->deleteLater(); // inside its own signal
        folder_.reset();
        if (handlers_.failed) {
            handlers_.failed(why);
        }
    });
    p->start(program_, arguments);
}

void ChildJob::cancel() {
    kill();
    folder_.reset();
}

void ChildJob::kill() {
    if (process_) {
        QProcess* p = process_.release();
        // Disconnected before the kill: waitForFinished() can emit finished() itself, and ended()
        // would then run with process_ already empty.
        p->disconnect();
        p->kill();
        p->waitForFinished(1000); // reaps it: SIGKILL ends it within milliseconds
        p->deleteLater();
    }
}

void ChildJob::read_errors() {
    errors_ += process_->readAllStandardError();
    // Cut at the newline byte before decoding, so a UTF-8 character split between two reads is
    // whole again when it is decoded. A remainder without a newline waits for the next read.
    for (qsizetype end = errors_.indexOf('\n'); end >= 0; end = errors_.indexOf('\n')) {
        const QString line = QString::fromUtf8(errors_.left(end)).trimmed();
        errors_.remove(0, end + 1);
        if (const std::optional<double> fraction = progress_fraction(line)) {
            if (handlers_.progress) {
                handlers_.progress(*fraction);
            }
        } else if (!line.isEmpty()) {
            last_error_ = line;
        }
    }
}

void ChildJob::ended(int code, bool crashed) {
    // Takes what is still unread; after it, errors_ can hold a last line that had no newline.
    read_errors();
    if (const QString rest = QString::fromUtf8(errors_).trimmed(); !rest.isEmpty()) {
        last_error_ = rest;
    }
    const QByteArray output = process_->readAllStandardOutput();
    process_.release()->deleteLater(); // inside its own signal
    // The handlers may read the run's files; they go once the handlers are done.
    const std::unique_ptr<QTemporaryDir> folder = std::move(folder_);
    if (code == 0 && !crashed) {
        if (handlers_.finished) {
            handlers_.finished(output);
        }
        return;
    }
    QString why = last_error_;
    why.remove(QRegularExpression("^tamblor-sim: "));
    if (why.isEmpty()) {
        why = crashed
                  ? program_ + " stopped without a message"
                  : QString("%1 ended with status %2 without a message").arg(program_).arg(code);
    }
    if (handlers_.failed) {
        handlers_.failed(why);
    }
}

} // namespace frame
