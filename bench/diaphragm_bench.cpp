// The film model on one core: the default design at a bias its film holds (2 kV: at its own
// 5 kV the default film collapses), on the press's grid and on the dense grid, and one
// frequency's solve at each mesh fineness.
#include "sim/diaphragm.hpp"
#include "sim/simulation.hpp"

#include <benchmark/benchmark.h>

namespace {

sim::Design held_design() {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = "2000";
    return sim::design_from_texts(texts);
}

void film_run(benchmark::State& state) {
    const sim::Design design = held_design();
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    const model::Vector f =
        sim::grid_frequencies(state.range(0) == 1 ? sim::GridKind::press : sim::GridKind::dense);
    for (auto _ : state) {
        const sim::DiaphragmResult result = sim::run_diaphragm(design, settings, {}, f, {}, 1);
        benchmark::DoNotOptimize(result.q.data());
    }
    state.counters["frequencies"] = static_cast<double>(f.size());
}
BENCHMARK(film_run)->ArgName("press_grid")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void film_solve(benchmark::State& state) {
    const sim::Design design = held_design();
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    const auto elements = static_cast<int>(state.range(0));
    const model::AirOperator air =
        model::air_operator(model::film_mesh(96, design.dx, elements, {}));
    const Eigen::VectorXcd force = Eigen::VectorXcd::Ones(96);
    for (auto _ : state) {
        const model::FilmState s =
            model::solve_film(air, sim::film_of(design, settings), model::two_pi * 1000, force,
                              model::air_density, model::speed_of_sound);
        benchmark::DoNotOptimize(s.mu.data());
    }
    state.counters["nodes"] = static_cast<double>(air.mesh.nodes());
}
BENCHMARK(film_solve)
    ->ArgName("elements_per_strip")
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
