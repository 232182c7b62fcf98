// The Drive window on the real main window (offscreen).
#include "frame/drive_window.hpp"
#include "frame/settings_store.hpp"
#include "frame/window_files.hpp"
#include "model/error.hpp"
#include "platform/gui.hpp"
#include "platform/plot.hpp"
#include "sim/drive.hpp"
#include "window_fixture.hpp"

#include <QComboBox>
#include <QDir>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class DriveWindow : public tests::WindowTest {
protected:
    void SetUp() override {
        tests::WindowTest::SetUp();
        frame::install_drive_window(window);
    }
    QMainWindow* open() const { return frame::open_drive_window(window); }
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
    static std::vector<double> curve(QWidget* p, std::size_t index) {
        const platform::KeptCurves curves = platform::kept_curves(p);
        EXPECT_LT(index, curves.size());
        return index < curves.size() ? curves[index].y : std::vector<double>{};
    }
    static QString drive_status(QMainWindow* drive) { return platform::status_text(drive); }
    static bool drive_error(QMainWindow* drive) { return platform::status_is_error(drive); }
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
    drive->close();
    EXPECT_EQ(frame::window_drive_texts(window)[sim::DriveSetting::leakage], "2e-3");

    QTemporaryDir dir;
    const std::string file = (dir.path() + "/panel.json").toStdString();
    frame::save_window_design(handles, file);
    drive = open();
    EXPECT_EQ(setting(drive, "drive_leakage_edit")->text(), "2e-3");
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
    for (const QSize size : {QSize(1400, 820), QSize(1024, 600), QSize(400, 300)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "×" + std::to_string(size.height()));
        drive->resize(size);
        QCoreApplication::processEvents();
        EXPECT_GE(grid->width(), grid->sizeHint().width());
        EXPECT_GE(grid->width(), longest);
        const QWidget* view = grid->parentWidget()->parentWidget(); // the panel's viewport
        const QRect shown(grid->mapTo(view, QPoint(0, 0)), grid->size());
        EXPECT_LE(shown.right(), view->rect().right()) << "cut by the settings panel";
        for (const char* name :
             {"drive_load_axes", "drive_power_axes", "drive_field_axes", "drive_level_axes"}) {
            QWidget* p = plot(drive, name);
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
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + curve(p, 0).size());
        if (std::string_view(name) == "drive_field_axes") {
            const std::string header = csv.substr(0, csv.find('\n'));
            EXPECT_THAT(header, HasSubstr(",breakdown (air) kV/mm,"));
            EXPECT_THAT(header, HasSubstr(",allowed (90 % of breakdown) kV/mm"));
        }
    }
}

} // namespace
