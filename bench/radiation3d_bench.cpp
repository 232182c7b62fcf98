// The finite-height model on the default design: the press's five angles on one core, and the
// full circle at 1° on the dense grid on one core and on all cores.
#include "sim/directivity.hpp"
#include "sim/radiation_settings.hpp"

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

// The horizontal map alone, and the whole directivity with its vertical plane.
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
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
