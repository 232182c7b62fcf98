// The whole drive computation for the default design: network state on the dense grid, the
// pink-noise integral, the limits and the on-axis level, on one core; and the same with the
// membrane film's run given.
#include "model/stator_field.hpp"
#include "sim/drive.hpp"

#include <benchmark/benchmark.h>

namespace {

void drive(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    sim::DriveTexts texts = sim::default_drive_texts();
    texts[sim::DriveSetting::grid] = state.range(0) == 0 ? "dense" : "press";
    const sim::DriveSettings settings = sim::drive_settings_from_texts(texts);
    Eigen::Index rows = 0;
    for (auto _ : state) {
        const sim::DriveFigures figures = sim::compute_drive(design, settings, 1);
        rows = figures.state.f.size();
        benchmark::DoNotOptimize(figures.max_level_on_axis.data());
    }
    state.counters["frequencies"] = static_cast<double>(rows);
}
BENCHMARK(drive)->ArgName("press_grid")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the Drive window does on its event loop once its child hands over the membrane film's
// run: the drive figures with that run given, the default design at 1200 N/m (which holds its
// 5 kV bias). The run itself is made once, outside the timing.
void drive_with_film_given(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    sim::DriveTexts texts = sim::default_drive_texts();
    texts[sim::DriveSetting::grid] = state.range(0) == 0 ? "dense" : "press";
    const sim::DriveSettings settings = sim::drive_settings_from_texts(texts);
    sim::DiaphragmTexts film_texts;
    film_texts[sim::DiaphragmSetting::tension] = "1200";
    sim::RadiationSettings radiation;
    radiation.film = sim::diaphragm_from_texts(film_texts, design);
    const sim::DriveFilm film = sim::drive_film(design, settings, radiation, 0);
    for (auto _ : state) {
        const sim::DriveFigures figures = sim::compute_drive(design, settings, radiation, film, 1);
        benchmark::DoNotOptimize(figures.max_level_on_axis.data());
    }
    state.counters["frequencies"] = static_cast<double>(film.f.size());
}
BENCHMARK(drive_with_film_given)
    ->ArgName("press_grid")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The field in the air outside a coated stator wire: one solve, whatever the grid.
void coated_wire(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            model::coated_wire_surface_field(1, 0.25e-3, 300e-6, 4, 3e-3, 1.5e-3));
    }
}
BENCHMARK(coated_wire)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
