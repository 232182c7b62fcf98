#include "frame/directivity_window.hpp"
#include "frame/undo.hpp"
#include "sim/design_file.hpp"
#include "sim/directivity.hpp"
#include "sim/press.hpp"
#include "sim/settings_store.hpp"
#include "sim/window_files.hpp"
#include "window_fixture.hpp"

#include <QElapsedTimer>
#include <QMenuBar>
#include <QProgressBar>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <qcustomplot.h>
#include <set>

namespace {

using ::testing::HasSubstr;

class DirectivityWindow : public tests::WindowTest {
protected:
    void SetUp() override {
        tests::WindowTest::SetUp();
        frame::install_directivity(window);
    }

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
    QWidget* view() const { return window->findChild<QWidget*>("directivity_window"); }
    QCustomPlot* plot(const char* name) const { return view()->findChild<QCustomPlot*>(name); }
    QCPColorMapData* map() const {
        return qobject_cast<QCPColorMap*>(plot("directivity_map")->plottable(0))->data();
    }
    QString message() const { return view()->findChild<QLabel*>("directivity_message")->text(); }
    sim::Directivity expected(sim::GridKind kind = sim::GridKind::dense,
                              const sim::RadiationSettings& settings = {}) const {
        return sim::directivity(sim::design_from_texts(sim::read_field_texts(handles)), settings,
                                kind, 1);
    }
    template <typename T> T* view_control(const char* name) const {
        T* found = view()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QProgressBar* progress() const { return view_control<QProgressBar>("directivity_progress"); }
    // Runs the event loop until the computation in slices is over; returns the number of
    // distinct progress values seen on the way.
    int wait_for_computation() const {
        QElapsedTimer clock;
        clock.start();
        std::set<int> seen;
        while (progress()->isVisible() && clock.elapsed() < 120'000) {
            QCoreApplication::processEvents();
            seen.insert(progress()->value());
        }
        EXPECT_FALSE(progress()->isVisible());
        return static_cast<int>(seen.size());
    }
    static std::vector<double> values(QCPGraph* graph) {
        std::vector<double> out;
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            out.push_back(it->value);
        }
        return out;
    }

    // The map's cells, the beamwidth curves and the DI curve against the computation.
    void expect_shows(const sim::Directivity& d) const {
        QCPColorMapData* data = map();
        ASSERT_EQ(data->keySize(), d.f.size());
        ASSERT_EQ(data->valueSize(), d.angles.size());
        for (int k = 0; k < data->keySize(); k += 7) {
            for (int i = 0; i < data->valueSize(); ++i) {
                ASSERT_EQ(data->cell(k, i), d.level(k, i) - d.on_axis(k)) << k << ", " << i;
            }
        }
        const auto list = [](const model::Vector& v) {
            return std::vector<double>(v.begin(), v.end());
        };
        EXPECT_EQ(values(plot("beamwidth_axes")->graph(0)), list(d.beamwidth_3db));
        EXPECT_EQ(values(plot("beamwidth_axes")->graph(1)), list(d.beamwidth_6db));
        EXPECT_EQ(values(plot("di_axes")->graph(0)), list(d.di));
        EXPECT_EQ(values(plot("power_axes")->graph(2)), list(d.power));
    }
};

TEST_F(DirectivityWindow, OpensFromTheMenuWithTheComputation) {
    EXPECT_EQ(menu_action("&View", "&Directivity…")->shortcut(), QKeySequence("Ctrl+D"));
    ASSERT_NE(view(), nullptr);
    EXPECT_FALSE(view()->isVisible());
    open();
    EXPECT_TRUE(view()->isVisible());
    expect_shows(expected());
    EXPECT_EQ(message(), "639 frequencies × 361 angles at 3 m");
    // Isobars at −3, −6, −10 and −20 dB on the map, one polar curve per chosen frequency.
    EXPECT_EQ(plot("directivity_map")->plottableCount(), 5);
    EXPECT_EQ(plot("polar_axes")->legend->itemCount(), 5);
}

TEST_F(DirectivityWindow, FollowsEveryPressOnlyWhileOpen) {
    open();
    auto* button = control<QPushButton>("simulation_button");
    edit("segment_edit")->setText("20 10 10");
    button->click();
    const sim::Directivity d = expected();
    expect_shows(d);
    // Closed, it computes nothing: a later press leaves it as it was.
    view()->close();
    edit("segment_edit")->setText("4 4");
    button->click();
    expect_shows(d);
}

TEST_F(DirectivityWindow, RefusedDesignKeepsWhatIsShown) {
    open();
    const sim::Directivity d = expected();
    edit("height_edit")->setText("tall");
    control<QPushButton>("simulation_button")->click();
    EXPECT_THAT(message().toStdString(), HasSubstr("Panel height (m)"));
    expect_shows(d);
    // A bad polar frequency is named, and the plots stay.
    auto* polar = view()->findChild<QLineEdit*>("polar_edit");
    polar->setText("1 fast");
    emit polar->editingFinished();
    EXPECT_THAT(
        message().toStdString(),
        HasSubstr("Polar frequencies (kHz): expects numbers from 0.01 to 100, got \"fast\""));
    expect_shows(d);
}

TEST_F(DirectivityWindow, GridChoiceRecomputes) {
    open();
    view()->findChild<QComboBox*>("directivity_grid")->setCurrentIndex(1);
    expect_shows(expected(sim::GridKind::press));
    // Absolute colours hold the levels themselves, without isobars.
    view()->findChild<QComboBox*>("directivity_colour")->setCurrentIndex(1);
    const sim::Directivity d = expected(sim::GridKind::press);
    EXPECT_EQ(map()->cell(50, 200), d.level(50, 200));
    EXPECT_EQ(plot("directivity_map")->plottableCount(), 1);
}

TEST_F(DirectivityWindow, ThreeDModelComputesInSlicesAndShowsBothPlanes) {
    open();
    view_control<QComboBox>("directivity_grid")->setCurrentIndex(1);
    const sim::Directivity flat = expected(sim::GridKind::press);
    view_control<QLineEdit>("listener_height_edit")->setText("0.3");
    view_control<QComboBox>("radiation_model")->setCurrentIndex(1);
    // Under way: the bar and Cancel show, and what was shown stays until the result is in.
    EXPECT_TRUE(progress()->isVisible());
    EXPECT_TRUE(view_control<QPushButton>("directivity_cancel")->isVisible());
    EXPECT_EQ(message(), "Computing the directivity…");
    expect_shows(flat);
    EXPECT_GT(wait_for_computation(), 2); // the event loop ran between slices
    sim::RadiationSettings settings;
    settings.three_d = true;
    settings.listener_height = 0.3;
    const sim::Directivity d = expected(sim::GridKind::press, settings);
    expect_shows(d);
    EXPECT_THAT(message().toStdString(),
                HasSubstr("101 frequencies × 361 angles at 3 m; 3-D radiation, line strips, "
                          "listener at 0.3 m height, flat"));
    // The vertical plane: elevations on the map, normalised to its own 0°.
    view_control<QComboBox>("directivity_plane")->setCurrentIndex(1);
    ASSERT_EQ(map()->valueSize(), 181);
    EXPECT_EQ(map()->cell(40, 100), d.level_vertical(40, 100) - d.level_vertical(40, 90));
}

TEST_F(DirectivityWindow, CancelAndRefusedSettingsLeaveWhatIsShown) {
    open();
    const sim::Directivity d = expected();
    view_control<QComboBox>("radiation_model")->setCurrentIndex(1);
    for (int n = 0; n < 3; ++n) {
        QCoreApplication::processEvents();
    }
    view_control<QPushButton>("directivity_cancel")->click();
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_THAT(message().toStdString(), HasSubstr("Cancelled"));
    for (int n = 0; n < 20; ++n) {
        QCoreApplication::processEvents();
    }
    expect_shows(d);
    // A bad setting is named; the vertical plane needs the 3-D model.
    auto* curvature = view_control<QLineEdit>("curvature_edit");
    curvature->setText("round");
    emit curvature->editingFinished();
    EXPECT_THAT(message().toStdString(),
                HasSubstr("Curvature radius (m): expects inf (flat) or a radius from 0.01"));
    EXPECT_FALSE(progress()->isVisible());
    view_control<QComboBox>("radiation_model")->setCurrentIndex(0);
    curvature->setText("inf");
    view_control<QComboBox>("directivity_plane")->setCurrentIndex(1);
    EXPECT_THAT(message().toStdString(),
                HasSubstr("Map plane: the vertical plane needs the 3-D radiation model"));
    expect_shows(d);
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
    EXPECT_FALSE(window->isWindowModified());
    strip->setCurrentIndex(1);
    EXPECT_TRUE(window->isWindowModified());
    curvature->setText("5");
    wait_for_computation();
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/panel.json").toStdString();
    sim::save_window_design(handles, file);
    frame::mark_saved(window);
    EXPECT_FALSE(window->isWindowModified());

    strip->setCurrentIndex(0);
    curvature->setText("inf");
    wait_for_computation();
    EXPECT_TRUE(window->isWindowModified());
    sim::open_window_design(handles, file);
    QCoreApplication::processEvents(); // the controls follow once Open is done
    EXPECT_EQ(strip->currentIndex(), 1);
    EXPECT_EQ(curvature->text(), "5");
    wait_for_computation();
    sim::RadiationSettings settings;
    settings.strip = model::StripShape::band;
    settings.curvature = 5;
    expect_shows(expected(sim::GridKind::press, settings));

    // A text no menu item stands for stays as the file has it: no item shows, and it is
    // refused by name.
    sim::RadiationTexts odd;
    odd[sim::RadiationSetting::radiation] = "4d";
    sim::save_design(file, sim::read_field_texts(handles), sim::default_drive_texts(), odd);
    sim::open_window_design(handles, file);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->currentIndex(), -1);
    EXPECT_EQ(sim::window_radiation_texts(window)[sim::RadiationSetting::radiation], "4d");
    EXPECT_THAT(message().toStdString(),
                HasSubstr("Radiation model: expects 2d or 3d, got \"4d\""));
}

} // namespace
