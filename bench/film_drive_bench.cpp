// What the membrane film costs every listener figure: the strip drive with the film (its solve
// on the grid) beside the network's alone, for the default design at a bias its film holds
// (2 kV), on the press's grid and the dense grid, on one core and on all.
#include "sim/radiation_settings.hpp"
#include "sim/simulation.hpp"

#include <benchmark/benchmark.h>
#include <thread>

namespace {

void strip_drive(benchmark::State& state) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = "2000";
    const sim::Design design = sim::design_from_texts(texts);
    sim::RadiationTexts radiation;
    radiation[sim::RadiationSetting::film] = state.range(0) == 1 ? "membrane" : "ideal";
    const sim::RadiationSettings settings = sim::radiation_from_texts(radiation, {}, design);
    const model::Vector f =
        sim::grid_frequencies(state.range(1) == 1 ? sim::GridKind::dense : sim::GridKind::press);
    const auto threads = static_cast<unsigned>(state.range(2));
    for (auto _ : state) {
        const sim::StripDrive drive = sim::strip_drive(design, settings, f, threads);
        benchmark::DoNotOptimize(drive.p.data());
    }
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(strip_drive)
    ->ArgNames({"film", "dense", "threads"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({1, 0, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
