/*
 * Drives the Tools → Room… window from its settings to its plots, with a child process doing the
 * computing. With the 3-D model chosen and the window open, a computation starts; wait then runs
 * the event loop until it ends, and only after that do shown(), the plots and the table hold its
 * result. Expected numbers come from calling the sim library in this process. Other tests check
 * that a refused setting or model starts no child, and that the room is saved and opened with the
 * design.
 */
#include "frame/press.hpp"
#include "frame/room_window.hpp"
#include "frame/settings_store.hpp"
#include "frame/undo.hpp"
#include "frame/window_files.hpp"
#include "platform/plot.hpp"
#include "platform/room_plots.hpp"
#include "sim/room.hpp"
#include "sim/simulation.hpp"
#include "window_fixture.hpp"

#include <QElapsedTimer>
#include <QMenuBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cmath>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class RoomWindow : public tests::WindowTest {
protected:
    // The window comes from the base fixture, so its SetUp has to run before the room window is
    // installed on it.
    void SetUp() override {
        tests::WindowTest::SetUp();
        view = frame::install_room_window(window, TAMBLOR_SIM);
    }

    // Reads all the radiation texts, changes one and writes them all back, so the other settings
    // survive. If the room window is already open, this also starts a new computation or clears
    // the old result.
    void set_model(const char* model) const {
        sim::RadiationTexts texts = frame::window_radiation_texts(window);
        texts[sim::RadiationSetting::radiation] = model;
        frame::set_window_radiation_texts(window, texts);
    }
    // Goes through the menu as a user would, matching the titles exactly, including the & of the
    // shortcut and the single … character. Renaming the entry ends in the failure below.
    void open() const {
        for (QAction* a : window->menuBar()->actions()) {
            if (a->menu() != nullptr && a->menu()->title() == "&Tools") {
                for (QAction* item : a->menu()->actions()) {
                    if (item->text() == "&Room…") {
                        item->trigger();
                        return;
                    }
                }
            }
        }
        ADD_FAILURE() << "no Tools → Room…";
    }
    // The child's answer arrives through the event loop, so sleeping here would never see it. The
    // limit of 120 s keeps a stuck child from hanging the test run, and the last processEvents
    // delivers what is still queued. A timeout is reported but does not stop the test, so callers
    // check shown() themselves.
    void wait() const {
        QElapsedTimer clock;
        clock.start();
        while (view->computing() && clock.elapsed() < 120'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(view->computing());
    }
    [[nodiscard]] QLabel* message() const { return view->findChild<QLabel*>("room_message"); }
    [[nodiscard]] sim::Design design() const {
        return sim::design_from_texts(frame::read_field_texts(handles));
    }

    frame::RoomWindow* view = nullptr;
};

// Largest difference over the largest magnitude of b, so b is the reference and must not be all
// zero. If the worst difference is 0.5 and b peaks at 2, the result is 0.25. Both arrays need the
// same size.
double relative_error(const Eigen::ArrayXcd& a, const Eigen::ArrayXcd& b) {
    return (a - b).abs().maxCoeff() / b.abs().maxCoeff();
}

// What the child computed, read back from its JSON, is the room's own sum in this process: the
// response, every reflection, and the placement map's columns at their distances.
TEST_F(RoomWindow, ShowsTheRoomResponseOfTheDefaultRoomWith3d) {
    set_model("3d");
    open();
    wait();
    ASSERT_TRUE(view->shown().has_value()) << message()->text().toStdString();
    const frame::RoomView& shown = *view->shown();

    sim::RadiationSettings settings;
    settings.three_d = true;
    // The test leaves the room's fields alone, so a fresh RoomTexts describes the same room as the
    // window.
    const sim::RoomPlacement room = sim::room_from_texts(sim::RoomTexts{}, design());
    const model::Vector f = sim::grid_frequencies(sim::GridKind::dense);
    const sim::RoomResponse expected = sim::room_response(design(), settings, room, f, 1);
    ASSERT_EQ(shown.f.size(), f.size());
    // A tolerance of 1e-12 also demands that the JSON carries nearly all digits of a double;
    // numbers written with six digits would miss it by far.
    EXPECT_LT(relative_error(shown.direct, expected.direct), 1e-12);
    EXPECT_LT(relative_error(shown.total, expected.total), 1e-12);
    EXPECT_GT(relative_error(expected.total, expected.direct), 0.1); // the room shows
    ASSERT_EQ(shown.reflections.size(), expected.reflections.size());
    for (std::size_t i = 0; i < expected.reflections.size(); ++i) {
        EXPECT_EQ(shown.reflections[i].surfaces, expected.reflections[i].surfaces);
        EXPECT_NEAR(shown.reflections[i].delay_ms, expected.reflections[i].delay_ms, 1e-9);
        EXPECT_NEAR(shown.reflections[i].level_db, expected.reflections[i].level_db, 1e-9);
    }

    // The curves drawn are the levels of those pressures.
    const platform::KeptCurves curves = platform::kept_curves(view->response_plot());
    ASSERT_EQ(curves.size(), 2U);
    // Curve 0 is the direct sound and curve 1 the total, checked at the first, middle and last
    // frequency.
    for (const Eigen::Index k : {Eigen::Index{0}, f.size() / 2, f.size() - 1}) {
        EXPECT_NEAR(curves[0].y[static_cast<std::size_t>(k)],
                    20 * std::log10(std::abs(expected.direct(k))), 1e-9);
        EXPECT_NEAR(curves[1].y[static_cast<std::size_t>(k)],
                    20 * std::log10(std::abs(expected.total(k))), 1e-9);
    }
    EXPECT_EQ(view->reflections_table()->rowCount(), static_cast<int>(shown.reflections.size()));
    EXPECT_EQ(platform::reflectogram_stems(view->reflectogram()),
              static_cast<int>(shown.reflections.size()) + 1);

    // 40 distances from 0.2 m to half the room, the panel's own distance marked.
    const model::Vector distances = frame::placement_distances(room, design());
    ASSERT_EQ(shown.distances.size(), 40);
    EXPECT_DOUBLE_EQ(shown.distances(0), 0.2);
    EXPECT_DOUBLE_EQ(shown.distances(39), 3.0);
    EXPECT_EQ(platform::placement_map_size(view->placement_map()),
              (std::pair<int, int>{static_cast<int>(f.size()), 40}));
    // A distance on the map is the panel's Y, measured from the front wall at y = 0, so the mark
    // stands at room.panel.y.
    EXPECT_DOUBLE_EQ(platform::placement_map_marked(view->placement_map()), room.panel.y);
    // Two columns are recomputed, each from a segment holding one distance, so a column must not
    // depend on the others in the map.
    for (const Eigen::Index i : {Eigen::Index{0}, Eigen::Index{27}}) {
        const model::RealMatrix column =
            sim::placement_map(design(), settings, room, distances.segment(i, 1), f, 1);
        for (const Eigen::Index k : {Eigen::Index{100}, Eigen::Index{400}}) {
            EXPECT_NEAR(platform::placement_map_cell(view->placement_map(), static_cast<int>(k),
                                                     static_cast<int>(i)),
                        column(k, 0), 1e-9);
        }
    }
}

// A refused setting names itself in the error colour, starts no child and leaves every plot,
// the table and the figures as they were.
TEST_F(RoomWindow, RefusesABadSettingByNameAndKeepsWhatIsShown) {
    set_model("3d");
    open();
    wait();
    ASSERT_TRUE(view->shown().has_value());
    // This and the next three values are held by the test itself, so the later checks compare with
    // the state before any bad text was typed.
    const Eigen::ArrayXcd total = view->shown()->total;
    const platform::KeptCurves curves = platform::kept_curves(view->response_plot());
    const int rows = view->reflections_table()->rowCount();
    const std::pair<int, int> map = platform::placement_map_size(view->placement_map());
    // The rows try a missing number, a word, places that do not fit in the room, a reflection
    // above 1 and an order above 3. Each expected text is the setting's label or its beginning.
    const struct {
        sim::RoomSetting setting;
        const char* text;
        const char* says;
    } cases[] = {
        {sim::RoomSetting::room, "5 6", "Room width, length, height (m)"},
        {sim::RoomSetting::panel_position, "1.2 0.01 0.9", "Panel centre X, Y, Z (m)"},
        {sim::RoomSetting::toe_in, "much", "Toe-in (degrees)"},
        {sim::RoomSetting::seat, "2.5 7 1", "Seat X, Y, ear height Z (m)"},
        {sim::RoomSetting::reflection, "0.9 0.8 0.9 0.9 0.8 1.5", "Reflection front, back"},
        {sim::RoomSetting::order, "4", "Reflection order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QLineEdit* edit = view->setting_edit(c.setting);
        const QString good = edit->text();
        edit->setText(c.text);
        // Setting the text from code does not emit editingFinished, which Qt sends on Return or
        // loss of focus, so the test emits it. The checks follow without running the event loop:
        // the refusal must be complete when the signal returns.
        emit edit->editingFinished();
        EXPECT_FALSE(view->computing());
        EXPECT_THAT(message()->text().toStdString(), HasSubstr(c.says));
        EXPECT_THAT(message()->styleSheet().toStdString(), HasSubstr("color"));
        // Comparing Eigen arrays gives one result per element; as matrices, == gives the single
        // bool that EXPECT_EQ needs.
        EXPECT_EQ(view->shown()->total.matrix(), total.matrix());
        EXPECT_EQ(platform::kept_curves(view->response_plot()).size(), curves.size());
        EXPECT_EQ(platform::kept_curves(view->response_plot())[1].y, curves[1].y);
        EXPECT_EQ(view->reflections_table()->rowCount(), rows);
        EXPECT_EQ(platform::placement_map_size(view->placement_map()), map);
        // Puts the valid text back so that the next row has just one bad setting; otherwise its
        // message could name this one.
        edit->setText(good);
    }
}

TEST_F(RoomWindow, The2dModelIsRefusedWithItsReasonAndNothingDrawn) {
    open(); // the press's model: 2-D
    // There is no wait before this check: the 2-D model has to be refused within open itself.
    EXPECT_FALSE(view->computing());
    EXPECT_THAT(message()->text().toStdString(), HasSubstr("needs the 3-D radiation"));
    EXPECT_FALSE(view->shown().has_value());
    EXPECT_TRUE(platform::kept_curves(view->response_plot()).empty());
    EXPECT_EQ(platform::reflectogram_stems(view->reflectogram()), 0);
    EXPECT_EQ(platform::placement_map_size(view->placement_map()), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(view->reflections_table()->rowCount(), 0);

    // Back to 2-D after a 3-D result: what the 3-D model drew goes too.
    set_model("3d");
    // The window is still open, so changing the model is enough to start the computation waited
    // for here.
    wait();
    ASSERT_TRUE(view->shown().has_value());
    set_model("2d");
    // Going back to 2-D takes effect at once, again without running the event loop.
    EXPECT_FALSE(view->computing());
    EXPECT_FALSE(view->shown().has_value());
    EXPECT_TRUE(platform::kept_curves(view->response_plot()).empty());
    EXPECT_EQ(platform::placement_map_size(view->placement_map()), (std::pair<int, int>{0, 0}));
}

// The room is a setting of the design: typing it marks the design modified, it is saved and
// opened with it, and an open window shows the opened room. Closing kills a running child.
TEST_F(RoomWindow, TheRoomTravelsWithTheDesign) {
    frame::install_undo(window);
    // The fields exist from installation on, so they can be edited before the window is first
    // opened.
    QLineEdit* order = view->setting_edit(sim::RoomSetting::order);
    QLineEdit* seat = view->setting_edit(sim::RoomSetting::seat);
    EXPECT_FALSE(window->isWindowModified());
    order->setText("1");
    seat->setText("2 4.5 1.1");
    EXPECT_TRUE(window->isWindowModified());
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/room.tamblor").toStdString();
    frame::save_window_design(handles, file);
    frame::mark_saved(window);
    EXPECT_FALSE(window->isWindowModified());

    // Different values are typed before opening the file; finding the saved ones afterwards then
    // proves that they came from it.
    order->setText("3");
    seat->setText("2.5 4 1");
    frame::open_window_design(handles, file);
    QCoreApplication::processEvents(); // the fields follow once Open is done
    EXPECT_EQ(order->text(), "1");
    EXPECT_EQ(seat->text(), "2 4.5 1.1");
    EXPECT_EQ(frame::window_room_texts(window)[sim::RoomSetting::order], "1");

    set_model("3d");
    open();
    // The child must be running as soon as open returns. No events are processed between close and
    // the last check either, so closing has to end the computation itself.
    EXPECT_TRUE(view->computing());
    view->close();
    EXPECT_FALSE(view->computing());
}

} // namespace
