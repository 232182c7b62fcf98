#pragma once

// The pieces of H1(2)(x) = J1(x) − j·Y1(x) shared by the scalar routine and the batch loops,
// always inlined so each compiled variant evaluates them in the same order.
#include "model/hankel_tables.hpp"
#include "model/model.hpp"

#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace model::detail {

// Horner over the coefficients c_m, c_m+4, c_m+8, … in y = t^4, unrolled at compile time.
template <std::size_t M, std::size_t N, std::size_t... J>
[[gnu::always_inline]] inline double chain(const double (&c)[N], double y,
                                           std::index_sequence<J...>) {
    constexpr std::size_t count = sizeof...(J);
    double sum = 0;
    ((sum = sum * y + c[M + 4 * (count - 1 - J)]), ...);
    return sum;
}

template <std::size_t M, std::size_t N>
[[gnu::always_inline]] inline double chain(const double (&c)[N], double y) {
    return chain<M>(c, y, std::make_index_sequence<(N - M + 3) / 4>{});
}

// Σ c_k t^k as four interleaved Horner chains in t^4, joined at the end: a quarter of plain
// Horner's dependency chain, so successive evaluations overlap in the processor.
template <std::size_t N>
[[gnu::always_inline]] inline double polynomial(const double (&c)[N], double t) {
    static_assert(N >= 4);
    const double t2 = t * t;
    const double t4 = t2 * t2;
    return (chain<0>(c, t4) + t * chain<1>(c, t4)) + t2 * (chain<2>(c, t4) + t * chain<3>(c, t4));
}

// Arguments from x_split up to this use the modulus-and-phase form with the exact three-part
// reduction of the sine and cosine argument (quadrant counts below 2^20).
inline constexpr double large_argument_limit = 1.0e6;

// Nearest whole number of |v| < 2^51 in the default rounding mode, with no library call: adding
// and taking away 1.5·2^52 rounds away every fraction bit.
[[gnu::always_inline]] inline double round_to_integer(double v) {
    constexpr double shifter = 6755399441055744.0; // 1.5·2^52
    return (v + shifter) - shifter;
}

// sin t and cos t for |t| ≤ 0.83 by their Taylor series, accurate to below 1e-18.
[[gnu::always_inline]] inline void sincos_reduced(double t, double& s, double& c) {
    const double t2 = t * t;
    constexpr double sin_c[] = {1.0,
                                -1.0 / 6,
                                1.0 / 120,
                                -1.0 / 5040,
                                1.0 / 362880,
                                -1.0 / 39916800,
                                1.0 / 6227020800,
                                -1.0 / 1307674368000,
                                1.0 / 355687428096000};
    constexpr double cos_c[] = {1.0,
                                -1.0 / 2,
                                1.0 / 24,
                                -1.0 / 720,
                                1.0 / 40320,
                                -1.0 / 3628800,
                                1.0 / 479001600,
                                -1.0 / 87178291200,
                                1.0 / 20922789888000,
                                -1.0 / 6402373705728000};
    s = t * polynomial(sin_c, t2);
    c = polynomial(cos_c, t2);
}

// The modulus-and-phase form H1(2)(x) = sqrt(2/(πx))·m·exp(−j(x − 3π/4 + g/x)) for
// x_split ≤ x < large_argument_limit, in three stages so that a pass over many arguments can
// run each stage as its own short loop (short dependency chains overlap across arguments).
// The scalar routine runs the same stages in a row, so both give the same bits.

// Stage 1: 1/x, u = (x_split/x)², 1/sqrt(x), and x = k·π/2 + r exactly with |r| ≤ π/4,
// keeping r and the quadrant k mod 4.
[[gnu::always_inline]] inline void large_reduce(double x, double& inv, double& u, double& root,
                                                double& r, double& quadrant) {
    namespace t = model::hankel_tables;
    inv = 1.0 / x;
    u = (t::x_split * inv) * (t::x_split * inv);
    root = std::sqrt(inv);
    const double k = round_to_integer(x * t::two_over_pi);
    r = ((x - k * t::pio2_1) - k * t::pio2_2) - k * t::pio2_3;
    // For k a whole number k/4 − 3/8 lies 1/8 or 3/8 from floor(k/4), so rounding it gives
    // floor(k/4).
    quadrant = k - 4.0 * round_to_integer(k * 0.25 - 0.375);
}

// Stage 2: the fitted modulus and phase; root becomes the amplitude, r the reduced phase.
[[gnu::always_inline]] inline void large_fits(double inv, double u, double& root, double& r) {
    namespace t = model::hankel_tables;
    root = t::sqrt_two_over_pi * root * polynomial(t::modulus_fit, u);
    r = r + polynomial(t::phase_fit, u) * inv;
}

// Stage 3: amplitude·exp(−j(k·π/2 + theta − 3π/4)).
[[gnu::always_inline]] inline void large_finish(double theta, double quadrant, double amplitude,
                                                double& re, double& im) {
    namespace t = model::hankel_tables;
    double s = 0;
    double c = 0;
    sincos_reduced(theta, s, c);
    // exp(−j·theta) = c − j·s turned by (−j)^k: (c, −s), (−s, −c), (−c, s), (s, c) for the
    // quadrants 0 to 3. Products with 0 and 1 are exact, so the selection is exact and free of
    // branches (a quadrant is random from one argument to the next).
    const double odd = static_cast<double>(static_cast<int>(quadrant) & 1);
    const double sign = 1.0 - 2.0 * static_cast<double>(quadrant >= 2);
    const double a = sign * (c * (1.0 - odd) - s * odd);
    const double b = sign * (-s * (1.0 - odd) - c * odd);
    // Times exp(j·3π/4) = (−1 + j)/√2.
    re = amplitude * (-(a + b) * t::inv_sqrt2);
    im = amplitude * ((a - b) * t::inv_sqrt2);
}

[[gnu::always_inline]] inline void hankel_large(double x, double& re, double& im) {
    double inv = 0;
    double u = 0;
    double root = 0;
    double r = 0;
    double quadrant = 0;
    large_reduce(x, inv, u, root, r, quadrant);
    large_fits(inv, u, root, r);
    large_finish(r, quadrant, root, re, im);
}

// H1(2)(x) for 0 < x < 2 by the power series J1 = x·Σ a_k x^2k and
// Y1 = (2/π)·(ln(x/2)·J1 − 1/x) + x·Σ b_k x^2k, with ln(x/2) supplied by the caller.
[[gnu::always_inline]] inline void hankel_series(double x, double log_half_x, double& re,
                                                 double& im) {
    namespace t = model::hankel_tables;
    const double x2 = x * x;
    const double J = x * polynomial(t::j1_series, x2);
    const double Y = t::two_over_pi * (log_half_x * J - 1 / x) + x * polynomial(t::y1_series, x2);
    re = J;
    im = -Y;
}

// H1(2)(x) on [first_interval, x_split) by the fit of the unit interval a that holds x.
[[gnu::always_inline]] inline void hankel_interval(double x, int a, double& re, double& im) {
    namespace t = model::hankel_tables;
    const auto& fits = t::interval_fits[a - t::first_interval];
    const double s = x - (a + 0.5);
    re = polynomial(fits[0], s);
    im = -polynomial(fits[1], s);
}

// The most arguments one pass takes: passes keep intermediate values in stack buffers.
inline constexpr std::size_t pass_length = 256;

// Passes over n ≤ pass_length arguments that all lie in one range, free of branches so the
// compiler vectorises them.
[[gnu::always_inline]] inline void large_pass(const double* x, double* re, double* im,
                                              std::size_t n) {
    alignas(64) double inv[pass_length];
    alignas(64) double u[pass_length];
    alignas(64) double root[pass_length];
    alignas(64) double r[pass_length];
    alignas(64) double quadrant[pass_length];
    for (std::size_t j = 0; j < n; ++j) {
        large_reduce(x[j], inv[j], u[j], root[j], r[j], quadrant[j]);
    }
    for (std::size_t j = 0; j < n; ++j) {
        large_fits(inv[j], u[j], root[j], r[j]);
    }
    for (std::size_t j = 0; j < n; ++j) {
        large_finish(r[j], quadrant[j], root[j], re[j], im[j]);
    }
}

[[gnu::always_inline]] inline void series_pass(const double* x, const double* log_half_x,
                                               double* re, double* im, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        hankel_series(x[j], log_half_x[j], re[j], im[j]);
    }
}

[[gnu::always_inline]] inline void interval_pass(const double* x, int a, double* re, double* im,
                                                 std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        hankel_interval(x[j], a, re[j], im[j]);
    }
}

// Which form evaluates an argument: the series, one of the unit intervals, the large-argument
// form, or one at a time (0, negative, NaN, beyond large_argument_limit).
inline constexpr int series_class = 0;
inline constexpr int large_class = hankel_tables::interval_count + 1;
inline constexpr int other_class = large_class + 1;
inline constexpr int class_count = other_class + 1;

[[gnu::always_inline]] inline int argument_class(double x) {
    namespace t = model::hankel_tables;
    if (x < t::first_interval) {
        return x > 0 ? series_class : other_class;
    }
    if (x < t::x_split) {
        return static_cast<int>(x) - t::first_interval + 1;
    }
    return x < large_argument_limit ? large_class : other_class;
}

// Evaluates n ≤ pass_length arguments of one class; log_half(j) gives ln(x[j]/2) for the
// series. An argument of the other class goes to `one`, the scalar routine.
template <class LogHalf, class One>
[[gnu::always_inline]] inline void class_pass(int cls, const double* x, const LogHalf& log_half,
                                              const One& one, double* re, double* im,
                                              std::size_t n) {
    if (cls == series_class) {
        alignas(64) double logs[pass_length];
        for (std::size_t j = 0; j < n; ++j) {
            logs[j] = log_half(j);
        }
        series_pass(x, logs, re, im, n);
    } else if (cls == large_class) {
        large_pass(x, re, im, n);
    } else if (cls == other_class) {
        for (std::size_t j = 0; j < n; ++j) {
            one(x[j], re[j], im[j]);
        }
    } else {
        interval_pass(x, cls - 1 + hankel_tables::first_interval, re, im, n);
    }
}

// H1(2) of n ≤ pass_length arguments in any order: arguments are sorted by class, each class
// evaluated by its pass over the gathered arguments and the values scattered back; when every
// argument has the same class (the usual case: neighbouring strips see nearly the same K·R),
// the pass runs on the arguments in place.
template <class LogHalf, class One>
[[gnu::always_inline]] inline void hankel_sorted(const double* x, const LogHalf& log_half,
                                                 const One& one, double* re, double* im,
                                                 std::size_t n) {
    if (n == 0) {
        return;
    }
    // The classes are intervals of the line, so when the smallest and the largest argument
    // share one, all do. Non-negative doubles order as their bit patterns, negative ones and
    // -0 come out below +0 and a NaN above infinity, all of which land in the other class;
    // integer minimum and maximum also vectorise where the floating-point ones do not.
    std::int64_t lo = std::bit_cast<std::int64_t>(x[0]);
    std::int64_t hi = lo;
    for (std::size_t j = 1; j < n; ++j) {
        const auto bits = std::bit_cast<std::int64_t>(x[j]);
        lo = bits < lo ? bits : lo;
        hi = bits > hi ? bits : hi;
    }
    const int lowest = argument_class(std::bit_cast<double>(lo));
    if (lowest != other_class && lowest == argument_class(std::bit_cast<double>(hi))) {
        class_pass(lowest, x, log_half, one, re, im, n);
        return;
    }
    std::uint16_t members[class_count][pass_length];
    std::size_t counts[class_count] = {};
    for (std::size_t j = 0; j < n; ++j) {
        const int cls = argument_class(x[j]);
        members[cls][counts[cls]++] = static_cast<std::uint16_t>(j);
    }
    for (int cls = 0; cls < class_count; ++cls) {
        const std::size_t m = counts[cls];
        if (m == 0) {
            continue;
        }
        const std::uint16_t* at = members[cls];
        alignas(64) double xs[pass_length];
        alignas(64) double gre[pass_length];
        alignas(64) double gim[pass_length];
        for (std::size_t k = 0; k < m; ++k) {
            xs[k] = x[at[k]];
        }
        class_pass(
            cls, xs, [&](std::size_t k) { return log_half(at[k]); }, one, gre, gim, m);
        for (std::size_t k = 0; k < m; ++k) {
            re[at[k]] = gre[k];
            im[at[k]] = gim[k];
        }
    }
}

} // namespace model::detail
