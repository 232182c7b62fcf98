#pragma once

// The pieces of H1(2)(x) = J1(x) − j·Y1(x) shared by the scalar routine and the batch loops,
// always inlined so each compiled variant evaluates them in the same order.
#include "model/hankel_tables.hpp"
#include "model/model.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace model::detail {

// Σ c_k t^k over k = First … First + Count − 1, divided by t^First, by Estrin's scheme: the
// lower half-power-of-two of the terms plus t^half times the rest, recursively. The dependency
// chain is log2(Count) multiply-adds long against Count for Horner's rule, so one evaluation
// finishes sooner and the processor overlaps more of them. powers[i] holds t^(2^i).
template <std::size_t First, std::size_t Count, std::size_t N>
[[gnu::always_inline]] inline double estrin(const double (&c)[N], const double* powers) {
    if constexpr (Count == 1) {
        return c[First];
    } else {
        constexpr std::size_t half = std::bit_floor(Count - 1);
        constexpr int level = std::countr_zero(half);
        return estrin<First, half>(c, powers) +
               powers[level] * estrin<First + half, Count - half>(c, powers);
    }
}

template <std::size_t N>
[[gnu::always_inline]] inline double polynomial(const double (&c)[N], double t) {
    static_assert(N >= 2 && N <= 32);
    double powers[5] = {t, 0, 0, 0, 0};
    for (int i = 1; i < 5; ++i) {
        powers[i] = powers[i - 1] * powers[i - 1];
    }
    return estrin<0, N>(c, powers);
}

// 1.5·2^52: its ulp is 1, so adding a double of magnitude below 2^51 rounds it to a whole
// number and leaves that number in the low bits of the sum.
inline constexpr double shifter = 6755399441055744.0;

// ln y for a positive normal y with no branch and no library call, so loops over it
// vectorise: y = 2^e·(1 + f) with 1 + f in [√½, √2), and ln(1 + f) from s = f/(2 + f) as
// f − f²/2 + s·(f²/2 + R(s²)), R the series of 2·atanh(s)/s − 2 (|s| < 0.172, so ten terms
// reach below 1e-18). e·ln 2 is added in two parts, so the result is within an ulp or so.
[[gnu::always_inline]] inline double log_positive(double y) {
    constexpr std::uint64_t sqrt_half_bits = 0x3fe6a09e667f3bcdULL;
    constexpr double ln2_hi = 6.93147180369123816490e-01; // ln 2 with its last 21 bits zero
    constexpr double ln2_lo = 1.90821492927058770002e-10;
    constexpr double atanh_c[] = {2.0 / 3,  2.0 / 5,  2.0 / 7,  2.0 / 9,  2.0 / 11,
                                  2.0 / 13, 2.0 / 15, 2.0 / 17, 2.0 / 19, 2.0 / 21};
    const auto bits = std::bit_cast<std::uint64_t>(y);
    const std::int64_t e = static_cast<std::int64_t>(bits - sqrt_half_bits) >> 52;
    const double m = std::bit_cast<double>(bits - (static_cast<std::uint64_t>(e) << 52));
    // e as a double through the bits of 1.5·2^52 + e, since AVX2 has no vector conversion
    // from 64-bit integers.
    const double k = std::bit_cast<double>(std::bit_cast<std::uint64_t>(shifter) +
                                           static_cast<std::uint64_t>(e)) -
                     shifter;
    const double f = m - 1.0; // exact: m lies within a factor 2 of 1
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double R = z * polynomial(atanh_c, z);
    const double hfsq = 0.5 * f * f;
    return k * ln2_hi - ((hfsq - (s * (hfsq + R) + k * ln2_lo)) - f);
}

// What the forms need of an argument x besides x itself, which a caller may know more cheaply
// than by dividing (the radiation sum has 1/K and 1/R): ln(x/2) for the series, 1/x, and
// 1/sqrt(πx) for the large-argument form. Unused ones cost nothing once inlined.
struct ArgumentFacts {
    double log_half; // ln(x/2)
    double inv;      // 1/x
    double root;     // 1/sqrt(πx)
};

// The facts from x alone, as the one-value routine and the batch routine compute them.
[[gnu::always_inline]] inline ArgumentFacts facts_of(double x) {
    namespace t = model::hankel_tables;
    const double inv = 1.0 / x;
    return {log_positive(x / 2), inv, t::inv_sqrt_pi * std::sqrt(inv)};
}

// Arguments from x_split up to this use the large-argument form with the exact three-part
// reduction of the sine and cosine argument (quadrant counts below 2^20).
inline constexpr double large_argument_limit = 1.0e6;

// sin t and cos t for |t| ≤ π/4 by fitted polynomials in t², within 1e-17.
[[gnu::always_inline]] inline void sincos_reduced(double t, double& s, double& c) {
    namespace tables = model::hankel_tables;
    const double t2 = t * t;
    s = t * polynomial(tables::sine_fit, t2);
    c = polynomial(tables::cosine_fit, t2);
}

// The large-argument form H1(2)(x) = sqrt(2/(πx))·(P(u) − j·Q(u)/x)·exp(−j(x − 3π/4)),
// u = (x_split/x)², for x_split ≤ x < large_argument_limit, in three stages so that a pass
// over many arguments runs each as its own short loop (short dependency chains overlap across
// arguments). The scalar routine runs the same stages in a row, so both give the same bits,
// and there the sine and cosine of the reduced argument, known early, are computed while the
// division and the fits are still on their way.

// Stage 1: u, x = k·π/2 + r exactly with |r| ≤ π/4, and the factors A and B of
// sqrt(2/(πx))·exp(−j(x − 3π/4)) = (A·s − B·c) + j·(A·c + B·s) with c − j·s = exp(−j·r):
// turning by (−j)^k and by exp(j·3π/4) = (−1 + j)/√2 makes A = ±1/sqrt(πx), − when k mod 4
// is 2 or 3, and B = ±A, − when k is odd. Adding 1.5·2^52 to x·2/π rounds away its fraction
// (|x·2/π| < 2^51) and leaves k in the low bits of the sum, so the two signs are bits of it:
// no branch (a quadrant is random from one argument to the next) and no conversion.
[[gnu::always_inline]] inline void large_reduce(double x, double inv, double root, double& u,
                                                double& r, double& A, double& B) {
    namespace t = model::hankel_tables;
    u = (t::x_split * inv) * (t::x_split * inv);
    const double shifted = x * t::two_over_pi + shifter;
    const double k = shifted - shifter;
    r = ((x - k * t::pio2_1) - k * t::pio2_2) - k * t::pio2_3;
    const auto k_bits = std::bit_cast<std::uint64_t>(shifted);
    A = std::bit_cast<double>(std::bit_cast<std::uint64_t>(root) ^ ((k_bits & 2U) << 62));
    B = std::bit_cast<double>(std::bit_cast<std::uint64_t>(A) ^ ((k_bits & 1U) << 63));
}

// Stage 2: the fits P and Q, and with them the products α and β of
// (P − j·Q/x)·((A·s − B·c) + j·(A·c + B·s)) = (α·s + β·c) + j·(α·c − β·s).
[[gnu::always_inline]] inline void large_fits(double inv, double u, double A, double B,
                                              double& alpha, double& beta) {
    namespace t = model::hankel_tables;
    const double P = polynomial(t::p_fit, u);
    const double Q = polynomial(t::q_fit, u) * inv;
    alpha = P * A + Q * B;
    beta = Q * A - P * B;
}

// Stage 3: the sine and cosine of r, and the value.
[[gnu::always_inline]] inline void large_finish(double r, double alpha, double beta, double& re,
                                                double& im) {
    double s = 0;
    double c = 0;
    sincos_reduced(r, s, c);
    re = alpha * s + beta * c;
    im = alpha * c - beta * s;
}

[[gnu::always_inline]] inline void hankel_large(double x, const ArgumentFacts& facts, double& re,
                                                double& im) {
    double u = 0;
    double r = 0;
    double A = 0;
    double B = 0;
    double alpha = 0;
    double beta = 0;
    large_reduce(x, facts.inv, facts.root, u, r, A, B);
    large_fits(facts.inv, u, A, B, alpha, beta);
    large_finish(r, alpha, beta, re, im);
}

// H1(2)(x) for 0 < x < 2 by the power series J1 = x·Σ a_k x^2k and
// Y1 = (2/π)·(ln(x/2)·J1 − 1/x) + x·Σ b_k x^2k, with ln(x/2) and 1/x supplied by the
// caller. The logarithm comes in last, with one multiply-add, as it takes longest to compute.
[[gnu::always_inline]] inline void hankel_series(double x, const ArgumentFacts& facts, double& re,
                                                 double& im) {
    namespace t = model::hankel_tables;
    const double x2 = x * x;
    const double J = x * polynomial(t::j1_series, x2);
    const double rest = x * polynomial(t::y1_series, x2) - t::two_over_pi * facts.inv;
    re = J;
    im = -(facts.log_half * (t::two_over_pi * J) + rest);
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

// Passes over n ≤ pass_length arguments, free of branches so the compiler vectorises them;
// their values are those of H1(2) for arguments of their range and meaningless elsewhere.
template <class Facts>
[[gnu::always_inline]] inline void large_pass(const double* x, const Facts& facts, double* re,
                                              double* im, std::size_t n) {
    alignas(64) double inv[pass_length];
    alignas(64) double u[pass_length];
    alignas(64) double r[pass_length];
    alignas(64) double A[pass_length];
    alignas(64) double B[pass_length];
    for (std::size_t j = 0; j < n; ++j) {
        const ArgumentFacts f = facts(j);
        inv[j] = f.inv;
        large_reduce(x[j], f.inv, f.root, u[j], r[j], A[j], B[j]);
    }
    // α and β take the places of 1/x and u.
    for (std::size_t j = 0; j < n; ++j) {
        large_fits(inv[j], u[j], A[j], B[j], inv[j], u[j]);
    }
    for (std::size_t j = 0; j < n; ++j) {
        large_finish(r[j], inv[j], u[j], re[j], im[j]);
    }
}

template <class Facts>
[[gnu::always_inline]] inline void series_pass(const double* x, const Facts& facts, double* re,
                                               double* im, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        hankel_series(x[j], facts(j), re[j], im[j]);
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

// The class from the whole part of x clamped to [0, x_split] (so the conversion is always in
// range, NaN included), with 0, negative, NaN and very large arguments sent to the other
// class; free of branches, so a loop over it vectorises.
[[gnu::always_inline]] inline int argument_class(double x) {
    namespace t = model::hankel_tables;
    const double positive = x > 0 ? x : 0.0;
    const double clamped = positive < t::x_split ? positive : t::x_split;
    const int whole = static_cast<int>(clamped) - t::first_interval + 1;
    const int cls = whole > series_class ? whole : series_class;
    const int other = static_cast<int>(!(x > 0)) | static_cast<int>(!(x < large_argument_limit));
    return other != 0 ? other_class : cls;
}

// Evaluates n ≤ pass_length arguments of one class; facts(j) gives the ArgumentFacts of x[j].
// An argument of the other class goes to the one-value routine.
template <class Facts>
[[gnu::always_inline]] inline void class_pass(int cls, const double* x, const Facts& facts,
                                              double* re, double* im, std::size_t n) {
    if (cls == series_class) {
        series_pass(x, facts, re, im, n);
    } else if (cls == large_class) {
        large_pass(x, facts, re, im, n);
    } else if (cls == other_class) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::complex<double> h = hankel2_1(x[j]);
            re[j] = h.real();
            im[j] = h.imag();
        }
    } else {
        interval_pass(x, cls - 1 + hankel_tables::first_interval, re, im, n);
    }
}

// H1(2) of n ≤ pass_length arguments in any order: arguments are sorted by class, each class
// evaluated by its pass over the gathered arguments and the values scattered back, except the
// most common class, whose pass runs on the arguments in place (all of them, when they share
// one class: the usual case, as neighbouring strips see nearly the same K·R).
template <class Facts>
[[gnu::always_inline]] inline void hankel_sorted(const double* x, const Facts& facts, double* re,
                                                 double* im, std::size_t n) {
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
        class_pass(lowest, x, facts, re, im, n);
        return;
    }
    std::uint8_t classes[pass_length];
    for (std::size_t j = 0; j < n; ++j) {
        classes[j] = static_cast<std::uint8_t>(argument_class(x[j]));
    }
    std::uint16_t members[class_count][pass_length];
    std::size_t counts[class_count] = {};
    for (std::size_t j = 0; j < n; ++j) {
        members[classes[j]][counts[classes[j]]++] = static_cast<std::uint16_t>(j);
    }
    // The most common class runs on all arguments in place: the values it gives the others
    // (finite or not, it raises nothing) are overwritten by their own classes below.
    const int most = static_cast<int>(std::max_element(counts, counts + class_count) - counts);
    class_pass(most, x, facts, re, im, n);
    for (int cls = 0; cls < class_count; ++cls) {
        const std::size_t m = counts[cls];
        if (m == 0 || cls == most) {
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
            cls, xs, [&](std::size_t k) { return facts(at[k]); }, gre, gim, m);
        for (std::size_t k = 0; k < m; ++k) {
            re[at[k]] = gre[k];
            im[at[k]] = gim[k];
        }
    }
}

} // namespace model::detail
