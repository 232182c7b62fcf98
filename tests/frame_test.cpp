/*
 * Drives the real window through start-up calls, named callbacks, mouse clicks, menu actions,
 * dialogs and close events, and reads the outcome from its widgets. The handles value links names
 * to widgets: its fields are object names, and a control's callback is its name plus a suffix.
 * Where a call must have no effect, the tests compare snapshots taken before and after it. Frame
 * works on the window from the shared fixture, FileMenu adds the File menu to it, and MainWindow
 * installs the complete set, so the window has to exist before anything is installed on it.
 */
#include "frame/compare.hpp"
#include "frame/directivity_window.hpp"
#include "frame/drive_window.hpp"
#include "frame/edit_menu.hpp"
#include "frame/file_menu.hpp"
#include "frame/main_window.hpp"
#include "frame/optimise_dialog.hpp"
#include "frame/press.hpp"
#include "frame/undo.hpp"
#include "model/error.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"
#include "window_fixture.hpp"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWindow>
#include <gmock/gmock.h>
#include <qcustomplot.h>

namespace {

using platform::Value;
using platform::Values;
using ::testing::HasSubstr;

// Object names that must appear as fields of the handles. The layout test walks the same list to
// check that each control can be reached at small window sizes.
const std::vector<std::string> tags = {
    "height_edit",       "spacing_edit", "wire_edit",     "segment_edit", "resistor_edit",
    "trafo_edit",        "static_edit",  "distance_edit", "angle_edit",   "segmentation_menu",
    "simulation_button", "axes1",        "axes2",         "report_text"};

// Callbacks that must run without any visible effect. The button's callback is left out because it
// computes and draws.
const std::vector<std::string> empty_callbacks = {
    "height_edit_Callback",  "spacing_edit_Callback",  "wire_edit_Callback",
    "segment_edit_Callback", "resistor_edit_Callback", "trafo_edit_Callback",
    "static_edit_Callback",  "distance_edit_Callback", "segmentation_menu_Callback",
    "angle_edit_Callback"};

class Frame : public tests::WindowTest {
protected:
    // Everything a callback could change: texts, selection, curves, report and status.
    [[nodiscard]] QStringList snapshot() const {
        // A flat list of strings lets two snapshots be compared with a single equality. The curves
        // are represented by the number of graphs in each plot.
        QStringList state;
        for (const QLineEdit* e : window->findChildren<QLineEdit*>()) {
            state << e->objectName() + "=" + e->text();
        }
        state << QString::number(control<QComboBox>("segmentation_menu")->currentIndex());
        state << control<QLabel>("report_text")->text() << status();
        for (const char* plot : {"axes1", "axes2"}) {
            state << QString::number(control<QCustomPlot>(plot)->graphCount());
        }
        return state;
    }
};

TEST_F(Frame, StartUpOpensTheWindowAndReturnsIt) {
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), "tamblor");
    EXPECT_TRUE(handles.field("output").object() == window);
    // A second start-up call reuses the open window.
    const Values again = frame::tamblor({}, 1);
    EXPECT_EQ(again.at(0).object(), window);
    // Counting top-level windows by name would reveal a second one, which the returned pointer
    // alone could not show.
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        windows += w->objectName() == "tamblor" ? 1 : 0;
    }
    EXPECT_EQ(windows, 1);
    // Asked for no result, it returns none.
    EXPECT_TRUE(frame::tamblor({}, 0).empty());
}

// One argument alone never dispatches to a function, even if it spells the name of a real
// callback; the open window simply comes back.
TEST_F(Frame, NumberOrLoneNameIsAStartUpCall) {
    const QStringList before = snapshot();
    // A number, a known function name and an unknown name are treated alike here. The unknown name
    // becomes an error once callback arguments follow it, as CountChecks shows.
    for (const Value& first : {Value(3.0), Value("simulation_button_Callback"), Value("nosuch")}) {
        const Values out = frame::tamblor({first}, 1);
        EXPECT_EQ(out.at(0).object(), window);
    }
    EXPECT_EQ(snapshot(), before) << "nothing ran, nothing was drawn";
}

TEST_F(Frame, HandlesHoldEveryTagAndOutput) {
    for (const std::string& tag : tags) {
        ASSERT_TRUE(handles.has_field(tag)) << tag;
        EXPECT_EQ(handles.field(tag).object()->objectName().toStdString(), tag);
    }
    EXPECT_TRUE(handles.has_field("output"));
    EXPECT_TRUE(handles.has_field("tamblor")) << "the window's own tag adds a field";
    // Field names must start with a letter and go on with letters, digits or underscores. An
    // object name that breaks this rule gets no field, as the next test shows with "2nd label".
    for (const std::string& name : handles.record().names) {
        EXPECT_TRUE(QRegularExpression("^[A-Za-z][A-Za-z0-9_]*$")
                        .match(QString::fromStdString(name))
                        .hasMatch())
            << name;
    }
}

TEST_F(Frame, ObjectsSharingATagShareAField) {
    auto* extra = new QLabel(window->centralWidget()); // owned by the window
    extra->setObjectName("height_edit");
    auto* invalid = new QLabel(window->centralWidget());
    invalid->setObjectName("2nd label");
    // The handles are built anew because the fixture's value was made before the two labels
    // existed.
    const Value rebuilt = platform::guihandles(window);
    ASSERT_EQ(rebuilt.field("height_edit").graphics().objects.size(), 2u);
    // Order counts within a shared field: the layout's own edit field comes first and the label
    // added later second.
    EXPECT_EQ(rebuilt.field("height_edit").graphics().objects[0].data(), edit("height_edit"));
    EXPECT_EQ(rebuilt.field("height_edit").graphics().objects[1].data(), extra);
    EXPECT_FALSE(rebuilt.has_field("2nd label"));
}

// Compares two independent lists, the callback properties in the layout and the function table, so
// a callback added to or removed from just one of them fails here.
TEST_F(Frame, LayoutCallbacksMatchTheTable) {
    std::vector<std::string> in_layout;
    for (QObject* o : window->findChildren<QObject*>()) {
        const QString cb = o->property("callback").toString();
        if (!cb.isEmpty()) {
            EXPECT_EQ(cb, o->objectName() + "_Callback");
            in_layout.push_back(cb.toStdString());
        }
    }
    std::vector<std::string> in_table;
    for (const frame::LocalFunction& f : frame::local_functions()) {
        if (f.name.ends_with("_Callback")) {
            in_table.push_back(f.name);
        }
    }
    // The two lists come in different orders, so both are sorted first. Duplicates survive the
    // sorting and would still show as a difference.
    std::sort(in_layout.begin(), in_layout.end());
    std::sort(in_table.begin(), in_table.end());
    EXPECT_EQ(in_layout, in_table);
    // Eleven is the ten callbacks that do nothing plus the button's. The other seven of the 18
    // entries are functions such as omega, db and the opening function.
    EXPECT_EQ(in_table.size(), 11u);
    EXPECT_EQ(frame::local_functions().size(), 18u);
}

TEST_F(Frame, EmptyCallbacksChangeNothing) {
    // The field is moved off its default first, so a callback that reset it would change the
    // snapshot.
    edit("height_edit")->setText("2.5");
    const QStringList before = snapshot();
    for (const std::string& name : empty_callbacks) {
        // Cutting the nine characters of "_Callback" from "height_edit_Callback" leaves
        // "height_edit", the field holding the object to pass.
        const std::string tag = name.substr(0, name.size() - std::string("_Callback").size());
        EXPECT_TRUE(callback(name, handles.field(tag).object()).empty()) << name;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Frame, CountChecks) {
    QObject* button = control<QPushButton>("simulation_button");
    struct Case {
        std::string name;
        int nargout;
        std::string error;
    };
    // The callback helper passes three arguments, hence "3 given". The first two cases fail on
    // that count, the next three on the results asked for, and the last on the name. A function
    // taking five arguments, such as eslout, accepts three without complaint.
    const std::vector<Case> cases = {
        {"omega", 0, "too many input arguments: omega takes 0, 3 given"},
        {"db", 0, "too many input arguments: db takes 1, 3 given"},
        {"simulation_button_Callback", 1,
         "too many output arguments: simulation_button_Callback gives 0, 1 asked for"},
        {"height_edit_Callback", 2, "too many output arguments"},
        {"eslout", 2, "too many output arguments: eslout gives 1, 2 asked for"},
        {"nosuch_Callback", 0, "there is no function \"nosuch_Callback\" in tamblor"},
    };
    edit("height_edit")->setText("not a number"); // a press that read the fields would fail here
    const QStringList before = snapshot();
    for (const Case& c : cases) {
        EXPECT_THAT([&] { (void)callback(c.name, button, c.nargout); },
                    ::testing::ThrowsMessage<model::Error>(HasSubstr(c.error)))
            << c.name;
    }
    // A refused call must stop before the function's body runs, so the unreadable height is never
    // reported and nothing on the window moves.
    EXPECT_EQ(snapshot(), before);
    // Results are checked before arguments.
    EXPECT_THAT(
        [&] {
            (void)frame::tamblor({Value("omega"), Value(button), Value(), Value(), Value()}, 2);
        },
        ::testing::ThrowsMessage<model::Error>(HasSubstr("too many output arguments")));
    // The output function gives one result however many are asked for; more fail at the main
    // function.
    EXPECT_EQ(callback("tamblor_OutputFcn", window, 1).at(0).object(), window);
    EXPECT_THAT([&] { (void)callback("tamblor_OutputFcn", window, 2); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("the call gives 1, 2 asked for")));
}

// Passing fewer arguments than a function takes is no error in itself. The failure comes when the
// function reads one that was not given, and it names that argument.
TEST_F(Frame, UnsetArgumentsFailWhenRead) {
    const std::vector<std::pair<std::string, Values>> cases = {
        {"tamblor_OpeningFcn", {}},
        {"tamblor_OutputFcn", {Value(window), Value()}},
        {"simulation_button_Callback", {Value(window), Value()}},
    };
    // Matched to the cases by index. The last two cases pass two arguments, which leaves the
    // third, handles, unset.
    const std::vector<std::string> names = {"'hObject'", "'handles'", "'handles'"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_THAT(
            [&] { (void)frame::local_function_handle(cases[i].first).call(cases[i].second, 0); },
            ::testing::ThrowsMessage<model::Error>(HasSubstr("undefined value: " + names[i])))
            << cases[i].first;
    }
    // Callbacks that read nothing run without their arguments.
    EXPECT_NO_THROW((void)frame::local_function_handle("wire_edit_Callback").call({}, 0));
    // The opening function takes any further arguments.
    EXPECT_NO_THROW(
        (void)frame::local_function_handle("tamblor_OpeningFcn")
            .call({Value(window), Value(), handles, Value(1.0), Value("x"), Value()}, 0));
}

TEST_F(Frame, ModelEntriesByName) {
    QObject* button = control<QPushButton>("simulation_button");
    const Values w = frame::local_function_handle("omega").call({}, 1);
    // The frequency vector has 101 rows, the same number the FRD export reports for the press's
    // grid.
    EXPECT_EQ(w.at(0).real().rows(), 101);
    // Three arguments into eslout's five: the fourth is unset and fails when read.
    EXPECT_THAT([&] { (void)callback("eslout", button); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("w must be a real array")));
    const Values levels = frame::local_function_handle("db").call({Value(10.0)}, 1);
    // 20·log10(10) is 20, so db treats its input as an amplitude; a power would have given 10.
    EXPECT_EQ(levels.at(0).scalar(), 20);
}

TEST_F(Frame, WindowSettingsPairs) {
    // A start-up call reuses an open window, so the fixture's window has to go before settings can
    // apply to a new one.
    close_all_windows();
    const Values hidden = frame::tamblor({Value("visible"), Value("off")}, 1);
    auto* w = qobject_cast<QWidget*>(hidden.at(0).object());
    EXPECT_FALSE(w->isVisible());
    close_all_windows();
    // Pairs stop at the first that fails: the name is set, "visible" after the bad pair is not.
    const Values shown = frame::tamblor({Value("name"), Value("Panel A"), Value("bogus"),
                                         Value(1.0), Value("visible"), Value("off")},
                                        1);
    w = qobject_cast<QWidget*>(shown.at(0).object());
    // The new title shows that the first pair took effect, and the visible window shows that the
    // pair after the bad one was never reached.
    EXPECT_EQ(w->windowTitle(), "Panel A");
    EXPECT_TRUE(w->isVisible());
}

TEST_F(Frame, PropertiesThatDoNotExistFail) {
    EXPECT_THROW((void)platform::get(handles.field("axes1"), "string"), model::Error);
    EXPECT_THROW(platform::set(handles.field("height_edit"), "value", Value(1.0)), model::Error);
    EXPECT_THROW(platform::set(Value(window), "colour", Value("red")), model::Error);
    // In contrast to the failures above, the menu has both properties: its value is a number and
    // its string holds the entries in order.
    EXPECT_EQ(platform::get(handles.field("segmentation_menu"), "value").scalar(), 1);
    EXPECT_EQ(platform::get(handles.field("segmentation_menu"), "string").lines(),
              (std::vector<std::string>{"Ladder", "Parallel"}));
}

// A bad field's message is the field's own words, and the focus lands on the field with its text
// selected for retyping, scrolled into view when the controls do not fit the window.
TEST_F(Frame, BadFieldIsNamedFocusedAndTheWindowKeepsWorking) {
    // At this size the controls do not fit, so the field can come into view only by scrolling.
    window->resize(640, 400);
    // Lets the new size reach the layout before any positions are measured.
    QCoreApplication::processEvents();
    auto* scroll = control<QScrollArea>("controls_scroll");
    const struct {
        const char* tag;
        const char* typed;
        const char* message;
    } cases[] = {
        {"wire_edit", "abc", "Wire pitch (mm): expects one number from 0.001 to 1000, got \"abc\""},
        {"angle_edit", "0 x",
         "Listening angles (degrees): expects a list of angles such as \"0 15 30\" or "
         "\"-90:15:90\", or none, got \"0 x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // Back to the top before each case, so that a field further down is visible afterwards
        // because the refused press scrolled to it.
        scroll->verticalScrollBar()->setValue(0);
        const QString old = edit(c.tag)->text();
        edit(c.tag)->setText(c.typed);
        QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
        EXPECT_TRUE(status_is_error());
        EXPECT_EQ(status(), c.message);
        EXPECT_EQ(window->focusWidget(), edit(c.tag));
        EXPECT_EQ(edit(c.tag)->selectedText(), c.typed);
        // The field's rectangle in the coordinates of the visible part of the scroll area. The
        // check asks for the whole rectangle, so a field cut off at the edge fails.
        const QRect in_view(edit(c.tag)->mapTo(scroll->viewport(), QPoint(0, 0)),
                            edit(c.tag)->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(in_view));
        // Restoring the good text matters: the next case must be refused for its own field, and
        // the final press has to succeed.
        edit(c.tag)->setText(old);
    }
    QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    EXPECT_FALSE(status_is_error());
    // The curve count of a complete press with the default texts, which shows that the earlier
    // refusals left nothing half done.
    EXPECT_EQ(control<QCustomPlot>("axes1")->graphCount(), 96);
}

// Hovering a menu item sends the window a status tip; the last message must outlive it.
TEST_F(Frame, StatusMessageOutlivesHoverTips) {
    frame::install_file_menu(window);
    platform::show_status(window, "Wire pitch (mm): expects one number", true);
    auto* label = control<QLabel>("status_message");
    // Entering and leaving a menu item sends a text and then an empty tip. An empty tip is what
    // makes an ordinary status bar clear its message.
    for (const QString& tip : {QString(), QString("Opens a design"), QString()}) {
        QStatusTipEvent event(tip);
        QApplication::sendEvent(window, &event);
    }
    QMenu* file = window->menuBar()->actions().at(0)->menu();
    file->popup(window->mapToGlobal(QPoint(20, 20)));
    // A mouse move sent before the popup is on screen might not reach it, and the hover would then
    // go untested.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    QAction* save = file->actions().at(1);
    QTest::mouseMove(file, file->actionGeometry(save).center());
    // The menu must have registered the hover before it closes; otherwise the status check below
    // would pass without a tip having been sent.
    EXPECT_TRUE(QTest::qWaitFor([&] { return file->activeAction() == save; }, 1000));
    file->close();
    EXPECT_EQ(status(), "Wire pitch (mm): expects one number");
    EXPECT_TRUE(status_is_error());
    EXPECT_TRUE(label->isVisible());
}

// The status line shows a message whole, wrapped at the window's width, and its tooltip holds
// even one too long for the line; a long path in it never widens the window.
TEST_F(Frame, LongStatusMessagesAreReadableWhole) {
    // Twelve repeats of a 22-character folder name give 264 characters without a space, so
    // wrapping between words alone could not fit the path into the line.
    const QString path = "/home/someone/" + QString("very-long-folder-name/").repeated(12);
    const QString medium = "Save design: Cannot write \"" + path +
                           "design.json\": No such file or directory; choose a folder that "
                           "exists and try again, or check that the disk is not full.";
    const QString huge = QString("Export listener responses as FRD: ") +
                         QString("the response at 30° is not finite; ").repeated(60);
    window->resize(800, 560);
    QCoreApplication::processEvents();
    auto* label = control<QLabel>("status_message");
    // The medium message must show in full on the window, whereas the huge one may be cut there
    // and be complete in the tooltip.
    for (const QString& message : {medium, huge}) {
        SCOPED_TRACE(message.left(40).toStdString());
        platform::show_status(window, message, true);
        QCoreApplication::processEvents();
        EXPECT_EQ(status(), message);
        // The tooltip is rich text, so it is turned back into plain text before comparing. Quotes
        // and other special characters in the message have to survive that round trip.
        EXPECT_EQ(QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText(), message);
        // A label that demanded the width of its text would push the window wider than the size
        // set above.
        EXPECT_EQ(window->size(), QSize(800, 560));
        EXPECT_GE(label->width(), 700);
        if (message == medium) {
            // Measures the room the wrapped text takes at the label's present width. A result
            // wider than the label would mean that an unbroken piece sticks out.
            const QRect needed = label->fontMetrics().boundingRect(
                QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, message);
            EXPECT_LE(needed.width(), label->width()) << "the path wraps too";
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << "every line of the message shows";
        } else {
            EXPECT_LT(label->height(), 150) << "the plots keep their room";
        }
    }
    platform::show_status(window, "Saved design.json", false);
    // A short message has to replace the long one's tooltip as well as its text, and a message
    // that is no error ends the error state.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText(), "Saved design.json");
    EXPECT_FALSE(status_is_error());
}

// Every tooltip of the controls is rich text, which Qt wraps: shown, it is no wider than the
// controls.
TEST_F(Frame, FieldTooltipsWrap) {
    const int panel_width = control<QWidget>("controls_panel")->width();
    int tips = 0;
    for (QWidget* w : control<QWidget>("controls_panel")->findChildren<QWidget*>()) {
        if (w->toolTip().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(w->objectName().toStdString());
        ++tips;
        EXPECT_TRUE(Qt::mightBeRichText(w->toolTip()));
        // Shows the tooltip for real, because its width is settled by Qt when it lays out the text
        // and cannot be read from the string.
        QToolTip::showText(w->mapToGlobal(QPoint(2, 2)), w->toolTip(), w);
        const QWidget* shown = nullptr;
        // Qt shows a tooltip in a top-level label of its own and offers no public access to it, so
        // it is found by its object name.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "qtooltip_label" && top->isVisible()) {
                shown = top;
            }
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_LE(shown->width(), panel_width) << "a tooltip must not run far across the plots";
        QToolTip::hideText();
    }
    // The count keeps the loop from passing on nothing if tooltips disappear. The ten fields are
    // the nine edit fields and the segmentation menu.
    EXPECT_EQ(tips, 12) << "ten fields, the button and the report";
}

// The labels and initial texts of the layout are the parameter table's: any drift fails here.
TEST_F(Frame, FieldLabelsAndTextsAreTheParameterTable) {
    // Finds a field's label through the buddy link, the same link that sends the label's keyboard
    // shortcut to the field, so a label without one counts as missing.
    const auto label_of = [&](const QWidget* field) -> QString {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->buddy() == field) {
                return QString(label->text()).remove('&'); // the mnemonic's marker
            }
        }
        // Returning a text lets the comparison at the caller fail and show which label was
        // expected.
        return "(no label)";
    };
    for (const sim::FieldInfo& info : sim::field_infos()) {
        const QLineEdit* field = edit(std::string(info.tag).c_str());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(label_of(field).toStdString(), info.label);
        EXPECT_EQ(field->text().toStdString(), info.default_text) << info.tag;
    }
    // The segmentation menu is no edit field and has no entry in field_infos, so its label is
    // compared separately.
    EXPECT_EQ(
        label_of(control<QComboBox>(std::string(sim::segmentation_tag).c_str())).toStdString(),
        sim::segmentation_label);
    // Reading the untouched window must give the default design, which ties the widgets, the code
    // that reads them and the table together.
    const sim::FieldTexts read = frame::read_field_texts(handles);
    EXPECT_EQ(read.text, sim::default_texts().text);
    EXPECT_EQ(read.segmentation, sim::default_texts().segmentation);
}

// Netbook screens and tiled half screens: every control stays reachable (the controls scroll
// when they do not fit) and both plots keep a usable size.
TEST_F(Frame, LayoutWorksAtSmallAndLargeSizes) {
    auto* scroll = control<QScrollArea>("controls_scroll");
    for (const QSize size :
         {QSize(1280, 800), QSize(1024, 700), QSize(1024, 520), QSize(800, 560), QSize(600, 400)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "×" + std::to_string(size.height()));
        window->resize(size);
        QCoreApplication::processEvents();
        // Qt holds a resize to the window's minimum size, so a minimum above 600×400 would show up
        // here.
        EXPECT_EQ(window->size(), size);
        const QRect inside = window->rect();
        for (const std::string& tag : tags) {
            auto* w = qobject_cast<QWidget*>(handles.field(tag).object());
            // Controls inside the scroll area are scrolled to first and must then fit its visible
            // part completely. The plots and other widgets outside it have to fit without
            // scrolling.
            if (scroll->isAncestorOf(w)) {
                scroll->ensureWidgetVisible(w);
                const QRect in_view(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(in_view)) << tag;
            }
            const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            EXPECT_TRUE(inside.contains(r)) << tag;
            // A control squeezed to almost nothing would still lie inside the window, so its width
            // is checked too.
            EXPECT_GT(w->width(), 20) << tag;
        }
        for (const char* plot : {"axes1", "axes2"}) {
            // The lower limit for a readable plot, 240 by 160 pixels, holds even in the 600×400
            // window.
            EXPECT_GE(control<QCustomPlot>(plot)->width(), 240);
            EXPECT_GE(control<QCustomPlot>(plot)->height(), 160);
        }
    }
}

// The File menu as the user drives it: shortcuts, dialogs and the status line.
class FileMenu : public Frame {
protected:
    // The base set-up comes first because it creates the window the menu is installed on.
    void SetUp() override {
        Frame::SetUp();
        frame::install_file_menu(window);
        dir = QDir::tempPath() + "/tamblor-menu-" +
              QString::number(QCoreApplication::applicationPid());
        // Clears what an earlier process with the same id may have left, since some tests require
        // the folder to start empty.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    void TearDown() override {
        QDir(dir).removeRecursively();
        Frame::TearDown();
    }
    // Finds an item of the first menu by its exact text, with the & of its mnemonic and the
    // ellipsis. A text that matches nothing fails the test, so a renamed item cannot go unnoticed.
    void trigger(const QString& text) const {
        for (QAction* a : window->menuBar()->actions().at(0)->menu()->actions()) {
            if (a->text() == text) {
                a->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
    }
    // Sends the key together with Ctrl. Qt delivers shortcuts to the active window, so the window
    // is activated and waited for first.
    void key(Qt::Key k) const {
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, k, Qt::ControlModifier);
    }
    // A file dialog's answer: that file (or folder), accepted.
    static tests::DialogAnswers::Answer choose(const QString& path) {
        // The path is captured by value because the answer runs later, once the dialog is open.
        return [path](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            // One answer serves both kinds of dialog: when a folder is asked for the path becomes
            // the dialog's directory, otherwise it is the selected file.
            if (files->fileMode() == QFileDialog::Directory) {
                files->setDirectory(path);
            } else {
                // selectFile leaves the name field alone while it has the focus.
                if (QWidget* focused = files->focusWidget()) {
                    focused->clearFocus();
                }
                files->selectFile(path);
            }
            dialog->accept(); // QFileDialog::accept, public through QDialog
        };
    }
    // The save dialog's answer for a file that exists: replace it without the dialog's own
    // question, which would open a dialog inside this answer.
    static tests::DialogAnswers::Answer replace(const QString& path) {
        return [path](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            // Has to be set before choose accepts the dialog, as accepting is what would bring up
            // the question.
            files->setOption(QFileDialog::DontConfirmOverwrite);
            choose(path)(dialog);
        };
    }
    // The FRD export's second question: the design name and the grid ("dense" or "press").
    static tests::DialogAnswers::Answer name_and_grid(const QString& name,
                                                      const QString& grid = {}) {
        return [name, grid](QDialog* dialog) {
            ASSERT_EQ(dialog->objectName(), "frd_export_dialog");
            dialog->findChild<QLineEdit*>("frd_name_edit")->setText(name);
            // An empty grid leaves the menu as the dialog opened it, which is how a test sees the
            // default or the remembered choice.
            if (!grid.isEmpty()) {
                auto* menu = dialog->findChild<QComboBox*>("frd_grid_menu");
                menu->setCurrentIndex(menu->findText(grid, Qt::MatchStartsWith));
            }
            dialog->accept();
        };
    }
    static tests::DialogAnswers::Answer press_button(QMessageBox::StandardButton button,
                                                     QString* informative = nullptr) {
        // The text is read before the click, while the box is still open. A caller that passes a
        // pointer must keep the string alive until the answer has run; null means the text is not
        // wanted.
        return [button, informative](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            if (informative != nullptr) {
                *informative = box->informativeText();
            }
            box->button(button)->click();
        };
    }
    // FRD rows as (frequency, level, phase), comment lines skipped.
    static std::vector<std::array<double, 3>> frd_rows(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        std::vector<std::array<double, 3>> rows;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            // The check for three columns also drops the empty piece that splitting leaves after
            // the last line break.
            if (line.startsWith('*') || cols.size() != 3) {
                continue;
            }
            rows.push_back({cols[0].toDouble(), cols[1].toDouble(), cols[2].toDouble()});
        }
        return rows;
    }
    // The title bar's close button: the platform window gets the close event, and the widget a
    // spontaneous one.
    void close_as_the_window_system_does() const {
        QCloseEvent close;
        QCoreApplication::sendEvent(window->windowHandle(), &close);
        QCoreApplication::processEvents();
    }
    // Temporary folder of this process, where the tests put their files; it is removed after each
    // test.
    QString dir;
};

TEST_F(FileMenu, SavedNameGetsTheSuffixAndOpensAgain) {
    edit("height_edit")->setText("2.5");
    {
        // The answers live in a block of their own, so they are gone before the next dialog is
        // opened with a new set.
        tests::DialogAnswers answers({choose(dir + "/mypanel")});
        key(Qt::Key_S);
        EXPECT_EQ(answers.opened(), 1);
    }
    // The name was typed without a suffix: "mypanel" must end up as mypanel.tamblor, with no file
    // left under the bare name.
    EXPECT_TRUE(QFile::exists(dir + "/mypanel.tamblor"));
    EXPECT_FALSE(QFile::exists(dir + "/mypanel"));
    EXPECT_EQ(status(), "Saved " + dir + "/mypanel.tamblor");
    EXPECT_FALSE(status_is_error());

    // Moves the field away from the saved value, so that the 2.5 found after opening can have come
    // only from the file.
    edit("height_edit")->setText("1");
    QStringList filters;
    {
        // The filters are copied while the dialog is open, then the file is chosen as usual.
        tests::DialogAnswers answers({[&](QDialog* dialog) {
            filters = qobject_cast<QFileDialog*>(dialog)->nameFilters();
            choose(dir + "/mypanel.tamblor")(dialog);
        }});
        key(Qt::Key_O);
        EXPECT_EQ(answers.opened(), 1);
    }
    EXPECT_EQ(filters, (QStringList{"tamblor design (*.tamblor *.json)", "All files (*)"}));
    EXPECT_EQ(edit("height_edit")->text(), "2.5");
    // Opening fills in the fields and leaves the computing to the next press, which the message
    // tells the user.
    EXPECT_EQ(status(), "Opened " + dir + "/mypanel.tamblor; press Simulate to compute it");
}

TEST_F(FileMenu, MenuFailuresNameTheAction) {
    QFile garbage(dir + "/garbage.json");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("{not json");
    garbage.close();
    // A value that is not the default, so a failed open that reset the fields would be noticed as
    // well as one that filled them.
    edit("height_edit")->setText("2.5");
    {
        tests::DialogAnswers answers({choose(dir + "/garbage.json")});
        trigger("&Open design…");
    }
    EXPECT_TRUE(status_is_error());
    // The message runs from the action through the file to the cause. The comparison stops at "not
    // JSON", which leaves the parser's own wording free to differ.
    EXPECT_THAT(status().toStdString(),
                ::testing::StartsWith("Open design: Design file \"" +
                                      (dir + "/garbage.json").toStdString() + "\": not JSON"));
    EXPECT_EQ(edit("height_edit")->text(), "2.5");
}

// The export checks the design before any dialog, asks for the folder and then the name and
// grid (as the response-set export does), and says what it wrote, and where.
TEST_F(FileMenu, FrdExportChecksFirstThenAsksThenSaysWhatItWrote) {
    const QString export_item = "&Export listener responses as FRD…";
    using Typed = std::vector<std::pair<const char*, const char*>>;
    const struct {
        Typed typed;
        // True where the design itself is fine and the refusal comes from an answer given in the
        // dialogs.
        bool reaches_dialogs;
        const char* focused; // the field the message names, or none
        std::string status;
    } refused[] = {
        {{{"angle_edit", ""}},
         false,
         "angle_edit",
         "Listening angles (degrees): no angle given, so there is no listener response to export"},
        {{{"wire_edit", "x"}},
         false,
         "wire_edit",
         "Wire pitch (mm): expects one number from 0.001 to 1000, got \"x\""},
        // An odd panel heard from its centre: the listener sits on a strip.
        {{{"segment_edit", "3 2"}, {"resistor_edit", "1 2"}, {"distance_edit", "1e-300"}},
         false,
         nullptr,
         "Export listener responses as FRD: The listener response is not finite at 0°: check "
         "Listener distance (m) and Listening angles (degrees)"},
        {{},
         true,
         nullptr,
         "Export listener responses as FRD: Design name: expects up to 100 characters without / "
         "or \\ or control characters, got \"a/b\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.status);
        for (const auto& [tag, text] : c.typed) {
            edit(tag)->setText(text);
        }
        // Takes the focus away from the edit fields, so finding it on the named field later is the
        // work of the refusal and not left over from the case before.
        window->setFocus();
        std::vector<tests::DialogAnswers::Answer> answers_given;
        // Without answers the expected number of dialogs is zero, so a question asked before the
        // checks would be counted and fail the case.
        if (c.reaches_dialogs) {
            answers_given = {choose(dir), name_and_grid("a/b")};
        }
        {
            tests::DialogAnswers answers(answers_given);
            trigger(export_item);
            EXPECT_EQ(answers.opened(), static_cast<int>(answers_given.size()))
                << "no dialog before the checks";
            EXPECT_EQ(answers.unanswered(), 0);
        }
        EXPECT_TRUE(status_is_error());
        EXPECT_EQ(status().toStdString(), c.status);
        if (c.focused != nullptr) {
            EXPECT_EQ(window->focusWidget(), edit(c.focused));
        }
        // A refusal must leave no file behind, even when the folder had already been chosen.
        EXPECT_TRUE(QDir(dir).isEmpty());
        // Puts the defaults back, since a bad field left over would be reported in place of the
        // next case's own.
        for (const auto& info : sim::field_infos()) {
            edit(std::string(info.tag).c_str())
                ->setText(QString::fromStdString(std::string(info.default_text)));
        }
    }

    edit("angle_edit")->setText("0 -30");
    {
        tests::DialogAnswers answers({choose(dir), name_and_grid("Panel")});
        trigger(export_item);
        EXPECT_EQ(answers.opened(), 2);
    }
    EXPECT_FALSE(status_is_error());
    // The files are listed in the order the angles were typed, and a negative angle keeps its sign
    // in the file name.
    EXPECT_EQ(status(), "Wrote 2 FRD files to " + dir +
                            ": Panel hor 0.frd, Panel hor -30.frd (dense grid, 639 frequencies)");
    EXPECT_TRUE(QFile::exists(dir + "/Panel hor 0.frd"));
    EXPECT_TRUE(QFile::exists(dir + "/Panel hor -30.frd"));
}

// Off axis the phase turns fast at high frequencies: on the press's 101 points it turns by
// more than 45° between rows above 4 kHz even away from the level's dips (where it flips), too
// much for a crossover tool to unwrap; the dense grid, the default, keeps those steps small.
// The folder, name and grid are remembered.
TEST_F(FileMenu, FrdExportOffersTheDenseGridAndRemembersItsAnswers) {
    const QString export_item = "&Export listener responses as FRD…";
    edit("angle_edit")->setText("30");
    const QString sub = dir + "/frd";
    QDir().mkpath(sub);
    {
        // No grid is named here, so this export takes the one offered by default, which the 639
        // rows checked below show to be the dense grid.
        tests::DialogAnswers answers({choose(sub), name_and_grid("Dense")});
        trigger(export_item);
        EXPECT_EQ(answers.opened(), 2);
    }
    QString start_folder;
    QString start_name;
    QString start_grid;
    {
        tests::DialogAnswers answers(
            {[&](QDialog* d) {
                 // The folder is read and accepted as offered, so the second export lands beside
                 // the first only if the folder was remembered.
                 start_folder = qobject_cast<QFileDialog*>(d)->directory().absolutePath();
                 d->accept();
             },
             [&](QDialog* d) {
                 start_name = d->findChild<QLineEdit*>("frd_name_edit")->text();
                 start_grid = d->findChild<QComboBox*>("frd_grid_menu")->currentText();
                 name_and_grid("Press", "press")(d);
             }});
        trigger(export_item);
        EXPECT_EQ(answers.opened(), 2);
    }
    EXPECT_EQ(start_folder, sub);
    // Read before the second answer overwrites them, these are what the first export left behind.
    EXPECT_EQ(start_name, "Dense");
    EXPECT_THAT(start_grid.toStdString(), ::testing::StartsWith("dense"));
    EXPECT_THAT(status().toStdString(), HasSubstr("(press's grid, 101 frequencies)"));

    const struct {
        const char* file;
        std::size_t rows;
        bool unwrappable;
    } cases[] = {{"/Dense hor 30.frd", 639, true}, {"/Press hor 30.frd", 101, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto rows = frd_rows(sub + c.file);
        ASSERT_EQ(rows.size(), c.rows);
        // A dip: a row at least 3 dB below both its neighbours; the phase flips there.
        const auto dip = [&](std::size_t k) {
            // With levels of 70, 66 and 71 dB the middle row is a dip, as 66 lies below 70 − 3; at
            // 68 it would not be. The first and last rows lack a neighbour and never count.
            return k > 0 && k + 1 < rows.size() &&
                   rows[k][1] < std::min(rows[k - 1][1], rows[k + 1][1]) - 3;
        };
        double largest_step = 0;
        for (std::size_t k = 1; k < rows.size(); ++k) {
            // A step joins rows k−1 and k, so it is left out if either end is a dip; that covers
            // the jump into a dip and the jump out of it.
            if (rows[k][0] > 4000 && !dip(k) && !dip(k - 1)) {
                // Phase wraps at a full turn, so the difference is folded to the nearest
                // equivalent within ±180°: going from 170° to −170° is −340°, which counts as 20°.
                const double step = std::remainder(rows[k][2] - rows[k - 1][2], 360.0);
                largest_step = std::max(largest_step, std::abs(step));
            }
        }
        // Checked in both directions: the dense grid must stay below 45° and the press's grid must
        // reach it, which is the reason for offering both.
        EXPECT_EQ(largest_step < 45, c.unwrappable) << largest_step << "° at most";
    }
}

// Closing through the window system with unsaved changes and a save that fails (a read-only
// file) keeps the window, the design and the question, which now says why; a good file then
// saves and closes.
TEST_F(FileMenu, FailedSaveOnCloseAsksAgainWithTheMessage) {
    const QString locked = dir + "/locked.json";
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    // The file is there and can be read but not written, so the save fails after the file dialog
    // has accepted the name.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    frame::install_undo(window); // what counts the changes
    window->show();
    edit("height_edit")->setText("2.5");
    QCoreApplication::processEvents();
    QString first_problem;
    QString second_problem;
    {
        // The expected sequence is the question, the file dialog, then the question again because
        // the save failed. Cancelling there keeps the window open.
        tests::DialogAnswers answers({press_button(QMessageBox::Save, &first_problem),
                                      replace(locked),
                                      press_button(QMessageBox::Cancel, &second_problem)});
        close_as_the_window_system_does();
        EXPECT_EQ(answers.opened(), 3);
        EXPECT_EQ(answers.unanswered(), 0);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(edit("height_edit")->text(), "2.5");
    // The first question has no failure to report yet; the second carries the save's message,
    // which the status line shows as well.
    EXPECT_EQ(first_problem, "");
    EXPECT_THAT(second_problem.toStdString(), ::testing::StartsWith("Save design: "));
    EXPECT_THAT(second_problem.toStdString(), HasSubstr(locked.toStdString()));
    EXPECT_TRUE(status_is_error());
    EXPECT_EQ(status(), second_problem);

    const QString good = dir + "/good.json";
    // A QPointer becomes null when its object is deleted, so it can still be asked about the
    // window after the close, when the plain pointer could not.
    const QPointer<QMainWindow> closing(window); // a closed main window is deleted
    {
        // Four dialogs this time: the failed round as before, then the question and a file dialog
        // that leads to a file that can be written.
        tests::DialogAnswers answers({press_button(QMessageBox::Save), replace(locked),
                                      press_button(QMessageBox::Save), choose(good)});
        close_as_the_window_system_does();
        EXPECT_EQ(answers.opened(), 4);
        EXPECT_EQ(answers.unanswered(), 0);
    }
    // Null is tested first because the window may already be deleted; if it still exists it must
    // at least be hidden.
    EXPECT_TRUE(closing.isNull() || !closing->isVisible());
    // The window is closed, so the member is cleared to keep any later use from following a
    // pointer to a deleted object.
    window = nullptr;
    // Loading the file proves that the edited design was written before the window went away.
    EXPECT_EQ(sim::load_design(good.toStdString())[sim::Field::height], "2.5");
}

// The whole main window as the program installs it.
class MainWindow : public tests::WindowTest {
protected:
    void SetUp() override {
        tests::WindowTest::SetUp();
        frame::install_main_window(window);
    }
    // A press as the user makes it, by a mouse click on the button and not by calling its
    // callback.
    void press() const {
        QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    }
    // One entry per plot, axes1 first. A mark that was never created counts as not shown, and
    // isVisibleTo(window) gives the right answer even while the window itself is hidden.
    [[nodiscard]] std::vector<bool> marks_shown() const {
        std::vector<bool> shown;
        for (const char* plot : {"axes1", "axes2"}) {
            auto* mark = control<QWidget>(plot)->findChild<QLabel*>("out_of_date_mark");
            shown.push_back(mark != nullptr && mark->isVisibleTo(window));
        }
        return shown;
    }
    // The title is expected in the top left cell of the plot's layout. An empty text comes back if
    // that cell holds something other than a text element.
    [[nodiscard]] QString title(const char* plot) const {
        auto* p = control<QCustomPlot>(plot);
        auto* element = qobject_cast<QCPTextElement*>(p->plotLayout()->element(0, 0));
        return element == nullptr ? QString() : element->text();
    }
};

TEST_F(MainWindow, HintsOnFirstStartAndQuitComesLast) {
    EXPECT_THAT(status().toStdString(), HasSubstr("press Simulate"));
    EXPECT_FALSE(status_is_error());
    QMenu* file = window->menuBar()->actions().at(0)->menu();
    ASSERT_NE(file, nullptr);
    const QList<QAction*> items = file->actions();
    QStringList texts;
    for (const QAction* a : items) {
        texts << a->text();
    }
    SCOPED_TRACE(texts.join(", ").toStdString());
    EXPECT_TRUE(texts.contains("Export &response set…"));
    // The other items, the response-set export among them, must come before Quit, with a separator
    // directly above it.
    EXPECT_EQ(items.back()->text(), "&Quit");
    EXPECT_TRUE(items[items.size() - 2]->isSeparator());
}

// A window made as small as it goes keeps both plots' titles whole and fits a netbook screen.
TEST_F(MainWindow, TitlesAreWholeAtTheSmallestSize) {
    window->show();
    // Pressing first makes sure that the titles measured are those of computed plots.
    press();
    // Asks for less than the window may allow; Qt then stops at the minimum size, which the next
    // checks hold to what a small screen offers.
    window->resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(window->width(), 400);
    EXPECT_LE(window->minimumSize().width(), 1024);
    EXPECT_LE(window->minimumSize().height(), 600 - 40); // a panel and a title bar
    for (const char* plot : {"axes1", "axes2"}) {
        SCOPED_TRACE(plot);
        auto* p = control<QCustomPlot>(plot);
        p->replot();
        auto* element = qobject_cast<QCPTextElement*>(p->plotLayout()->element(0, 0));
        ASSERT_NE(element, nullptr);
        // The width of the title on a single line in its own font. If that exceeds the plot's
        // width, the ends of the title are cut off.
        const int needed = QFontMetrics(element->font()).horizontalAdvance(element->text());
        EXPECT_LE(needed, p->width()) << element->text().toStdString();
    }
}

// Undo does not press: the plots say they are out of date (their titles kept) until a press
// or until the fields are back to what was pressed.
TEST_F(MainWindow, UndoMarksThePlotsOutOfDateUntilTheNextPress) {
    press();
    // Kept from the press at the default height of 1.2, to be compared after the undo and again
    // after a new press at that height.
    const QString strips_title = title("axes1");
    EXPECT_EQ(marks_shown(), std::vector<bool>({false, false}));
    edit("height_edit")->setText("2");
    // Handles pending events between the edit and the press, as would happen between two actions
    // of a user.
    QCoreApplication::processEvents();
    press();
    EXPECT_EQ(marks_shown(), std::vector<bool>({false, false}));

    frame::undo(window);
    // The field is back at 1.2 while the plots still show the press made at 2, so both must be
    // marked.
    EXPECT_EQ(edit("height_edit")->text(), "1.2");
    EXPECT_EQ(marks_shown(), std::vector<bool>({true, true}));
    EXPECT_THAT(status().toStdString(), HasSubstr("Undone: the plots still show the last press"));
    EXPECT_EQ(title("axes1"), strips_title);
    frame::redo(window);
    // Redo restores the 2 that was last pressed, so the marks go without any new computation: they
    // depend on the fields compared with the last press.
    EXPECT_EQ(marks_shown(), std::vector<bool>({false, false})) << "back to what was pressed";
    frame::undo(window);
    // Computing at 1.2 clears the marks the other way, by bringing the plots up to the fields.
    press();
    EXPECT_EQ(marks_shown(), std::vector<bool>({false, false}));
    EXPECT_EQ(title("axes1"), strips_title);

    edit("height_edit")->setText("x"); // a refused press keeps the old plots: still out of date
    QCoreApplication::processEvents();
    press();
    EXPECT_TRUE(status_is_error());
    EXPECT_EQ(marks_shown(), std::vector<bool>({true, true}));
}

} // namespace
