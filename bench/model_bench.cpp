// Speed of the model: the Hankel function per value, the radiation sum per term, the networks.
#include "cases.hpp"
#include "model/model.hpp"
#include "model/parallel.hpp"
#include "sim/simulation.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Log-uniform arguments over [lo, hi]: the whole accuracy range, or that of the radiation sum.
std::vector<double> arguments(double lo, double hi) {
    // The fixed seed gives every benchmark with the same bounds the same 4096 values in the same
    // order, so their times can be compared directly.
    std::mt19937_64 random(7);
    // Drawing the exponent evenly gives each decade an equal share. From 1e-3 to 2e4 it runs from
    // -3 to about 4.3, so some 560 values fall in each decade; an even draw of x itself would put
    // nearly all of them above 1000. `lo` must be above zero.
    std::uniform_real_distribution<double> e(std::log10(lo), std::log10(hi));
    std::vector<double> xs(4096);
    for (double& x : xs) {
        x = std::pow(10.0, e(random));
    }
    return xs;
}

// Reports the time per value of a loop over `n` values.
void count_values(benchmark::State& state, std::size_t n) {
    // Needs the final iteration count, so the callers come here after their timing loop.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    // The library multiplies `n` by the iterations, divides by the time and inverts the rate: 4096
    // values in 40.96 µs a pass show as 10 ns.
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void hankel_fast(benchmark::State& state, double lo, double hi) {
    const std::vector<double> xs = arguments(lo, hi);
    for (auto _ : state) {
        for (const double x : xs) {
            // Each result is consumed separately, so no call can be dropped as unused.
            benchmark::DoNotOptimize(model::hankel2_1(x));
        }
    }
    count_values(state, xs.size());
}

void hankel_batch(benchmark::State& state, double lo, double hi) {
    const std::vector<double> xs = arguments(lo, hi);
    std::vector<std::complex<double>> out(xs.size());
    for (auto _ : state) {
        model::hankel2_1(xs.data(), out.data(), xs.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the output array as read, so the stores of every pass must
        // really happen.
        benchmark::ClobberMemory();
    }
    count_values(state, xs.size());
}

void hankel_libm(benchmark::State& state, double lo, double hi) {
    const std::vector<double> xs = arguments(lo, hi);
    for (auto _ : state) {
        for (const double x : xs) {
            // The second-kind Hankel function of order one is J1 - iY1, hence the minus sign; this
            // baseline pays for two library calls a value.
            benchmark::DoNotOptimize(std::complex<double>(::j1(x), -::y1(x)));
        }
    }
    count_values(state, xs.size());
}

BENCHMARK_CAPTURE(hankel_fast, whole_range, 1e-3, 2e4);
BENCHMARK_CAPTURE(hankel_batch, whole_range, 1e-3, 2e4);
BENCHMARK_CAPTURE(hankel_libm, whole_range, 1e-3, 2e4);
BENCHMARK_CAPTURE(hankel_fast, series_range, 1e-3, 2.0);
BENCHMARK_CAPTURE(hankel_batch, series_range, 1e-3, 2.0);
BENCHMARK_CAPTURE(hankel_fast, interval_range, 2.0, 16.0);
BENCHMARK_CAPTURE(hankel_batch, interval_range, 2.0, 16.0);
BENCHMARK_CAPTURE(hankel_fast, radiation_range, 8.0, 2e4);
BENCHMARK_CAPTURE(hankel_batch, radiation_range, 8.0, 2e4);
BENCHMARK_CAPTURE(hankel_libm, radiation_range, 8.0, 2e4);

// eslout on the default design with 96/300/1000 strips and 1/5/181 angles; threads 1 or all.
void eslout(benchmark::State& state) {
    const auto strips = static_cast<int>(state.range(0));
    const auto angles = static_cast<int>(state.range(1));
    const auto threads = static_cast<unsigned>(state.range(2));
    // The strip and angle counts must be ones the case tables list: for others the default text
    // stays, and the term count below would no longer fit the design.
    const sim::Design d = sim::design_from_texts(bench::design_texts(strips, angles));
    const model::Vector w = model::omega();
    // Solved once ahead of the loop, so only the radiation sum is timed.
    const model::ComplexMatrix p =
        model::eslfilt(w, d.d, d.h, d.dx, d.Nx, d.R, d.Ntrafo, d.Vstatic);
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::eslout(w, p, d.dx, d.phi, d.r, threads));
    }
    // One term is a strip at one frequency and one angle: 96 strips at 5 angles make 101 × 96 × 5
    // = 48,480. The 101 is written out and must follow the length of `model::omega()`.
    const double terms = 101.0 * strips * angles;
    state.counters["per_term"] = benchmark::Counter(
        terms, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = model::thread_count(threads);
}
// Wall-clock time is needed because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(eslout)
    ->ArgNames({"strips", "angles", "threads"})
    ->ArgsProduct({{96, 300, 1000}, {1, 5, 181}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A press's model on one core, as the window runs it (networks, radiation sum over the 101-point
// grid, finite check), per wire × angle pair: this sets sim::max_strip_angle_pairs. The last
// case sits at that limit with the most strips allowed and should take about a second.
void press_model(benchmark::State& state) {
    const auto strips = static_cast<int>(state.range(0));
    const auto angles = static_cast<int>(state.range(1));
    sim::FieldTexts texts = bench::design_texts(strips, angles);
    // The largest case puts all strips in one segment, with a single resistor to match, and steps
    // the angle by one degree from 0, so n angles end at n - 1.
    if (strips == static_cast<int>(sim::max_strips)) {
        texts[sim::Field::segment] = std::to_string(strips);
        texts[sim::Field::resistor] = "1";
        texts[sim::Field::angle] = "0:" + std::to_string(angles - 1);
    }
    const sim::Design d = sim::design_from_texts(texts);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sim::simulate(d, 1));
    }
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(strips) * angles,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
// The integer division in the last case rounds the angle count down, which keeps strips × angles
// within the limit.
BENCHMARK(press_model)
    ->ArgNames({"strips", "angles"})
    ->Args({96, 5})
    ->Args({1000, 181})
    ->Args({static_cast<int>(sim::max_strips),
            static_cast<int>(sim::max_strip_angle_pairs / sim::max_strips)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void network(benchmark::State& state, bool ladder) {
    const sim::Design d = sim::design_from_texts(sim::default_texts());
    const model::Vector w = model::omega();
    for (auto _ : state) {
        // Both networks get identical arguments, so the two timings differ only by the solver
        // chosen.
        benchmark::DoNotOptimize(
            ladder ? model::eslfilt(w, d.d, d.h, d.dx, d.Nx, d.R, d.Ntrafo, d.Vstatic)
                   : model::eslfiltpar(w, d.d, d.h, d.dx, d.Nx, d.R, d.Ntrafo, d.Vstatic));
    }
}
BENCHMARK_CAPTURE(network, eslfilt, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(network, eslfiltpar, false)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
