// The points of the Hankel accuracy scan (scripts/hankel-scan): for each argument x, the fitted
// H1(2)(x) of the one-value routine and of the batch routine, every number as a hexadecimal
// float so the reference sees exactly the doubles computed here.
// Usage: hankel_points [LOG_SPACED [RANDOM [SEED]]]   (defaults 200000, 100000, 1)
//   x: LOG_SPACED points evenly spaced in log x over [1e-3, 2e4], RANDOM points log-uniform
//   over the same range, every interval edge 2, 3, …, 16 with the 8 doubles either side, and
//   the worst cases met before.
//        hankel_points -   the arguments read from stdin, one a line (decimal or hexadecimal).

#include "model/model.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double first = 1e-3;
constexpr double last = 2e4;
constexpr int edge_ulps = 8;

std::vector<double> scan_points(long log_spaced, long random, unsigned long seed) {
    std::vector<double> xs;
    const double log_first = std::log(first);
    const double log_span = std::log(last) - log_first;
    for (long i = 0; i < log_spaced; ++i) {
        const double t =
            log_spaced == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(log_spaced - 1);
        xs.push_back(std::exp(log_first + t * log_span));
    }
    xs.front() = first;
    xs.back() = last;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (long i = 0; i < random; ++i) {
        xs.push_back(std::exp(log_first + uniform(rng) * log_span));
    }
    // Where one form of the fit hands over to the next.
    for (int edge = 2; edge <= 16; ++edge) {
        double below = edge;
        double above = edge;
        xs.push_back(edge);
        for (int k = 0; k < edge_ulps; ++k) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, last);
            xs.push_back(below);
            xs.push_back(above);
        }
    }
    // Worst cases found before, so no scan reports less than what is known.
    xs.push_back(63.93223921347082);
    return xs;
}

// Which of hankel2_1's clones this processor runs.
const char* clone_in_use() {
#if defined(__GNUC__) && !defined(__clang__)
    if (__builtin_cpu_supports("x86-64-v4")) {
        return "x86-64-v4";
    }
    if (__builtin_cpu_supports("x86-64-v3")) {
        return "x86-64-v3";
    }
    return "default";
#else
    return "unknown";
#endif
}

long count_argument(int argc, char** argv, int index, long fallback) {
    return argc > index ? std::strtol(argv[index], nullptr, 10) : fallback;
}

std::vector<double> read_points(std::FILE* in) {
    std::vector<double> xs;
    char line[128];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        char* end = nullptr;
        const double x = std::strtod(line, &end);
        if (end != line) {
            xs.push_back(x);
        }
    }
    return xs;
}

} // namespace

int main(int argc, char** argv) {
    const bool from_stdin = argc > 1 && std::string(argv[1]) == "-";
    const long log_spaced = count_argument(argc, argv, 1, 200'000);
    const long random = count_argument(argc, argv, 2, 100'000);
    const auto seed = static_cast<unsigned long>(count_argument(argc, argv, 3, 1));
    if (!from_stdin && (log_spaced < 2 || random < 0)) {
        std::fprintf(stderr, "hankel_points: expects at least 2 log-spaced points and 0 or more "
                             "random ones\n");
        return 2;
    }
    const std::vector<double> xs =
        from_stdin ? read_points(stdin) : scan_points(log_spaced, random, seed);
    // The whole set in one call: the log-spaced part gives passes of one form each, the random
    // part passes that mix them all.
    std::vector<std::complex<double>> batch(xs.size());
    model::hankel2_1(xs.data(), batch.data(), xs.size());
    std::printf("# hankel2_1 clone: %s\n# x, one-value re im, batch re im\n", clone_in_use());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const std::complex<double> h = model::hankel2_1(xs[i]);
        std::printf("%a %a %a %a %a\n", xs[i], h.real(), h.imag(), batch[i].real(),
                    batch[i].imag());
    }
    return std::ferror(stdout) != 0 ? 1 : 0;
}
