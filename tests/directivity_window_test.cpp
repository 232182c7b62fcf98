#include "frame/directivity_window.hpp"
#include "sim/directivity.hpp"
#include "sim/press.hpp"
#include "window_fixture.hpp"

#include <QMenuBar>
#include <gmock/gmock.h>
#include <qcustomplot.h>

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
    sim::Directivity expected(sim::GridKind kind = sim::GridKind::dense) const {
        return sim::directivity(sim::design_from_texts(sim::read_field_texts(handles)), kind, 1);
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

} // namespace
