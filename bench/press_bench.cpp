// A whole press of the simulation button on the real window (offscreen): reading the fields,
// the model, both plots drawn and replotted, and the report.
#include "cases.hpp"
#include "frame/tamblor.hpp"
#include "platform/gui.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <qcustomplot.h>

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
