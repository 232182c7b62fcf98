/*
 * Drives the CTA-2034 window through its menu entry, its named controls and the main window's
 * fields, then checks what the plot holds against a sim::cta2034 result computed directly in the
 * test. A typical test sets the radiation to 3-D, opens the window, waits until computing() turns
 * false and compares curves; expected() reads the same field texts as the run, so it has to be
 * called while they still hold the values that run used. The last test needs no window and feeds
 * broken documents to the result parser.
 */
#include "frame/cta2034_window.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "model/error.hpp"
#include "platform/plot.hpp"
#include "platform/plot_twin_axis.hpp"
#include "window_fixture.hpp"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QProgressBar>
#include <cmath>
#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The result arrives through Qt events, so a plain sleep would never see it: the loop keeps
// processing events until done() holds or 120 s have passed.
template <typename Done> void wait_until(const Done& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asks done() once more, so a timeout is recorded as a failure; being EXPECT, it does not stop
    // the calling test.
    EXPECT_TRUE(done());
}

// For checks with no condition to wait on. A round lasts up to 20 ms but ends early once no events
// are pending, so the count is not a fixed time.
void spin_events(int rounds) {
    for (int n = 0; n < rounds; ++n) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

std::vector<double> list(const model::Vector& v) {
    return {v.begin(), v.end()};
}

class Cta2034Window : public tests::WindowTest {
protected:
    void SetUp() override {
        tests::WindowTest::SetUp();
        view = frame::install_cta2034(window, TAMBLOR_SIM);
    }

    // Matches the menu title and the entry by exact text, including the & mnemonics and the
    // ellipsis character, so rewording either breaks the tests that open the window.
    QAction* menu_action() const {
        for (QAction* a : window->menuBar()->actions()) {
            if (a->menu() != nullptr && a->menu()->title() == "&View") {
                for (QAction* item : a->menu()->actions()) {
                    if (item->text() == "CTA-2034 (&spinorama)…") {
                        return item;
                    }
                }
            }
        }
        ADD_FAILURE() << "no CTA-2034 entry in the View menu";
        return nullptr;
    }
    void open() const { menu_action()->trigger(); }
    // Returns at once when nothing is running, so tests that expect a run assert computing()
    // first.
    void wait() const {
        wait_until([this] { return !view->computing(); });
    }
    // Reads all the radiation texts and replaces just one before writing them back, which keeps
    // the other settings as they were.
    void set_radiation(const char* model) const {
        sim::RadiationTexts texts = frame::window_radiation_texts(window);
        texts[sim::RadiationSetting::radiation] = model;
        frame::set_window_radiation_texts(window, texts);
    }
    template <typename T> T* view_control(const char* name) const {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString message() const { return view_control<QLabel>("cta2034_message")->text(); }
    // Turns on only three_d and leaves the other radiation settings at their defaults, so it
    // matches the window only while a test leaves those alone.
    sim::Cta2034 expected(sim::GridKind kind) const {
        sim::RadiationSettings settings;
        settings.three_d = true;
        return sim::cta2034(sim::design_from_texts(frame::read_field_texts(handles)), settings,
                            kind, 0);
    }
    platform::KeptCurves curves() const { return platform::kept_curves(view->plot()); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const platform::KeptCurve& c : curves()) {
            out.push_back(c.name);
        }
        return out;
    }

    frame::Cta2034Window* view = nullptr;
};

TEST_F(Cta2034Window, ThreeDDrawsTheSpinOfTheDesignInTheChild) {
    EXPECT_EQ(menu_action()->shortcut(), QKeySequence("Ctrl+Shift+D"));
    set_radiation("3d");
    EXPECT_FALSE(view->computing()); // closed, it computes nothing
    open();
    ASSERT_TRUE(view->computing());
    EXPECT_TRUE(view_control<QProgressBar>("cta2034_progress")->isVisible());
    wait();
    // The grid box has not been touched, so dense is the window's starting choice; index 1, used
    // in later tests, is the press grid.
    const sim::Cta2034 c = expected(sim::GridKind::dense);
    const platform::KeptCurves drawn = curves();
    // Fatal on a mismatch, because the loop below indexes drawn by the positions in want.
    ASSERT_EQ(drawn.size(), 6U);
    EXPECT_THAT(names(), ElementsAre("On Axis", "Listening Window", "Early Reflections",
                                     "Sound Power", "Early Reflections DI", "Sound Power DI"));
    const std::vector<const model::Vector*> want{
        &c.on_axis,     &c.listening_window,     &c.early_reflections,
        &c.sound_power, &c.early_reflections_di, &c.sound_power_di};
    for (std::size_t n = 0; n < want.size(); ++n) {
        SCOPED_TRACE(drawn[n].name);
        // Compared without tolerance: the values must come back from the child unrounded.
        EXPECT_EQ(drawn[n].x, list(c.f));
        EXPECT_EQ(drawn[n].y, list(*want[n]));
        // Levels on the left axis, the indices on the right one.
        EXPECT_EQ(drawn[n].second_axis, n >= 4);
    }
    EXPECT_TRUE(platform::second_axis_visible(view->plot()));
    // Both axes span the same decibels, on whole tens; the indices sit above the bottom.
    const platform::AxisRange right = platform::second_axis_range(view->plot());
    EXPECT_DOUBLE_EQ(right.high - right.low, 50);
    EXPECT_LE(right.low, -10);
    // A low end of -10 leaves a remainder of zero and passes, while -15 would leave -5; with the
    // span of 50 checked above, the high end is then a whole ten too.
    EXPECT_EQ(std::fmod(right.low, 10), 0);
    EXPECT_THAT(view_control<QLabel>("cta2034_summary")->text().toStdString(),
                HasSubstr("70 points at 3 m, 639 frequencies; 3-D radiation"));
    EXPECT_EQ(message(), "");
}

TEST_F(Cta2034Window, ChoicesShowTheGroupsTheInRoomResponseAndTheSphericalDi) {
    set_radiation("3d");
    // Chosen before opening, so the first run already uses the press grid.
    view_control<QComboBox>("cta2034_grid")->setCurrentIndex(1);
    open();
    wait();
    const sim::Cta2034 c = expected(sim::GridKind::press);
    struct Case {
        int view;
        bool sphere;
        std::vector<std::pair<std::string, const model::Vector*>> curves;
        bool right_axis;
    };
    // The first two cases hide the right axis and the last returns to view 0, so the axis must
    // also come back after being hidden.
    const std::vector<Case> cases{
        {1,
         false,
         {{"Early Reflections", &c.early_reflections},
          {"Floor Bounce", &c.floor_bounce},
          {"Ceiling Bounce", &c.ceiling_bounce},
          {"Front Wall", &c.front_wall},
          {"Side Wall", &c.side_wall},
          {"Rear Wall", &c.rear_wall}},
         false},
        {2,
         false,
         {{"Estimated In-Room Response", &c.estimated_in_room},
          {"Listening Window", &c.listening_window}},
         false},
        {0,
         true,
         {{"On Axis", &c.on_axis},
          {"Listening Window", &c.listening_window},
          {"Early Reflections", &c.early_reflections},
          {"Sound Power", &c.sound_power},
          {"Early Reflections DI", &c.early_reflections_di},
          {"Sound Power DI", &c.sound_power_di},
          {"DI on the sphere (On Axis − Sound Power)", &c.di_sphere}},
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.view);
        view_control<QComboBox>("cta2034_view")->setCurrentIndex(k.view);
        view_control<QCheckBox>("cta2034_sphere_di")->setChecked(k.sphere);
        EXPECT_FALSE(view->computing()); // a choice redraws what is there
        // Read without processing events after the two setters, so the redraw has to happen within
        // those calls.
        const platform::KeptCurves drawn = curves();
        ASSERT_EQ(drawn.size(), k.curves.size());
        for (std::size_t n = 0; n < drawn.size(); ++n) {
            EXPECT_EQ(drawn[n].name, k.curves[n].first);
            EXPECT_EQ(drawn[n].y, list(*k.curves[n].second)) << drawn[n].name;
        }
        EXPECT_EQ(platform::second_axis_visible(view->plot()), k.right_axis);
    }
}

TEST_F(Cta2034Window, TwoDDrawsNothingAndSaysHowToTurnOnThreeD) {
    open();
    // The 2-D model: no child, no curve, and the way to the 3-D radiation.
    EXPECT_FALSE(view->computing());
    EXPECT_TRUE(curves().empty());
    EXPECT_THAT(message().toStdString(), HasSubstr("needs the 3-D radiation"));
    EXPECT_THAT(message().toStdString(), HasSubstr("Directivity"));

    // Turned on while open, it computes; turned off again, the curves go rather than stay wrong.
    view_control<QComboBox>("cta2034_grid")->setCurrentIndex(1);
    set_radiation("3d");
    // Lets the open window react to the changed setting. The count is small because a run that
    // finished here would fail the next assertion.
    spin_events(2);
    ASSERT_TRUE(view->computing());
    wait();
    EXPECT_EQ(curves().size(), 6U);
    set_radiation("2d");
    spin_events(2);
    EXPECT_TRUE(curves().empty());
    EXPECT_FALSE(view->shown().has_value());
    EXPECT_FALSE(platform::second_axis_visible(view->plot()));
    EXPECT_THAT(message().toStdString(), HasSubstr("needs the 3-D radiation"));
}

TEST_F(Cta2034Window, FollowsThePressAndKeepsTheCurvesOnRefusedInput) {
    set_radiation("3d");
    view_control<QComboBox>("cta2034_grid")->setCurrentIndex(1);
    open();
    wait();
    auto* button = control<QPushButton>("simulation_button");
    edit("segment_edit")->setText("20 10 10");
    button->click();
    // No events are processed after the click, so the run must start within it.
    ASSERT_TRUE(view->computing());
    wait();
    const sim::Cta2034 c = expected(sim::GridKind::press);
    ASSERT_FALSE(curves().empty());
    // Index 3 is Sound Power in the default view's drawing order.
    EXPECT_EQ(curves()[3].y, list(c.sound_power));
    edit("segment_edit")->setText("20 x");
    button->click();
    EXPECT_FALSE(view->computing());
    EXPECT_TRUE(view_control<QLabel>("cta2034_message")->styleSheet().contains("color"));
    // Uses the result computed before the bad text went in, since expected() would have to parse
    // "20 x".
    EXPECT_EQ(curves()[3].y, list(c.sound_power));
}

TEST_F(Cta2034Window, CancelAndClosingKillTheChild) {
    set_radiation("3d");
    open();
    ASSERT_TRUE(view->computing());
    view_control<QPushButton>("cta2034_cancel")->click();
    EXPECT_FALSE(view->computing());
    EXPECT_THAT(message().toStdString(), HasSubstr("Cancelled"));
    // A cancelled window must still accept a new run.
    control<QPushButton>("simulation_button")->click();
    ASSERT_TRUE(view->computing());
    view->close();
    EXPECT_FALSE(view->computing());
    // A killed child never delivers.
    spin_events(100);
    // No run in this test was left to finish, so a value here could come only from a killed child.
    EXPECT_FALSE(view->shown().has_value());
    EXPECT_TRUE(curves().empty());
}

// The documents come step by step closer to a readable one: plain text, JSON without the cta2034
// object, frequencies without curves, then one on_axis value against two frequencies. Each must
// surface as model::Error rather than as some other exception type.
TEST(Cta2034FromJson, RefusesAResultItCannotRead) {
    const std::vector<const char*> documents{
        "not json",
        R"({"f": [1]})",
        R"({"cta2034": {"f": [1, 2]}})",
        R"({"cta2034": {"f": [1, 2], "on_axis": [1]}})",
    };
    for (const char* d : documents) {
        SCOPED_TRACE(d);
        EXPECT_THROW((void)frame::cta2034_from_json(d), model::Error);
    }
}

} // namespace
