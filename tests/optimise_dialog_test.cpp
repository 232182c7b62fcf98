// Tools → Optimise resistors…: the child process, its progress, Cancel, failures and Apply.
#include "frame/optimise_dialog.hpp"
#include "window_fixture.hpp"

#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class OptimiseDialogTest : public tests::WindowTest {
protected:
    // A stand-in for tamblor-sim: a shell script with this body, its arguments kept in args.txt.
    QString fake(const QString& body) {
        const QString path = folder.filePath("fake-sim");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder.filePath("args.txt") + "'\n" +
                    body + "\n")
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QDialog* open(const QString& program) {
        frame::install_optimise_dialog(window, program);
        QDialog* d = frame::open_optimise_dialog(window);
        EXPECT_NE(d, nullptr);
        return d;
    }
    template <typename T> static T* in(QDialog* d, const char* name) {
        T* found = d->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString message(QDialog* d) { return in<QLabel>(d, "optimise_message")->text(); }
    static bool running(QDialog* d) {
        return d->findChild<QProcess*>() != nullptr &&
               d->findChild<QProcess*>()->state() != QProcess::NotRunning;
    }

    QTemporaryDir folder;
};

// Progress lines move the bar; Cancel ends the child and leaves the fields as they were.
TEST_F(OptimiseDialogTest, ProgressFillsTheBarAndCancelEndsTheChild) {
    QDialog* d = open(fake("echo 'progress evaluations=250/1000 best=12.5000 elapsed=0.10/60' >&2\n"
                           "echo 'progress evaluations=500/1000 best=7.2500 elapsed=0.20/60' >&2\n"
                           "exec sleep 30"));
    const QString resistors = edit("resistor_edit")->text();
    in<QPushButton>(d, "optimise_run")->click();
    auto* bar = in<QProgressBar>(d, "optimise_progress");
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 500, 5000);
    EXPECT_THAT(message(d).toStdString(), HasSubstr("7.2500 after 500 evaluations"));
    ASSERT_TRUE(running(d));
    QProcess* child = d->findChild<QProcess*>();
    QSignalSpy ended(child, &QProcess::finished);
    in<QPushButton>(d, "optimise_cancel")->click();
    ASSERT_TRUE(ended.wait(5000) || !ended.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(message(d).startsWith("Cancelled"), 5000);
    EXPECT_EQ(edit("resistor_edit")->text(), resistors);
    EXPECT_FALSE(in<QPushButton>(d, "optimise_apply")->isEnabled());
    EXPECT_TRUE(in<QPushButton>(d, "optimise_run")->isEnabled());

    // The design and the dialog's settings went as a list of arguments.
    QFile args(folder.filePath("args.txt"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QStringList list = QString::fromUtf8(args.readAll()).split('\n');
    for (const char* option :
         {"--design", "--optimise", "--target-beamwidth", "--band", "--progress", "--json"}) {
        EXPECT_TRUE(list.contains(option)) << option;
    }
}

TEST_F(OptimiseDialogTest, AChildThatFailsShowsItsMessageAndChangesNothing) {
    QDialog* d = open(fake("echo 'tamblor-sim: Band: expects F1:F2 in Hz, got \"1:2\"' >&2\n"
                           "exit 2"));
    const QString resistors = edit("resistor_edit")->text();
    in<QPushButton>(d, "optimise_run")->click();
    QTRY_VERIFY_WITH_TIMEOUT(message(d).startsWith("Optimise failed"), 5000);
    EXPECT_THAT(message(d).toStdString(), HasSubstr("Band: expects F1:F2 in Hz, got \"1:2\""));
    EXPECT_EQ(edit("resistor_edit")->text(), resistors);
    EXPECT_FALSE(in<QPushButton>(d, "optimise_apply")->isEnabled());

    // A field the press refuses stops the run before any child starts.
    edit("wire_edit")->setText("x");
    in<QPushButton>(d, "optimise_run")->click();
    EXPECT_THAT(message(d).toStdString(), HasSubstr("Wire pitch"));
    EXPECT_EQ(d->findChild<QProcess*>(), nullptr);
}

// The real tamblor-sim on a small budget; Apply writes its resistors and presses.
TEST_F(OptimiseDialogTest, ApplyWritesTheResultAndPresses) {
    QDialog* d = open(TAMBLOR_SIM);
    in<QLineEdit>(d, "optimise_band")->setText("4000:6000");
    in<QLineEdit>(d, "optimise_evaluations")->setText("120");
    in<QComboBox>(d, "optimise_series")->setCurrentText("E24");
    in<QPushButton>(d, "optimise_run")->click();
    auto* apply = in<QPushButton>(d, "optimise_apply");
    QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled() || message(d).startsWith("Optimise failed"), 20000);
    ASSERT_TRUE(apply->isEnabled()) << message(d).toStdString();
    const QString text = message(d).section(' ', 1).section(" (kΩ", 0, 0);
    auto* plot = d->findChild<QWidget*>("optimise_plot");
    ASSERT_NE(plot, nullptr);
    apply->click();
    EXPECT_EQ(edit("resistor_edit")->text(), text);
    EXPECT_FALSE(status_is_error());
}

} // namespace
