// Tools → Optimise resistors…: the child process, its progress, Cancel, failures and Apply.
#include "frame/optimise_dialog.hpp"
#include "platform/plot.hpp"
#include "window_fixture.hpp"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// Drives the dialog of a real window against a program chosen by the test. Scripts, their recorded
// arguments and the result documents live in one temporary folder, which is deleted with the
// fixture.
class OptimiseDialogTest : public tests::WindowTest {
protected:
    // A stand-in for tamblor-sim: a shell script with this body, its arguments kept in args.txt.
    QString fake(const QString& body) {
        // The name is the same on every call, so a later call replaces the script behind a dialog
        // that is already open, and its next run executes the new body.
        const QString path = folder.filePath("fake-sim");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // printf repeats its format for each argument, which puts one argument on each line of
        // args.txt. The file is written before the body runs and starts afresh with every run.
        file.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder.filePath("args.txt") + "'\n" +
                    body + "\n")
                       .toUtf8());
        // Closing writes out the buffered text and must come before the script is run: Linux
        // refuses to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QDialog* open(const QString& program) {
        // The program is handed over here, before the dialog opens, and stays the same path for
        // every run of that dialog.
        frame::install_optimise_dialog(window, program);
        QDialog* d = frame::open_optimise_dialog(window);
        EXPECT_NE(d, nullptr);
        return d;
    }
    // Finds a widget by type and object name. An expectation is used because a fatal assertion
    // cannot stand in a function that returns a value; a missing widget is recorded by name and
    // null is returned.
    template <typename T> static T* in(QDialog* d, const char* name) {
        T* found = d->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString message(QDialog* d) { return in<QLabel>(d, "optimise_message")->text(); }
    // A dialog without a process counts as not running, while a process that is still starting
    // counts as running.
    static bool running(QDialog* d) {
        return d->findChild<QProcess*>() != nullptr &&
               d->findChild<QProcess*>()->state() != QProcess::NotRunning;
    }

    // A child's document: a result on three frequencies, the middle one in the band.
    QString result_document(const char* resistors, bool timed_out) {
        // Numbering the documents keeps one that an earlier script still prints from being
        // overwritten. What is returned is a shell command for the body of a fake program, not the
        // JSON itself.
        const QString path = folder.filePath(QString("result-%1.json").arg(++documents));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString(R"({"optimise": {"resistor_text": "%1", "snapped_text": null,
            "wire_text": "16 8 8 8 8 8", "objective": 11.4, "initial_objective": 24.3,
            "terms": {"target": 11.1, "flatness": 0.3, "power": 0, "load": 0},
            "evaluations": 700, "budget": 12000, "seconds": 20.1, "max_seconds": 20,
            "stopped_by_time": %2, "shortfall": null,
            "bound_note": "segments 3–5 at 0.1 kΩ, the search's lower bound: the optimum is effectively a three-segment panel",
            "on_axis_change": {"band_before_db": 90.17, "band_after_db": 83.47,
              "largest_rise_db": 0, "rise_hz": 10, "largest_fall_db": -16.42, "fall_hz": 100000},
            "target_kind": "beamwidth", "band_f": [2000], "target": [60],
            "f": [1000, 2000, 4000], "beamwidth_6db": [90, 55, 40],
            "initial_beamwidth_6db": [95, 70, 50]}})")
                       .arg(resistors, timed_out ? "true" : "false")
                       .toUtf8());
        return "cat '" + path + "'";
    }

    QTemporaryDir folder;
    int documents = 0;
};

// Progress lines move the bar; Cancel ends the child and leaves the fields as they were.
TEST_F(OptimiseDialogTest, ProgressFillsTheBarAndCancelEndsTheChild) {
    // Progress on either stream.
    QDialog* d = open(fake("echo 'progress evaluations=250/1000 best=12.5000 elapsed=0.10/60'\n"
                           "echo 'progress evaluations=500/1000 best=7.2500 elapsed=0.20/60' >&2\n"
                           "exec sleep 30"));
    // Kept from before the run, to show after the cancel that the field was not touched.
    const QString resistors = edit("resistor_edit")->text();
    in<QCheckBox>(d, "optimise_monotonic")->setChecked(true);
    in<QPushButton>(d, "optimise_run")->click();
    auto* bar = in<QProgressBar>(d, "optimise_progress");
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 500, 5000);
    EXPECT_THAT(message(d).toStdString(), HasSubstr("7.2500 after 500 evaluations"));
    // The script ends in exec, so sleep takes over the shell's process and ending the child ends
    // the sleep too, with nothing left running behind.
    ASSERT_TRUE(running(d));
    QProcess* child = d->findChild<QProcess*>();
    // The spy is attached before Cancel is pressed so that it cannot miss the signal.
    QSignalSpy ended(child, &QProcess::finished);
    in<QPushButton>(d, "optimise_cancel")->click();
    // wait() sees only signals that arrive after it starts; the second half covers a child that
    // finished during the click.
    ASSERT_TRUE(ended.wait(5000) || !ended.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(message(d).startsWith("Cancelled"), 5000);
    EXPECT_EQ(edit("resistor_edit")->text(), resistors);
    EXPECT_FALSE(in<QPushButton>(d, "optimise_apply")->isEnabled());
    EXPECT_TRUE(in<QPushButton>(d, "optimise_run")->isEnabled());

    // The design and the dialog's settings went as a list of arguments.
    QFile args(folder.filePath("args.txt"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // One argument per line, so an option is found only if it was passed as an argument of its
    // own, not joined to its value.
    const QStringList list = QString::fromUtf8(args.readAll()).split('\n');
    for (const char* option : {"--design", "--optimise", "--target-beamwidth", "--band",
                               "--progress", "--json", "--monotonic"}) {
        EXPECT_TRUE(list.contains(option)) << option;
    }
}

TEST_F(OptimiseDialogTest, AChildThatFailsShowsItsMessageAndChangesNothing) {
    QDialog* d = open(fake("echo 'tamblor-sim: Band: expects F1:F2 in Hz, got \"1:2\"' >&2\n"
                           "exit 2"));
    const QString resistors = edit("resistor_edit")->text();
    in<QPushButton>(d, "optimise_run")->click();
    // The child runs on its own, so its failure arrives through the event loop and has to be
    // waited for.
    QTRY_VERIFY_WITH_TIMEOUT(message(d).startsWith("Optimise failed"), 5000);
    EXPECT_THAT(message(d).toStdString(), HasSubstr("Band: expects F1:F2 in Hz, got \"1:2\""));
    EXPECT_EQ(edit("resistor_edit")->text(), resistors);
    EXPECT_FALSE(in<QPushButton>(d, "optimise_apply")->isEnabled());

    // A field the press refuses stops the run before any child starts.
    edit("wire_edit")->setText("x");
    // No wait is needed here, since the refusal comes within the click itself. Finding no process
    // also shows that the failed run's child is no longer held by the dialog.
    in<QPushButton>(d, "optimise_run")->click();
    EXPECT_THAT(message(d).toStdString(), HasSubstr("Wire pitch"));
    EXPECT_EQ(d->findChild<QProcess*>(), nullptr);
}

// A result stays applicable through a later run that is cancelled or fails; the message says
// when the time limit ended a run and which resistors ended on a bound, and the on-axis change
// shows before Apply.
TEST_F(OptimiseDialogTest, TheLastResultOutlivesARunThatEndsWithoutOne) {
    QDialog* d = open(fake(result_document("1 2 3 4 5 6", true)));
    auto* apply = in<QPushButton>(d, "optimise_apply");
    in<QPushButton>(d, "optimise_run")->click();
    QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled(), 5000);
    // The figures come from the document: 700 evaluations, a budget of 12000 and a limit of 20 s.
    // The note gains its "Note: " and full stop in the dialog.
    EXPECT_THAT(message(d).toStdString(),
                AllOf(HasSubstr("The time limit of 20 s ended the run after 700 of 12000"),
                      HasSubstr("Note: segments 3–5 at 0.1 kΩ, the search's lower bound: the "
                                "optimum is effectively a three-segment panel.")));
    // 83.47 − 90.17 gives the −6.70 dB, and 100000 Hz reads 100 kHz. The largest rise is 0, so
    // only the fall is named.
    EXPECT_EQ(
        in<QLabel>(d, "optimise_change")->text().toStdString(),
        "Before Apply: the sensitivity in the band (on axis at the listener distance, 2.83 V) "
        "becomes 83.47 dB against 90.17 dB now (−6.70 dB); the largest changes: −16.42 dB "
        "at 100 kHz.");
    const platform::KeptCurves curves = platform::kept_curves(in<QWidget>(d, "optimise_plot"));
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[1].name, "result");
    EXPECT_EQ(curves[1].y, (std::vector<double>{90, 55, 40}));
    EXPECT_EQ(curves[2].name, "target");
    // Of the three frequencies only 2000 Hz is in band_f, so the target curve has 60 there and NaN
    // on both sides. NaN never equals itself, which rules out comparing whole vectors as for the
    // result.
    EXPECT_TRUE(std::isnan(curves[2].y[0]) && curves[2].y[1] == 60 && std::isnan(curves[2].y[2]));

    // Three ways to end without a result: a cancel, a document with two frequencies but one
    // beamwidth from a child that exits normally, and an error exit. In the last, the program's
    // name is taken off the message.
    const struct {
        QString body;
        const char* says;
    } endings[] = {
        {"exec sleep 30", "Cancelled. The last result (1 2 3 4 5 6 kΩ) still applies."},
        {"echo '{\"optimise\": {\"f\": [1000, 2000], \"beamwidth_6db\": [50], "
         "\"initial_beamwidth_6db\": [60], \"target_kind\": \"di\"}}'",
         "Optimise failed: the child's beamwidths do not match its frequencies. The last result "
         "(1 2 3 4 5 6 kΩ) still applies."},
        {"echo 'tamblor-sim: --optimise: not enough memory' >&2; exit 2",
         "Optimise failed: --optimise: not enough memory. The last result (1 2 3 4 5 6 kΩ) still "
         "applies."},
    };
    for (const auto& ending : endings) {
        // Only the script changes; the dialog and its stored result carry over from one ending to
        // the next.
        SCOPED_TRACE(ending.says);
        (void)fake(ending.body);
        in<QPushButton>(d, "optimise_run")->click();
        EXPECT_TRUE(apply->isEnabled()); // during the run too
        if (ending.body.startsWith("exec sleep")) {
            // Cancel needs a child to end, so the press waits until there is one.
            QTRY_VERIFY_WITH_TIMEOUT(running(d), 5000);
            in<QPushButton>(d, "optimise_cancel")->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(message(d), QString(ending.says), 5000);
        EXPECT_TRUE(apply->isEnabled());
    }
    // After three runs without a result, this must still write the resistors of the very first
    // one.
    apply->click();
    EXPECT_EQ(edit("resistor_edit")->text(), "1 2 3 4 5 6");
    EXPECT_FALSE(status_is_error());
}

// The real tamblor-sim on a small budget; Apply writes its resistors and presses.
TEST_F(OptimiseDialogTest, ApplyWritesTheResultAndPresses) {
    QDialog* d = open(TAMBLOR_SIM);
    in<QLineEdit>(d, "optimise_band")->setText("4000:6000");
    in<QLineEdit>(d, "optimise_evaluations")->setText("120");
    in<QComboBox>(d, "optimise_series")->setCurrentText("E24");
    in<QPushButton>(d, "optimise_run")->click();
    auto* apply = in<QPushButton>(d, "optimise_apply");
    // Waiting for either outcome lets a failed run show its message at once instead of using up
    // the whole timeout.
    QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled() || message(d).startsWith("Optimise failed"), 20000);
    ASSERT_TRUE(apply->isEnabled()) << message(d).toStdString();
    // The first cut drops the first word of the message and the second keeps what stands before
    // the unit, so "Word 1 2 3 (kΩ)" leaves "1 2 3". It is read before Apply, which may change the
    // message.
    const QString text = message(d).section(' ', 1).section(" (kΩ", 0, 0);
    auto* plot = d->findChild<QWidget*>("optimise_plot");
    ASSERT_NE(plot, nullptr);
    apply->click();
    EXPECT_EQ(edit("resistor_edit")->text(), text);
    // Apply also presses, so the written resistors must be accepted as a design, not merely appear
    // in the field.
    EXPECT_FALSE(status_is_error());
}

} // namespace
