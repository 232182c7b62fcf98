#pragma once

// The pieces of H1(2)(x) = J1(x) − j·Y1(x) shared by the scalar routine and the batch loops,
// always inlined so each compiled variant evaluates them in the same order.
#include "model/hankel_tables.hpp"
#include "model/model.hpp"

#include <cmath>
#include <complex>
#include <cstddef>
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

// H1(2)(x) for x_split ≤ x < large_argument_limit: sqrt(2/(πx))·m·exp(−j(x − 3π/4 + g/x)).
[[gnu::always_inline]] inline void hankel_large(double x, double& re, double& im) {
    namespace t = model::hankel_tables;
    const double inv = 1.0 / x;
    const double u = (t::x_split * inv) * (t::x_split * inv);
    const double amplitude = t::sqrt_two_over_pi * std::sqrt(inv) * polynomial(t::modulus_fit, u);
    const double phase = polynomial(t::phase_fit, u) * inv;
    // x = k·π/2 + r exactly, |r| ≤ π/4; the phase is then k·π/2 + (r + phase) − 3π/4.
    const double k = round_to_integer(x * t::two_over_pi);
    const double r = ((x - k * t::pio2_1) - k * t::pio2_2) - k * t::pio2_3;
    double s = 0;
    double c = 0;
    sincos_reduced(r + phase, s, c);
    // exp(−j(r + phase)) = c − j·s, turned by (−j)^k: quadrant q = k mod 4. For k a whole
    // number k/4 − 3/8 lies 1/8 or 3/8 from floor(k/4), so rounding it gives floor(k/4).
    const double q = k - 4.0 * round_to_integer(k * 0.25 - 0.375);
    const double a = q == 0 ? c : q == 1 ? -s : q == 2 ? -c : s;
    const double b = q == 0 ? -s : q == 1 ? -c : q == 2 ? s : c;
    // Times exp(j·3π/4) = (−1 + j)/√2.
    re = amplitude * (-(a + b) * t::inv_sqrt2);
    im = amplitude * ((a - b) * t::inv_sqrt2);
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

// One value at a time, any argument.
[[gnu::always_inline]] inline void hankel_each(const double* x, double* re, double* im,
                                               std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const std::complex<double> h = hankel2_1(x[j]);
        re[j] = h.real();
        im[j] = h.imag();
    }
}

// H1(2)(x) on [first_interval, x_split) by the fit of the unit interval that holds x.
[[gnu::always_inline]] inline void hankel_interval(double x, int a, double& re, double& im) {
    namespace t = model::hankel_tables;
    const auto& fits = t::interval_fits[a - t::first_interval];
    const double s = x - (a + 0.5);
    re = polynomial(fits[0], s);
    im = -polynomial(fits[1], s);
}

// Many arguments of [2, 8) whose unit intervals are mostly a and a + 1: both fits for every
// argument, blended without branches (w·b + (1 − w)·c is exact for w = 0 or 1), then the
// arguments of other intervals one by one.
[[gnu::always_inline]] inline void hankel_middle(const double* x, int a, double* re, double* im,
                                                 std::size_t n) {
    namespace t = model::hankel_tables;
    const int b = a + 1 < static_cast<int>(t::x_split) ? a + 1 : a;
    const auto& fits_a = t::interval_fits[a - t::first_interval];
    const auto& fits_b = t::interval_fits[b - t::first_interval];
    const double mid_a = a + 0.5;
    const double mid_b = b + 0.5;
    const double start_b = b;
    for (std::size_t j = 0; j < n; ++j) {
        const double xj = x[j];
        const double w = static_cast<double>(xj >= start_b);
        const double re_a = polynomial(fits_a[0], xj - mid_a);
        const double im_a = -polynomial(fits_a[1], xj - mid_a);
        const double re_b = polynomial(fits_b[0], xj - mid_b);
        const double im_b = -polynomial(fits_b[1], xj - mid_b);
        re[j] = re_a * (1.0 - w) + re_b * w;
        im[j] = im_a * (1.0 - w) + im_b * w;
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (!(x[j] >= a && x[j] < b + 1)) {
            hankel_each(x + j, re + j, im + j, 1);
        }
    }
}

// Without short-circuit evaluation, so loops that test it stay free of branches.
[[gnu::always_inline]] inline bool in_large_range(double x) {
    return static_cast<bool>(static_cast<int>(x >= hankel_tables::x_split) &
                             static_cast<int>(x < large_argument_limit));
}

// Many values: a branch-free, vectorisable pass of the modulus-and-phase form over every
// argument (those below its range stand in as x_split), then the few outside it one by one.
[[gnu::always_inline]] inline void hankel_batch(const double* x, double* re, double* im,
                                                std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        // max(x, x_split) as arithmetic: a select here keeps the loop from vectorising.
        const double xj = x[j];
        const double below = static_cast<double>(xj < hankel_tables::x_split);
        hankel_large(xj + (hankel_tables::x_split - xj) * below, re[j], im[j]);
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (!in_large_range(x[j])) {
            hankel_each(x + j, re + j, im + j, 1);
        }
    }
}

} // namespace model::detail
