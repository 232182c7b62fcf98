/*
 * Drives the directivity window the way a user would, through menus, fields and buttons, and
 * compares what its plots hold with figures the tests compute themselves. The fixture installs the
 * window on a main window, and its helpers look up controls by object name and read back cells,
 * curves and labels. Quick work is finished when the call returns, while longer work goes to a
 * child process whose result arrives only as the event loop runs, so those tests wait before they
 * compare. The later tests need no main window: they check the child runner, the byte format of
 * the figures, the contour tracer and the two plot widgets on made-up data.
 */
#include "frame/child_job.hpp"
#include "frame/directivity_window.hpp"
#include "frame/measurements.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "frame/undo.hpp"
#include "frame/window_files.hpp"
#include "model/error.hpp"
#include "platform/plot.hpp"
#include "platform/polar_plot.hpp"
#include "sim/design_file.hpp"
#include "sim/directivity.hpp"
#include "sim/directivity_bytes.hpp"
#include "sim/response_set.hpp"
#include "window_fixture.hpp"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenuBar>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <cmath>
#include <gmock/gmock.h>
#include <limits>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the event loop until `done` or two minutes have gone.
template <typename Done> void wait_until(const Done& done) {
    // An elapsed timer is unaffected by changes to the system time. On a timeout the test does not
    // stop here: the last line asks `done` once more and records a failure, and the caller goes
    // on.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000) {
        // Timers, process output and child exits are delivered from here. Sleeping instead would
        // keep `done` from ever turning true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(done());
}

// As plain vectors, two curves compare by length and then by exact value, and a failure prints the
// numbers. A NaN on both sides would still count as a difference.
std::vector<double> list(const model::Vector& v) {
    return {v.begin(), v.end()};
}

class DirectivityWindow : public tests::WindowTest {
protected:
    // The base class has to go first, because `window` is passed on to the directivity window. The
    // tests then start with the window installed but not shown.
    void SetUp() override {
        tests::WindowTest::SetUp();
        view = frame::install_directivity(window, TAMBLOR_SIM);
    }

    // Looks in the top-level menus only and compares whole texts, so the & of the shortcut letter
    // and the single … character are part of the match. A changed menu text has to be changed in
    // these calls as well.
    QAction* menu_action(const QString& menu, const QString& text) const {
        for (QAction* a : window->menuBar()->actions()) {
            if (a->menu() != nullptr && a->menu()->title() == menu) {
                for (QAction* item : a->menu()->actions()) {
                    if (item->text() == text) {
                        return item;
                    }
                }
            }
        }
        ADD_FAILURE() << "no " << text.toStdString();
        return nullptr;
    }
    void open() const { menu_action("&View", "&Directivity…")->trigger(); }
    void wait() const {
        wait_until([this] { return !view->computing(); });
    }
    // Both the type and the object name have to match, at any depth below the window. Renaming a
    // control or changing its class therefore shows up here as a failure with the name.
    template <typename T> T* view_control(const char* name) const {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString message() const { return view_control<QLabel>("directivity_message")->text(); }
    QString summary() const { return view_control<QLabel>("directivity_summary")->text(); }
    // Reads the main window's fields as they stand at the call, so the moment of calling matters:
    // after an edit it gives the new design's figures, and it must run before a field is given a
    // text that does not parse.
    sim::Directivity expected(sim::GridKind kind = sim::GridKind::dense,
                              const sim::RadiationSettings& settings = {}) const {
        return sim::directivity(sim::design_from_texts(frame::read_field_texts(handles)), settings,
                                kind, 1);
    }
    // A missing curve comes back empty, so the comparison fails with a readable difference and
    // nothing is read past the end.
    static std::vector<double> curve(QWidget* plot, std::size_t n) {
        const platform::KeptCurves curves = platform::kept_curves(plot);
        return n < curves.size() ? curves[n].y : std::vector<double>{};
    }
    // Names come in drawing order, the same order `curve` counts in, so the two can be checked
    // against each other by position.
    static std::vector<std::string> curve_names(QWidget* plot) {
        std::vector<std::string> names;
        for (const platform::KeptCurve& c : platform::kept_curves(plot)) {
            names.push_back(c.name);
        }
        return names;
    }

    // The map's cells (re on axis), the beamwidth, power and DI curves against the computation.
    void expect_shows(const sim::Directivity& d) const {
        // Sizes come first because the cells below are read by index. A failed ASSERT leaves only
        // this helper; the calling test carries on.
        ASSERT_EQ(platform::polar_map_size(view->map()),
                  (std::pair{static_cast<int>(d.f.size()), static_cast<int>(d.angles.size())}));
        // Every seventh frequency is enough to catch a shifted or stale map: of 639 rows it reads
        // 0, 7 … 637, which is 92 rows, each at every angle.
        for (int k = 0; k < d.f.size(); k += 7) {
            for (int i = 0; i < d.angles.size(); ++i) {
                // Equality is exact, so the window has to do this same subtraction in doubles. It
                // also means the helper fits only while the map is in the horizontal plane and re
                // on axis.
                ASSERT_EQ(platform::polar_map_cell(view->map(), k, i), d.level(k, i) - d.on_axis(k))
                    << k << ", " << i;
            }
        }
        EXPECT_EQ(curve(view->beamwidth_plot(), 0), list(d.beamwidth_3db));
        EXPECT_EQ(curve(view->beamwidth_plot(), 1), list(d.beamwidth_6db));
        EXPECT_EQ(curve(view->di_plot(), 0), list(d.di));
        // Curve 2, because the on-axis and listening-window curves are drawn before the power
        // curve.
        EXPECT_EQ(curve(view->levels_plot(), 2), list(d.power));
    }

    frame::DirectivityWindow* view = nullptr;
};

TEST_F(DirectivityWindow, OpensFromTheMenuWithTheComputation) {
    EXPECT_EQ(menu_action("&View", "&Directivity…")->shortcut(), QKeySequence("Ctrl+D"));
    EXPECT_FALSE(view->isVisible());
    open();
    EXPECT_TRUE(view->isVisible());
    // The default design's 2-D map is quick: done at once, on the event loop.
    EXPECT_FALSE(view->computing());
    expect_shows(expected());
    // 361 angles are −180° to 180° in steps of 1°, with both ends included. Later tests rely on
    // this when they use 180 as the index of 0°.
    EXPECT_EQ(summary(), "639 frequencies × 361 angles at 3 m");
    EXPECT_THAT(platform::polar_map_isobars(view->map()), ElementsAre(-3, -6, -10, -20));
    EXPECT_EQ(
        platform::polar_plot_curve_names(view->polar()),
        (std::vector<std::string>{"1.00 kHz", "2.00 kHz", "4.97 kHz", "10.1 kHz", "20.1 kHz"}));
}

TEST_F(DirectivityWindow, FollowsEveryPressOnlyWhileOpen) {
    open();
    auto* button = control<QPushButton>("simulation_button");
    edit("segment_edit")->setText("20 10 10");
    button->click();
    // Computed after the click from the edited field, then kept, so that the same figures can be
    // looked for again after the press that the closed window must ignore.
    const sim::Directivity d = expected();
    expect_shows(d);
    // Closed, it computes nothing: a later press leaves it as it was.
    view->close();
    edit("segment_edit")->setText("4 4");
    button->click();
    EXPECT_FALSE(view->computing());
    expect_shows(d);
}

TEST_F(DirectivityWindow, RefusedInputKeepsWhatIsShown) {
    open();
    // Taken while the height is still a number, since `expected` builds the design from the live
    // fields.
    const sim::Directivity d = expected();
    edit("height_edit")->setText("tall");
    control<QPushButton>("simulation_button")->click();
    EXPECT_THAT(message().toStdString(), HasSubstr("Panel height (m)"));
    expect_shows(d);
    auto* polar = view_control<QLineEdit>("polar_edit");
    polar->setText("1 fast");
    // Setting a line edit's text from code does not send editingFinished, so the tests send it
    // themselves wherever a field is meant to be entered.
    emit polar->editingFinished();
    EXPECT_THAT(message().toStdString(),
                HasSubstr("Polar frequencies (kHz): expects 1 to 12 numbers from 0.01 to 100"));
    expect_shows(d);
    // The summary of what is shown stays through a refusal and every redraw.
    EXPECT_EQ(summary(), "639 frequencies × 361 angles at 3 m");
}

// The polar field reads lists as every list field does.
TEST(PolarFrequencies, ReadsListsAndRefusesByName) {
    // The field is in kHz and the result in Hz, hence the factor of 1000 throughout.
    EXPECT_EQ(frame::polar_frequencies("1 2 5"), (std::vector<double>{1000, 2000, 5000}));
    EXPECT_EQ(frame::polar_frequencies("1, 2,5"), (std::vector<double>{1000, 2000, 5000}));
    // A range reads as start, step, end: from 2 in steps of 2 up to 6 gives 2, 4 and 6 kHz.
    EXPECT_EQ(frame::polar_frequencies("[2:2:6]"), (std::vector<double>{2000, 4000, 6000}));
    // Both limits belong to the permitted range.
    EXPECT_EQ(frame::polar_frequencies("0.01 100"), (std::vector<double>{10, 100000}));
    for (const char* bad : {"", "1 fast", "0.001", "101", "1:13", "1,,2"}) {
        SCOPED_TRACE(bad);
        try {
            (void)frame::polar_frequencies(bad);
            // Reached only when nothing was thrown. An exception other than model::Error is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            // The id is the object name of the field at fault, the same name the window tests use
            // to find it.
            EXPECT_EQ(e.id(), "polar_edit");
            EXPECT_THAT(e.what(), HasSubstr("Polar frequencies (kHz): expects 1 to 12 numbers"));
        }
    }
}

TEST_F(DirectivityWindow, ThreeDRunsInTheChildAndEveryPlotFollowsThePlane) {
    open();
    // Item 1 is the coarser grid of 101 frequencies, chosen before the 3-D model so that the runs
    // that follow are shorter than on the dense grid.
    view_control<QComboBox>("directivity_grid")->setCurrentIndex(1);
    const sim::Directivity flat = expected(sim::GridKind::press);
    auto* height = view_control<QLineEdit>("listener_height_edit");
    // The 2-D model has no height: the field is off and says why.
    EXPECT_FALSE(height->isEnabled());
    EXPECT_THAT(height->toolTip().toStdString(), HasSubstr("2-D"));
    view_control<QComboBox>("radiation_model")->setCurrentIndex(1);
    EXPECT_TRUE(height->isEnabled());
    // Changing the model has already started a run. It has to end here, or the checks after the
    // next edit could be looking at this run and not the one for the new height.
    wait();
    height->setText("0.3");
    emit height->editingFinished();
    // Under way in the child: the bar and Cancel show, what was shown stays.
    EXPECT_TRUE(view->computing());
    // The event loop has not run since the height was entered, so the child's result cannot have
    // been taken in yet and these checks do not depend on how fast it is.
    EXPECT_TRUE(view_control<QProgressBar>("directivity_progress")->isVisible());
    EXPECT_TRUE(view_control<QPushButton>("directivity_cancel")->isVisible());
    EXPECT_EQ(message(), "Computing the directivity…");
    wait();
    sim::RadiationSettings settings;
    settings.three_d = true;
    settings.listener_height = 0.3;
    // These figures are computed in this process, while the shown ones came from the child. Since
    // the comparison is exact, nothing may be rounded on the way between the two.
    const sim::Directivity d = expected(sim::GridKind::press, settings);
    expect_shows(d);
    EXPECT_EQ(summary(), "101 frequencies × 361 angles at 3 m; 3-D radiation, line strips, "
                         "listener at 0.3 m height, flat");
    EXPECT_THAT(platform::polar_map_title(view->map()), HasSubstr("horizontal plane"));
    EXPECT_THAT(curve_names(view->levels_plot()),
                ElementsAre("On axis", "Listening window ±30° (horizontal)", "Power (horizontal)"));

    // The vertical plane: the map round the whole orbit, the polar, beamwidth, levels and DI
    // all follow it and say so.
    view_control<QComboBox>("directivity_plane")->setCurrentIndex(1);
    EXPECT_EQ(summary(), "101 frequencies × 361 angles at 3 m; 3-D radiation, line strips, "
                         "listener at 0.3 m height, flat");
    ASSERT_EQ(platform::polar_map_size(view->map()), (std::pair{101, 361}));
    // With −180° at index 0 and steps of 1°, column 190 is 10° up and column 180 is 0°, the
    // reference of the vertical plane.
    EXPECT_EQ(platform::polar_map_cell(view->map(), 40, 190),
              d.level_vertical(40, 190) - d.level_vertical(40, 180));
    EXPECT_THAT(platform::polar_map_title(view->map()), HasSubstr("vertical plane"));
    EXPECT_EQ(platform::polar_map_angles(view->map()), (std::pair{-180.0, 180.0}));
    // Worked out here row by row from the vertical levels, so the curve is checked against the
    // levels themselves. Each row is transposed because the beamwidth takes a column like the
    // elevations.
    std::vector<double> vertical_6db;
    for (Eigen::Index k = 0; k < d.f.size(); ++k) {
        vertical_6db.push_back(
            sim::beamwidth(d.elevations, d.level_vertical.row(k).transpose(), 6));
    }
    EXPECT_EQ(curve(view->beamwidth_plot(), 1), vertical_6db);
    // Without this the check above could pass with the plot still showing the horizontal plane, if
    // both planes happened to have the same beamwidths. The DI gets the same guard further down.
    EXPECT_NE(vertical_6db, list(d.beamwidth_6db));
    // Column 180 is elevation 0°, the panel's centre height that the curve's name speaks of.
    EXPECT_EQ(curve(view->levels_plot(), 0), list(d.level_vertical.col(180)));
    EXPECT_THAT(curve_names(view->levels_plot()),
                ElementsAre("On axis (panel centre height)", "Listening window ±30° (vertical)",
                            "Power (vertical)"));
    EXPECT_EQ(curve(view->levels_plot(), 2), list(d.power_vertical));
    EXPECT_THAT(curve_names(view->di_plot()), ElementsAre("DI (vertical)"));
    EXPECT_EQ(curve(view->di_plot(), 0), list(d.di_vertical));
    EXPECT_NE(list(d.di_vertical), list(d.di));
    EXPECT_THAT(platform::plot_title(view->di_plot()), HasSubstr("vertical plane"));
    // And back: the horizontal figures with their own labels.
    view_control<QComboBox>("directivity_plane")->setCurrentIndex(0);
    EXPECT_THAT(curve_names(view->di_plot()), ElementsAre("DI (horizontal)"));
    EXPECT_EQ(curve(view->di_plot(), 0), list(d.di));
}

TEST_F(DirectivityWindow, CancelAndClosingStopTheChildAtOnce) {
    open();
    const sim::Directivity d = expected();
    view_control<QComboBox>("radiation_model")->setCurrentIndex(1); // 3-D dense: about 2 s
    // An ASSERT, because the rest of the test means nothing unless a run is really under way to be
    // cancelled.
    ASSERT_TRUE(view->computing());
    view_control<QPushButton>("directivity_cancel")->click();
    EXPECT_FALSE(view->computing());
    EXPECT_FALSE(view_control<QProgressBar>("directivity_progress")->isVisible());
    EXPECT_THAT(message().toStdString(), HasSubstr("Cancelled"));
    // A killed child never delivers.
    for (int n = 0; n < 50; ++n) {
        // Gives a result that was already on its way the chance to be delivered, so that the check
        // below would notice it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    expect_shows(d);
    // The 3-D model is still chosen, so this press starts a new child, this time to be stopped by
    // closing the window.
    control<QPushButton>("simulation_button")->click();
    ASSERT_TRUE(view->computing());
    view->close();
    EXPECT_FALSE(view->computing());
    for (int n = 0; n < 50; ++n) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Still the 2-D figures from the opening: neither of the two stopped runs has replaced them.
    expect_shows(d);
}

TEST_F(DirectivityWindow, RefusedSettingsAreNamed) {
    open();
    const sim::Directivity d = expected();
    auto* curvature = view_control<QLineEdit>("curvature_edit");
    curvature->setText("round");
    emit curvature->editingFinished();
    EXPECT_THAT(message().toStdString(),
                HasSubstr("Curvature radius (m): expects inf (flat) or a radius from 0.01"));
    EXPECT_FALSE(view->computing());
    // A valid radius goes back in so that the plane is the only setting left to refuse. No
    // editingFinished is sent: choosing the plane makes the window look at its settings again.
    curvature->setText("inf");
    view_control<QComboBox>("directivity_plane")->setCurrentIndex(1);
    EXPECT_THAT(message().toStdString(),
                HasSubstr("Plane: the vertical plane needs the 3-D radiation model"));
    expect_shows(d);
}

// A large design goes to the child even with the press's model; the estimate is what decides.
TEST(DirectivitySeconds, SendsLongWorkToTheChild) {
    // Three estimates are held against 0.1 s: the default design in 2-D stays below it even on the
    // dense grid, in 3-D it is above it even on the press's grid, and a very large design is above
    // it in 2-D as well.
    sim::FieldTexts texts = sim::default_texts();
    const sim::RadiationSettings flat_2d;
    sim::RadiationSettings three_d;
    three_d.three_d = true;
    EXPECT_LT(
        frame::directivity_seconds(sim::design_from_texts(texts), flat_2d, sim::GridKind::dense),
        0.1);
    EXPECT_GT(
        frame::directivity_seconds(sim::design_from_texts(texts), three_d, sim::GridKind::press),
        0.1);
    texts[sim::Field::segment] = "1000 1000 1000";
    texts[sim::Field::resistor] = "1 1 1";
    EXPECT_GT(
        frame::directivity_seconds(sim::design_from_texts(texts), flat_2d, sim::GridKind::press),
        0.1);
}

// One row of choices for the map's controls and what the map must then report. The first two
// numbers are combo box indices, not values in dB.
struct MapCase {
    // 0 is re on axis, 1 re maximum and 2 absolute level.
    int normalise;
    int range; // index: 20, 30, 40, 60 dB
    bool half;
    // Bottom and top of the colour scale in dB.
    std::pair<double, double> scale;
    std::vector<double> isobars;
    std::pair<double, double> angles;
};

// Every normalisation has isobars within its range; the half view shows 0…180°.
TEST_F(DirectivityWindow, MapChoices) {
    open();
    const sim::Directivity d = expected();
    // The absolute scale ends at the loudest level rounded up to a whole dB. A loudest level of
    // 87.3 dB, say, gives a top of 88, and with the 30 dB range the scale runs from 58 to 88.
    const double top = std::ceil(d.level.maxCoeff());
    // An isobar that would fall on the bottom of the scale is left out: with 20 dB below 0 the −20
    // line goes and −3, −6 and −10 stay, and with 30 dB below the top there are lines at 10 and 20
    // dB below it but not at 30.
    const std::vector<MapCase> cases{
        {0, 2, false, {-40, 0}, {-3, -6, -10, -20}, {-180, 180}},
        {0, 0, false, {-20, 0}, {-3, -6, -10}, {-180, 180}},
        {1, 3, true, {-60, 0}, {-3, -6, -10, -20}, {0, 180}},
        {2, 1, false, {top - 30, top}, {top - 10, top - 20}, {-180, 180}},
    };
    for (const MapCase& c : cases) {
        // Both indices fit in one number: 201 in a failure means normalisation 2 with range 1.
        SCOPED_TRACE(c.normalise * 100 + c.range);
        view_control<QComboBox>("directivity_normalise")->setCurrentIndex(c.normalise);
        view_control<QComboBox>("directivity_range")->setCurrentIndex(c.range);
        view_control<QCheckBox>("directivity_half")->setChecked(c.half);
        EXPECT_EQ(platform::polar_map_range(view->map()), c.scale);
        EXPECT_EQ(platform::polar_map_isobars(view->map()), c.isobars);
        EXPECT_EQ(platform::polar_map_angles(view->map()), c.angles);
        EXPECT_EQ(summary(), "639 frequencies × 361 angles at 3 m");
    }
    // Re maximum: every frequency's loudest angle is 0 dB; absolute: the levels themselves.
    view_control<QComboBox>("directivity_normalise")->setCurrentIndex(1);
    const Eigen::Index k = 500;
    double loudest = -std::numeric_limits<double>::infinity();
    // The last case left the half view off, so all angles of the map are there to be searched.
    for (int i = 0; i < d.angles.size(); ++i) {
        loudest = std::max(loudest, platform::polar_map_cell(view->map(), k, i));
    }
    EXPECT_EQ(loudest, 0);
    view_control<QComboBox>("directivity_normalise")->setCurrentIndex(2);
    // Column 200 is 20° off axis, where an absolute level and one re on axis would normally
    // differ.
    EXPECT_EQ(platform::polar_map_cell(view->map(), 50, 200), d.level(50, 200));
    // A colour choice redraws and keeps the summary.
    view_control<QComboBox>("directivity_colours")->setCurrentIndex(1);
    EXPECT_EQ(summary(), "639 frequencies × 361 angles at 3 m");
}

// A response set of the design itself, imported as a "measurement": on the model's grid it is
// the model at every measured angle, so the difference there is 0 dB; its alignment shows in
// the absolute levels; what it does not cover is hatched (NaN) and named.
TEST_F(DirectivityWindow, MeasuredMapBesideTheModelsAndTheDifference) {
    open();
    const QTemporaryDir folder;
    // The last argument is the angle step. In steps of 30° the circle takes 12 files, and these
    // are measured from the same fields the model is computed from.
    const sim::FieldTexts texts = frame::read_field_texts(handles);
    (void)sim::write_response_set(folder.path().toStdString(), "same", texts,
                                  sim::design_from_texts(texts), sim::GridKind::dense, 30);
    QStringList files;
    // Starts at −150° because −180° and 180° are the same direction, and only the 180° file stands
    // for it. The order matters later on: file 0 is −150°, file 5 is 0° and file 6 is 30°.
    for (int a = -150; a <= 180; a += 30) {
        files << folder.filePath(QString("same hor %1.frd").arg(a));
    }
    ASSERT_TRUE(frame::import_measurements(window, files));
    auto* set = view_control<QComboBox>("directivity_measured");
    auto* show = view_control<QComboBox>("directivity_measured_show");
    auto* note = view_control<QLabel>("directivity_measured_note");
    QWidget* measured = view_control<QWidget>("directivity_measured_map");
    EXPECT_FALSE(measured->isVisibleTo(view)) << "no set chosen yet";
    // One entry for the imported set and one, at the top, for no set.
    ASSERT_EQ(set->count(), 2);
    set->setCurrentIndex(1);
    // Asks whether the map would be seen with the window shown, so only hiding the map itself, or
    // a parent inside the window, counts.
    EXPECT_TRUE(measured->isVisibleTo(view));
    EXPECT_EQ(platform::polar_map_title(measured), "Measured \"same\", horizontal plane");
    EXPECT_EQ(platform::polar_map_title(view->map()), "Model, horizontal plane");
    EXPECT_EQ(platform::polar_map_range(measured), platform::polar_map_range(view->map()));
    EXPECT_THAT(note->text().toStdString(),
                HasSubstr("12 files, -180° to 180° in steps up to 30°"));
    EXPECT_THAT(note->text().toStdString(), ::testing::Not(HasSubstr("no data")));

    const sim::Directivity d = expected();
    // Finds the column whose angle is nearest: the smallest absolute difference wins and minCoeff
    // writes its place into `i`. On the 1° grid 30° gives column 210.
    const auto column = [&](double degrees) {
        Eigen::Index i = 0;
        (d.angles - degrees).abs().minCoeff(&i);
        return static_cast<int>(i);
    };
    // Compares the measured map with `want` at measured angles only, where no interpolation
    // between files comes in. The −180° column is included to show that the 180° file serves both
    // ends. The tolerance of 1e-9 dB is there because the values have been through files.
    const auto expect_cells = [&](const std::function<double(int, int)>& want) {
        for (int k = 0; k < d.f.size(); k += 37) {
            for (const double a : {-180.0, -90.0, 0.0, 30.0, 150.0}) {
                const int i = column(a);
                EXPECT_NEAR(platform::polar_map_cell(measured, k, i), want(k, i), 1e-9)
                    << d.f(k) << " Hz, " << a << "°";
            }
        }
    };
    expect_cells([&](int row, int i) { return platform::polar_map_cell(view->map(), row, i); });
    // Between measured angles, straight lines in sound pressure.
    const int k = 400;
    // Turns the model map's dB back into relative sound pressure, in which the files are
    // interpolated.
    const auto pressure = [&](double degrees) {
        return std::pow(10.0, platform::polar_map_cell(view->map(), k, column(degrees)) / 20);
    };
    // 10° lies a third of the way from 0° to 30°, so the weights are 2/3 and 1/3. With 0 dB and
    // −6.02 dB, pressures 1 and 0.5, that gives 0.833 or −1.58 dB, where a straight line in dB
    // would give −2.01.
    EXPECT_NEAR(platform::polar_map_cell(measured, k, column(10)),
                20 * std::log10((2 * pressure(0) + pressure(30)) / 3), 1e-9);

    // Item 1 shows the difference, whose scale has to be even about 0 dB because it can have
    // either sign.
    show->setCurrentIndex(1);
    EXPECT_EQ(platform::polar_map_title(measured), "Measured \"same\" − model, horizontal plane");
    EXPECT_EQ(platform::polar_map_range(measured), (std::pair{-20.0, 20.0}));
    expect_cells([](int, int) { return 0.0; });

    // A level offset moves the absolute levels and cancels re on axis.
    std::vector<sim::MeasuredCurve> all = frame::window_measurements(window);
    for (sim::MeasuredCurve& m : all) {
        m.alignment.offset_db = 3;
    }
    // The chosen set has to be drawn again from the new measurements without being chosen again.
    frame::set_window_measurements(window, all);
    EXPECT_THAT(note->text().toStdString(), HasSubstr("level +3.00 dB"));
    // Still re on axis: the 3 dB are in the reference as well as in every other angle, so they
    // drop out.
    expect_cells([](int, int) { return 0.0; });
    view_control<QComboBox>("directivity_normalise")->setCurrentIndex(2);
    // As absolute levels nothing is subtracted, and the whole offset is left as the difference.
    expect_cells([](int, int) { return 3.0; });
    show->setCurrentIndex(0);
    // Back to the measured levels themselves, which are now the model's plus the offset.
    expect_cells([&](int row, int i) { return d.level(row, i) + 3; });

    // Half the circle measured: the rest has no data and the note says where.
    frame::set_window_measurements(window, {all.begin() + 5, all.end()}); // 0° to 180°
    EXPECT_EQ(set->currentIndex(), 1) << "the set stays chosen";
    EXPECT_THAT(note->text().toStdString(), HasSubstr("no data outside 0° to 180° (hatched)"));
    // −90° lies in the middle of the unmeasured half, far from the files at both ends.
    EXPECT_TRUE(std::isnan(platform::polar_map_cell(measured, k, column(-90))));
    EXPECT_TRUE(std::isnan(platform::polar_map_cell(measured, k, column(-179))))
        << "the 180° file is not stretched over the half circle between";
    // Equality also shows that both cells hold data, since NaN is not equal to NaN.
    EXPECT_EQ(platform::polar_map_cell(measured, k, column(-180)),
              platform::polar_map_cell(measured, k, column(180)));
    // The levels are still absolute from the choice further up, so the 3 dB offset is seen here.
    EXPECT_NEAR(platform::polar_map_cell(measured, k, column(90)), d.level(k, column(90)) + 3,
                1e-9);
    // Re on axis needs the 0° file; re maximum does without it.
    view_control<QComboBox>("directivity_normalise")->setCurrentIndex(0);
    frame::set_window_measurements(window, {all.begin() + 6, all.end()}); // 30° to 180°
    EXPECT_THAT(note->text().toStdString(),
                HasSubstr("re on axis needs a file at 0°, and the set covers 30° to 180°"));
    // 90° has a file of its own, but without the 0° file there is no level to refer it to, so even
    // measured angles stay empty.
    EXPECT_TRUE(std::isnan(platform::polar_map_cell(measured, k, column(90))));
    view_control<QComboBox>("directivity_normalise")->setCurrentIndex(1);
    EXPECT_THAT(note->text().toStdString(), HasSubstr("no data outside 30° to 180° (hatched)"));
    // The reference is now the loudest angle of the set itself, so the same measurements can be
    // drawn.
    EXPECT_FALSE(std::isnan(platform::polar_map_cell(measured, k, column(90))));
    // One file is no map: nothing drawn but hatching, and the reason in the error colour.
    frame::set_window_measurements(window, {all[5]});
    EXPECT_THAT(note->text().toStdString(),
                HasSubstr("the set has 1 file in the horizontal plane"));
    EXPECT_THAT(note->styleSheet().toStdString(), HasSubstr("#b00020"));
    // Checked at 0°, the very angle of the one file, to show that not even its own column is
    // drawn.
    EXPECT_TRUE(std::isnan(platform::polar_map_cell(measured, k, column(0))));
    // Gone from the measurements, gone from the window.
    frame::set_window_measurements(window, {});
    // Only the entry for no set is left, and with it the model's map gets back the title it has
    // when it stands alone.
    EXPECT_EQ(set->count(), 1);
    EXPECT_FALSE(measured->isVisibleTo(view));
    EXPECT_THAT(platform::polar_map_title(view->map()), ::testing::StartsWith("Polar map, "));
}

// The window's own polar plot at the sizes it was met at (rings were 15 % taller than wide).
TEST_F(DirectivityWindow, PolarPlotIsRoundAtEveryWindowSize) {
    open();
    for (const QSize size : {QSize(1200, 860), QSize(1024, 600), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        view->resize(size);
        (void)view->grab(); // lays out and draws every plot at this size
        // The scales of the two axes must agree within 1 %. A ratio other than 1 would draw the
        // rings as ellipses.
        const auto [across, up] = platform::polar_plot_scale(view->polar());
        EXPECT_NEAR(across / up, 1, 0.01);
    }
}

// Long texts are cut, not wrapped: the window's layout does not move.
TEST_F(DirectivityWindow, StatusLineNeverWidensOrWraps) {
    open();
    // Measured once the window is open and before any refusal, so that the only thing that changes
    // between the two readings is the text of the message.
    const QSize before = view->minimumSizeHint();
    auto* curvature = view_control<QLineEdit>("curvature_edit");
    curvature->setText(QString(300, 'x'));
    emit curvature->editingFinished();
    EXPECT_THAT(message().toStdString(), HasSubstr("Curvature radius (m)"));
    EXPECT_EQ(view->minimumSizeHint(), before);
    EXPECT_FALSE(view_control<QLabel>("directivity_message")->wordWrap());
}

TEST_F(DirectivityWindow, ExportsTheResponseSetInTheChild) {
    QTemporaryDir folder;
    // The window is never opened in this test: the export works from the design and does not need
    // the view to be showing.
    view->export_response_set(folder.path(), "T");
    EXPECT_TRUE(view->exporting());
    wait_until([this] { return !view->exporting(); });
    // 72 files round the circle are one every 5°, since 72 × 5 = 360. The name pattern counts only
    // the horizontal files of this set.
    EXPECT_EQ(QDir(folder.path()).entryList({"T hor *.frd"}, QDir::Files).size(), 72);
    EXPECT_EQ(status(), "Wrote a response set of 72 FRD files to " + folder.path());
    // Named for the CTA-2034 tools: the child is told so, and the status counts those files.
    view->export_response_set(folder.path(), "S", sim::SetNaming::spinorama);
    wait_until([this] { return !view->exporting(); });
    EXPECT_EQ(QDir(folder.path()).entryList({"S _H *.txt"}, QDir::Files).size(), 72);
    // The first set is still in the same folder, so the pattern starts with this set's own name.
    // It shows that the other naming replaces the FRD files and does not add to them.
    EXPECT_TRUE(QDir(folder.path()).entryList({"S *.frd"}, QDir::Files).isEmpty());
    EXPECT_EQ(status(), "Wrote a response set of 72 spinorama files to " + folder.path());
    // Cancelled at once: nothing written.
    QTemporaryDir other;
    // A fresh folder, so that anything found in it must have come from the cancelled export.
    view->export_response_set(other.path(), "T");
    // Sends the signal that the dialog's button would send. The dialog has to exist as soon as the
    // export has begun, since no events are processed in between.
    emit window->findChild<QProgressDialog*>("export_progress")->canceled(); // its Cancel button
    EXPECT_FALSE(view->exporting());
    EXPECT_TRUE(QDir(other.path()).entryList(QDir::Files).isEmpty());
    EXPECT_THAT(status().toStdString(), HasSubstr("cancelled"));
    // A bad name is refused before any child starts.
    view->export_response_set(other.path(), "a/b");
    EXPECT_FALSE(view->exporting());
    EXPECT_TRUE(status_is_error());
}

TEST_F(DirectivityWindow, ExportDialogsAskTheFolderNameAndNaming) {
    QTemporaryDir folder;
    // Makes an answer that picks the choice beginning with the given text. If none does, the
    // dialog is accepted with what it already had, and the file names at the end of the test tell
    // the difference.
    const auto item = [](const char* starts) {
        return [starts](QDialog* d) {
            auto* input = qobject_cast<QInputDialog*>(d);
            ASSERT_NE(input, nullptr);
            for (const QString& choice : input->comboBoxItems()) {
                if (choice.startsWith(starts)) {
                    input->setTextValue(choice);
                }
            }
            d->accept();
        };
    };
    // One answer for each dialog in the order they open: folder, name, naming. It has to be set up
    // before the menu item is triggered, because the dialogs open and close inside that call.
    tests::DialogAnswers answers({[&](QDialog* d) {
                                      auto* files = qobject_cast<QFileDialog*>(d);
                                      ASSERT_NE(files, nullptr);
                                      files->setDirectory(folder.path());
                                      d->accept();
                                  },
                                  [](QDialog* d) {
                                      qobject_cast<QInputDialog*>(d)->setTextValue("M");
                                      d->accept();
                                  },
                                  item("Spinorama")});
    menu_action("&File", "Export &response set…")->trigger();
    // Exactly three, so neither a skipped nor an extra question goes unnoticed.
    EXPECT_EQ(answers.opened(), 3);
    EXPECT_EQ(answers.unanswered(), 0);
    wait_until([this] { return !view->exporting(); });
    EXPECT_EQ(QDir(folder.path()).entryList({"M _H *.txt"}, QDir::Files).size(), 72);
}

// The radiation settings are saved and opened with the design: a change marks the design
// modified, and an open window shows the opened settings and computes with them.
TEST_F(DirectivityWindow, SettingsTravelWithTheDesign) {
    frame::install_undo(window); // keeps the modified marker
    open();
    view_control<QComboBox>("directivity_grid")->setCurrentIndex(1);
    auto* model = view_control<QComboBox>("radiation_model");
    auto* strip = view_control<QComboBox>("strip_model");
    auto* curvature = view_control<QLineEdit>("curvature_edit");
    // Opening the window and choosing the grid leave the design unmodified: the grid is a choice
    // of the view and not one of the design's settings.
    EXPECT_FALSE(window->isWindowModified());
    strip->setCurrentIndex(1);
    EXPECT_TRUE(window->isWindowModified());
    curvature->setText("5");
    emit curvature->editingFinished();
    wait();
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/panel.json").toStdString();
    // Saving writes the file and the next call makes the present state the one that counts as
    // unmodified. The test needs both, as the marker is checked straight after.
    frame::save_window_design(handles, file);
    frame::mark_saved(window);
    EXPECT_FALSE(window->isWindowModified());

    // Both settings are moved away from what was saved, so that the file has something to bring
    // back.
    strip->setCurrentIndex(0);
    curvature->setText("inf");
    wait();
    EXPECT_TRUE(window->isWindowModified());
    frame::open_window_design(handles, file);
    QCoreApplication::processEvents(); // the controls follow once Open is done
    EXPECT_EQ(strip->currentIndex(), 1);
    EXPECT_EQ(curvature->text(), "5");
    wait();
    sim::RadiationSettings settings;
    // What item 1 of the strip menu stands for. Together with the radius of 5 m it must reproduce
    // the figures shown after opening.
    settings.strip = model::StripShape::band;
    settings.curvature = 5;
    expect_shows(expected(sim::GridKind::press, settings));

    // A text no menu item stands for stays as the file has it: no item shows, and it is
    // refused by name.
    sim::RadiationTexts odd;
    // Written straight to the file, since no control of the window can produce this text.
    odd[sim::RadiationSetting::radiation] = "4d";
    sim::save_design(file, frame::read_field_texts(handles), sim::default_drive_texts(), odd);
    frame::open_window_design(handles, file);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->currentIndex(), -1);
    // The text is kept apart from the combo box, which has no item for it. Reading the setting
    // from the box would lose what the file said.
    EXPECT_EQ(frame::window_radiation_texts(window)[sim::RadiationSetting::radiation], "4d");
    EXPECT_THAT(message().toStdString(),
                HasSubstr("Radiation model: expects 2d or 3d, got \"4d\""));
}

// The film is a radiation setting here, and its own texts a store of the main window: both are
// saved and opened with the design and mark it modified until saved or set back. The membrane
// runs in the child with the film's texts; a film that collapses is refused with its message.
TEST_F(DirectivityWindow, TheFilmTravelsWithTheDesignAndRunsInTheChild) {
    frame::install_undo(window);
    // The film used below collapses at the default 5000 V, so the voltage is lowered to get a run
    // that succeeds.
    edit("static_edit")->setText("2000");
    // Comes after the change of voltage, so that the film's own texts are what sets the modified
    // marker further down.
    frame::mark_saved(window);
    open();
    view_control<QComboBox>("directivity_grid")->setCurrentIndex(1);
    wait();
    auto* film = view_control<QComboBox>("film_model");
    sim::DiaphragmTexts tight;
    tight[sim::DiaphragmSetting::tension] = "500";
    frame::set_window_diaphragm_texts(window, tight);
    // The film model has not been chosen yet: changing the film's texts is enough to modify the
    // design.
    EXPECT_TRUE(window->isWindowModified());
    film->setCurrentIndex(1);
    EXPECT_EQ(frame::window_radiation_texts(window)[sim::RadiationSetting::film], "membrane");
    EXPECT_TRUE(view->computing()); // never on the event loop
    wait();
    // Rebuilt from the fields because the film's settings are worked out together with the design,
    // at the lowered voltage.
    const sim::Design design = sim::design_from_texts(frame::read_field_texts(handles));
    const sim::RadiationSettings with_film =
        sim::radiation_from_texts(frame::window_radiation_texts(window), tight, design);
    // Guards the comparison: had the texts given no film, both sides could agree on figures
    // without one.
    ASSERT_TRUE(with_film.film);
    const sim::Directivity shown_film = expected(sim::GridKind::press, with_film);
    expect_shows(shown_film);
    EXPECT_THAT(summary().toStdString(), HasSubstr("membrane film"));

    QTemporaryDir dir;
    const std::string file = (dir.path() + "/film.tamblor").toStdString();
    frame::save_window_design(handles, file);
    frame::mark_saved(window);
    EXPECT_FALSE(window->isWindowModified());
    frame::set_window_diaphragm_texts(window, {});
    film->setCurrentIndex(0);
    wait();
    EXPECT_TRUE(window->isWindowModified());
    // Set back by hand, the design is as saved again.
    frame::set_window_diaphragm_texts(window, tight);
    // The marker compares the present texts with the saved ones and does not count changes, so
    // returning to the same texts clears it again.
    film->setCurrentIndex(1);
    EXPECT_FALSE(window->isWindowModified());
    // Away from the saved state once more, so that the checks after opening cannot pass on what
    // was already there.
    film->setCurrentIndex(0);
    frame::set_window_diaphragm_texts(window, {});
    wait();
    frame::open_window_design(handles, file);
    QCoreApplication::processEvents(); // the controls follow once Open is done
    EXPECT_EQ(frame::window_diaphragm_texts(window), tight);
    EXPECT_EQ(film->currentIndex(), 1);
    EXPECT_FALSE(window->isWindowModified());
    wait();
    expect_shows(shown_film);

    // At the default design's 5 kV this film collapses: the view keeps what it showed.
    edit("static_edit")->setText("5000");
    // Called directly because no press follows the edit. The fields are read afresh, and this time
    // the run ends in a refusal.
    view->recompute();
    wait();
    EXPECT_THAT(message().toStdString(), HasSubstr("the film collapses onto a stator"));
    expect_shows(shown_film);
}

// ---- The child runner --------------------------------------------------------------------

struct Seen {
    std::vector<double> progress;
    // Empty means the callback never came, which is not the same as a child that ended well and
    // wrote nothing.
    std::optional<QByteArray> output;
    std::optional<QString> failure;
};

// The callbacks hold a reference to `seen`, so it has to outlive the job. The tests declare it
// first, which makes it the last to be destroyed.
frame::ChildJob shell_job(Seen& seen) {
    return frame::ChildJob("/bin/sh", {[&seen](double f) { seen.progress.push_back(f); },
                                       [&seen](const QByteArray& out) { seen.output = out; },
                                       [&seen](const QString& why) { seen.failure = why; }});
}

TEST(ChildJob, ReportsProgressOutputAndFailures) {
    struct Case {
        const char* script;
        std::vector<double> progress;
        std::optional<QByteArray> output;
        std::optional<QString> failure;
    };
    // In order: 1/4 and 4/4 on the error stream become 0.25 and 1, and the output arrives whole
    // with its newline; an error line loses its program name and becomes the reason; a status
    // without a message is reported by number; and a shell that kills itself has no status to
    // report.
    const std::vector<Case> cases{
        {"echo 'progress positions=1/4' >&2; echo result; echo 'progress positions=4/4' >&2",
         {0.25, 1.0},
         QByteArray("result\n"),
         std::nullopt},
        {"echo 'tamblor-sim: Panel height (m): expects …' >&2; exit 2",
         {},
         std::nullopt,
         QString("Panel height (m): expects …")},
        {"exit 3", {}, std::nullopt, QString("/bin/sh ended with status 3 without a message")},
        {"kill -9 $$", {}, std::nullopt, QString("/bin/sh stopped without a message")},
    };
    // A new record and a new job for each script, so nothing is carried over from the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Seen seen;
        frame::ChildJob job = shell_job(seen);
        job.start({"-c", c.script});
        wait_until([&job] { return !job.running(); });
        EXPECT_EQ(seen.progress, c.progress);
        // Together with the next line this shows that a run ends in exactly one of the two, output
        // or failure.
        EXPECT_EQ(seen.output, c.output);
        EXPECT_EQ(seen.failure, c.failure);
    }
}

TEST(ChildJob, CancelKillsAtOnceAndNothingArrives) {
    Seen seen;
    QElapsedTimer clock;
    clock.start();
    {
        // The inner block ends the job's life while its second child is still running, and the
        // clock outside it measures how long that takes.
        frame::ChildJob job = shell_job(seen);
        // With exec the shell is replaced by sleep, so the process that is killed is the sleep
        // itself and no grandchild is left behind.
        job.start({"-c", "exec sleep 30"});
        ASSERT_TRUE(job.running());
        job.cancel();
        EXPECT_FALSE(job.running());
        job.start({"-c", "exec sleep 30"}); // and the runner's end kills it too
    }
    // Far below the 30 seconds of a sleep: neither cancelling nor destroying the job may wait for
    // the child to end by itself.
    EXPECT_LT(clock.elapsed(), 5000);
    for (int n = 0; n < 20; ++n) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // A cancelled run is not a failure either: the caller asked for the end and hears nothing
    // more.
    EXPECT_FALSE(seen.output || seen.failure);
    // A program that is not there is a failure saying so.
    frame::ChildJob missing("/no/such/program",
                            {{}, {}, [&seen](const QString& why) { seen.failure = why; }});
    missing.start({});
    // A failure to start also has to end the running state, or this wait would use up its two
    // minutes.
    wait_until([&missing] { return !missing.running(); });
    ASSERT_TRUE(seen.failure);
    EXPECT_THAT(seen.failure->toStdString(), HasSubstr("cannot start /no/such/program"));
}

TEST(ChildJob, ProgressLines) {
    // The fraction is done over total: 3/40 = 0.075.
    EXPECT_EQ(frame::progress_fraction("progress positions=3/40"), 0.075);
    // The first count is the one that is used; the elapsed=1/2 at the end has the same shape and
    // must not be taken for it.
    EXPECT_EQ(frame::progress_fraction("progress evaluations=5/10 best=1 elapsed=1/2"), 0.5);
    // A total of zero gives 0 and no division by zero.
    EXPECT_EQ(frame::progress_fraction("progress positions=3/0"), 0.0);
    // No fraction, another capital letter, a total that is not a number, and a program name in
    // front: none of these is a progress line, and each gives nothing rather than 0.
    for (const char* other : {"progress", "Progress positions=1/2", "progress positions=1/x",
                              "tamblor-sim: progress positions=1/2"}) {
        EXPECT_EQ(frame::progress_fraction(other), std::nullopt) << other;
    }
}

// ---- The figures' file ---------------------------------------------------------------------

TEST(DirectivityBytes, RoundTripAndRefusals) {
    // In 3-D, so that the vertical plane has figures to carry as well.
    sim::RadiationSettings settings;
    settings.three_d = true;
    const sim::Directivity d = sim::directivity(sim::design_from_texts(sim::default_texts()),
                                                settings, sim::GridKind::press, 10);
    const std::string bytes = sim::directivity_bytes(d);
    const sim::Directivity back = sim::directivity_from_bytes(bytes);
    EXPECT_EQ(back.grid, d.grid);
    EXPECT_TRUE((back.level == d.level).all());
    EXPECT_TRUE((back.level_vertical == d.level_vertical).all());
    // Pairs of pointers, so that the curves are looked at in place and not copied into the list.
    for (const auto& pair :
         {std::pair{&back.on_axis, &d.on_axis},
          std::pair{&back.listening_window, &d.listening_window}, std::pair{&back.power, &d.power},
          std::pair{&back.di, &d.di}, std::pair{&back.beamwidth_3db, &d.beamwidth_3db},
          std::pair{&back.elevations, &d.elevations},
          std::pair{&back.power_vertical, &d.power_vertical},
          std::pair{&back.di_vertical, &d.di_vertical},
          std::pair{&back.beamwidth_3db_vertical, &d.beamwidth_3db_vertical},
          std::pair{&back.beamwidth_6db_vertical, &d.beamwidth_6db_vertical}}) {
        EXPECT_EQ(list(*pair.first), list(*pair.second));
    }
    std::string huge = bytes;
    // The offset is taken from the header text itself, 22 characters with the newline, so this
    // changes byte 30. A change to the header or to the layout behind it has to be followed here.
    huge[std::string_view("tamblor-directivity 1\n").size() + 8] = '\x7f'; // frequencies
    // One byte missing, one too many, a wrong first letter, nothing at all, and a changed size.
    // Each must end in model::Error and not in a partly filled result.
    for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), bytes + "x",
                                   "x" + bytes.substr(1), std::string(), huge}) {
        EXPECT_THROW((void)sim::directivity_from_bytes(bad), model::Error);
    }
}

// ---- Isobars against fields whose contours are known ------------------------------------

TEST(Isobars, TracesKnownContours) {
    // 41 points over four decades are steps of a tenth of a decade.
    const Eigen::ArrayXd f = Eigen::ArrayXd::LinSpaced(41, 1, 5).unaryExpr(
        [](double e) { return std::pow(10.0, e); }); // 10 Hz … 100 kHz, even in log f
    const Eigen::ArrayXd angles = Eigen::ArrayXd::LinSpaced(37, -180, 180);
    // Linear in log f and angle: every traced point lies on the contour exactly.
    Eigen::ArrayXXd linear(f.size(), angles.size());
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        // At 100 Hz and 60° this gives −4 − 3 = −7. The bend of the absolute value at 0° falls on
        // a grid column, steps being 10°, so within each cell the field is still straight and
        // interpolation adds no error.
        linear.row(k) = -2 * std::log10(f(k)) - angles.transpose().abs() / 20;
    }
    for (const double level : {-3.0, -6.5, -10.0}) {
        SCOPED_TRACE(level);
        const platform::Polyline line = platform::trace_isobar(f, angles, linear, level);
        ASSERT_FALSE(line.x.empty());
        // Points come in threes: the two ends of a piece, then a NaN that lifts the pen before the
        // next.
        ASSERT_EQ(line.x.size() % 3, 0U);
        for (std::size_t n = 0; n < line.x.size(); ++n) {
            if (n % 3 == 2) {
                EXPECT_TRUE(std::isnan(line.x[n]) && std::isnan(line.y[n]));
                continue;
            }
            // Puts the traced point back into the formula, which must give the level asked for.
            // This also covers points between grid frequencies and angles.
            EXPECT_NEAR(-2 * std::log10(line.x[n]) - std::abs(line.y[n]) / 20, level, 1e-9);
        }
    }
    // A disc (in log f and angle) of radius 1.5 decades / 90°: the −1 contour is its rim,
    // within the grid's chord error, and goes all the way round.
    Eigen::ArrayXXd disc(f.size(), angles.size());
    // Centred on 1 kHz and 0°. At 10^4.5 Hz, about 31.6 kHz, and 0° u is 1 and v is 0, so the
    // value there is −1: a point on the rim.
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        for (Eigen::Index i = 0; i < angles.size(); ++i) {
            const double u = (std::log10(f(k)) - 3) / 1.5;
            const double v = angles(i) / 90;
            disc(k, i) = -(u * u + v * v);
        }
    }
    const platform::Polyline rim = platform::trace_isobar(f, angles, disc, -1);
    // The pieces are added up in the units of u and v, where the rim is a circle of radius 1 and
    // so 2π long. A gap would make the sum too short and a piece drawn twice too long, which
    // checking single points cannot show.
    double length = 0;
    for (std::size_t n = 0; n + 1 < rim.x.size(); n += 3) {
        const auto u = [&](std::size_t m) { return (std::log10(rim.x[m]) - 3) / 1.5; };
        const auto v = [&](std::size_t m) { return rim.y[m] / 90; };
        for (const std::size_t m : {n, n + 1}) {
            // Not exact as above: the field is curved within a cell, so straight interpolation
            // puts the points slightly off the rim.
            EXPECT_NEAR(std::hypot(u(m), v(m)), 1, 0.02);
        }
        length += std::hypot(u(n + 1) - u(n), v(n + 1) - v(n));
    }
    EXPECT_NEAR(length, 2 * std::numbers::pi, 0.05);
    // A level the field never reaches has no line.
    EXPECT_TRUE(platform::trace_isobar(f, angles, disc, 1).x.empty());
    // No data (NaN, as a measured map has outside what was measured): no line through it, and
    // the line through the data stays exact.
    Eigen::ArrayXXd half = linear;
    // Columns 0 to 17 are −180° to −10°; column 18, which is 0°, keeps its data and so may hold
    // the end of the line.
    half.leftCols(18).setConstant(std::numeric_limits<double>::quiet_NaN()); // below 0°
    const platform::Polyline cut = platform::trace_isobar(f, angles, half, -6.5);
    ASSERT_FALSE(cut.x.empty());
    for (std::size_t n = 0; n < cut.x.size(); ++n) {
        if (n % 3 != 2) {
            ASSERT_FALSE(std::isnan(cut.x[n]) || std::isnan(cut.y[n])) << n;
            // The contour has a mirror image below 0°, where the data is gone, so each remaining
            // point must lie at 0° or above.
            EXPECT_GE(cut.y[n], 0);
            EXPECT_NEAR(-2 * std::log10(cut.x[n]) - std::abs(cut.y[n]) / 20, -6.5, 1e-9);
        }
    }
}

// ---- The polar plot and the map's readout -----------------------------------------------

TEST(PolarPlot, StaysRoundAndLabelled) {
    // Owns the plot as its Qt parent, so the plot goes with it at the end of the test.
    QWidget parent;
    QWidget* plot = platform::create_polar_plot(&parent);
    platform::draw_polar_plot(plot, {{"1 kHz", Qt::blue, {-90, 0, 90}, {-6, 0, -6}}}, 0, 40,
                              "Polar");
    for (const QSize size :
         {QSize(400, 300), QSize(300, 500), QSize(640, 430), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        plot->resize(size);
        (void)plot->grab(); // lays it out and draws it at this size
        const auto [across, up] = platform::polar_plot_scale(plot);
        // Keeps the ratio below meaningful: a plot squeezed to almost nothing could be round as
        // well.
        EXPECT_GT(across, 10);
        EXPECT_NEAR(across / up, 1, 0.01);
    }
    const std::vector<std::string> labels = platform::polar_plot_labels(plot);
    for (const char* expected :
         {"0 dB", "-10 dB", "-20 dB", "-30 dB", "0°", "30°", "90°", "180°", "-150°", "-30°"}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << expected;
    }
    // Four rings from 0 to −30 dB, the −40 dB at the centre having no label, and twelve
    // directions, one every 30°. The total shows that there are no others, such as a second label
    // for −180°.
    EXPECT_EQ(labels.size(), 4U + 12U);
    EXPECT_EQ(platform::polar_plot_curve_names(plot), std::vector<std::string>{"1 kHz"});
}

// The readout names the cell under the cursor: its own frequency, angle and level.
TEST(PolarMap, ReadoutNamesTheCellUnderTheCursor) {
    QWidget parent;
    QWidget* map = platform::create_polar_map(&parent);
    // Steps of a fifth of a decade, so the row number is (log10 f − 1) × 5. The check below uses
    // this to get from a frequency back to its row.
    const Eigen::ArrayXd f =
        Eigen::ArrayXd::LinSpaced(21, 1, 5).unaryExpr([](double e) { return std::pow(10.0, e); });
    const Eigen::ArrayXd angles = Eigen::ArrayXd::LinSpaced(13, -180, 180);
    Eigen::ArrayXXd level(f.size(), angles.size());
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        // Gives each cell a level of its own: rows are 10 apart while the angles add only −6 to 6.
        // Row 10 at 60°, for example, is 100 + 2 = 102 dB, so a readout from a neighbouring cell
        // would show.
        level.row(k) = 10 * static_cast<double>(k) + angles.transpose() / 30;
    }
    platform::MapView view;
    view.top = 200;
    view.range = 200;
    platform::draw_polar_map(map, f, angles, level, view);
    map->resize(800, 500);
    (void)map->grab();
    int read = 0;
    // Steps of 37 and 29 pixels put 22 × 18 = 396 points over the widget, many of which fall at
    // different places within their cells.
    for (int x = 0; x < 800; x += 37) {
        for (int y = 0; y < 500; y += 29) {
            const std::string text = platform::polar_map_readout(map, x, y);
            if (text.empty()) {
                continue;
            }
            ++read;
            // "<f>, <angle>°, <level> dB": the level is that cell's.
            double hz = std::stod(text);
            // The number is read up to its unit, so a readout in kHz gives 1.58 for 1580 Hz. Only
            // a unit before the first comma belongs to the frequency.
            if (text.find("kHz") < text.find(',')) {
                hz *= 1000;
            }
            // The angle follows the first comma and the level the last.
            const double angle = std::stod(text.substr(text.find(", ") + 2));
            const double shown = std::stod(text.substr(text.rfind(", ") + 2));
            // Rounding makes up for the shortened frequency: 1.58 kHz gives (3.1987 − 1) × 5 =
            // 10.99, which is row 11, whose exact frequency is 1584.9 Hz.
            const auto k = static_cast<double>(std::lround((std::log10(hz) - 1) * 5));
            EXPECT_NEAR(shown, 10 * k + angle / 30, 0.006) << text;
        }
    }
    // Without this the loop would pass even if every readout were empty.
    EXPECT_GT(read, 50);
    EXPECT_EQ(platform::polar_map_readout(map, 1, 1), ""); // off the map
    // The map stays drawable without any data, and the readout still names the cell but says so in
    // place of a level.
    level.setConstant(std::numeric_limits<double>::quiet_NaN());
    platform::draw_polar_map(map, f, angles, level, view);
    EXPECT_THAT(platform::polar_map_readout(map, 400, 250), ::testing::EndsWith("°, no data"));
}

} // namespace
