// Objective evaluations for the default design (dense grid, full circle at 2°, the symmetries
// used) on one core and on every core, and a whole search to a 60° beam from 2 to 16 kHz.
#include "model/parallel.hpp"
#include "sim/optimise.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>
#include <vector>

namespace {

sim::ObjectiveSettings sixty_degrees(double f_low, double f_high) {
    sim::ObjectiveSettings s;
    s.target = sim::constant_target(sim::TargetKind::beamwidth, 60);
    s.f_low = f_low;
    s.f_high = f_high;
    return s;
}

// range(0): 0 the 2–16 kHz band, 1 the whole dense grid; range(1): threads, each evaluating
// its own designs as the search does.
void objective(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const sim::Objective objective(state.range(0) == 0 ? sixty_degrees(2000, 16000)
                                                       : sixty_degrees(10, 100000));
    const auto threads = static_cast<unsigned>(state.range(1));
    constexpr int per_thread = 8;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::atomic<double> sink{0};
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (int i = 0; i < per_thread; ++i) {
                    sink = sink + objective.evaluate(design).objective;
                }
            });
        }
        for (std::thread& t : pool) {
            t.join();
        }
        benchmark::DoNotOptimize(sink.load());
    }
    const double evaluations = static_cast<double>(state.iterations()) * threads * per_thread;
    state.counters["evaluations_per_s"] =
        benchmark::Counter(evaluations, benchmark::Counter::kIsRate);
    state.counters["per_s_per_core"] =
        benchmark::Counter(evaluations / threads, benchmark::Counter::kIsRate);
    state.counters["frequencies"] = static_cast<double>(objective.band().size());
}
BENCHMARK(objective)
    ->ArgNames({"whole_grid", "threads"})
    ->ArgsProduct({{0, 1}, {1, model::thread_count(0)}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The default budget on every core; the counters give the beamwidth RMS reached.
void search(benchmark::State& state) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const sim::Objective objective(sixty_degrees(2000, 16000));
    sim::OptimiseResult result;
    for (auto _ : state) {
        result = sim::optimise(design, objective, sim::SearchSettings{});
        benchmark::DoNotOptimize(result.best.evaluation.objective);
    }
    state.counters["rms_deg"] = result.best.evaluation.terms.target;
    state.counters["start_rms_deg"] = result.initial.evaluation.terms.target;
    state.counters["evaluations"] = static_cast<double>(result.evaluations);
    state.counters["threads"] = model::thread_count(0);
    state.SetLabel(sim::resistor_field_text(result.best.resistors));
}
BENCHMARK(search)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
