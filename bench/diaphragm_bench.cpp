// The film model: the default design at a bias its film holds (2 kV: at its own 5 kV the
// default film collapses) on the press's grid and on the dense grid on one core and on every
// core, a 1000-strip panel (3 m wide, 500 V) on the dense grid on every core, the resonance
// search, one frequency's plain dense solve at each mesh fineness, the film's modes at each, and
// the air's matrix alone at the frequencies each fineness serves.
#include "model/film_modes.hpp"
#include "model/parallel.hpp"
#include "sim/diaphragm.hpp"
#include "sim/simulation.hpp"

#include <benchmark/benchmark.h>

namespace {

sim::Design held_design(const char* strips, const char* bias) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = strips;
    texts[sim::Field::bias] = bias;
    return sim::design_from_texts(texts);
}

void run(benchmark::State& state, const sim::Design& design, sim::GridKind grid, unsigned threads,
         const sim::FilmDiscretisation& mesh = {}) {
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    const model::Vector f = sim::grid_frequencies(grid);
    for (auto _ : state) {
        const sim::DiaphragmResult result =
            sim::run_diaphragm(design, settings, {}, f, mesh, threads);
        benchmark::DoNotOptimize(result.q.data());
    }
    state.counters["frequencies"] = static_cast<double>(f.size());
    state.counters["threads"] = static_cast<double>(model::thread_count(threads));
}

void film_run(benchmark::State& state) {
    run(state, held_design("96", "2000"),
        state.range(0) == 1 ? sim::GridKind::press : sim::GridKind::dense, 1);
}
BENCHMARK(film_run)->ArgName("press_grid")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The dense grid's run on every core, and the 1000-strip one at several block sizes (the
// frequencies one solver takes in turn; 24 is the default).
void film_run_all_cores(benchmark::State& state) {
    run(state, held_design("96", "2000"), sim::GridKind::dense, 0);
}
BENCHMARK(film_run_all_cores)->Unit(benchmark::kMillisecond)->UseRealTime();

void film_run_1000_strips(benchmark::State& state) {
    sim::FilmDiscretisation mesh;
    mesh.block_size = static_cast<int>(state.range(0));
    run(state, held_design("1000", "500"), sim::GridKind::dense, 0, mesh);
}
BENCHMARK(film_run_1000_strips)
    ->ArgName("block")
    ->Arg(24)
    ->Arg(16)
    ->Arg(32)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The air-loaded resonance's search alone (part of every film_run), between the press grid's
// neighbours of the default design's peak at 2 kV.
void film_resonance_search(benchmark::State& state) {
    const sim::Design design = held_design("96", "2000");
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    int solves = 0;
    for (auto _ : state) {
        const sim::AirResonance peak = sim::air_resonance(design, settings, 33, 41);
        benchmark::DoNotOptimize(peak.q);
        solves = peak.solves;
    }
    state.counters["solves"] = solves;
}
BENCHMARK(film_resonance_search)->Unit(benchmark::kMillisecond);

void film_solve(benchmark::State& state) {
    const sim::Design design = held_design("96", "2000");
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

// The film's modes on the default mesh (96 strips, 3 mm), the symmetric set a mirrored run
// builds, at each fineness a run uses.
void film_modes(benchmark::State& state) {
    const auto elements = static_cast<int>(state.range(0));
    const model::AirOperator air = model::air_operator(model::film_mesh(96, 0.003, elements, {}));
    for (auto _ : state) {
        const model::FilmModes modes = model::film_modes(air, true);
        benchmark::DoNotOptimize(modes.q.data());
    }
    state.counters["nodes"] = static_cast<double>(air.mesh.nodes());
}
BENCHMARK(film_modes)
    ->ArgName("elements_per_strip")
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);

// The air's matrix on the default mesh (96 strips, 3 mm): whole, and the folded rows the solver
// forms its system from (the mirrored mesh's first half).
void air_matrix(benchmark::State& state, bool folded) {
    const auto elements = static_cast<int>(state.range(0));
    const double k = model::two_pi * static_cast<double>(state.range(1)) / model::speed_of_sound;
    const model::AirOperator air = model::air_operator(model::film_mesh(96, 0.003, elements, {}));
    const Eigen::Index n = air.mesh.nodes() - 2;
    for (auto _ : state) {
        if (folded) {
            const auto H = model::air_rows(air, k, (n + 1) / 2);
            benchmark::DoNotOptimize(H.data());
        } else {
            const Eigen::MatrixXcd H = model::hypersingular(air, k);
            benchmark::DoNotOptimize(H.data());
        }
    }
    state.counters["nodes"] = static_cast<double>(air.mesh.nodes());
}
void air_matrix(benchmark::State& state) {
    air_matrix(state, false);
}
void air_matrix_folded(benchmark::State& state) {
    air_matrix(state, true);
}
// The meshes and frequencies of the air matrix's benchmarks: each fineness at the frequencies
// it serves.
void air_matrix_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"elements_per_strip", "hz"})
        ->Args({2, 1000})
        ->Args({2, 10000})
        ->Args({4, 16000})
        ->Args({4, 100000})
        ->Unit(benchmark::kMicrosecond);
}
BENCHMARK(air_matrix)->Apply(air_matrix_cases);
BENCHMARK(air_matrix_folded)->Apply(air_matrix_cases);

// What the modal solve takes at each frequency: the first half's rows folded as they are made,
// m × m, with the border rows and the run's first kept whole.
void air_matrix_folded_as_made(benchmark::State& state) {
    const auto elements = static_cast<int>(state.range(0));
    const double k = model::two_pi * static_cast<double>(state.range(1)) / model::speed_of_sound;
    const model::AirOperator air = model::air_operator(model::film_mesh(96, 0.003, elements, {}));
    const model::FilmModes modes = model::film_modes(air, true);
    const auto m = (air.mesh.nodes() - 1) / 2;
    std::vector<Eigen::Index> keep;
    for (const Eigen::Index b : modes.border) {
        if (b < m) {
            keep.push_back(b);
        }
    }
    keep.push_back(modes.run_first);
    Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> folded;
    Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> whole;
    for (auto _ : state) {
        model::folded_air_rows(air, k, folded, keep, whole);
        benchmark::DoNotOptimize(folded.data());
    }
    state.counters["nodes"] = static_cast<double>(air.mesh.nodes());
}
BENCHMARK(air_matrix_folded_as_made)->Apply(air_matrix_cases);

} // namespace

BENCHMARK_MAIN();
