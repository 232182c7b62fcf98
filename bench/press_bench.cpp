// The window's costs on the real window (offscreen): a whole press of the simulation button
// (reading the fields, the model, both plots drawn and replotted, and the report), and the
// cursor readout each mouse move over a plot asks for.
#include "cases.hpp"
#include "frame/compare.hpp"
#include "frame/tamblor.hpp"
#include "platform/gui.hpp"
#include "platform/plot.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <qcustomplot.h>
#include <random>

namespace {

void press(benchmark::State& state) {
    const platform::Values out = frame::tamblor({}, 1);
    auto* window = qobject_cast<QWidget*>(out.at(0).object());
    const sim::FieldTexts texts =
        bench::design_texts(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (std::size_t i = 0; i < sim::field_count; ++i) {
        window
            ->findChild<QLineEdit*>(
                QString::fromUtf8(sim::field_infos()[i].tag.data(),
                                  static_cast<qsizetype>(sim::field_infos()[i].tag.size())))
            ->setText(QString::fromStdString(texts.text[i]));
    }
    auto* button = window->findChild<QPushButton*>("simulation_button");
    auto* axes1 = window->findChild<QCustomPlot*>("axes1");
    auto* axes2 = window->findChild<QCustomPlot*>("axes2");
    for (auto _ : state) {
        button->click();
        axes1->replot(QCustomPlot::rpImmediateRefresh);
        axes2->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["curves"] = axes1->graphCount() + axes2->graphCount();
    window->close();
    QCoreApplication::processEvents();
}
BENCHMARK(press)
    ->ArgNames({"strips", "angles"})
    ->Args({96, 5})
    ->Args({1000, 181})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Wires per segment, the centre one first, giving that many strips.
const char* segments_for(int strips) {
    return strips == 10000 ? "2000 800 800 800 800 800" : "16 8 8 8 8 8";
}

// One plot of a window pressed with the default design but for these fields; with `reference`,
// the first press kept as a reference and the plot pressed again, so that it shows both.
QCustomPlot* pressed_plot(const char* segments, const char* angles, const char* plot_tag,
                          bool reference = false) {
    const platform::Values out = frame::tamblor({}, 1);
    auto* window = qobject_cast<QWidget*>(out.at(0).object());
    window->findChild<QLineEdit*>("segment_edit")->setText(segments);
    window->findChild<QLineEdit*>("angle_edit")->setText(angles);
    auto* button = window->findChild<QPushButton*>("simulation_button");
    button->click();
    if (reference) {
        frame::install_compare(window);
        frame::keep_reference(window);
        window->findChild<QLineEdit*>("resistor_edit")->setText("1 10 22 33 47 68");
        button->click();
    }
    auto* plot = window->findChild<QCustomPlot*>(plot_tag);
    plot->replot(QCustomPlot::rpImmediateRefresh);
    return plot;
}

// Readouts at cursor positions spread over the plot, a different one each time.
void time_readouts(benchmark::State& state, QCustomPlot* plot) {
    const QRect area = plot->axisRect()->rect();
    std::mt19937 random(1);
    std::uniform_real_distribution<double> x(area.left(), area.right());
    std::uniform_real_distribution<double> y(area.top(), area.bottom());
    std::vector<QPointF> cursors(256);
    for (QPointF& c : cursors) {
        c = QPointF(x(random), y(random));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const QPointF& c = cursors[i++ % cursors.size()];
        benchmark::DoNotOptimize(platform::readout_text(plot, c.x(), c.y()));
    }
    int drawn = 0;
    for (int k = 0; k < plot->graphCount(); ++k) {
        drawn += plot->graph(k)->visible() ? 1 : 0;
    }
    state.counters["curves"] = plot->graphCount();
    state.counters["drawn"] = drawn;
    state.counters["children"] = static_cast<double>(plot->children().size());
    plot->window()->close();
    QCoreApplication::processEvents();
}

// The diaphragm plot: one curve per strip, most of them equal to a neighbour and not drawn.
void strip_readout(benchmark::State& state) {
    time_readouts(state, pressed_plot(segments_for(static_cast<int>(state.range(0))),
                                      "0 15 30 45 60", "axes1"));
}
BENCHMARK(strip_readout)->ArgNames({"strips"})->Arg(96)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same with a reference kept: the plot holds its curves, the reference's and their every
// plottable as children, which a readout must not search through on each move.
void strip_readout_with_reference(benchmark::State& state) {
    time_readouts(state, pressed_plot(segments_for(static_cast<int>(state.range(0))),
                                      "0 15 30 45 60", "axes1", true));
}
BENCHMARK(strip_readout_with_reference)
    ->ArgNames({"strips"})
    ->Arg(96)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// The listener plot at 2001 angles: every curve drawn.
void listener_readout(benchmark::State& state) {
    time_readouts(state, pressed_plot(segments_for(96), "-100:0.1:100", "axes2"));
}
BENCHMARK(listener_readout)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::register_function(frame::tamblor_handle());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
