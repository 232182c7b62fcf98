// The full circle at 1°: the computation alone (one core, and all cores for 1000 strips), the
// The figures after the sum on one thread and on all, the cost of one term of each radiation sum
// (the size limit's estimate uses them), the Directivity window's whole update on one core with
// every plot drawn, and its 3-D map with the sums in its child.
#include "cases.hpp"
#include "frame/directivity_window.hpp"
#include "frame/settings_store.hpp"
#include "frame/tamblor.hpp"
#include "model/constants.hpp"
#include "model/radiation3d.hpp"
#include "platform/gui.hpp"
#include "sim/design_file.hpp"
#include "sim/directivity.hpp"
#include "sim/measured_map.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <qcustomplot.h>
#include <thread>

namespace {

sim::GridKind grid_of(const benchmark::State& state) {
    return state.range(1) == 0 ? sim::GridKind::press : sim::GridKind::dense;
}

void circle(benchmark::State& state) {
    const sim::Design design =
        sim::design_from_texts(bench::design_texts(static_cast<int>(state.range(0)), 1));
    const auto threads = static_cast<unsigned>(state.range(2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sim::directivity(design, grid_of(state), 1, threads));
    }
}
BENCHMARK(circle)
    ->ArgNames({"strips", "dense", "threads"})
    ->Args({96, 0, 1})
    ->Args({96, 1, 1})
    ->Args({1000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// DirectivityJob::result() alone, the sum done once beforehand: levels, listening window,
// beamwidths and the power integral, on `threads` threads (0: all).
void figures(benchmark::State& state) {
    const sim::Design design =
        sim::design_from_texts(bench::design_texts(static_cast<int>(state.range(0)), 1));
    sim::DirectivityJob job(design, sim::RadiationSettings{}, sim::GridKind::dense, 1);
    job.advance(job.total(), 0);
    const auto threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(job.result(threads));
    }
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(figures)
    ->ArgNames({"strips", "threads"})
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ns per term (one strip line at one frequency and one listener) on one core, 96 strips on the
// dense grid at 16 angles: the press's sum, the 2-D sum, the 3-D sum. `check_directivity_size`
// holds these figures.
void term_cost(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(bench::design_texts(96, 1));
    const sim::StripDrive drive =
        sim::strip_drive(design, sim::grid_frequencies(sim::GridKind::dense));
    const Eigen::Index nf = drive.f.size();
    const model::Vector angles = model::Vector::LinSpaced(16, 0, 90);
    const auto points = model::horizontal_points(angles, design.r, 0);
    const model::Vector k = 2 * model::pi * drive.f / model::speed_of_sound;
    const model::ComplexMatrix p = drive.p.bottomRows(nf);
    const model::PanelShape shape{design.dx, design.h};
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(
                model::eslout(drive.w_ext, drive.p, design.dx, angles, design.r, 1));
            break;
        case 1:
            benchmark::DoNotOptimize(model::radiate_2d(k, p, shape, points, 1));
            break;
        default:
            benchmark::DoNotOptimize(model::radiate_3d(k, p, shape, points, 1));
        }
    }
    const double terms = static_cast<double>(nf) * 96 * static_cast<double>(angles.size());
    state.counters["ns_per_term"] =
        benchmark::Counter(terms * static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(term_cost)->ArgName("press_2d_3d")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

QAction* view_action(QMainWindow* window) {
    for (QAction* a : window->menuBar()->actions()) {
        if (a->menu() != nullptr && a->menu()->title() == "&View") {
            return a->menu()->actions().value(0);
        }
    }
    return nullptr;
}

// Reading the fields, the computation, and the five plots drawn and replotted.
void window_update(benchmark::State& state) {
    const platform::Values out = frame::tamblor({}, 1);
    auto* window = qobject_cast<QMainWindow*>(out.at(0).object());
    frame::install_directivity(window);
    QAction* open = view_action(window);
    open->trigger();
    auto* view = window->findChild<QWidget*>("directivity_window");
    view->findChild<QComboBox*>("directivity_grid")->setCurrentIndex(state.range(1) == 0 ? 1 : 0);
    const QList<QCustomPlot*> plots = view->findChildren<QCustomPlot*>();
    for (auto _ : state) {
        open->trigger();
        for (QCustomPlot* plot : plots) {
            plot->replot(QCustomPlot::rpImmediateRefresh);
        }
    }
    window->close();
    QCoreApplication::processEvents();
}
BENCHMARK(window_update)
    ->ArgNames({"strips", "dense"})
    ->Args({96, 0})
    ->Args({96, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 3-D map of the default design as the window gets it: from the press of a control to the
// plots drawn, the sums in the tamblor-sim child on every core (the program beside this one).
void window_map_3d(benchmark::State& state) {
    const platform::Values out = frame::tamblor({}, 1);
    auto* window = qobject_cast<QMainWindow*>(out.at(0).object());
    frame::DirectivityWindow* view = frame::install_directivity(window);
    sim::RadiationTexts texts;
    texts[sim::RadiationSetting::radiation] = "3d";
    frame::set_window_radiation_texts(window, texts);
    view->findChild<QComboBox*>("directivity_grid")->setCurrentIndex(state.range(0) == 0 ? 1 : 0);
    view->show();
    for (auto _ : state) {
        view->recompute();
        while (view->computing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    if (!view->shown() || view->shown()->elevations.size() == 0) {
        state.SkipWithError("no 3-D result: is tamblor-sim beside the benchmark?");
    }
    window->close();
    QCoreApplication::processEvents();
}
BENCHMARK(window_map_3d)
    ->ArgNames({"dense"})
    ->Args({0})
    ->Args({1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 10 000-strip 2-D design: the whole map, and the longest the window's event loop was held
// at a time on the way (the press of the control, the result drawn).
void window_map_10000_strips(benchmark::State& state) {
    const platform::Values out = frame::tamblor({}, 1);
    auto* window = qobject_cast<QMainWindow*>(out.at(0).object());
    frame::DirectivityWindow* view = frame::install_directivity(window);
    window->findChild<QLineEdit*>("segment_edit")->setText("2000 800 800 800 800 800");
    window->findChild<QLineEdit*>("resistor_edit")->setText("0 10 20 40 80 160");
    view->show();
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view->recompute();
        auto last = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double>(last - start).count());
        while (view->computing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
            last = now;
        }
    }
    state.counters["longest_block_ms"] = longest * 1000;
    if (!view->shown()) {
        state.SkipWithError("no result: is tamblor-sim beside the benchmark?");
    }
    window->close();
    QCoreApplication::processEvents();
}
BENCHMARK(window_map_10000_strips)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The Directivity window's measured map on one core: a set of 72 files (every 5°, the default
// design on the dense grid) onto the dense map's 639 frequencies × 361 angles, and the JSON of
// those files read back from the measurement store, which each redraw does first.
void measured_map(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(bench::design_texts(96, 1));
    const sim::Directivity d = sim::directivity(design, sim::GridKind::dense, 1, 0);
    std::vector<sim::MeasuredCurve> set;
    std::vector<std::string> json;
    for (Eigen::Index i = 0; i < d.angles.size(); ++i) {
        if (d.angles(i) > -180 && std::fmod(d.angles(i), 5) == 0) {
            sim::MeasuredCurve m;
            m.curve.name = "set hor " + std::to_string(static_cast<int>(d.angles(i)));
            m.curve.f = d.f;
            m.curve.value = d.level.col(i);
            m.curve.angle = sim::SetAngle{sim::MeasurementPlane::horizontal, d.angles(i)};
            json.push_back(sim::measurement_json(m));
            set.push_back(std::move(m));
        }
    }
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(
                sim::measured_map(set, sim::MeasurementPlane::horizontal, d.f, d.angles, design.r));
        } else {
            for (const std::string& text : json) {
                benchmark::DoNotOptimize(sim::parse_measurement_json(text, "bench"));
            }
        }
    }
    state.counters["files"] = static_cast<double>(set.size());
}
BENCHMARK(measured_map)->ArgName("map_json")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::register_function(frame::tamblor_handle());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
