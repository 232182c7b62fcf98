// The Drive window on the real main window (offscreen).
#include "frame/drive_window.hpp"
#include "frame/press.hpp"
#include "frame/settings_store.hpp"
#include "frame/window_files.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/plot.hpp"
#include "sim/drive.hpp"
#include "window_fixture.hpp"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Works the drive window as a user would, with a menu action, button clicks and typed settings,
// then reads back its curves, labels and status text. The fixture attaches the window to the main
// window; open() shows it, and press() clicks the main window's simulation button, which
// recomputes the plots from the main window's fields and the drive settings. figures_for() takes
// the same texts through parsing and calculation without a window, giving tests exact values to
// compare with. The settings are kept on the main window, so some tests read or replace them there
// while no drive window is open.
class DriveWindow : public tests::WindowTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it has to be called here, before its
        // `window` is handed to the installer.
        tests::WindowTest::SetUp();
        frame::install_drive_window(window);
    }
    QMainWindow* open() const { return frame::open_drive_window(window); }
    // ASSERT macros work only in functions that return void, so a missing name is recorded as a
    // failure here and the null pointer still goes back to the caller.
    QWidget* plot(QMainWindow* drive, const char* name) const {
        auto* p = drive->findChild<QWidget*>(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    static QLineEdit* setting(QMainWindow* drive, const char* name) {
        auto* e = drive->findChild<QLineEdit*>(name);
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    void press() const {
        QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    }
    // Returns a copy, so values taken before a press stay as they were for a later comparison. An
    // index past the last curve fails the test and gives an empty vector instead of reading out of
    // range.
    static std::vector<double> curve(QWidget* p, std::size_t index) {
        const platform::KeptCurves curves = platform::kept_curves(p);
        EXPECT_LT(index, curves.size());
        return index < curves.size() ? curves[index].y : std::vector<double>{};
    }
    static QString drive_status(QMainWindow* drive) { return platform::status_text(drive); }
    static bool drive_error(QMainWindow* drive) { return platform::status_is_error(drive); }
    // Selecting the old text first makes the first key replace it; otherwise the new characters
    // would be inserted at the cursor, next to what was there.
    static void type_into(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClicks(edit, text); // as a user types: textEdited fires
    }
    [[nodiscard]] static sim::DriveFigures figures_for(const sim::FieldTexts& texts,
                                                       const sim::DriveTexts& drive) {
        return sim::compute_drive(sim::design_from_texts(texts),
                                  sim::drive_settings_from_texts(drive));
    }
};

TEST_F(DriveWindow, OpensFromTheViewMenuAndFollowsEveryPress) {
    QAction* action = nullptr;
    // The whole label has to match, including the & that marks the mnemonic and the ellipsis,
    // which is one character and not three dots.
    for (QAction* a : window->menuBar()->findChildren<QAction*>()) {
        if (a->text() == "&Drive and safety…") {
            action = a;
        }
    }
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+E"));
    action->trigger();
    auto* drive = window->findChild<QMainWindow*>("drive_window");
    ASSERT_NE(drive, nullptr);
    ASSERT_TRUE(drive->isVisible());
    EXPECT_FALSE(drive_error(drive)) << drive_status(drive).toStdString();

    QWidget* load = plot(drive, "drive_load_axes");
    EXPECT_EQ(platform::curve_count(load), 2); // |Z| and phase
    // One curve for each of the default design's six segments. The field plot below has the same
    // six plus two limit lines, which makes 8.
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_power_axes")), 6);
    // The segments and the breakdown and allowed lines.
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_field_axes")), 8);
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_level_axes")), 3); // one per limit
    EXPECT_THAT(drive->findChild<QLabel*>("drive_summary")->text().toStdString(),
                HasSubstr("Minimum load: 0.945 Ω at 100 kHz"));

    edit("resistor_edit")->setText("2 47 100 150 220 330");
    press();
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::resistor] = "2 47 100 150 220 330";
    const sim::DriveFigures want = figures_for(texts, sim::default_drive_texts());
    const std::vector<double> got = curve(load, 0);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(want.state.f.size()));
    for (std::size_t k = 0; k < got.size(); ++k) {
        // No tolerance is needed, since both sides come from the same calculation on the same
        // texts. Curve 0 is the magnitude of the complex load, and the size check above keeps k
        // within want's range.
        EXPECT_EQ(got[k], std::abs(want.z_primary(static_cast<Eigen::Index>(k))));
    }
}

TEST_F(DriveWindow, RefusedSettingsAndFieldsKeepWhatItShows) {
    QMainWindow* drive = open();
    QWidget* load = plot(drive, "drive_load_axes");
    const std::vector<double> before = curve(load, 0);

    type_into(setting(drive, "drive_leakage_edit"), "1 mX");
    press();
    EXPECT_TRUE(drive_error(drive));
    EXPECT_THAT(drive_status(drive).toStdString(),
                StartsWith("Leakage inductance, primary (H): expects one number, 0 or more"));
    EXPECT_EQ(curve(load, 0), before);

    // The leakage is made valid again first, so the next refusal can only come from the main
    // window's height field.
    type_into(setting(drive, "drive_leakage_edit"), "0");
    edit("height_edit")->setText("tall");
    press();
    EXPECT_THAT(drive_status(drive).toStdString(), StartsWith("Panel height (m): expects"));
    EXPECT_EQ(curve(load, 0), before);

    edit("height_edit")->setText("1.2");
    press();
    EXPECT_FALSE(drive_error(drive));
}

// A wire diameter typed adds the wires' field and its limit to the plots and the summary; a
// coating with no wire is refused by name.
TEST_F(DriveWindow, TheWiresFieldShowsOnceADiameterIsTyped) {
    QMainWindow* drive = open();
    type_into(setting(drive, "drive_insulation_edit"), "300");
    press();
    EXPECT_THAT(drive_status(drive).toStdString(),
                StartsWith("Wire insulation thickness (µm): expects 0 while no stator wire"));
    type_into(setting(drive, "drive_wire_diameter_edit"), "0.5");
    edit("static_edit")->setText("3000");
    press();
    ASSERT_FALSE(drive_error(drive)) << drive_status(drive).toStdString();
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_field_axes")), 10);
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_level_axes")), 4);
    EXPECT_THAT(drive->findChild<QLabel*>("drive_summary")->text().toStdString(),
                HasSubstr("limited by the wire field"));
}

// The on-axis levels follow the radiation settings the Directivity window keeps, and say which.
TEST_F(DriveWindow, LevelsTakeTheRadiationSettings) {
    QMainWindow* drive = open();
    QWidget* level = plot(drive, "drive_level_axes");
    EXPECT_THAT(platform::plot_title(level), HasSubstr("(2-D)"));
    sim::RadiationTexts radiation;
    radiation[sim::RadiationSetting::radiation] = "3d";
    // Set on the main window itself, so no Directivity window has to be opened; the press that
    // follows brings the new setting into the levels and the summary.
    frame::set_window_radiation_texts(window, radiation);
    press();
    EXPECT_FALSE(drive_error(drive)) << drive_status(drive).toStdString();
    EXPECT_THAT(platform::plot_title(level), HasSubstr("(3-D)"));
    EXPECT_THAT(drive->findChild<QLabel*>("drive_summary")->text().toStdString(),
                HasSubstr("3-D radiation"));
}

TEST_F(DriveWindow, SettingsOutliveTheWindowAndTravelWithTheDesign) {
    QMainWindow* drive = open();
    type_into(setting(drive, "drive_leakage_edit"), "2e-3");
    // No press comes between the typing and the close, so the setting must be kept without a
    // simulation run. The save below also happens with the window closed.
    drive->close();
    EXPECT_EQ(frame::window_drive_texts(window)[sim::DriveSetting::leakage], "2e-3");

    QTemporaryDir dir;
    const std::string file = (dir.path() + "/panel.json").toStdString();
    frame::save_window_design(handles, file);
    drive = open();
    EXPECT_EQ(setting(drive, "drive_leakage_edit")->text(), "2e-3");
    // Both fields are moved away from the saved state. Opening the file must bring leakage back
    // from 0 to 2e-3 and breakdown from 9 to blank, so it has to clear settings as well as fill
    // them in.
    type_into(setting(drive, "drive_leakage_edit"), "0");
    type_into(setting(drive, "drive_breakdown_edit"), "9");

    frame::open_window_design(handles, file);
    EXPECT_EQ(setting(drive, "drive_leakage_edit")->text(), "2e-3") << "the open window shows it";
    EXPECT_EQ(setting(drive, "drive_breakdown_edit")->text(), "");
    // A press now computes with the opened settings.
    press();
    sim::DriveTexts want = sim::default_drive_texts();
    want[sim::DriveSetting::leakage] = "2e-3";
    const sim::DriveFigures fig = figures_for(sim::default_texts(), want);
    // The last point shows the leakage most clearly, because an inductance's impedance is 2πfL. At
    // 100 kHz, 2e-3 H alone gives about 1257 Ω, while the default load falls to 0.945 Ω there.
    EXPECT_EQ(curve(plot(drive, "drive_load_axes"), 0).back(),
              std::abs(fig.z_primary(fig.z_primary.size() - 1)));
}

TEST_F(DriveWindow, ExportsWriteWhatTheFieldsAndSettingsGive) {
    QTemporaryDir dir;
    const std::string zma = (dir.path() + "/load.zma").toStdString();
    const std::string csv = (dir.path() + "/drive.csv").toStdString();
    frame::export_drive_zma(window, zma);
    frame::export_drive_csv(window, csv);
    std::ifstream in(zma);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "* tamblor amplifier load");
    EXPECT_TRUE(std::filesystem::file_size(csv) > 1000);

    sim::DriveTexts bad = sim::default_drive_texts();
    bad[sim::DriveSetting::input_voltage] = "-1";
    frame::set_window_drive_texts(window, bad);
    // A path of its own, so that its absence afterwards proves the setting was refused before a
    // file was put in place.
    const std::string refused = (dir.path() + "/refused.zma").toStdString();
    EXPECT_THAT([&] { frame::export_drive_zma(window, refused); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("Input voltage (V rms)")));
    EXPECT_FALSE(std::filesystem::exists(refused));
}

// At every size, down to the smallest it allows (which fits a 1024×600 screen), the grid menu
// shows its longest item whole and every plot's title fits.
TEST_F(DriveWindow, GridMenuAndTitlesAreWholeAtEverySize) {
    QMainWindow* drive = open();
    EXPECT_LE(drive->minimumSize().width(), 1024);
    EXPECT_LE(drive->minimumSize().height(), 600 - 40); // a panel and a title bar
    auto* grid = drive->findChild<QComboBox*>("drive_grid_menu");
    ASSERT_NE(grid, nullptr);
    int longest = 0;
    for (int i = 0; i < grid->count(); ++i) {
        longest = std::max(longest, grid->fontMetrics().horizontalAdvance(grid->itemText(i)));
    }
    // Qt holds a resize to the window's minimum, so asking for 400×300 tests the smallest size
    // allowed. `size` still says 400 then, which is why the legend checks further down are skipped
    // for that round.
    for (const QSize size : {QSize(1400, 820), QSize(1024, 600), QSize(400, 300)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "×" + std::to_string(size.height()));
        drive->resize(size);
        QCoreApplication::processEvents();
        EXPECT_GE(grid->width(), grid->sizeHint().width());
        EXPECT_GE(grid->width(), longest);
        const QWidget* view = grid->parentWidget()->parentWidget(); // the panel's viewport
        // A menu can be wide enough and still reach past the visible part of the panel, so its
        // rectangle is mapped to the viewport's coordinates and its right edge compared there.
        const QRect shown(grid->mapTo(view, QPoint(0, 0)), grid->size());
        EXPECT_LE(shown.right(), view->rect().right()) << "cut by the settings panel";
        for (const char* name :
             {"drive_load_axes", "drive_power_axes", "drive_field_axes", "drive_level_axes"}) {
            QWidget* p = plot(drive, name);
            // Titles and legends are laid out when the plot is drawn, so it is redrawn at the new
            // size before they are measured.
            platform::replot_now(p);
            EXPECT_LE(platform::title_width(p), p->width()) << platform::plot_title(p);
            if (size.width() >= 1024) {
                // Every legend shown whole in its plot: on the axes or clear of them below.
                const QRect legend = platform::legend_rect(p);
                const QRect axes = platform::axes_rect(p);
                EXPECT_FALSE(legend.isEmpty()) << name;
                EXPECT_TRUE(p->rect().contains(legend)) << name;
                EXPECT_TRUE(axes.contains(legend) || !axes.intersects(legend)) << name;
            }
        }
    }
}

// Each plot reads out in its own units, the load's phase in degrees from its second axis.
TEST_F(DriveWindow, ReadoutGivesEachPlotsUnits) {
    QMainWindow* drive = open();
    drive->resize(1400, 820);
    QCoreApplication::processEvents();
    struct Case {
        const char* plot;
        const char* unit;
        const char* second_unit;
        const char* curve; // the curve nearest the axes' centre starts so
    };
    for (const Case& c :
         {Case{"drive_load_axes", "Ω", "°", ""}, Case{"drive_power_axes", "W", "", "segment "},
          Case{"drive_field_axes", "kV/mm", "", ""},
          Case{"drive_level_axes", "dB", "", "limited by the "}}) {
        SCOPED_TRACE(c.plot);
        QWidget* p = plot(drive, c.plot);
        platform::replot_now(p);
        EXPECT_EQ(platform::axis_unit(p, platform::PlotAxis::y), c.unit);
        if (*c.second_unit != '\0') {
            EXPECT_EQ(platform::axis_unit(p, platform::PlotAxis::y2), c.second_unit);
        }
        const QPointF centre = QRectF(platform::axes_rect(p)).center();
        const std::string text = platform::readout_text(p, centre.x(), centre.y());
        EXPECT_THAT(text, StartsWith(c.curve));
        // The load plot may read out either axis, depending on which curve is nearest, so either
        // unit will do. Ω must follow a space, while the degree sign is accepted without one. The
        // check for an empty second unit is needed because every string ends with the empty
        // string, which would let any readout pass.
        const bool own_unit = text.ends_with(std::string(" ") + c.unit) ||
                              (*c.second_unit != '\0' && text.ends_with(c.second_unit));
        EXPECT_TRUE(own_unit) << text;
    }
}

// Each plot's Save data as CSV has a column per curve, the limit lines too, every row at its own
// frequency.
TEST_F(DriveWindow, EveryPlotSavesItsCurvesAsCsv) {
    QMainWindow* drive = open();
    for (const char* name :
         {"drive_load_axes", "drive_power_axes", "drive_field_axes", "drive_level_axes"}) {
        SCOPED_TRACE(name);
        QWidget* p = plot(drive, name);
        std::string csv;
        ASSERT_NO_THROW(csv = platform::plot_csv_text(p));
        // One line for the header and one for each sample of the first curve, so curves with
        // different frequencies or a line break inside a heading would change the count.
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + curve(p, 0).size());
        if (std::string_view(name) == "drive_field_axes") {
            const std::string header = csv.substr(0, csv.find('\n'));
            EXPECT_THAT(header, HasSubstr(",breakdown (air) kV/mm,"));
            EXPECT_THAT(header, HasSubstr(",allowed (90 % of breakdown) kV/mm"));
        }
    }
}

// A press after the window has been laid out and painted redraws every plot: a legend laid out
// in columns (the field plot's eight entries below its axes) has empty cells, which must not be
// taken for entries.
TEST_F(DriveWindow, RedrawsOnceItsLegendsAreLaidOut) {
    QMainWindow* drive = open();
    for (int n = 0; n < 20; ++n) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    press();
    EXPECT_FALSE(drive_error(drive)) << drive_status(drive).toStdString();
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_field_axes")), 8);
}

// ---- the membrane film, run in a tamblor-sim child ------------------------------------------

class DriveWindowFilm : public DriveWindow {
protected:
    void SetUp() override {
        DriveWindow::SetUp();
        // A tension that holds the default 5 kV bias, on the press's grid to keep it short.
        set_tension("1200");
        sim::RadiationTexts radiation;
        radiation[sim::RadiationSetting::film] = "membrane";
        frame::set_window_radiation_texts(window, radiation);
        sim::DriveTexts drive = sim::default_drive_texts();
        drive[sim::DriveSetting::grid] = "press";
        frame::set_window_drive_texts(window, drive);
    }
    void set_tension(const char* tension) const {
        sim::DiaphragmTexts film;
        film[sim::DiaphragmSetting::tension] = tension;
        frame::set_window_diaphragm_texts(window, film);
    }
    frame::DriveWindow* open() const {
        return qobject_cast<frame::DriveWindow*>(frame::open_drive_window(window, TAMBLOR_SIM));
    }
    static void wait(const frame::DriveWindow* drive) {
        QElapsedTimer clock;
        clock.start();
        while (drive->computing() && clock.elapsed() < 120'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ASSERT_FALSE(drive->computing());
    }
    static void settle() { // the stores' watchers run on the event loop's next turn
        for (int n = 0; n < 3; ++n) {
            QCoreApplication::processEvents();
        }
    }
    // The library's figures for the window's settings, the film run on one thread.
    [[nodiscard]] sim::DriveFigures expected() const {
        const sim::Design design = sim::design_from_texts(frame::read_field_texts(handles));
        return sim::compute_drive(
            design, sim::drive_settings_from_texts(frame::window_drive_texts(window)),
            sim::radiation_from_texts(frame::window_radiation_texts(window),
                                      frame::window_diaphragm_texts(window), design));
    }
    static std::string summary(const QMainWindow* drive) {
        return drive->findChild<QLabel*>("drive_summary")->text().toStdString();
    }
    // The window shows the library's figures: every summary line and the excursion's stretch
    // of the maximum level.
    static void expect_shows(QMainWindow* drive, const sim::DriveFigures& want) {
        ASSERT_EQ(want.excursion_status, "");
        for (const std::string& line : sim::drive_summary(want)) {
            EXPECT_THAT(summary(drive), HasSubstr(line));
        }
        const platform::KeptCurves curves =
            platform::kept_curves(drive->findChild<QWidget*>("drive_level_axes"));
        ASSERT_EQ(curves.size(), 4U); // field, amplifier, resistor, excursion
        ASSERT_EQ(curves[3].name, "limited by excursion");
        std::size_t shown = 0;
        for (std::size_t k = 0; k < curves[3].y.size(); ++k) {
            if (std::isfinite(curves[3].y[k])) {
                ++shown;
                EXPECT_NEAR(curves[3].y[k], want.max_level_on_axis(static_cast<Eigen::Index>(k)),
                            1e-9);
            }
        }
        EXPECT_GT(shown, 3U);
    }
};

// The figures that need no film show at once and the excursion limit arrives from the child,
// equal to the library's; a new input voltage only scales the film, so it needs no new child.
TEST_F(DriveWindowFilm, TheExcursionLimitArrivesFromTheChild) {
    frame::DriveWindow* drive = open();
    ASSERT_TRUE(drive->computing()) << drive_status(drive).toStdString();
    EXPECT_TRUE(drive->findChild<QWidget*>("drive_cancel")->isVisible());
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_load_axes")), 2);
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_level_axes")), 0);
    EXPECT_THAT(summary(drive), HasSubstr("Minimum load: "));
    EXPECT_THAT(summary(drive), HasSubstr("The film's excursion limit and the highest on-axis "
                                          "level: computing…"));
    EXPECT_THAT(summary(drive), Not(HasSubstr("Highest on-axis level")));
    wait(drive);
    EXPECT_FALSE(drive_error(drive)) << drive_status(drive).toStdString();
    EXPECT_FALSE(drive->findChild<QWidget*>("drive_cancel")->isVisible());
    expect_shows(drive, expected());

    type_into(setting(drive, "drive_input_voltage_edit"), "20");
    QTest::keyClick(setting(drive, "drive_input_voltage_edit"), Qt::Key_Return);
    EXPECT_FALSE(drive->computing());
    expect_shows(drive, expected());

    QTemporaryDir dir;
    const std::string csv = (dir.path() + "/drive.csv").toStdString();
    frame::export_drive_csv(window, csv);
    EXPECT_THAT(platform::read_regular_file(csv, 1 << 24, "CSV"), HasSubstr("peak excursion mm"));
}

// A change of the film while the child runs starts it again with the new film; Cancel and
// closing end it; a film that collapses is said at once with no child, and the ideal film is
// as it always was.
TEST_F(DriveWindowFilm, ChangesRestartItAndCancelOrClosingEndIt) {
    frame::DriveWindow* drive = open();
    ASSERT_TRUE(drive->computing());
    set_tension("1500");
    settle();
    ASSERT_TRUE(drive->computing());
    QTemporaryDir dir;
    const std::string csv = (dir.path() + "/drive.csv").toStdString();
    EXPECT_THAT([&] { frame::export_drive_csv(window, csv); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("not computed yet")));
    EXPECT_FALSE(std::filesystem::exists(csv));
    wait(drive);
    expect_shows(drive, expected());

    set_tension("1400");
    settle();
    ASSERT_TRUE(drive->computing());
    QTest::mouseClick(drive->findChild<QPushButton*>("drive_cancel"), Qt::LeftButton);
    EXPECT_FALSE(drive->computing());
    EXPECT_THAT(drive_status(drive).toStdString(), StartsWith("Cancelled"));
    EXPECT_THAT(summary(drive), HasSubstr("the highest on-axis level: cancelled"));
    press();
    ASSERT_TRUE(drive->computing());
    drive->close();
    EXPECT_FALSE(drive->computing());

    // The child's refusal is the window's, in its words, beside the figures that need no film.
    edit("segment_edit")->setText("300 260 260 260 260 260"); // too wide to mesh
    edit("resistor_edit")->setText("1 47 100 150 220 330");
    set_tension("100000");
    drive = open();
    wait(drive);
    EXPECT_TRUE(drive_error(drive));
    EXPECT_THAT(drive_status(drive).toStdString(),
                StartsWith("The film's excursion limit: Diaphragm: 2900 strips at 2 elements each "
                           "would take far too long"));
    EXPECT_THAT(summary(drive), HasSubstr("the highest on-axis level: none, Diaphragm: 2900"));
    EXPECT_THAT(summary(drive), HasSubstr("Minimum load: "));

    edit("segment_edit")->setText("16 8 8 8 8 8");
    edit("resistor_edit")->setText("1 47 100 150 220 330");
    set_tension("300"); // holds 2682 V
    settle();
    EXPECT_FALSE(drive->computing());
    EXPECT_THAT(summary(drive),
                HasSubstr("Largest excursion: none, Diaphragm: the film collapses"));
    sim::RadiationTexts ideal;
    frame::set_window_radiation_texts(window, ideal);
    settle();
    EXPECT_FALSE(drive->computing());
    EXPECT_EQ(platform::curve_count(plot(drive, "drive_level_axes")), 3);
    EXPECT_THAT(summary(drive), Not(HasSubstr("excursion")));
}

} // namespace
