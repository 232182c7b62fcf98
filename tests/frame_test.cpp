#include "model/error.hpp"
#include "window_fixture.hpp"

#include <QRegularExpression>
#include <QTest>
#include <gmock/gmock.h>
#include <qcustomplot.h>

namespace {

using platform::Value;
using platform::Values;
using ::testing::HasSubstr;

const std::vector<std::string> tags = {
    "height_edit",       "spacing_edit", "wire_edit",     "segment_edit", "resistor_edit",
    "trafo_edit",        "static_edit",  "distance_edit", "angle_edit",   "segmentation_menu",
    "simulation_button", "axes1",        "axes2",         "report_text"};

const std::vector<std::string> empty_callbacks = {
    "height_edit_Callback",  "spacing_edit_Callback",  "wire_edit_Callback",
    "segment_edit_Callback", "resistor_edit_Callback", "trafo_edit_Callback",
    "static_edit_Callback",  "distance_edit_Callback", "segmentation_menu_Callback",
    "angle_edit_Callback"};

class Frame : public tests::WindowTest {
protected:
    // Everything a callback could change: texts, selection, curves, report and status.
    [[nodiscard]] QStringList snapshot() const {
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
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        windows += w->objectName() == "tamblor" ? 1 : 0;
    }
    EXPECT_EQ(windows, 1);
    // Asked for no result, it returns none.
    EXPECT_TRUE(frame::tamblor({}, 0).empty());
}

TEST_F(Frame, NumberOrLoneNameIsAStartUpCall) {
    const QStringList before = snapshot();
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
    const Value rebuilt = platform::guihandles(window);
    ASSERT_EQ(rebuilt.field("height_edit").graphics().objects.size(), 2u);
    EXPECT_EQ(rebuilt.field("height_edit").graphics().objects[0].data(), edit("height_edit"));
    EXPECT_EQ(rebuilt.field("height_edit").graphics().objects[1].data(), extra);
    EXPECT_FALSE(rebuilt.has_field("2nd label"));
}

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
    std::sort(in_layout.begin(), in_layout.end());
    std::sort(in_table.begin(), in_table.end());
    EXPECT_EQ(in_layout, in_table);
    EXPECT_EQ(in_table.size(), 11u);
    EXPECT_EQ(frame::local_functions().size(), 18u);
}

TEST_F(Frame, EmptyCallbacksChangeNothing) {
    edit("height_edit")->setText("2.5");
    const QStringList before = snapshot();
    for (const std::string& name : empty_callbacks) {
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

TEST_F(Frame, UnsetArgumentsFailWhenRead) {
    const std::vector<std::pair<std::string, Values>> cases = {
        {"tamblor_OpeningFcn", {}},
        {"tamblor_OutputFcn", {Value(window), Value()}},
        {"simulation_button_Callback", {Value(window), Value()}},
    };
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
    EXPECT_EQ(w.at(0).real().rows(), 101);
    // Three arguments into eslout's five: the fourth is unset and fails when read.
    EXPECT_THAT([&] { (void)callback("eslout", button); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("w must be a real array")));
    const Values levels = frame::local_function_handle("db").call({Value(10.0)}, 1);
    EXPECT_EQ(levels.at(0).scalar(), 20);
}

TEST_F(Frame, WindowSettingsPairs) {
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
    EXPECT_EQ(w->windowTitle(), "Panel A");
    EXPECT_TRUE(w->isVisible());
}

TEST_F(Frame, PropertiesThatDoNotExistFail) {
    EXPECT_THROW((void)platform::get(handles.field("axes1"), "string"), model::Error);
    EXPECT_THROW(platform::set(handles.field("height_edit"), "value", Value(1.0)), model::Error);
    EXPECT_THROW(platform::set(Value(window), "colour", Value("red")), model::Error);
    EXPECT_EQ(platform::get(handles.field("segmentation_menu"), "value").scalar(), 1);
    EXPECT_EQ(platform::get(handles.field("segmentation_menu"), "string").lines(),
              (std::vector<std::string>{"Ladder", "Parallel"}));
}

TEST_F(Frame, CallbackErrorShowsInStatusLineAndWindowKeepsWorking) {
    edit("wire_edit")->setText("abc");
    QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    EXPECT_TRUE(status_is_error());
    EXPECT_THAT(status().toStdString(), HasSubstr("simulation_button_Callback"));
    EXPECT_THAT(status().toStdString(),
                HasSubstr("Wire pitch (mm): expects one number from 0.001 to 1000, got \"abc\""));
    EXPECT_TRUE(window->isVisible());
    edit("wire_edit")->setText("3");
    QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    EXPECT_FALSE(status_is_error());
    EXPECT_EQ(control<QCustomPlot>("axes1")->graphCount(), 96);
}

TEST_F(Frame, LayoutWorksAtSmallAndLargeSizes) {
    for (const QSize size : {QSize(1280, 800), QSize(1024, 700)}) {
        window->resize(size);
        QCoreApplication::processEvents();
        const QRect inside = window->rect();
        for (const std::string& tag : tags) {
            auto* w = qobject_cast<QWidget*>(handles.field(tag).object());
            const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            EXPECT_TRUE(inside.contains(r))
                << tag << " at " << size.width() << "×" << size.height();
            EXPECT_GT(w->width(), 20) << tag;
        }
        EXPECT_GT(control<QCustomPlot>("axes1")->height(), 200);
    }
}

} // namespace
