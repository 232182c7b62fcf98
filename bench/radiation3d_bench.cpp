// The finite-height model on the default design: the press's five angles on one core, the
// full circle at 1° on the dense grid on one core and on all cores, and the sum alone on 70
// listeners around two orbits, in ns a term.
#include "model/radiation3d.hpp"
#include "sim/directivity.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/simulation.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

sim::RadiationSettings three_d() {
    sim::RadiationSettings s;
    s.three_d = true;
    return s;
}

// Networks and radiation, as tamblor-sim --radiation 3d runs them.
void press_angles_3d(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    for (auto _ : state) {
        benchmark::DoNotOptimize(sim::simulate(design, three_d(), 1));
    }
}
BENCHMARK(press_angles_3d)->Unit(benchmark::kMillisecond)->UseRealTime();

// The horizontal map alone, and the whole directivity with its vertical orbit and both powers.
void circle_3d(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const auto threads = static_cast<unsigned>(state.range(0));
    const model::Vector f = sim::grid_frequencies(sim::GridKind::dense);
    const model::Vector angles = sim::circle_angles(1);
    for (auto _ : state) {
        if (state.range(1) == 0) {
            benchmark::DoNotOptimize(sim::circle_response(design, three_d(), f, angles, threads));
        } else {
            benchmark::DoNotOptimize(
                sim::directivity(design, three_d(), sim::GridKind::dense, 1, threads));
        }
    }
}
BENCHMARK(circle_3d)
    ->ArgNames({"threads", "vertical"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// radiate_3d alone on the default design's dense grid: 36 listeners round the horizontal orbit
// (−170° to 180° in 10° steps) and 34 on the vertical one (−82.5° to 82.5° in 5° steps), 3 m
// away, or the first `listeners` of them (few listeners: the strips are shared out among the
// cores too). A term is one strip at one frequency at one listener.
void orbits_3d(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const auto threads = static_cast<unsigned>(state.range(0));
    const model::Vector f = sim::grid_frequencies(sim::GridKind::dense);
    const sim::StripDrive drive = sim::strip_drive(design, f);
    const Eigen::Index n = f.size();
    const model::Vector k = drive.w_ext.tail(n) / model::speed_of_sound;
    const model::ComplexMatrix p = drive.p.bottomRows(n);
    const model::PanelShape shape = sim::panel_shape(design, three_d());
    std::vector<model::ListenerPoint> points =
        model::horizontal_points(model::Vector::LinSpaced(36, -170, 180), design.r, 0);
    for (const model::ListenerPoint& point :
         model::vertical_points(model::Vector::LinSpaced(34, -82.5, 82.5), design.r)) {
        points.push_back(point);
    }
    points.resize(std::min(points.size(), static_cast<std::size_t>(state.range(1))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::radiate_3d(k, p, shape, points, threads));
    }
    const double terms =
        static_cast<double>(n) * static_cast<double>(p.cols()) * static_cast<double>(points.size());
    state.counters["ns_per_term"] = benchmark::Counter(
        terms * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["strips"] = static_cast<double>(p.cols());
    state.counters["frequencies"] = static_cast<double>(n);
}
BENCHMARK(orbits_3d)
    ->ArgNames({"threads", "listeners"})
    ->Args({1, 70})
    ->Args({0, 70})
    ->Args({1, 2})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
