// Objective evaluations for the default design (dense grid, full circle at 2°, the symmetries
// used) on one core and on every core, and a whole search to a 60° beam from 2 to 16 kHz.
#include "model/parallel.hpp"
#include "sim/optimise.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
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

// The time limit against a budget it cannot reach, on a panel of 2 400 wires whose single
// evaluation is slow: how far past the limit the search returns, and the peak memory, which
// must not follow the budget (1e8 evaluations once reserved 3 GB).
void time_limit(benchmark::State& state) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "400 200 200 200 200 200";
    const sim::Design design = sim::design_from_texts(texts);
    const sim::Objective objective(sixty_degrees(2000, 16000));
    sim::SearchSettings settings;
    settings.max_evaluations = 100'000'000;
    settings.max_seconds = static_cast<double>(state.range(0)) / 10;
    sim::OptimiseResult result;
    for (auto _ : state) {
        result = sim::optimise(design, objective, settings);
        benchmark::DoNotOptimize(result.best.evaluation.objective);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["overshoot_percent"] = (result.seconds / settings.max_seconds - 1) * 100;
    state.counters["evaluations"] = static_cast<double>(result.evaluations);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["threads"] = std::thread::hardware_concurrency();
}
BENCHMARK(time_limit)
    ->ArgName("tenths_of_s")
    ->Arg(5)
    ->Arg(50)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
