// One evaluation of the fit with the membrane film: the model's curve for one response on the
// press's grid, which is one film solve and one radiation sum. The 20-strip panel of the fit's
// tests and the default 96-strip panel at a bias its film holds (2 kV), on one core and on
// every core.
#include "sim/fit.hpp"
#include "sim/simulation.hpp"

#include <benchmark/benchmark.h>

namespace {

void fit_evaluation(benchmark::State& state) {
    sim::FieldTexts texts = sim::default_texts();
    const sim::DiaphragmTexts film; // the default film: its speed does not depend on its values
    if (state.range(0) == 20) {
        texts[sim::Field::segment] = "4 4 4";
        texts[sim::Field::resistor] = "1 47 100";
    } else {
        texts[sim::Field::bias] = "2000";
    }
    sim::RadiationTexts radiation_texts;
    radiation_texts[sim::RadiationSetting::film] = "membrane";
    const sim::RadiationSettings radiation =
        sim::radiation_from_texts(radiation_texts, film, sim::design_from_texts(texts));
    sim::Measurement measured;
    measured.f = sim::grid_frequencies(sim::GridKind::press);
    measured.value = model::Vector::Zero(measured.f.size());
    const auto threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        const model::Vector curve =
            sim::model_curve(texts, sim::default_drive_texts(), radiation, measured, threads);
        benchmark::DoNotOptimize(curve.data());
    }
}
BENCHMARK(fit_evaluation)
    ->ArgNames({"strips", "threads"})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Args({96, 1})
    ->Args({96, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
