/*
 * Drives the main window with synthetic clicks, keys and menu triggers, and checks the curves kept
 * for comparison, undo and redo, copying a plot and the question about unsaved changes. The
 * fixture installs the menus and side windows for each test; tests that need curves press Simulate
 * first, since keeping a reference is refused while nothing is drawn. Results are read back as CSV
 * text, legend names, status text or field texts, not as pixels. After widget edits many tests run
 * the event loop before they look. The last test exercises the undo history alone, without a
 * window.
 */
#include "frame/compare.hpp"
#include "frame/directivity_window.hpp"
#include "frame/drive_window.hpp"
#include "frame/edit_menu.hpp"
#include "frame/file_menu.hpp"
#include "frame/undo.hpp"
#include "frame/window_files.hpp"
#include "platform/plot.hpp"
#include "window_fixture.hpp"

#include <QClipboard>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <qcustomplot.h>

namespace {

using ::testing::HasSubstr;

// The main window with everything the program installs on it.
class Compare : public tests::WindowTest {
protected:
    void SetUp() override {
        // The install calls below all work on the base fixture's window, so its set-up comes
        // first.
        tests::WindowTest::SetUp();
        frame::install_file_menu(window);
        frame::install_edit_menu(window);
        frame::install_directivity(window);
        frame::install_drive_window(window);
        frame::install_compare(window);
    }
    // The tests read the plots right after this call without waiting, so they rely on the curves
    // being drawn by the time the click returns.
    void press() const {
        QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    }
    QCustomPlot* plot(const char* name) const { return control<QCustomPlot>(name); }
    // CSV rows as lists of fields (RFC 4180: a quoted field may hold commas).
    static std::vector<QStringList> table(const std::string& csv) {
        std::vector<QStringList> rows;
        // Lines are split before quotes are looked at, so a quoted field may hold commas but not a
        // line break. Skipping empty parts drops the piece after a closing line end, which would
        // otherwise count as a row.
        for (const QString& line : QString::fromStdString(csv).split("\r\n", Qt::SkipEmptyParts)) {
            QStringList fields{""};
            bool quoted = false;
            for (qsizetype i = 0; i < line.size(); ++i) {
                if (line[i] == '"') {
                    quoted = !quoted;
                    // A quote that seems to close a field but is followed by another stands for
                    // one literal quote. For "a""b" the second quote clears quoted, the third is
                    // seen ahead, so one quote is added, quoted is set again and the third is
                    // skipped: the field is a"b.
                    if (!quoted && i + 1 < line.size() && line[i + 1] == '"') {
                        fields.back() += '"';
                        quoted = true;
                        ++i;
                    }
                } else if (line[i] == ',' && !quoted) {
                    fields << "";
                } else {
                    fields.back() += line[i];
                }
            }
            rows.push_back(fields);
        }
        return rows;
    }
    // Looks one level deep, so each entry of the menu bar must have a menu of its own. The text is
    // compared whole, with its ampersand: "&Undo" is found and "Undo" is not.
    QAction* action(const QString& text) const {
        for (QAction* menu : window->menuBar()->actions()) {
            for (QAction* a : menu->menu()->actions()) {
                if (a->text() == text) {
                    return a;
                }
            }
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return nullptr;
    }
    // Menu shortcuts fire only in the active window, hence the wait before the key is sent. The
    // assertion leaves just this helper when it fails; the calling test carries on without the
    // key.
    void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers) const {
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(target, k, modifiers);
    }
    // The design's texts in the window: the nine fields and the menu.
    QStringList texts() const {
        QStringList out;
        for (const char* tag :
             {"height_edit", "spacing_edit", "wire_edit", "segment_edit", "resistor_edit",
              "trafo_edit", "static_edit", "distance_edit", "angle_edit"}) {
            out << edit(tag)->text();
        }
        // The menu's index goes in as text after the nine fields, so one list comparison covers
        // both kinds of state.
        out << QString::number(control<QComboBox>("segmentation_menu")->currentIndex());
        return out;
    }
    // Makes an answer for DialogAnswers that expects a message box holding the given button. A
    // dialog of another kind, such as a file dialog that came up unasked, fails the test instead
    // of being clicked.
    static tests::DialogAnswers::Answer press_button(QMessageBox::StandardButton button) {
        return [button](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            box->button(button)->click();
        };
    }
};

// Takes the CSV of both plots before keeping, then changes the resistors and presses again. The
// reference's columns must still equal the old numbers while the live ones move away from them.
TEST_F(Compare, ReferenceIsTheNumbersDrawnThenAndSurvivesLaterPresses) {
    press();
    const std::string first_strips = platform::plot_csv_text(plot("axes1"));
    const std::string first_listener = platform::plot_csv_text(plot("axes2"));
    // A line edit has its own use for Ctrl+K on some platforms, deleting to the end of the line,
    // so this also checks that the menu's shortcut wins while a field has the focus.
    key(edit("height_edit"), Qt::Key_K, Qt::ControlModifier); // from a focused field
    ASSERT_EQ(frame::references(window).all().size(), 1U) << status().toStdString();
    EXPECT_THAT(status().toStdString(), HasSubstr("\"Ref 1\""));

    edit("resistor_edit")->setText("1 10 22 33 47 68");
    press();
    press();
    for (const auto& [name, first] :
         {std::pair{"axes1", first_strips}, std::pair{"axes2", first_listener}}) {
        SCOPED_TRACE(name);
        const std::vector<QStringList> before = table(first);
        const std::vector<QStringList> now = table(platform::plot_csv_text(plot(name)));
        ASSERT_EQ(now.size(), before.size());
        // Column 0 is shared and the rest are curves. With five live curves the old header has 6
        // fields, so live is 5, the new header must have 1 + 2 * 5 = 11, and the reference starts
        // at column 6.
        const auto live = before[0].size() - 1;
        ASSERT_EQ(now[0].size(), 1 + 2 * live) << "the live curves, then the reference's";
        EXPECT_EQ(now[0][static_cast<qsizetype>(live + 1)], "Ref 1 · " + before[0][1]);
        for (std::size_t r = 1; r < now.size(); ++r) {
            // Printed to 17 digits: equal text is equal doubles.
            EXPECT_EQ(now[r].mid(static_cast<qsizetype>(live + 1)), before[r].mid(1)) << r;
            // Whole slices are compared, so one differing live value in the row is enough.
            EXPECT_NE(now[r].mid(1, static_cast<qsizetype>(live)), before[r].mid(1)) << r;
        }
        EXPECT_EQ(platform::overlay_legend_names(plot(name)), std::vector<std::string>{"Ref 1"});
    }
    // Drawn under the live curves, which the press alone owns.
    QCustomPlot* strips = plot("axes1");
    strips->replot();
    // graphCount sees only QCPGraph objects. The reference is drawn with QCPCurve, so it leaves
    // this count alone and has to be found among all plottables below.
    EXPECT_EQ(strips->graphCount(), 96);
    int reference_curves = 0;
    for (int n = 0; n < strips->plottableCount(); ++n) {
        if (qobject_cast<QCPCurve*>(strips->plottable(n)) != nullptr) {
            ++reference_curves;
            // QCustomPlot paints layers in rising index order, so one below "main" puts the
            // reference directly beneath the live curves.
            EXPECT_EQ(strips->plottable(n)->layer()->index(), strips->layer("main")->index() - 1);
            EXPECT_EQ(strips->plottable(n)->pen().style(), Qt::DashLine);
        }
    }
    EXPECT_EQ(reference_curves, 11) << "the strips drawn, not their repeats";
    ASSERT_TRUE(strips->legend->visible());
    // Eleven curves share a single legend entry, one for the reference and not one for each strip.
    EXPECT_EQ(strips->legend->itemCount(), 1);
}

TEST_F(Compare, ReferencesAreShownHiddenRenamedAndRemovedOnRequest) {
    press();
    frame::keep_reference(window);
    edit("resistor_edit")->setText("1 10 22 33 47 68");
    press();
    frame::keep_reference(window);
    const auto names = [&] { return platform::overlay_legend_names(plot("axes2")); };
    const auto columns = [&] { return table(platform::plot_csv_text(plot("axes2")))[0].size(); };
    EXPECT_EQ(names(), (std::vector<std::string>{"Ref 1", "Ref 2"}));
    // One shared column, five live curves and five for each of two references make 16. Hiding one
    // reference below brings it to 11.
    EXPECT_EQ(columns(), 1 + 3 * 5);

    frame::show_reference(window, 0, false);
    EXPECT_EQ(names(), std::vector<std::string>{"Ref 2"});
    EXPECT_EQ(columns(), 1 + 2 * 5) << "a hidden reference is not exported";
    frame::show_reference(window, 0, true);
    // The index is the position in all(), and the blanks around the new name must be trimmed.
    frame::rename_reference(window, 1, "  small resistors ");
    EXPECT_EQ(names(), (std::vector<std::string>{"Ref 1", "small resistors"}));
    EXPECT_EQ(table(platform::plot_csv_text(plot("axes2")))[0].back(), "small resistors · 60° dB");
    // Empty, only blanks, the name the other reference already has, and 41 characters. Each must
    // throw, and the check after the loop shows that a refused name leaves the old one in place.
    for (const std::string& bad :
         std::vector<std::string>{"", "   ", "Ref 1", std::string(41, 'x')}) {
        SCOPED_TRACE(bad);
        try {
            frame::rename_reference(window, 1, bad);
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("Reference name: "));
        }
    }
    EXPECT_EQ(frame::references(window).all()[1].name, "small resistors");

    frame::remove_reference(window, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"small resistors"});
    // Index 0 again: the first removal moved "small resistors" down from position 1.
    frame::remove_reference(window, 0);
    EXPECT_TRUE(names().empty());
    plot("axes1")->replot();
    EXPECT_FALSE(plot("axes1")->legend->visible()) << "the strips' plot has no legend of its own";
    for (int n = 0; n < plot("axes1")->plottableCount(); ++n) {
        EXPECT_EQ(qobject_cast<QCPCurve*>(plot("axes1")->plottable(n)), nullptr);
    }
    // The list is empty here, so a number taken from its size would give "Ref 1" again.
    frame::keep_reference(window);
    EXPECT_EQ(frame::references(window).all()[0].name, "Ref 3") << "numbers are not reused";
}

TEST_F(Compare, TheListRenamesAndHides) {
    press();
    frame::keep_reference(window);
    auto* list = frame::open_references_dialog(window)->findChild<QListWidget*>("references_list");
    ASSERT_NE(list, nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), 1);
    // Setting the text of an item emits the same itemChanged signal as typing in the list does, so
    // this stands for a user's edit.
    list->item(0)->setText("before");
    QCoreApplication::processEvents();
    EXPECT_EQ(frame::references(window).all()[0].name, "before");
    list->item(0)->setText("");
    QCoreApplication::processEvents();
    EXPECT_EQ(list->item(0)->text(), "before") << "a refused name goes back";
    EXPECT_THAT(window->findChild<QLabel*>("references_message")->text().toStdString(),
                HasSubstr("Reference name: expects some text"));
    // A check box change arrives through that signal too, so the dialog has to handle it as well
    // as a new text.
    list->item(0)->setCheckState(Qt::Unchecked);
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame::references(window).all()[0].shown);
}

TEST_F(Compare, KeepingBeforeAnyPressSaysWhy) {
    // Goes through the menu item, where the refusal has to end as an error in the status line and
    // not as an exception.
    action("&Keep as reference")->trigger();
    EXPECT_TRUE(status_is_error());
    EXPECT_EQ(status(), "Keep as reference: nothing is drawn yet to keep: press Simulate first");
    EXPECT_TRUE(frame::references(window).all().empty());
}

TEST_F(Compare, OpenWindowsKeepTheirCurvesToo) {
    press();
    QMainWindow* drive = frame::open_drive_window(window);
    // The drive window is opened after the press and before keeping, so its four plots must
    // already hold curves to be kept with those of the main window.
    frame::keep_reference(window);
    for (const char* name :
         {"drive_load_axes", "drive_power_axes", "drive_field_axes", "drive_level_axes"}) {
        EXPECT_EQ(platform::overlay_legend_names(drive->findChild<QWidget*>(name)),
                  std::vector<std::string>{"Ref 1"})
            << name;
    }
    const frame::Reference& kept = frame::references(window).all()[0];
    EXPECT_EQ(kept.plots.count("drive_load_axes"), 1U);
    EXPECT_EQ(kept.plots.count("beamwidth_axes"), 0U) << "the Directivity window is not open";
    // The load plot's phase is against its right axis, and stays there.
    const platform::KeptCurves& load = *kept.plots.at("drive_load_axes");
    ASSERT_EQ(load.size(), 2U);
    EXPECT_FALSE(load[0].second_axis);
    EXPECT_TRUE(load[1].second_axis);
}

// Builds a list in which states[i] is the window after step i, then walks it backwards with undo
// and forwards with redo. Each single undo or redo has to land exactly on the neighbouring state.
TEST_F(Compare, UndoAndRedoRestoreEveryTextAndTheMenu) {
    QTemporaryDir dir;
    std::vector<QStringList> states{texts()};
    const auto step = [&](const std::function<void()>& change) {
        change();
        // The event loop runs once for each step, after the whole change. Fields set together
        // inside one step must therefore be undone together, as the step with height and segment
        // below requires.
        QCoreApplication::processEvents();
        states.push_back(texts());
    };
    // A run of typing in one field is one step; Tab ends it.
    step([&] {
        edit("resistor_edit")->setFocus();
        edit("resistor_edit")->selectAll();
        QTest::keyClicks(edit("resistor_edit"), "2 20 40");
    });
    step([&] { QTest::keyClicks(edit("resistor_edit"), " 80"); }); // still the same run
    // Both typing steps belong to one run, so the state between them must not be an undo stop. The
    // list holds the start, "2 20 40" and "2 20 40 80" here, and end() - 2 is the middle one.
    states.erase(states.end() - 2);
    step([&] { edit("angle_edit")->setText("-30 30"); }); // as the optimiser's Apply does
    step([&] { control<QComboBox>("segmentation_menu")->setCurrentIndex(1); });
    const QString path = dir.filePath("d.json");
    frame::save_window_design(handles, path.toStdString());
    step([&] {
        edit("height_edit")->setText("2");
        edit("segment_edit")->setText("10 5");
    });
    // The file was saved before height and segment changed, so opening it brings back the texts
    // from just before that step. Opening is a step like the others and can be undone.
    step([&] { frame::open_window_design(handles, path.toStdString()); });
    step([&] {
        edit("trafo_edit")->setFocus();
        QTest::keyClicks(edit("trafo_edit"), "0");
        QTest::keyClick(edit("trafo_edit"), Qt::Key_Tab);
    });
    // Types in the same field as the step before. Only the Tab there keeps the two zeros from
    // joining into one step.
    step([&] {
        edit("trafo_edit")->setFocus();
        QTest::keyClicks(edit("trafo_edit"), "0");
    });
    // Neighbouring states must differ, or an undo that did nothing could pass the loop below.
    for (std::size_t i = 1; i < states.size(); ++i) {
        EXPECT_NE(states[i], states[i - 1]) << i;
    }

    const int graphs = plot("axes1")->graphCount();
    for (std::size_t i = states.size() - 1; i > 0; --i) {
        frame::undo(window);
        EXPECT_EQ(texts(), states[i - 1]) << "undo to state " << i - 1;
    }
    EXPECT_FALSE(action("&Undo")->isEnabled());
    // One undo more than there are steps must change nothing.
    frame::undo(window);
    EXPECT_EQ(texts(), states[0]);
    for (std::size_t i = 1; i < states.size(); ++i) {
        // No step edits the spacing field, so its own built-in redo would have nothing to restore.
        // The texts come back only if the key reaches the window's history.
        key(edit("spacing_edit"), Qt::Key_Y, Qt::ControlModifier); // a focused field's Ctrl+Y
        EXPECT_EQ(texts(), states[i]) << "redo to state " << i;
    }
    key(edit("spacing_edit"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(texts(), states[states.size() - 2]);
    EXPECT_EQ(plot("axes1")->graphCount(), graphs) << "undo does not press";
    // A change after an undo drops what could have been redone.
    step([&] { edit("wire_edit")->setText("4"); });
    EXPECT_FALSE(action("&Redo")->isEnabled());
}

TEST_F(Compare, EnterInAFieldPresses) {
    // No button is clicked in this test: the five curves and the status text come from the Return
    // key alone.
    QTest::keyClick(edit("angle_edit"), Qt::Key_Return);
    EXPECT_EQ(plot("axes2")->graphCount(), 5);
    EXPECT_THAT(status().toStdString(), HasSubstr("Ladder network"));
}

TEST_F(Compare, CopyPlotPutsTheFocusedPlotOnTheClipboard) {
    press();
    // Cleared first so that an image left there earlier can't pass for the copy.
    QApplication::clipboard()->clear();
    plot("axes1")->setFocus();
    action("&Copy plot")->trigger();
    const QImage image = QApplication::clipboard()->image();
    // The image is in device pixels: at a ratio of 2 a plot of 400 by 300 must give 800 by 600.
    EXPECT_EQ(image.size(), plot("axes1")->size() * plot("axes1")->devicePixelRatioF());
    EXPECT_EQ(status(), "Copied the plot as an image to the clipboard");
}

TEST_F(Compare, UnsavedChangesAreAskedAboutOnlyWhenThereAreAny) {
    QTemporaryDir dir;
    const QString path = dir.filePath("d.json");
    // Saving sets the state that later changes are measured against.
    frame::save_window_design(handles, path.toStdString());
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_TRUE(window->windowTitle().startsWith("tamblor"));
    {
        // Nothing changed: Open goes straight to its file dialog.
        tests::DialogAnswers answers({[](QDialog* d) { d->reject(); }});
        action("&Open design…")->trigger();
        EXPECT_EQ(answers.opened(), 1);
        EXPECT_EQ(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), nullptr);
    }
    edit("height_edit")->setText("2");
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isWindowModified());
    {
        // Changed: Cancel leaves everything as it is; no file dialog opens.
        tests::DialogAnswers answers({press_button(QMessageBox::Cancel)});
        action("&Open design…")->trigger();
        action("&Quit")->trigger();
        // One question from Open and one from Quit. The single Cancel is used up by Open, and a
        // file dialog after it would have raised the count to 3.
        EXPECT_EQ(answers.opened(), 2);
        EXPECT_EQ(answers.unanswered(), 1) << "the second question found no answer";
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(edit("height_edit")->text(), "2");

    // Undone back to what was there: nothing to ask.
    frame::undo(window);
    // The mark follows a comparison with the saved state: it must clear when undo returns to that
    // state, even though nothing was saved in between.
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_FALSE(frame::has_unsaved_changes(window));
    edit("height_edit")->setText("3");
    {
        // Discard opens the file, which counts as saved.
        tests::DialogAnswers answers({press_button(QMessageBox::Discard), [&](QDialog* d) {
                                          if (QWidget* focused = d->focusWidget()) {
                                              focused->clearFocus(); // or selectFile skips it
                                          }
                                          qobject_cast<QFileDialog*>(d)->selectFile(path);
                                          d->accept();
                                      }});
        action("&Open design…")->trigger();
        // The question first, then the file dialog, in the order of the two answers.
        EXPECT_EQ(answers.opened(), 2);
    }
    EXPECT_EQ(edit("height_edit")->text(), "1.2");
    EXPECT_FALSE(frame::has_unsaved_changes(window));
    // A drive setting is saved with the design, so it counts as a change.
    QMainWindow* drive = frame::open_drive_window(window);
    auto* voltage = drive->findChild<QLineEdit*>("drive_input_voltage_edit");
    voltage->setFocus();
    QTest::keyClicks(voltage, "1");
    EXPECT_TRUE(window->isWindowModified());
    {
        tests::DialogAnswers answers({press_button(QMessageBox::Discard)});
        key(edit("height_edit"), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(answers.opened(), 1);
    }
    // Objects given to deleteLater go away only when their DeferredDelete event is delivered. The
    // test body runs outside an event loop, so it delivers those events itself before looking for
    // the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(platform::find_window("tamblor"), nullptr) << "Discard quits";
}

// The second argument of record names the field being typed in, or is empty for a change that
// isn't typing. Records join only while they follow each other in the same field.
TEST(UndoHistory, TypingRunsJoinAndEverythingElseIsAStep) {
    const auto state = [](const char* a, const char* b) { return frame::DesignTexts{{a, b}, 0}; };
    frame::UndoHistory h(state("", ""));
    h.record(state("1", ""), 0);
    h.record(state("12", ""), 0);
    h.record(state("12", "x"), 1);
    h.record(state("12", "x"), std::nullopt); // no change, no step
    // Without this the "xy" below would join the "x" typed in the same field.
    h.end_run();
    h.record(state("12", "xy"), 1);
    h.record(state("12", "z"), std::nullopt);
    h.record(state("12", "zz"), 1);
    // The states undo must return, newest first. "1" is missing since it joined "12", and "zz" is
    // its own step because the change before it wasn't typing.
    const std::vector<frame::DesignTexts> back{state("12", "z"), state("12", "xy"),
                                               state("12", "x"), state("12", ""), state("", "")};
    for (const frame::DesignTexts& want : back) {
        EXPECT_EQ(h.undo(), want);
    }
    EXPECT_EQ(h.undo(), std::nullopt);
    EXPECT_EQ(h.redo(), state("12", ""));
    // Field 0 was also the field of the step just redone, yet this must not join it: undo has to
    // give "12" and not the empty start.
    h.record(state("9", ""), 0);
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(h.undo(), state("12", ""));
}

} // namespace
