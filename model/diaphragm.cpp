#include "model/diaphragm.hpp"

#include "model/error.hpp"
#include "model/film_modes.hpp"
#include "model/kernel_targets.hpp"

#include <Eigen/LU>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace model::detail {

namespace {

// Clenshaw's recurrence for `lanes` points side by side (count of them used): they share the
// series, so the lanes take the same coefficient. Its steps depend on one another: several
// registers' worth of lanes keep the processor's adders busy meanwhile.
template <std::size_t lanes>
[[gnu::always_inline]] inline void clenshaw(const std::complex<double>* c, int terms,
                                            const double* t, std::size_t count, double* re,
                                            double* im) {
    double t2[lanes] = {};
    for (std::size_t j = 0; j < count; ++j) {
        t2[j] = 2 * t[j];
    }
    double b1r[lanes] = {};
    double b1i[lanes] = {};
    double b2r[lanes] = {};
    double b2i[lanes] = {};
    for (int m = terms - 1; m >= 1; --m) {
        const double cr = c[m].real();
        const double ci = c[m].imag();
        for (std::size_t j = 0; j < lanes; ++j) {
            // c − b2 first, off the chain from one step to the next (one multiply-add long).
            const double r = t2[j] * b1r[j] + (cr - b2r[j]);
            const double i = t2[j] * b1i[j] + (ci - b2i[j]);
            b2r[j] = b1r[j];
            b2i[j] = b1i[j];
            b1r[j] = r;
            b1i[j] = i;
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        const double t1 = t2[j] / 2;
        re[j] = t1 * b1r[j] - b2r[j] + c[0].real();
        im[j] = t1 * b1i[j] - b2i[j] + c[0].imag();
    }
}

} // namespace

// Σ c_m·T_m(t_i), m < terms, at each of the n points t (|t| ≤ 1): sixteen at a time, a last
// few four at a time.
TAMBLOR_KERNEL_TARGETS void chebyshev_values(const std::complex<double>* c, int terms,
                                             const double* t, std::size_t n, double* re,
                                             double* im) {
    std::size_t first = 0;
    for (; first + 4 < n; first += 8) {
        clenshaw<8>(c, terms, t + first, std::min<std::size_t>(8, n - first), re + first,
                    im + first);
    }
    for (; first < n; first += 4) {
        clenshaw<4>(c, terms, t + first, std::min<std::size_t>(4, n - first), re + first,
                    im + first);
    }
}

namespace {

// Four doubles as one value of GCC's vector extension: one AVX2 register, two SSE2 ones; eight
// as one AVX-512 register. By reference only (by value a vector wider than the baseline's
// changes its calling convention).
using Lanes = double __attribute__((vector_size(32)));
using Lanes8 = double __attribute__((vector_size(64)));

template <typename V> [[gnu::always_inline]] inline void load(V& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}

} // namespace

// Σ row_j·x_j over count entries, x's parts each twice (x_re: re, re; x_im: im, im per entry), in
// vectors V.
template <typename V>
[[gnu::always_inline]] inline std::complex<double>
row_dot_in(const double* row, const double* x_re, const double* x_im, std::size_t count) {
    constexpr std::size_t width = sizeof(V) / sizeof(double);
    const std::size_t whole = count / width * 2 * width; // doubles in whole groups of entries
    // by_re: (Re·x_re, Im·x_re) pairs, by_im: (Re·x_im, Im·x_im); two of each for the adds'
    // latency.
    V by_re0 = {};
    V by_re1 = {};
    V by_im0 = {};
    V by_im1 = {};
    for (std::size_t d = 0; d < whole; d += 2 * width) {
        V a0;
        V a1;
        V r0;
        V r1;
        V m0;
        V m1;
        load(a0, row + d);
        load(a1, row + d + width);
        load(r0, x_re + d);
        load(r1, x_re + d + width);
        load(m0, x_im + d);
        load(m1, x_im + d + width);
        by_re0 += a0 * r0;
        by_re1 += a1 * r1;
        by_im0 += a0 * m0;
        by_im1 += a1 * m1;
    }
    const V by_re = by_re0 + by_re1;
    const V by_im = by_im0 + by_im1;
    double re = 0;
    double im = 0;
    for (std::size_t l = 0; l < width; l += 2) {
        re += by_re[l] - by_im[l + 1];
        im += by_re[l + 1] + by_im[l];
    }
    for (std::size_t d = whole; d < 2 * count; d += 2) {
        re += row[d] * x_re[d] - row[d + 1] * x_im[d];
        im += row[d + 1] * x_re[d] + row[d] * x_im[d];
    }
    return {re, im};
}

[[gnu::always_inline]] inline std::complex<double> row_dot(const double* row, const double* x_re,
                                                           const double* x_im, std::size_t count) {
    return row_dot_in<Lanes>(row, x_re, x_im, count);
}

TAMBLOR_KERNEL_TARGETS void fold_row(const double* from, std::size_t width, std::size_t half,
                                     double* to) {
    // Two entries a vector: j, j + 1 against their images width − 1 − j, width − 2 − j, which lie
    // the other way round.
    std::size_t j = 0;
    for (; j + 2 <= half; j += 2) {
        Lanes a;
        Lanes b;
        load(a, from + 2 * j);
        load(b, from + 2 * (width - 2 - j));
        const Lanes sum = a + __builtin_shufflevector(b, b, 2, 3, 0, 1);
        __builtin_memcpy(to + 2 * j, &sum, sizeof sum);
    }
    for (; j < half; ++j) {
        const std::size_t image = 2 * (width - 1 - j);
        to[2 * j] = from[2 * j] + from[image];
        to[2 * j + 1] = from[2 * j + 1] + from[image + 1];
    }
}

// Σ f_i·re_i and Σ f_i·im_i over n entries (a real filter against a complex sequence's parts)
// into out[0], out[1].
TAMBLOR_KERNEL_TARGETS void filter_dot(const double* f, const double* re, const double* im,
                                       std::size_t n, double* out) {
    Lanes r0 = {};
    Lanes r1 = {};
    Lanes i0 = {};
    Lanes i1 = {};
    std::size_t d = 0;
    for (; d + 8 <= n; d += 8) {
        Lanes f0;
        Lanes f1;
        Lanes a0;
        Lanes a1;
        Lanes b0;
        Lanes b1;
        load(f0, f + d);
        load(f1, f + d + 4);
        load(a0, re + d);
        load(a1, re + d + 4);
        load(b0, im + d);
        load(b1, im + d + 4);
        r0 += f0 * a0;
        r1 += f1 * a1;
        i0 += f0 * b0;
        i1 += f1 * b1;
    }
    const Lanes r = r0 + r1;
    const Lanes i = i0 + i1;
    double sr = (r[0] + r[1]) + (r[2] + r[3]);
    double si = (i[0] + i[1]) + (i[2] + i[3]);
    for (; d < n; ++d) {
        sr += f[d] * re[d];
        si += f[d] * im[d];
    }
    out[0] = sr;
    out[1] = si;
}

// filter_dot's sums for one filter at four places (re + t·stride, im + t·stride, t < 4) at once,
// into out[2t], out[2t + 1]: the filter read once.
TAMBLOR_KERNEL_TARGETS void filter_dot_4(const double* f, const double* re, const double* im,
                                         std::size_t n, std::size_t stride, double* out) {
    constexpr std::size_t places = 4;
    std::array<Lanes, places> r{};
    std::array<Lanes, places> i{};
    std::size_t d = 0;
    for (; d + 4 <= n; d += 4) {
        Lanes g;
        load(g, f + d);
        for (std::size_t t = 0; t < places; ++t) {
            Lanes a;
            Lanes b;
            load(a, re + t * stride + d);
            load(b, im + t * stride + d);
            r[t] += g * a;
            i[t] += g * b;
        }
    }
    for (std::size_t t = 0; t < places; ++t) {
        double sr = (r[t][0] + r[t][1]) + (r[t][2] + r[t][3]);
        double si = (i[t][0] + i[t][1]) + (i[t][2] + i[t][3]);
        for (std::size_t e = d; e < n; ++e) {
            sr += f[e] * re[t * stride + e];
            si += f[e] * im[t * stride + e];
        }
        out[2 * t] = sr;
        out[2 * t + 1] = si;
    }
}

// filter_dot's sums for five filters at once (filter c at f + c·n), the values read once: into
// out[2c], out[2c + 1].
TAMBLOR_KERNEL_TARGETS void five_filter_dots(const double* f, const double* re, const double* im,
                                             std::size_t n, double* out) {
    constexpr std::size_t filters = 5;
    std::array<Lanes, filters> r{};
    std::array<Lanes, filters> i{};
    std::size_t d = 0;
    for (; d + 4 <= n; d += 4) {
        Lanes a;
        Lanes b;
        load(a, re + d);
        load(b, im + d);
        for (std::size_t c = 0; c < filters; ++c) {
            Lanes g;
            load(g, f + c * n + d);
            r[c] += g * a;
            i[c] += g * b;
        }
    }
    for (std::size_t c = 0; c < filters; ++c) {
        double sr = (r[c][0] + r[c][1]) + (r[c][2] + r[c][3]);
        double si = (i[c][0] + i[c][1]) + (i[c][2] + i[c][3]);
        for (std::size_t e = d; e < n; ++e) {
            sr += f[c * n + e] * re[e];
            si += f[c * n + e] * im[e];
        }
        out[2 * c] = sr;
        out[2 * c + 1] = si;
    }
}

// One element pair's sums over n points u of the distance (n a multiple of 4; weights w, the
// kernel's parts re − shift and im): Σ w·inner·G·c_m for the four products c_ab of the two hats
// over their overlap at u (a on the element at a1 of length h1, b on the one at a2 of length h2)
// and c = 1, of length inner, into sums[2m], sums[2m + 1]. Where they do not overlap, nothing.
TAMBLOR_KERNEL_TARGETS void pair_sums(const double* u, const double* w, const double* re,
                                      const double* im, std::size_t n,
                                      const std::array<double, 5>& pair, double* sums) {
    const double a1 = pair[0];
    const double h1 = pair[1];
    const double a2 = pair[2];
    const double h2 = pair[3];
    const double shift = pair[4];
    const double to_1 = 1 / h1;
    const double to_2 = 1 / h2;
    std::array<Lanes, 5> sr{};
    std::array<Lanes, 5> si{};
    // ∫ of the product of two linear functions from their values at the ends (out by reference:
    // see Lanes).
    const auto product = [](Lanes& out, const Lanes& a_lo, const Lanes& a_hi, const Lanes& b_lo,
                            const Lanes& b_hi) {
        out = (a_lo * b_lo + a_hi * b_hi) * (1.0 / 3) + (a_lo * b_hi + a_hi * b_lo) * (1.0 / 6);
    };
    for (std::size_t d = 0; d < n; d += 4) {
        Lanes at;
        Lanes weight;
        Lanes g_re;
        Lanes g_im;
        load(at, u + d);
        load(weight, w + d);
        load(g_re, re + d);
        load(g_im, im + d);
        // The second element shifted by u: [start_2, end_2].
        const Lanes start_2 = at + a2;
        const Lanes end_2 = start_2 + h2;
        const Lanes lo = start_2 > a1 ? start_2 : a1;
        const Lanes hi = end_2 < a1 + h1 ? end_2 : a1 + h1;
        const Lanes inner = hi - lo;
        const Lanes zero = {};
        const Lanes scale = inner > 0 ? weight * inner : zero;
        const Lanes p1_lo = (lo - a1) * to_1;
        const Lanes p1_hi = (hi - a1) * to_1;
        const Lanes q1_lo = (lo - start_2) * to_2;
        const Lanes q1_hi = (hi - start_2) * to_2;
        const Lanes p0_lo = 1 - p1_lo;
        const Lanes p0_hi = 1 - p1_hi;
        const Lanes q0_lo = 1 - q1_lo;
        const Lanes q0_hi = 1 - q1_hi;
        std::array<Lanes, 4> c; // NOLINT(cppcoreguidelines-pro-type-member-init)
        product(c[0], p0_lo, p0_hi, q0_lo, q0_hi);
        product(c[1], p0_lo, p0_hi, q1_lo, q1_hi);
        product(c[2], p1_lo, p1_hi, q0_lo, q0_hi);
        product(c[3], p1_lo, p1_hi, q1_lo, q1_hi);
        const Lanes gr = (g_re - shift) * scale;
        const Lanes gi = g_im * scale;
        for (std::size_t m = 0; m < 4; ++m) {
            sr[m] += gr * c[m];
            si[m] += gi * c[m];
        }
        sr[4] += gr;
        si[4] += gi;
    }
    for (std::size_t m = 0; m < 5; ++m) {
        sums[2 * m] = (sr[m][0] + sr[m][1]) + (sr[m][2] + sr[m][3]);
        sums[2 * m + 1] = (si[m][0] + si[m][1]) + (si[m][2] + si[m][3]);
    }
}

TAMBLOR_KERNEL_TARGETS void complex_lu(std::complex<double>* A, std::size_t n, std::size_t* pivot,
                                       double* parts) {
    double* a = reinterpret_cast<double*>(A); // NOLINT: (re, im) pairs
    double* top = parts;                      // the pivot row's tail
    double* turned = parts + 2 * n;           // and j times it: (−im, re) pairs
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t best = k;
        double largest = std::norm(A[k * n + k]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double size = std::norm(A[i * n + k]);
            if (size > largest) {
                largest = size;
                best = i;
            }
        }
        pivot[k] = best;
        if (best != k) {
            std::swap_ranges(A + k * n, A + (k + 1) * n, A + best * n);
        }
        if (!(largest > 0)) {
            continue; // singular: the solves divide by zero, as a plain LU's would
        }
        const std::complex<double> inverse = std::conj(A[k * n + k]) / largest;
        const std::size_t from = 2 * (k + 1);
        const std::size_t to = 2 * n;
        for (std::size_t d = from; d < to; d += 2) {
            top[d] = a[k * to + d];
            top[d + 1] = a[k * to + d + 1];
            turned[d] = -a[k * to + d + 1];
            turned[d + 1] = a[k * to + d];
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const std::complex<double> l = A[i * n + k] * inverse;
            A[i * n + k] = l;
            const double lr = l.real();
            const double li = l.imag();
            double* row = a + i * to;
            for (std::size_t d = from; d < to; ++d) {
                row[d] -= lr * top[d] + li * turned[d];
            }
        }
    }
}

TAMBLOR_KERNEL_TARGETS void complex_lu_solve(const std::complex<double>* LU, std::size_t n,
                                             const std::size_t* pivot, std::complex<double>* b,
                                             double* parts) {
    const double* a = reinterpret_cast<const double*>(LU); // NOLINT: (re, im) pairs
    double* x_re = parts;
    double* x_im = parts + 2 * n;
    for (std::size_t k = 0; k < n; ++k) {
        std::swap(b[k], b[pivot[k]]);
    }
    // L·y = b, y's parts kept twice for the row products; then U·x = y from the bottom, x's
    // parts in the same room from the top end.
    for (std::size_t i = 0; i < n; ++i) {
        b[i] -= row_dot(a + 2 * i * n, x_re, x_im, i);
        x_re[2 * i] = x_re[2 * i + 1] = b[i].real();
        x_im[2 * i] = x_im[2 * i + 1] = b[i].imag();
    }
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t rest = n - 1 - i;
        b[i] = (b[i] -
                row_dot(a + 2 * (i * n + i + 1), x_re + 2 * (i + 1), x_im + 2 * (i + 1), rest)) /
               LU[i * n + i];
        x_re[2 * i] = x_re[2 * i + 1] = b[i].real();
        x_im[2 * i] = x_im[2 * i + 1] = b[i].imag();
    }
}

TAMBLOR_KERNEL_TARGETS void thomas_rows(const double* lower, const double* pivot, const double* off,
                                        std::size_t n, double* B, std::size_t width) {
    if (n == 0) {
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const double l = lower[i];
        double* row = B + i * width;
        const double* above = row - width;
        for (std::size_t d = 0; d < width; ++d) {
            row[d] -= l * above[d];
        }
    }
    for (std::size_t d = 0; d < width; ++d) {
        B[(n - 1) * width + d] /= pivot[n - 1];
    }
    for (std::size_t i = n - 1; i-- > 0;) {
        const double o = off[i];
        const double p = pivot[i];
        double* row = B + i * width;
        const double* below = row + width;
        for (std::size_t d = 0; d < width; ++d) {
            row[d] = (row[d] - o * below[d]) / p;
        }
    }
}

namespace {

template <typename V>
[[gnu::always_inline]] inline void complex_product_in(const std::complex<double>* A,
                                                      std::size_t rows, std::size_t cols,
                                                      const std::complex<double>* x, double* x_re,
                                                      double* x_im, std::complex<double>* y) {
    // x's parts each twice, so that a row's (re, im) pairs multiply them lane by lane.
    for (std::size_t j = 0; j < cols; ++j) {
        x_re[2 * j] = x_re[2 * j + 1] = x[j].real();
        x_im[2 * j] = x_im[2 * j + 1] = x[j].imag();
    }
    for (std::size_t i = 0; i < rows; ++i) {
        y[i] = row_dot_in<V>(reinterpret_cast<const double*>(A + i * cols), x_re, // NOLINT
                             x_im, cols);
    }
}

#if TAMBLOR_KERNEL_DISPATCH
// AVX-512's own: eight doubles a vector (a fifth faster than four on its registers).
[[gnu::target("arch=x86-64-v4")]] void complex_product_v4(const std::complex<double>* A,
                                                          std::size_t rows, std::size_t cols,
                                                          const std::complex<double>* x,
                                                          double* x_re, double* x_im,
                                                          std::complex<double>* y) {
    complex_product_in<Lanes8>(A, rows, cols, x, x_re, x_im, y);
}
#endif

TAMBLOR_KERNEL_TARGETS void complex_product_clones(const std::complex<double>* A, std::size_t rows,
                                                   std::size_t cols, const std::complex<double>* x,
                                                   double* x_re, double* x_im,
                                                   std::complex<double>* y) {
    complex_product_in<Lanes>(A, rows, cols, x, x_re, x_im, y);
}

} // namespace

void complex_product(const std::complex<double>* A, std::size_t rows, std::size_t cols,
                     const std::complex<double>* x, double* x_re, double* x_im,
                     std::complex<double>* y) {
#if TAMBLOR_KERNEL_DISPATCH
    if (__builtin_cpu_supports("x86-64-v4")) {
        complex_product_v4(A, rows, cols, x, x_re, x_im, y);
        return;
    }
#endif
    complex_product_clones(A, rows, cols, x, x_re, x_im, y);
}

} // namespace model::detail

namespace model {

namespace {

using complex = std::complex<double>;
using RowMatrix = Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// Enters Y0(x) ≈ (2/π)·(ln(x/2) + γ), the small-argument form behind the limit in smooth_kernel.
constexpr double euler_gamma = 0.57721566490153286;

// Gauss–Legendre rule on [0, 1].
struct GaussRule {
    std::vector<double> t;
    std::vector<double> w;
};

// Finds the roots of the Legendre polynomial of degree n by Newton's method and maps them from
// [−1, 1] to [0, 1]. Expects n of at least 1.
GaussRule gauss_rule(int n) {
    GaussRule rule;
    rule.t.resize(static_cast<std::size_t>(n));
    rule.w.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // A cosine guess close enough for Newton to reach the i-th root and not a neighbour: for n
        // = 2, i = 0 it gives 0.588, and the root is 0.577.
        double z = std::cos(pi * (i + 0.75) / (n + 0.5));
        double dp = 1;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1;
            double p1 = z;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            if (n == 1) {
                p0 = 1;
            }
            // The derivative from the last two polynomials of the recurrence. The roots lie
            // strictly inside (−1, 1), so the division by z² − 1 holds.
            dp = n * (z * p1 - p0) / (z * z - 1);
            const double step = p1 / dp;
            z -= step;
            if (std::abs(step) < 1e-16) {
                break;
            }
        }
        const auto k = static_cast<std::size_t>(i);
        // Roots come in falling order, so t rises from 0 to 1. The usual weight 2/((1 − z²)·dp²)
        // is halved with the interval: for n = 2, z² = 1/3 and dp² = 3 give 1/2 for each point.
        rule.t[k] = (1 - z) / 2;
        rule.w[k] = 1 / ((1 - z * z) * dp * dp);
    }
    return rule;
}

// The rules used, by point count 1 … 20.
constexpr std::size_t max_points = 20;
struct GaussRules {
    std::array<GaussRule, max_points + 1> by_count;
    GaussRules() {
        for (int n = 1; n <= static_cast<int>(max_points); ++n) {
            by_count[static_cast<std::size_t>(n)] = gauss_rule(n);
        }
    }
    [[nodiscard]] const GaussRule& operator()(int n) const {
        return by_count[static_cast<std::size_t>(n)];
    }
};

// The n-th repeated antiderivative of ln|u| that vanishes at 0: uⁿ/n!·(ln|u| − Hₙ).
double log_antiderivative(int n, double u) {
    // The limit for n ≥ 1. Evaluated directly, it would be 0 times −∞, a NaN that would spread
    // through the matrix; touching elements do reach u = 0.
    if (u == 0) {
        return 0;
    }
    // The tables end at n = 4, the highest order log_moments asks for (A with n = 2 and p = 1
    // calls L with n + 2).
    constexpr std::array<double, 5> factorial{1, 1, 2, 6, 24};
    constexpr std::array<double, 5> harmonic{0, 1, 1.5, 11.0 / 6, 25.0 / 12};
    const auto k = static_cast<std::size_t>(n);
    return std::pow(u, n) / factorial[k] * (std::log(std::abs(u)) - harmonic[k]);
}

// m[p][q] = ∫₀^h1 ∫₀^h2 s^p t^q ln|c + s − t| dt ds, in closed form.
std::array<std::array<double, 2>, 2> log_moments(double c, double h1, double h2) {
    const auto L = log_antiderivative;
    // ∫₀^h1 s^p L_n(c′ + s) ds
    const auto A = [&](int n, int p, double cp) {
        if (p == 0) {
            return L(n + 1, cp + h1) - L(n + 1, cp);
        }
        // Integration by parts: the factor s leaves a boundary term at h1 and one more
        // antiderivative.
        return h1 * L(n + 1, cp + h1) - (L(n + 2, cp + h1) - L(n + 2, cp));
    };
    std::array<std::array<double, 2>, 2> m{};
    for (int p = 0; p < 2; ++p) {
        const auto k = static_cast<std::size_t>(p);
        // The inner integral over t is L₁(c + s) − L₁(c + s − h2), so the outer one is a
        // difference of two A terms.
        m[k][0] = A(1, p, c) - A(1, p, c - h2);
        // The factor t is integrated by parts first, which gives the −h2 term and raises the order
        // of the other two by one.
        m[k][1] = -h2 * A(1, p, c - h2) - A(2, p, c - h2) + A(2, p, c);
    }
    return m;
}

// The Green's function G = −(j/4)·H0(2)(kR) = −Y0(x)/4 − j·J0(x)/4 as a function of x = kR, and
// its part without the logarithm, G + ln x/2π: continuous at 0, where it is (ln 2 − γ)/2π − j/4
// (the rest vanishes like x²·ln x).
complex whole_kernel(double x) {
    return {-y0(x) / 4, -j0(x) / 4};
}

complex smooth_kernel(double x) {
    if (x < 1e-9) {
        return {(std::log(2.0) - euler_gamma) / two_pi, -0.25};
    }
    return {-y0(x) / 4 + std::log(x) / two_pi, -j0(x) / 4};
}

// The largest turn ω of a wave e^{jωt} across [0, 1] that p Gauss points integrate to 1e-15,
// p = 1 … 20 (found by scanning ω).
constexpr std::array<double, max_points + 1> wave_limit{
    0,    1.54e-07, 0.00151, 0.0376, 0.194, 0.552, 1.16, 1.97, 3.09, 4.33, 5.9,
    7.34, 9.23,     10.9,    13.2,   15,    17.4,  19.3, 21.7, 24.5, 26.8};

// Gauss points for the kernel times a cubic over a piece whose nearer end lies `ratio` of its
// length from the kernel's singularity (R = 0), the wave turning by `turn` radians across it:
// enough for 1/gain of the integral from either (the singularity bounds the series on the
// Bernstein ellipse ρ = a + √(a² − 1), a = 1 + 2·ratio, so the error falls like ρ^−2p: the
// first p with ρ^2p ≥ gain). 0 when more than max_points would be needed: the piece is to be cut.
int points_for(double ratio, double turn, double gain = 1e15) {
    const double a = 1 + 2 * ratio;
    const double rho = a + std::sqrt(a * a - 1);
    const double step = rho * rho;
    int p = 1;
    for (double reached = step; reached < gain && p <= static_cast<int>(max_points);
         reached *= step) {
        ++p;
    }
    while (p <= static_cast<int>(max_points) && wave_limit[static_cast<std::size_t>(p)] < turn) {
        ++p;
    }
    return p > static_cast<int>(max_points) ? 0 : p;
}

// Distance between the facing ends of two elements, in either order; 0 when they touch or are the
// same element.
double gap_between(const FilmMesh& mesh, Eigen::Index e, Eigen::Index f) {
    const auto x = [&](Eigen::Index i) { return mesh.x[static_cast<std::size_t>(i)]; };
    return std::max({0.0, x(f) - x(e + 1), x(e) - x(f + 1)});
}

// Element e runs from node e to node e + 1, so e must stay below the number of elements.
double length(const FilmMesh& mesh, Eigen::Index e) {
    return mesh.x[static_cast<std::size_t>(e + 1)] - mesh.x[static_cast<std::size_t>(e)];
}

// Closer than this many element lengths the logarithm is integrated in closed form. Not a whole
// number: equal elements a whole number of lengths apart never sit on the threshold, so every
// pair at one offset is treated alike (their integrals are shared).
constexpr double near_ratio = 3.5;

using detail::Tridiagonal;

} // namespace

namespace detail {

// Consistent mass ∫φ_iφ_j and stiffness ∫φ_i′φ_j′ on the interior nodes 1 … N−1.
Tridiagonal mass_matrix(const FilmMesh& mesh) {
    // The two end nodes are fixed and carry no unknown. Unknown i is node i + 1, so element e adds
    // to unknown e − 1 on its left and e on its right; the tests below drop whichever falls on an
    // end node. Supports inside the panel keep their rows here, and solve_film deals with them.
    const Eigen::Index n = mesh.nodes() - 2;
    Tridiagonal m{Eigen::VectorXd::Zero(n),
                  Eigen::VectorXd::Zero(std::max<Eigen::Index>(n - 1, 0))};
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        const double h = length(mesh, e);
        if (e >= 1) {
            m.diag(e - 1) += h / 3;
        }
        if (e + 1 <= n) {
            m.diag(e) += h / 3;
        }
        if (e >= 1 && e + 1 <= n) {
            m.off(e - 1) += h / 6;
        }
    }
    return m;
}

// Each shape function has slope ±1/h on an element, so an element gives 1/h to the diagonal and
// −1/h beside it. Equal 1 mm elements give 2000 on the diagonal and −1000 off it.
Tridiagonal stiffness_matrix(const FilmMesh& mesh) {
    const Eigen::Index n = mesh.nodes() - 2;
    Tridiagonal s{Eigen::VectorXd::Zero(n),
                  Eigen::VectorXd::Zero(std::max<Eigen::Index>(n - 1, 0))};
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        const double g = 1 / length(mesh, e);
        if (e >= 1) {
            s.diag(e - 1) += g;
        }
        if (e + 1 <= n) {
            s.diag(e) += g;
        }
        if (e >= 1 && e + 1 <= n) {
            s.off(e - 1) -= g;
        }
    }
    return s;
}

} // namespace detail

namespace {

using detail::mass_matrix;
using detail::stiffness_matrix;

// Solves the tridiagonal system T·X = B in place for every column of B (Thomas algorithm; T is
// symmetric positive definite here, so no pivoting is needed).
template <typename Matrix>
void tridiagonal_solve(const Eigen::VectorXd& diag, const Eigen::VectorXd& off, Matrix& B) {
    const Eigen::Index n = diag.size();
    if (n == 0) {
        return;
    }
    Eigen::VectorXd c(n);
    Eigen::VectorXd d(n);
    d(0) = diag(0);
    for (Eigen::Index i = 1; i < n; ++i) {
        c(i) = off(i - 1) / d(i - 1);
        d(i) = diag(i) - c(i) * off(i - 1);
    }
    if constexpr (std::is_same_v<Matrix, RowMatrix>) {
        // Rows of (re, im) pairs: the sweeps are real scalars times contiguous doubles.
        detail::thomas_rows(c.data(), d.data(), off.data(), static_cast<std::size_t>(n),
                            reinterpret_cast<double*>(B.data()), // NOLINT
                            2 * static_cast<std::size_t>(B.cols()));
        return;
    }
    for (Eigen::Index i = 1; i < n; ++i) {
        B.row(i) -= c(i) * B.row(i - 1);
    }
    B.row(n - 1) /= d(n - 1);
    for (Eigen::Index i = n - 2; i >= 0; --i) {
        B.row(i) = (B.row(i) - off(i) * B.row(i + 1)) / d(i);
    }
}

// T·X = B for a mirror-symmetric T (n × n) and a B whose row n−1−i is its row i, on B's first
// m = ⌈n/2⌉ rows: X keeps the mirror symmetry, so the rows beyond fold onto their images.
void folded_tridiagonal_solve(const Tridiagonal& T, Eigen::Index n, RowMatrix& B) {
    const Eigen::Index m = B.rows();
    if (m == 0) {
        return;
    }
    Eigen::VectorXd diag = T.diag.head(m);
    Eigen::VectorXd lower_off = T.off.head(std::max<Eigen::Index>(m - 1, 0));
    if (n % 2 == 0) {
        diag(m - 1) += T.off(m - 1); // the last row's neighbour is its own image
    } else if (m >= 2) {
        lower_off(m - 2) *= 2; // the centre's two neighbours are images of each other
    }
    Eigen::VectorXd lower = Eigen::VectorXd::Zero(m);
    Eigen::VectorXd pivot(m);
    pivot(0) = diag(0);
    for (Eigen::Index i = 1; i < m; ++i) {
        lower(i) = lower_off(i - 1) / pivot(i - 1);
        pivot(i) = diag(i) - lower(i) * T.off(i - 1);
    }
    detail::thomas_rows(lower.data(), pivot.data(), T.off.data(), static_cast<std::size_t>(m),
                        reinterpret_cast<double*>(B.data()), // NOLINT
                        2 * static_cast<std::size_t>(B.cols()));
}

} // namespace

// Builds nodes from −width/2 to width/2, then puts each support on a held node. Three arrays must
// stay in step: x and held have one entry per node, strip_of one per element, hence one fewer.
FilmMesh film_mesh(Eigen::Index strips, double pitch, int elements_per_strip,
                   const std::vector<double>& supports) {
    // Written as !(pitch > 0) so that a NaN pitch is refused too.
    if (strips < 1 || !(pitch > 0) || elements_per_strip < 1 || elements_per_strip > 64) {
        throw Error("film_mesh", "film_mesh: expects at least one strip, a pitch above 0 and 1 to "
                                 "64 elements per strip");
    }
    FilmMesh mesh;
    mesh.strips = strips;
    mesh.pitch = pitch;
    mesh.elements_per_strip = elements_per_strip;
    const double width = static_cast<double>(strips) * pitch;
    const double left = -width / 2;
    mesh.x.push_back(left);
    // Quadratic grading in the outermost strips: element sizes grow from the edge as 1, 3, 5 …
    const int graded = 2 * elements_per_strip;
    for (Eigen::Index n = 0; n < strips; ++n) {
        const double a = left + static_cast<double>(n) * pitch;
        const bool first = n == 0;
        const bool last = n == strips - 1;
        // An edge strip gets twice the elements and a lone strip, which has both edges, four
        // times. With 4 per strip, three strips have 8 + 4 + 8 elements and a single strip has 16.
        const int m = (first || last) ? graded * (first && last ? 2 : 1) : elements_per_strip;
        for (int i = 1; i <= m; ++i) {
            const double s = static_cast<double>(i) / m;
            double fraction = s;
            if (first && last) {
                // Two quadratic halves that meet at the middle, fine at both edges: m = 4 puts
                // nodes at 0.125, 0.5, 0.875 and 1 of the pitch.
                fraction = s < 0.5 ? 2 * s * s : 1 - 2 * (1 - s) * (1 - s);
            } else if (first) {
                fraction = s * s;
            } else if (last) {
                fraction = 1 - (1 - s) * (1 - s);
            }
            mesh.x.push_back(i == m ? a + pitch : a + pitch * fraction);
            mesh.strip_of.push_back(n);
        }
    }
    // Sets the right edge to the exact opposite of the left, free of the rounding of the running
    // positions; is_mirrored compares such pairs.
    mesh.x.back() = width / 2;
    mesh.held.assign(mesh.x.size(), false);
    // The film is clamped at both edges. span_eigenvalues relies on this to open its first span
    // and close its last.
    mesh.held.front() = true;
    mesh.held.back() = true;
    for (const double s : supports) {
        // Also refuses a support exactly on an edge, and a NaN.
        if (!(std::abs(s) < width / 2)) {
            throw Error("film_mesh", "film_mesh: a support at " + std::to_string(s) +
                                         " m lies outside the panel");
        }
        // The support lies strictly between the end nodes, so the first node to its right exists
        // and is not node 0, and right − 1 is a valid index.
        const auto it = std::upper_bound(mesh.x.begin(), mesh.x.end(), s);
        const auto right = static_cast<std::size_t>(it - mesh.x.begin());
        const std::size_t lft = right - 1;
        const double h = mesh.x[right] - mesh.x[lft];
        // No sliver elements (the closed-form logarithms lose digits as the square of the
        // length ratio): a support this close to a node goes onto it, and one within a quarter
        // element of a node inside a strip moves that node.
        const auto movable = [&mesh](std::size_t i) {
            // Edges, nodes already held and nodes between two strips must stay put. Moving a strip
            // boundary would change the strip's width, which strip_means takes to be the pitch.
            return i > 0 && i + 1 < mesh.x.size() && !mesh.held[i] &&
                   mesh.strip_of[i - 1] == mesh.strip_of[i];
        };
        const double to_left = s - mesh.x[lft];
        const double to_right = mesh.x[right] - s;
        // With h = 1 mm, a support 0.0005 mm right of a node is taken to be on it, one 0.2 mm away
        // pulls a movable node over, and one 0.4 mm away gets a new node. A node that may not move
        // also leads to an insertion. A repeated support finds its node at distance 0 and adds
        // nothing.
        if (to_left < 1e-3 * h) {
            mesh.held[lft] = true;
        } else if (to_right < 1e-3 * h) {
            mesh.held[right] = true;
        } else if (to_left <= h / 4 && movable(lft)) {
            mesh.x[lft] = s;
            mesh.held[lft] = true;
        } else if (to_right <= h / 4 && movable(right)) {
            mesh.x[right] = s;
            mesh.held[right] = true;
        } else {
            mesh.x.insert(mesh.x.begin() + static_cast<std::ptrdiff_t>(right), s);
            mesh.held.insert(mesh.held.begin() + static_cast<std::ptrdiff_t>(right), true);
            // The insertion splits element lft in two. Both halves belong to the same strip, so
            // its number is entered a second time.
            const Eigen::Index strip = mesh.strip_of[lft];
            mesh.strip_of.insert(mesh.strip_of.begin() + static_cast<std::ptrdiff_t>(lft), strip);
        }
    }
    return mesh;
}

// The mesh is its own mirror image about the panel's centre, supports included.
bool is_mirrored(const FilmMesh& mesh) {
    const std::size_t N = mesh.x.size();
    // Relative to the panel's width, so rounding in the node positions does not hide a symmetry.
    // Positions are measured from the centre, so mirrored nodes must sum to 0.
    const double tolerance = 1e-12 * (mesh.x.back() - mesh.x.front());
    for (std::size_t i = 0; i < N; ++i) {
        if (std::abs(mesh.x[i] + mesh.x[N - 1 - i]) > tolerance ||
            mesh.held[i] != mesh.held[N - 1 - i]) {
            return false;
        }
    }
    return true;
}

// Force per area and per displacement with which the bias pulls the film further off centre, in
// N/m³. At 3000 V and a 2 mm gap it is about 1.99e4. It grows as the square of the bias and falls
// as the cube of the gap.
double electrostatic_stiffness(double bias, double gap) {
    return 2 * epsilon0 * bias * bias / (gap * gap * gap);
}

// Gives the lowest stiffness of each stretch between neighbouring held nodes, from S·x = λ·M·x on
// its free nodes. Held nodes decouple the stretches, so each can be solved alone.
std::vector<double> span_eigenvalues(const FilmMesh& mesh, double tension, double support_spacing) {
    std::vector<double> out;
    const Eigen::Index N = mesh.nodes();
    Eigen::Index start = 0;
    for (Eigen::Index end = 1; end < N; ++end) {
        if (!mesh.held[static_cast<std::size_t>(end)]) {
            continue;
        }
        // Free nodes start+1 … end−1, elements start … end−1.
        const Eigen::Index n = end - start - 1;
        // A stretch of a single element has no free node and adds no entry, so the result can be
        // empty; film_stability checks for that.
        if (n >= 1) {
            Eigen::VectorXd md = Eigen::VectorXd::Zero(n);
            Eigen::VectorXd mo = Eigen::VectorXd::Zero(std::max<Eigen::Index>(n - 1, 0));
            Eigen::VectorXd sd = Eigen::VectorXd::Zero(n);
            Eigen::VectorXd so = Eigen::VectorXd::Zero(std::max<Eigen::Index>(n - 1, 0));
            for (Eigen::Index e = start; e < end; ++e) {
                const double h = length(mesh, e);
                const Eigen::Index i = e - start - 1; // the element's left node among the free
                if (i >= 0) {
                    md(i) += h / 3;
                    sd(i) += 1 / h;
                }
                if (i + 1 < n) {
                    md(i + 1) += h / 3;
                    sd(i + 1) += 1 / h;
                }
                if (i >= 0 && i + 1 < n) {
                    mo(i) += h / 6;
                    so(i) -= 1 / h;
                }
            }
            const auto times = [n](const Eigen::VectorXd& d, const Eigen::VectorXd& o,
                                   const Eigen::VectorXd& x) {
                Eigen::VectorXd y = d.cwiseProduct(x);
                if (n > 1) {
                    y.head(n - 1) += o.cwiseProduct(x.tail(n - 1));
                    y.tail(n - 1) += o.cwiseProduct(x.head(n - 1));
                }
                return y;
            };
            // Inverse iteration from a positive start: the lowest mode has one sign.
            Eigen::VectorXd x = Eigen::VectorXd::Ones(n);
            double lambda = std::numeric_limits<double>::infinity();
            for (int it = 0; it < 2000; ++it) {
                // Each pass solves S·y = M·x, which strengthens the lowest mode, and the Rayleigh
                // quotient then gives λ. The infinite starting value keeps the first pass from
                // passing the convergence test.
                Eigen::VectorXd y = times(md, mo, x);
                tridiagonal_solve(sd, so, y);
                x = y / y.norm();
                const double next = x.dot(times(sd, so, x)) / x.dot(times(md, mo, x));
                const bool done = std::abs(next - lambda) <= 1e-15 * next;
                lambda = next;
                if (done) {
                    break;
                }
            }
            // Between supports spaced along the other direction the film bends as a half sine,
            // which adds b² to the width's λ. A 50 mm stretch has λ near 3948 1/m² and a spacing
            // of 0.1 m adds 987; their sum times the tension is the stiffness. An infinite spacing
            // adds nothing.
            const double b = pi / support_spacing;
            out.push_back(tension * (lambda + b * b));
        }
        start = end;
    }
    return out;
}

FilmStability film_stability(const FilmMesh& mesh, const Film& film) {
    const std::vector<double> spans = span_eigenvalues(mesh, film.tension, film.support_spacing);
    if (spans.empty()) {
        throw Error("film_stability",
                    "film_stability: the supports leave the film no room to move");
    }
    FilmStability s;
    // The softest stretch gives way first, so it alone decides the figures below.
    s.lambda_tension = *std::min_element(spans.begin(), spans.end());
    s.k_e = electrostatic_stiffness(film.bias, film.gap);
    s.lambda_min = s.lambda_tension - s.k_e;
    // The bias at which electrostatic_stiffness equals λ_tension, found by solving that formula
    // for the bias. The margin therefore reaches 1 just where lambda_min reaches 0.
    s.pull_in_bias = std::sqrt(s.lambda_tension * film.gap * film.gap * film.gap / (2 * epsilon0));
    s.margin = film.bias / s.pull_in_bias;
    // λ_min(K_T) is proportional to the tension.
    s.tension_needed = film.tension * s.k_e / s.lambda_tension;
    const double b = pi / film.support_spacing;
    const double across = s.lambda_tension / film.tension - b * b; // the width's part, 1/m²
    // What the bias demands beyond the width's own restoring part. If nothing is left over, any
    // spacing will do and the answer is infinite; otherwise b² must equal it, so 987 1/m² asks for
    // supports 0.1 m apart.
    const double short_of = s.k_e / film.tension - across;
    s.spacing_needed =
        short_of <= 0 ? std::numeric_limits<double>::infinity() : pi / std::sqrt(short_of);
    s.resonance_vacuum_hz = s.stable() ? std::sqrt(s.lambda_min / film.surface_density) / two_pi
                                       : std::numeric_limits<double>::quiet_NaN();
    return s;
}

namespace {

// The closed-form logarithmic part of a pair of elements at a1 − a2 = c, as NearPair holds it.
NearPair log_pair(double c, double h1, double h2) {
    const auto m = log_moments(c, h1, h2);
    // φ_left = 1 − s/h, φ_right = s/h on each element.
    const double scale = -1 / two_pi;
    NearPair pair;
    pair.whole = scale * m[0][0];
    pair.mass[1][1] = scale * m[1][1] / (h1 * h2);
    pair.mass[1][0] = scale * m[1][0] / h1 - pair.mass[1][1];
    pair.mass[0][1] = scale * m[0][1] / h2 - pair.mass[1][1];
    pair.mass[0][0] = pair.whole - pair.mass[1][0] - pair.mass[0][1] - pair.mass[1][1];
    return pair;
}

// The same for a near pair of the mesh (e ≤ f).
NearPair near_log(const FilmMesh& mesh, Eigen::Index e, Eigen::Index f) {
    NearPair pair =
        log_pair(mesh.x[static_cast<std::size_t>(e)] - mesh.x[static_cast<std::size_t>(f)],
                 length(mesh, e), length(mesh, f));
    pair.e = e;
    pair.f = f;
    return pair;
}

// ∫∫φ_aφ_b·K and ∫∫K over one pair of elements: a on the first, b on the second.
struct PairIntegrals {
    complex I[2][2] = {};
    complex J = 0;
};

// A function of x = kR from Chebyshev series of 16 terms on panels of x: octaves from 2^−30 up to
// 2 (the logarithm at 0 is an octave's width away from each), [2, 3.5], then 3 wide (the wave
// turns 3 radians across one); measured below 2e-14 absolute on every panel. Outside them the
// function itself. Built once for every frequency, it is only read afterwards.
class KernelTable {
public:
    using Function = complex (*)(double);
    KernelTable(Function f, double x_hi) : f_(f) {
        std::array<std::array<double, terms>, terms> cosines{};
        for (int m = 0; m < terms; ++m) {
            for (int j = 0; j < terms; ++j) {
                cosines[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)] =
                    std::cos(pi * m * (j + 0.5) / terms);
            }
        }
        for (int e = lowest_octave; e < 1; ++e) {
            add_panel(std::ldexp(1.0, e), std::ldexp(1.0, e + 1), cosines);
        }
        add_panel(split, middle, cosines);
        for (int i = 0; middle + width * i < x_hi; ++i) {
            add_panel(middle + width * i, middle + width * (i + 1), cosines);
        }
        x_hi_ = panels_.back().b;
    }

    // The values at n points x, those on one panel side by side (callers give them mostly in
    // order, so that runs of them share a panel).
    void values(const double* x, std::size_t n, double* re, double* im) const {
        constexpr std::size_t chunk = 64;
        std::array<double, chunk> t; // NOLINT(cppcoreguidelines-pro-type-member-init)
        std::size_t i = 0;
        while (i < n) {
            if (!(x[i] >= x_lo_) || !(x[i] < x_hi_)) {
                const complex g = f_(x[i]);
                re[i] = g.real();
                im[i] = g.imag();
                ++i;
                continue;
            }
            const Panel& p = panels_[panel_of(x[i])];
            const std::size_t first = i;
            std::size_t count = 0;
            t[count++] = (x[i] - p.centre) * p.scale;
            for (++i; i < n && count < chunk && x[i] >= p.a && x[i] < p.b; ++i) {
                t[count++] = (x[i] - p.centre) * p.scale;
            }
            detail::chebyshev_values(p.c.data(), terms, t.data(), count, re + first, im + first);
        }
    }

private:
    static constexpr int terms = 16;
    static constexpr int lowest_octave = -30;
    static constexpr double split = 2;
    static constexpr double middle = 3.5;
    static constexpr double width = 3;
    [[nodiscard]] std::size_t panel_of(double x) const {
        const std::size_t octaves = 1 - lowest_octave;
        const std::size_t panel =
            x < split    ? static_cast<std::size_t>(exponent(x) - lowest_octave)
            : x < middle ? octaves
                         : octaves + 1 + static_cast<std::size_t>((x - middle) / width);
        return std::min(panel, panels_.size() - 1);
    }
    // ⌊log2 x⌋ of a positive normal x, from its bits (std::ilogb is a library call).
    static int exponent(double x) {
        return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) - 1023;
    }
    struct Panel {
        double a = 0;
        double b = 0;
        double centre = 0;
        double scale = 0; // 2/(b − a)
        std::array<complex, terms> c{};
    };
    void add_panel(double a, double b,
                   const std::array<std::array<double, terms>, terms>& cosines) {
        Panel p{a, b, (a + b) / 2, 2 / (b - a), {}};
        std::array<complex, terms> values{};
        for (int j = 0; j < terms; ++j) {
            const double t = cosines[1][static_cast<std::size_t>(j)];
            values[static_cast<std::size_t>(j)] = f_((a + b) / 2 + (b - a) / 2 * t);
        }
        for (int m = 0; m < terms; ++m) {
            complex sum = 0;
            for (int j = 0; j < terms; ++j) {
                sum += values[static_cast<std::size_t>(j)] *
                       cosines[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)];
            }
            p.c[static_cast<std::size_t>(m)] = sum * ((m == 0 ? 1.0 : 2.0) / terms);
        }
        panels_.push_back(p);
    }
    Function f_;
    double x_lo_ = std::ldexp(1.0, lowest_octave);
    double x_hi_ = 0;
    std::vector<Panel> panels_;
};

// ∫ψ_1ψ_2 (or ∫ψ_1′ψ_2′ with `slopes`) for two hats given by their three nodes (left, peak,
// right; a half with no length is absent), exact: the product is piecewise quadratic.
double hat_overlap(const std::array<double, 3>& p, const std::array<double, 3>& q, bool slopes) {
    const auto value = [](const std::array<double, 3>& n, double x) {
        if (x <= n[0] || x >= n[2]) {
            return 0.0;
        }
        return x < n[1] ? (x - n[0]) / (n[1] - n[0]) : (n[2] - x) / (n[2] - n[1]);
    };
    const auto slope = [](const std::array<double, 3>& n, double x) {
        if (x <= n[0] || x >= n[2]) {
            return 0.0;
        }
        return x < n[1] ? 1 / (n[1] - n[0]) : -1 / (n[2] - n[1]);
    };
    std::array<double, 6> cuts{p[0], p[1], p[2], q[0], q[1], q[2]};
    std::sort(cuts.begin(), cuts.end());
    double sum = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double a = std::max(cuts[i], std::max(p[0], q[0]));
        const double b = std::min(cuts[i + 1], std::min(p[2], q[2]));
        if (!(b > a)) {
            continue;
        }
        const double m = (a + b) / 2;
        if (slopes) {
            sum += (b - a) * slope(p, m) * slope(q, m);
        } else {
            // Simpson's rule, exact for the quadratic; the ends from inside the piece.
            const double e = 1e-300;
            const auto f = [&](double x) { return value(p, x) * value(q, x); };
            sum += (b - a) / 6 * (f(std::min(a + e, m)) + 4 * f(m) + f(std::max(b - e, m)));
        }
    }
    return sum;
}

// The left edge strip's graded nodes against the lattice's: for target nodes far enough their
// entries are one integral over the distance d = y − x of G times the overlap of the two hats
// shifted by d, cut into pieces where the overlap changes form. Those cuts fall, within every
// lattice step, at the same few fractions (the graded nodes lie at h·g²/4e), so one set of
// kernel values on that fixed grid of pieces serves every target node and, on whole steps, the
// lattice's own offsets. The overlaps are cubics in d on each piece: kept as values at four
// points of it, independent of k.
struct EdgeCluster {
    std::vector<double> cuts; // the pieces' ends within one step, 0 … 1
    struct Node {
        int first = 0; // the first step l (relative to the target's place) its overlap reaches
        int steps = 0;
        double reach = 0; // (x of the node's right neighbour)/h: targets beyond reach + 4.5 are far
        // Per step and piece: the overlap at the piece's four interpolation points, for the
        // hats (mass) and their slopes.
        std::vector<std::array<double, 4>> mass;
        std::vector<std::array<double, 4>> slopes;
    };
    std::vector<Node> nodes; // the mesh's nodes 1 … 2e
};

constexpr int interpolation_points = 4;
// (1 − cos(π(i + ½)/4))/2: Chebyshev points on [0, 1].
constexpr std::array<double, interpolation_points> interpolation_at{
    0.038060233744356631, 0.30865828381745514, 0.69134171618254486, 0.96193976625564337};
double interpolation_point(int i) {
    return interpolation_at[static_cast<std::size_t>(i)];
}

} // namespace

// The frequency-independent part of the air's operator beyond AirOperator's own: the kernel
// tables, the Gauss rules, the lattice's near offsets' logarithms and the edge strips' overlaps.
struct AirTables {
    KernelTable whole;
    KernelTable smooth;
    GaussRules rules;
    std::vector<NearPair> lattice_log; // offsets 0 … 4
    bool cluster = false;              // the edge strips are graded as film_mesh makes them
    EdgeCluster edge;
    AirTables(double whole_hi, double smooth_hi)
        : whole(whole_kernel, whole_hi), smooth(smooth_kernel, smooth_hi) {}
};

namespace {

// Gauss points (u, weight) for an integral over [near, far] of a kernel whose singularity lies
// `distance` beyond `near` (k: the wavenumber in u's units). Pieces closer to it than their
// length are halved towards it, and pieces the wave turns more than 20 radians across are cut.
// The smooth remainder G + ln R/2π of a near pair (`smooth`) is singular only through
// (kR)²·ln R/8π: a piece within R of it needs 2·log10(kR) fewer digits. Touching it (distance 0)
// the first piece, at most 1/k long, is graded as s², which leaves that term smooth enough.
void add_points(const GaussRules& rules, double near, double far, double distance, double k,
                bool smooth, std::vector<double>& u, std::vector<double>& w) {
    const double direction = far > near ? 1 : -1;
    double length = std::abs(far - near);
    const auto add_rule = [&](double from, double size, int p, bool graded) {
        const GaussRule& rule = rules(p);
        for (std::size_t q = 0; q < rule.t.size(); ++q) {
            const double s = rule.t[q];
            u.push_back(from + direction * size * (graded ? s * s : s));
            w.push_back(size * rule.w[q] * (graded ? 2 * s : 1));
        }
    };
    const auto gain = [&](double reach) {
        return smooth ? std::clamp(1e15 * (k * reach) * (k * reach), 1e4, 1e15) : 1e15;
    };
    if (distance == 0) {
        const double first = k > 0 ? std::min(length, 1 / k) : length;
        add_rule(near, first, k * first < 0.03 ? 8 : 12, true);
        near += direction * first;
        distance = first;
        length -= first;
    }
    while (length > 0) {
        const double size = std::min(length, std::max(distance, 1e-3 * length));
        const int parts = 1 + static_cast<int>(k * size / 20);
        for (int part = 0; part < parts; ++part) {
            const double piece = size / parts;
            const double from = near + direction * piece * part;
            const double at = distance + piece * part;
            add_rule(from, piece, points_for(at / piece, k * piece, gain(at + piece)), false);
        }
        near += direction * size;
        distance += size;
        length -= size;
        if (length < 1e-14 * size) {
            break;
        }
    }
}

// Room the pair integrals work in, reused from pair to pair.
struct Scratch {
    std::vector<double> u;
    std::vector<double> w;
    std::vector<double> x;
    std::vector<double> re;
    std::vector<double> im;
};

// One pair's integrals as one integral over u = x − y of the kernel times the inner integral of
// the two hats at that u (a cubic in u between the kinks where the overlap changes form, and
// u = 0), by Gauss rules on those pieces, cut where they would come closer to u = 0 than their
// length or need more than max_points. A near pair (`log` given) takes the logarithm from its
// closed form and the rest, G + ln R/2π, by the rules; towards R = 0 its pieces are graded as s²,
// which leaves the remainder's R²·ln R smooth enough.
PairIntegrals pair_integrals(const AirTables& tables, double k, double log_k, double a1, double h1,
                             double a2, double h2, const NearPair* log, Scratch& room) {
    room.u.clear();
    room.w.clear();
    std::array<double, 5> cuts{a1 - a2 - h2, a1 - a2, a1 + h1 - a2 - h2, a1 + h1 - a2, 0};
    const std::size_t n_cuts = cuts[0] < 0 && cuts[3] > 0 ? 5 : 4;
    std::sort(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(n_cuts));
    for (std::size_t c = 0; c + 1 < n_cuts; ++c) {
        const double u0 = cuts[c];
        const double u1 = cuts[c + 1];
        if (!(u1 > u0)) {
            continue;
        }
        const bool left_nearer = std::abs(u0) < std::abs(u1);
        const double near = left_nearer ? u0 : u1;
        add_points(tables.rules, near, left_nearer ? u1 : u0, std::abs(near), k, log != nullptr,
                   room.u, room.w);
    }
    const std::size_t n = room.u.size();
    room.x.resize(n);
    room.re.resize(n);
    room.im.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        room.x[i] = k * std::abs(room.u[i]);
    }
    (log != nullptr ? tables.smooth : tables.whole)
        .values(room.x.data(), n, room.re.data(), room.im.data());
    // Four points at a time: the rest weigh nothing.
    const std::size_t whole = (n + 3) / 4 * 4;
    room.u.resize(whole, 0.0);
    room.w.resize(whole, 0.0);
    room.re.resize(whole, 0.0);
    room.im.resize(whole, 0.0);
    const double shift = log != nullptr ? log_k : 0; // G + ln R/2π = smooth(kR) − ln k/2π
    std::array<double, 10> sums{};
    detail::pair_sums(room.u.data(), room.w.data(), room.re.data(), room.im.data(), whole,
                      {a1, h1, a2, h2, shift}, sums.data());
    const std::array<double, 5> sum_re{sums[0], sums[2], sums[4], sums[6], sums[8]};
    const std::array<double, 5> sum_im{sums[1], sums[3], sums[5], sums[7], sums[9]};
    PairIntegrals out;
    out.I[0][0] = {sum_re[0], sum_im[0]};
    out.I[0][1] = {sum_re[1], sum_im[1]};
    out.I[1][0] = {sum_re[2], sum_im[2]};
    out.I[1][1] = {sum_re[3], sum_im[3]};
    out.J = {sum_re[4], sum_im[4]};
    if (log != nullptr) {
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                out.I[a][b] += log->mass[a][b];
            }
        }
        out.J += log->whole;
    }
    return out;
}

// The hats' autocorrelation on the lattice: ∫φ_a(s)φ_b(s + u)ds over one element (unit length)
// for 0 ≤ u ≤ 1, and its length 1 − u; for −1 ≤ u ≤ 0 it is C_ba(−u).
std::array<double, 5> lattice_overlap(double u) {
    const double v = 1 - u;
    return {1.0 / 3 - u / 2 + u * u * u / 6, (1 + u) * (1 - u * u) / 2 - (1 - u * u * u) / 3,
            v * v * v / 6, v * v * v / 3 + u * v * v / 2, v};
}

using Entries = std::array<std::array<complex, 2>, 2>;

// k²·∫∫φ_aφ_b·G − φ_a′φ_b′·∫∫G.
Entries entries(const PairIntegrals& P, double k, double h1, double h2) {
    Entries v{};
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            const double slopes = (a == 0 ? -1 : 1) * (b == 0 ? -1 : 1) / (h1 * h2);
            v[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
                k * k * P.I[a][b] - slopes * P.J;
        }
    }
    return v;
}

// One zone of the far grid: steps [first, end) of the distance, the same points within each.
struct GridZone {
    Eigen::Index first = 0;
    Eigen::Index end = 0;
    std::vector<double> t; // within a step
    std::vector<double> w;
    std::vector<std::size_t> piece; // of the edge cluster's cuts
    std::vector<double> re;         // the kernel, (end − first) × points
    std::vector<double> im;
    [[nodiscard]] std::size_t points() const { return t.size(); }
};

// The rows [0, rows) of the hypersingular matrix on the interior nodes (all its columns), into
// `out` row-major, or without it each handed to `sink` (its index, its n entries, valid during
// the call) in turn. Between nodes whose
// both elements lie on the lattice it is Toeplitz, filled from one row; an edge strip's graded
// nodes against lattice nodes far from them come from the edge cluster's grid; the rest sum their
// four element pairs' entries.
void assemble(const AirOperator& air, double k, Eigen::Index rows, complex* out,
              const std::function<void(Eigen::Index, const complex*)>& sink) {
    const FilmMesh& mesh = air.mesh;
    const AirTables& tables = *air.tables;
    const Eigen::Index ne = mesh.elements();
    const Eigen::Index n = mesh.nodes() - 2;
    const double h = air.unit;
    const double log_k = std::log(k) / two_pi;
    const auto x = [&](Eigen::Index i) { return mesh.x[static_cast<std::size_t>(i)]; };
    const auto lat = [&](Eigen::Index e) { return air.lattice[static_cast<std::size_t>(e)]; };
    Scratch room;

    Eigen::Index span = 0;
    for (Eigen::Index e = 0; e < ne; ++e) {
        span = std::max(span, lat(e) + 1);
    }
    std::vector<Entries> by_offset(static_cast<std::size_t>(span));
    std::vector<PairIntegrals> lattice(static_cast<std::size_t>(span));

    // Near offsets (0 … 4): the logarithm in closed form, the smooth rest on steps [m, m + 1] of
    // the distance in lattice steps, offset m taking u = t − m ≥ 0 and offset m + 1 u < 0; step 0
    // graded as s² towards R = 0.
    const Eigen::Index near_offsets = std::min<Eigen::Index>(span, 5);
    {
        std::vector<double> t;
        std::vector<double> w;
        std::vector<double> xs;
        std::vector<double> re;
        std::vector<double> im;
        for (Eigen::Index m = 0; m < near_offsets; ++m) {
            const bool first = m == 0;
            t.clear();
            w.clear();
            add_points(tables.rules, static_cast<double>(m), static_cast<double>(m + 1),
                       static_cast<double>(m), k * h, true, t, w);
            for (double& at : t) {
                at -= static_cast<double>(m);
            }
            xs.resize(t.size());
            re.resize(t.size());
            im.resize(t.size());
            for (std::size_t q = 0; q < t.size(); ++q) {
                xs[q] = k * h * (static_cast<double>(m) + t[q]);
            }
            tables.smooth.values(xs.data(), xs.size(), re.data(), im.data());
            // Offset m's u ≥ 0 half, and offset m + 1's u < 0 half while that is near too.
            for (std::size_t q = 0; q < t.size(); ++q) {
                const complex g = complex(re[q] - log_k, im[q]) * (w[q] * h * h);
                const auto c = lattice_overlap(t[q]);
                PairIntegrals& P = lattice[static_cast<std::size_t>(m)];
                P.I[0][0] += g * c[0];
                P.I[0][1] += g * c[1];
                P.I[1][0] += g * c[2];
                P.I[1][1] += g * c[3];
                P.J += g * c[4];
                // Offset m + 1 at u = τ − 1, and offset 0 also at u = −τ: C_ba(1 − τ), C_ba(τ).
                const auto add_swapped = [&](Eigen::Index offset, double u) {
                    const auto d = lattice_overlap(u);
                    PairIntegrals& Q = lattice[static_cast<std::size_t>(offset)];
                    Q.I[0][0] += g * d[0];
                    Q.I[0][1] += g * d[2];
                    Q.I[1][0] += g * d[1];
                    Q.I[1][1] += g * d[3];
                    Q.J += g * d[4];
                };
                if (m + 1 < near_offsets) {
                    add_swapped(m + 1, 1 - t[q]);
                }
                if (first) {
                    add_swapped(0, t[q]);
                }
            }
        }
        for (Eigen::Index d = 0; d < near_offsets; ++d) {
            PairIntegrals& P = lattice[static_cast<std::size_t>(d)];
            const NearPair& log = tables.lattice_log[static_cast<std::size_t>(d)];
            for (int a = 0; a < 2; ++a) {
                for (int b = 0; b < 2; ++b) {
                    P.I[a][b] += log.mass[a][b];
                }
            }
            P.J += log.whole;
        }
    }

    // The far grid: steps m ≥ 2 of the distance in lattice steps, each cut into the edge
    // cluster's pieces, with the whole kernel, in zones from steps 2, 12 and 48 on whose rules
    // are set by their nearest step (3 for the first: an edge node's overlap reaches step 2 with
    // zero weight, far targets lie beyond 3.5) and the wave across a piece. Each zone runs 4
    // steps into the next, so that a target's or an offset's steps all lie in the zone of its
    // first.
    const std::vector<double> one_piece{0.0, 1.0};
    const std::vector<double>& cuts = tables.cluster ? tables.edge.cuts : one_piece;
    const Eigen::Index last_step =
        std::max(span, static_cast<Eigen::Index>(std::ceil((x(ne) - x(0)) / h)) + 2);
    constexpr std::array<Eigen::Index, 3> zone_starts{2, 12, 48};
    constexpr Eigen::Index overlap = 4;
    std::vector<GridZone> zones;
    for (std::size_t z = 0; z < zone_starts.size() && zone_starts[z] < last_step; ++z) {
        GridZone zone;
        zone.first = zone_starts[z];
        zone.end = z + 1 < zone_starts.size() ? std::min(last_step, zone_starts[z + 1] + overlap)
                                              : last_step;
        const double nearest = z == 0 ? 3 : static_cast<double>(zone.first);
        for (std::size_t s = 0; s + 1 < cuts.size(); ++s) {
            const double length = cuts[s + 1] - cuts[s];
            const int parts = 1 + static_cast<int>(k * h * length / 20);
            for (int part = 0; part < parts; ++part) {
                const double a = cuts[s] + length * part / parts;
                const double l = length / parts;
                const GaussRule& rule = tables.rules(points_for(nearest / l, k * h * l));
                for (std::size_t q = 0; q < rule.t.size(); ++q) {
                    zone.t.push_back(a + l * rule.t[q]);
                    zone.w.push_back(l * rule.w[q]);
                    zone.piece.push_back(s);
                }
            }
        }
        const std::size_t P = zone.points();
        const auto steps = static_cast<std::size_t>(zone.end - zone.first);
        std::vector<double> xs(steps * P);
        for (std::size_t m = 0; m < steps; ++m) {
            for (std::size_t q = 0; q < P; ++q) {
                xs[m * P + q] =
                    k * h * (static_cast<double>(m) + static_cast<double>(zone.first) + zone.t[q]);
            }
        }
        zone.re.resize(xs.size());
        zone.im.resize(xs.size());
        tables.whole.values(xs.data(), xs.size(), zone.re.data(), zone.im.data());
        zones.push_back(std::move(zone));
    }
    // The zone of a run of steps from `step` on.
    const auto zone_of = [&](Eigen::Index step) -> const GridZone& {
        std::size_t z = 0;
        while (z + 1 < zones.size() && zones[z + 1].first <= step) {
            ++z;
        }
        return zones[z];
    };
    // The lattice's far offsets d ≥ 5 from steps d − 1 (u < 0, locals swapped) and d (u ≥ 0):
    // five filters over the two steps' values, which lie side by side. Only the few a pair off
    // the lattice asks for are made (the Toeplitz row takes its own filter, below).
    std::vector<std::vector<double>> offset_filters(zones.size());
    for (std::size_t z = 0; z < zones.size(); ++z) {
        const GridZone& zone = zones[z];
        const std::size_t P = zone.points();
        const std::size_t length = 2 * P;
        std::vector<double>& filters = offset_filters[z]; // filter i at i·length
        filters.resize(5 * length);
        for (std::size_t q = 0; q < P; ++q) {
            const double w = zone.w[q] * h * h;
            const auto c = lattice_overlap(zone.t[q]);
            const auto d = lattice_overlap(1 - zone.t[q]);
            const std::array<double, 5> minus{d[0], d[2], d[1], d[3], d[4]};
            for (std::size_t i = 0; i < 5; ++i) {
                filters[i * length + q] = minus[i] * w;
                filters[i * length + P + q] = c[i] * w;
            }
        }
    }
    const auto zone_index = [&](Eigen::Index step) {
        return static_cast<std::size_t>(&zone_of(step) - zones.data());
    };
    std::vector<char> known(static_cast<std::size_t>(span), 0);
    const auto offset_entries = [&](Eigen::Index d) -> const Entries& {
        const auto at = static_cast<std::size_t>(d);
        if (known[at] == 0) {
            if (d >= near_offsets) {
                const std::size_t z = zone_index(d - 1);
                const GridZone& zone = zones[z];
                const std::size_t P = zone.points();
                const auto down = static_cast<std::size_t>(d - 1 - zone.first) * P;
                std::array<double, 10> sum{};
                detail::five_filter_dots(offset_filters[z].data(), zone.re.data() + down,
                                         zone.im.data() + down, 2 * P, sum.data());
                PairIntegrals& I = lattice[at];
                I.I[0][0] = {sum[0], sum[1]};
                I.I[0][1] = {sum[2], sum[3]};
                I.I[1][0] = {sum[4], sum[5]};
                I.I[1][1] = {sum[6], sum[7]};
                I.J = {sum[8], sum[9]};
            }
            by_offset[at] = entries(lattice[at], k, h, h);
            known[at] = 1;
        }
        return by_offset[at];
    };
    const auto lattice_entry = [&](Eigen::Index d, int a, int b) {
        return d >= 0
                   ? offset_entries(d)[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)]
                   : offset_entries(-d)[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)];
    };

    // The edge cluster: per graded node g (global 1 … 2e) and lattice place M of a far target,
    // Σ over its steps and the grid's points of (k²·mass − slopes)·w·h·G.
    const bool mirrored = is_mirrored(mesh);
    const Eigen::Index places = static_cast<Eigen::Index>(std::llround((x(ne) - x(0)) / h));
    const auto n_graded = static_cast<Eigen::Index>(tables.cluster ? tables.edge.nodes.size() : 0);
    std::vector<complex> cluster(static_cast<std::size_t>(n_graded * (places + 1)));
    // Per graded node the first place of a far target: its hat's left end more than near_ratio
    // steps beyond the node's right neighbour.
    std::vector<Eigen::Index> first_far(static_cast<std::size_t>(n_graded));
    for (Eigen::Index g = 0; g < n_graded; ++g) {
        first_far[static_cast<std::size_t>(g)] =
            static_cast<Eigen::Index>(
                std::floor(tables.edge.nodes[static_cast<std::size_t>(g)].reach + near_ratio + 1)) +
            1;
    }
    const std::size_t pieces = cuts.size() - 1;
    for (std::size_t z = 0; z < zones.size() && n_graded > 0; ++z) {
        const GridZone& zone = zones[z];
        const std::size_t P = zone.points();
        std::vector<std::array<double, interpolation_points>> basis(P);
        for (std::size_t q = 0; q < P; ++q) {
            const std::size_t s = zone.piece[q];
            const double at = (zone.t[q] - cuts[s]) / (cuts[s + 1] - cuts[s]);
            for (int i = 0; i < interpolation_points; ++i) {
                double l = 1;
                for (int j = 0; j < interpolation_points; ++j) {
                    if (j != i) {
                        l *= (at - interpolation_point(j)) /
                             (interpolation_point(i) - interpolation_point(j));
                    }
                }
                basis[q][static_cast<std::size_t>(i)] = l;
            }
        }
        std::vector<double> filter;
        for (Eigen::Index g = 0; g < n_graded; ++g) {
            const EdgeCluster::Node& node = tables.edge.nodes[static_cast<std::size_t>(g)];
            const auto L = static_cast<std::size_t>(node.steps);
            filter.assign(L * P, 0);
            for (std::size_t l = 0; l < L; ++l) {
                for (std::size_t q = 0; q < P; ++q) {
                    const auto& mass = node.mass[l * pieces + zone.piece[q]];
                    const auto& slopes = node.slopes[l * pieces + zone.piece[q]];
                    double value = 0;
                    for (std::size_t i = 0; i < interpolation_points; ++i) {
                        value += basis[q][i] * (k * k * mass[i] - slopes[i]);
                    }
                    filter[l * P + q] = value * zone.w[q] * h;
                }
            }
            // The overlap vanishes over the first and last pieces of its steps (about a quarter
            // of the filter): left out.
            std::size_t lead = 0;
            std::size_t used = L * P;
            while (lead < used && filter[lead] == 0) {
                ++lead;
            }
            while (used > lead && filter[used - 1] == 0) {
                --used;
            }
            // Target place M: steps M + first … of the grid, those whose first is in this zone.
            const Eigen::Index next = z + 1 < zones.size() ? zones[z + 1].first : zone.end;
            const Eigen::Index M_end =
                std::min(places + 1, std::min(next, zone.end - node.steps + 1) - node.first);
            for (Eigen::Index M =
                     std::max(first_far[static_cast<std::size_t>(g)], zone.first - node.first);
                 M < M_end; ++M) {
                const Eigen::Index from = M + node.first;
                const auto at = static_cast<std::size_t>(from - zone.first) * P + lead;
                std::array<double, 2> sum{};
                detail::filter_dot(filter.data() + lead, zone.re.data() + at, zone.im.data() + at,
                                   used - lead, sum.data());
                cluster[static_cast<std::size_t>(g * (places + 1) + M)] = {sum[0], sum[1]};
            }
        }
    }
    // The regular interior nodes' lattice places (−1 for the others): where the cluster's
    // targets lie.
    std::vector<Eigen::Index> place(static_cast<std::size_t>(n), -1);
    for (Eigen::Index j = 0; j < n; ++j) {
        if (lat(j) >= 0 && lat(j + 1) >= 0) {
            place[static_cast<std::size_t>(j)] = lat(j + 1);
        }
    }
    // Interior node i as graded node g of the left edge (≥ 0), or of the right edge's mirror
    // image (place counted from the right).
    const auto graded_node = [&](Eigen::Index i) -> std::pair<Eigen::Index, bool> {
        if (i < n_graded) {
            return {i, false};
        }
        if (n - 1 - i < n_graded) {
            return {n - 1 - i, true};
        }
        return {-1, false};
    };

    // Pairs with an element off the lattice, made when first needed.
    const auto n_off = static_cast<Eigen::Index>(air.off_lattice.size());
    std::vector<Eigen::Index> off_index(static_cast<std::size_t>(ne), -1);
    for (Eigen::Index r = 0; r < n_off; ++r) {
        off_index[static_cast<std::size_t>(air.off_lattice[static_cast<std::size_t>(r)])] = r;
    }
    std::vector<int> made(static_cast<std::size_t>(n_off * ne), -1);
    std::vector<Entries> off_entries;
    const auto off_pair = [&](Eigen::Index e, Eigen::Index f) -> const Entries& {
        const auto key = static_cast<std::size_t>(off_index[static_cast<std::size_t>(e)] * ne + f);
        if (made[key] < 0) {
            const double h1 = length(mesh, e);
            const double h2 = length(mesh, f);
            const bool near = gap_between(mesh, e, f) <= near_ratio * std::max(h1, h2);
            NearPair log;
            if (near) {
                const std::pair<Eigen::Index, Eigen::Index> at{std::min(e, f), std::max(e, f)};
                const auto found = std::lower_bound(air.near.begin(), air.near.end(), at,
                                                    [](const NearPair& p, const auto& where) {
                                                        return std::pair{p.e, p.f} < where;
                                                    });
                log = found != air.near.end() && found->e == at.first && found->f == at.second
                          ? *found
                          : near_log(mesh, at.first, at.second);
                if (f < e) { // oriented (e, f)
                    std::swap(log.mass[0][1], log.mass[1][0]);
                }
            }
            made[key] = static_cast<int>(off_entries.size());
            off_entries.push_back(entries(
                pair_integrals(tables, k, log_k, x(e), h1, x(f), h2, near ? &log : nullptr, room),
                k, h1, h2));
        }
        return off_entries[static_cast<std::size_t>(made[key])];
    };
    // The entry of element pair (e, f) for locals a on e, b on f; a mirrored mesh's right half
    // repeats its left (e against f is ne−1−e against ne−1−f with both locals swapped).
    const auto pair_entry = [&](Eigen::Index e, int a, Eigen::Index f, int b) -> complex {
        const bool e_off = off_index[static_cast<std::size_t>(e)] >= 0;
        const bool f_off = off_index[static_cast<std::size_t>(f)] >= 0;
        if (!e_off && !f_off) {
            return lattice_entry(lat(f) - lat(e), a, b);
        }
        // Each pair made once: (e, f) is (f, e) with the locals swapped, and a mirrored mesh's
        // (ne−1−e, ne−1−f) with both locals turned; of those whose first element is off the
        // lattice, the first in order of (e, f).
        struct Oriented {
            Eigen::Index e, f;
            int a, b;
        };
        Oriented best = e_off ? Oriented{e, f, a, b} : Oriented{f, e, b, a};
        const auto consider = [&](Eigen::Index e2, int a2, Eigen::Index f2, int b2) {
            if (off_index[static_cast<std::size_t>(e2)] >= 0 &&
                std::pair{e2, f2} < std::pair{best.e, best.f}) {
                best = {e2, f2, a2, b2};
            }
        };
        consider(f, b, e, a);
        if (mirrored) {
            consider(ne - 1 - e, 1 - a, ne - 1 - f, 1 - b);
            consider(ne - 1 - f, 1 - b, ne - 1 - e, 1 - a);
        }
        return off_pair(best.e,
                        best.f)[static_cast<std::size_t>(best.a)][static_cast<std::size_t>(best.b)];
    };
    const auto node_entry = [&](Eigen::Index i, Eigen::Index j) {
        return pair_entry(i, 1, j, 1) + pair_entry(i, 1, j + 1, 0) + pair_entry(i + 1, 0, j, 1) +
               pair_entry(i + 1, 0, j + 1, 0);
    };
    // T(d) between regular nodes d lattice places apart, d in (−span, span); symmetric. From
    // d = 6 to span − 2 its four element pairs' offsets are far and within the lattice: one
    // filter over steps d − 2 … d + 1, their hats' overlaps times k² less their slopes'.
    std::vector<complex> toeplitz(static_cast<std::size_t>(2 * span + 1));
    constexpr Eigen::Index first_filtered = 6;
    std::vector<std::vector<double>> toeplitz_filters(zones.size());
    for (std::size_t z = 0; z < zones.size(); ++z) {
        const GridZone& zone = zones[z];
        const std::size_t P = zone.points();
        std::vector<double>& f = toeplitz_filters[z];
        f.resize(4 * P);
        const double k2 = k * k;
        const double s = 1 / (h * h);
        for (std::size_t q = 0; q < P; ++q) {
            const double w = zone.w[q] * h * h;
            const auto c = lattice_overlap(zone.t[q]);
            const auto d = lattice_overlap(1 - zone.t[q]);
            f[q] = w * (k2 * d[2] + s * d[4]);
            f[P + q] = w * (k2 * (d[3] + d[0] + c[1]) + s * (c[4] - 2 * d[4]));
            f[2 * P + q] = w * (k2 * (c[3] + c[0] + d[1]) + s * (d[4] - 2 * c[4]));
            f[3 * P + q] = w * (k2 * c[2] + s * c[4]);
        }
    }
    for (Eigen::Index d = first_filtered; d + 1 < span;) {
        const std::size_t z = zone_index(d - 2);
        const GridZone& zone = zones[z];
        const std::size_t P = zone.points();
        const auto at = static_cast<std::size_t>(d - 2 - zone.first) * P;
        if (d + 4 < span && zone_index(d + 1) == z) { // four offsets, one step apart
            std::array<double, 8> sum{};
            detail::filter_dot_4(toeplitz_filters[z].data(), zone.re.data() + at,
                                 zone.im.data() + at, 4 * P, P, sum.data());
            for (Eigen::Index t = 0; t < 4; ++t) {
                const complex value{sum[static_cast<std::size_t>(2 * t)],
                                    sum[static_cast<std::size_t>(2 * t + 1)]};
                toeplitz[static_cast<std::size_t>(span + d + t)] = value;
                toeplitz[static_cast<std::size_t>(span - d - t)] = value;
            }
            d += 4;
            continue;
        }
        std::array<double, 2> sum{};
        detail::filter_dot(toeplitz_filters[z].data(), zone.re.data() + at, zone.im.data() + at,
                           4 * P, sum.data());
        toeplitz[static_cast<std::size_t>(span + d)] = {sum[0], sum[1]};
        toeplitz[static_cast<std::size_t>(span - d)] = {sum[0], sum[1]};
        ++d;
    }
    for (Eigen::Index d = -span + 1; d < span; ++d) {
        if (std::abs(d) >= first_filtered && std::abs(d) + 1 < span) {
            continue;
        }
        const auto within = [span](Eigen::Index o) { return o > -span && o < span; };
        complex t = 0;
        for (const auto& [o, a, b] : std::array<std::tuple<Eigen::Index, int, int>, 4>{
                 {{d, 1, 1}, {d + 1, 1, 0}, {d - 1, 0, 1}, {d, 0, 0}}}) {
            if (within(o)) {
                t += lattice_entry(o, a, b);
            }
        }
        toeplitz[static_cast<std::size_t>(d + span)] = t;
    }
    // Runs of consecutive regular nodes: their lattice places are consecutive too, so a row's
    // entries along a run are a stretch of T.
    std::vector<std::pair<Eigen::Index, Eigen::Index>> runs; // [first, end)
    for (Eigen::Index j = 0; j < n; ++j) {
        if (place[static_cast<std::size_t>(j)] < 0) {
            continue;
        }
        if (runs.empty() || runs.back().second != j) {
            runs.emplace_back(j, j + 1);
        } else {
            ++runs.back().second;
        }
    }
    // The irregular nodes' rows, whole (a mirrored mesh's right ones as the left ones' mirror
    // images): H is symmetric, so a regular row's entries in their columns are theirs transposed.
    std::vector<Eigen::Index> irregular_row(static_cast<std::size_t>(n), -1);
    Eigen::Index n_irregular = 0;
    for (Eigen::Index j = 0; j < n; ++j) {
        if (place[static_cast<std::size_t>(j)] < 0) {
            irregular_row[static_cast<std::size_t>(j)] = n_irregular++;
        }
    }
    std::vector<complex> irregular(static_cast<std::size_t>(n_irregular * n));
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index r = irregular_row[static_cast<std::size_t>(i)];
        if (r < 0) {
            continue;
        }
        complex* row = irregular.data() + static_cast<std::size_t>(r * n);
        const Eigen::Index image = irregular_row[static_cast<std::size_t>(n - 1 - i)];
        if (mirrored && image < r) {
            const complex* from = irregular.data() + static_cast<std::size_t>(image * n);
            std::reverse_copy(from, from + n, row);
            continue;
        }
        // Its regular columns from the cluster where it has them, all others from their pairs.
        const auto [g, right] = graded_node(i);
        Eigen::Index j = 0;
        for (const auto& [first, end] : runs) {
            for (; j < first; ++j) {
                row[j] = node_entry(i, j);
            }
            if (g < 0) {
                for (; j < end; ++j) {
                    row[j] = node_entry(i, j);
                }
                continue;
            }
            // Along the run the places count up from p0: the cluster's far targets are a
            // stretch of its row (counted from the right for the right edge's nodes).
            const Eigen::Index p0 = place[static_cast<std::size_t>(first)];
            const complex* far = cluster.data() + static_cast<std::size_t>(g * (places + 1));
            const Eigen::Index reach = first_far[static_cast<std::size_t>(g)];
            if (!right) {
                const Eigen::Index from = std::clamp(first + reach - p0, first, end);
                for (; j < from; ++j) {
                    row[j] = node_entry(i, j);
                }
                std::copy(far + p0 + (from - first), far + p0 + (end - first), row + from);
            } else {
                const Eigen::Index to = std::clamp(first + places - reach - p0 + 1, first, end);
                for (; j < to; ++j) {
                    row[j] = far[places - p0 - (j - first)];
                }
                for (; j < end; ++j) {
                    row[j] = node_entry(i, j);
                }
            }
            j = end;
        }
        for (; j < n; ++j) {
            row[j] = node_entry(i, j);
        }
    }
    std::vector<complex> line(out == nullptr ? static_cast<std::size_t>(n) : 0);
    for (Eigen::Index i = 0; i < rows; ++i) {
        const Eigen::Index r = irregular_row[static_cast<std::size_t>(i)];
        complex* row = out != nullptr ? out + static_cast<std::size_t>(i * n) : line.data();
        if (r >= 0) {
            const complex* whole_row = irregular.data() + static_cast<std::size_t>(r * n);
            if (out != nullptr) {
                std::copy(whole_row, whole_row + n, row);
            } else {
                sink(i, whole_row);
            }
            continue;
        }
        Eigen::Index j = 0;
        for (const auto& [first, end] : runs) {
            for (; j < first; ++j) {
                row[j] = irregular[static_cast<std::size_t>(
                    irregular_row[static_cast<std::size_t>(j)] * n + i)];
            }
            const complex* from = toeplitz.data() + (lat(first + 1) - lat(i + 1) + span);
            std::copy(from, from + (end - first), row + first);
            j = end;
        }
        for (; j < n; ++j) {
            row[j] = irregular[static_cast<std::size_t>(
                irregular_row[static_cast<std::size_t>(j)] * n + i)];
        }
        if (out == nullptr) {
            sink(i, row);
        }
    }
}

// The same into `out`, row-major.
void assemble(const AirOperator& air, double k, Eigen::Index rows, complex* out) {
    assemble(air, k, rows, out, {});
}

RowMatrix assemble(const AirOperator& air, double k, Eigen::Index rows) {
    RowMatrix H(rows, air.mesh.nodes() - 2);
    assemble(air, k, rows, H.data());
    return H;
}

// The edge strips graded as film_mesh makes them (nodes at h·g²/4e from each edge, then the
// lattice), untouched by supports: the edge cluster then serves both, the right one as the
// left's mirror image. Its cuts must be few for the grid to stay small: up to 8 elements a strip.
bool edges_as_made(const FilmMesh& mesh, double h) {
    const int e = mesh.elements_per_strip;
    if (mesh.strips < 3 || e > 8) {
        return false;
    }
    const std::size_t N = mesh.x.size();
    const auto graded = static_cast<std::size_t>(2 * e);
    const double left = mesh.x.front();
    const double right = mesh.x.back();
    const double tolerance = 1e-12 * (right - left);
    for (std::size_t g = 0; g <= graded + 1; ++g) {
        const double expected =
            g <= graded ? h * static_cast<double>(g * g) / (4.0 * e) : h * (e + 1);
        if (std::abs(mesh.x[g] - left - expected) > tolerance ||
            std::abs(right - mesh.x[N - 1 - g] - expected) > tolerance) {
            return false;
        }
    }
    return true;
}

EdgeCluster edge_cluster(const FilmMesh& mesh, double h) {
    EdgeCluster edge;
    const int e = mesh.elements_per_strip;
    const auto graded = static_cast<std::size_t>(2 * e);
    const double left = mesh.x.front();
    // Within a step the overlaps change form where d − (a node's x) is a whole number of steps.
    edge.cuts = {0.0, 1.0};
    for (std::size_t g = 0; g <= graded + 1; ++g) {
        const double at = (mesh.x[g] - left) / h;
        const double cut = std::ceil(at) - at;
        if (cut > 1e-9 && cut < 1 - 1e-9) {
            edge.cuts.push_back(cut);
        }
    }
    std::sort(edge.cuts.begin(), edge.cuts.end());
    edge.cuts.erase(std::unique(edge.cuts.begin(), edge.cuts.end(),
                                [](double a, double b) { return b - a < 1e-9; }),
                    edge.cuts.end());
    const std::size_t pieces = edge.cuts.size() - 1;
    for (std::size_t g = 1; g <= graded; ++g) {
        const std::array<double, 3> hat{mesh.x[g - 1] - left, mesh.x[g] - left,
                                        mesh.x[g + 1] - left};
        EdgeCluster::Node node;
        node.reach = hat[2] / h;
        // Steps l + τ ∈ (−x_right/h − 1, 1 − x_left/h): the target hat's centre −h(l + τ)
        // within a step of the node's hat.
        node.first = static_cast<int>(std::floor(-hat[2] / h - 1));
        const int last = static_cast<int>(std::ceil(1 - hat[0] / h)) - 1;
        node.steps = last - node.first + 1;
        for (int l = node.first; l <= last; ++l) {
            for (std::size_t s = 0; s < pieces; ++s) {
                std::array<double, 4> mass{};
                std::array<double, 4> slopes{};
                for (int i = 0; i < interpolation_points; ++i) {
                    const double tau =
                        edge.cuts[s] + (edge.cuts[s + 1] - edge.cuts[s]) * interpolation_point(i);
                    const double c = -h * (l + tau);
                    const std::array<double, 3> target{c - h, c, c + h};
                    mass[static_cast<std::size_t>(i)] = hat_overlap(hat, target, false);
                    slopes[static_cast<std::size_t>(i)] = hat_overlap(hat, target, true);
                }
                node.mass.push_back(mass);
                node.slopes.push_back(slopes);
            }
        }
        edge.nodes.push_back(std::move(node));
    }
    return edge;
}

} // namespace

AirOperator air_operator(FilmMesh mesh, double highest_k) {
    AirOperator air;
    const Eigen::Index ne = mesh.elements();
    air.unit = mesh.pitch / mesh.elements_per_strip;
    const double left = mesh.x.front();
    air.lattice.assign(static_cast<std::size_t>(ne), -1);
    double longest = 0;
    for (Eigen::Index e = 0; e < ne; ++e) {
        longest = std::max(longest, length(mesh, e));
        const double at = (mesh.x[static_cast<std::size_t>(e)] - left) / air.unit;
        const double whole = std::round(at);
        if (std::abs(at - whole) < 1e-9 && std::abs(length(mesh, e) / air.unit - 1) < 1e-9) {
            air.lattice[static_cast<std::size_t>(e)] = static_cast<Eigen::Index>(whole);
        } else {
            air.off_lattice.push_back(e);
        }
    }
    // The near pairs' logarithms where an element is off the lattice (the lattice's own pairs
    // depend on their offset alone: the tables hold those).
    for (Eigen::Index e = 0; e < ne; ++e) {
        const double h1 = length(mesh, e);
        const bool e_on = air.lattice[static_cast<std::size_t>(e)] >= 0;
        for (Eigen::Index f = e; f < ne; ++f) {
            const double gap = gap_between(mesh, e, f);
            if (gap > near_ratio * longest) {
                break; // and so are all beyond
            }
            if ((e_on && air.lattice[static_cast<std::size_t>(f)] >= 0) ||
                gap > near_ratio * std::max(h1, length(mesh, f))) {
                continue;
            }
            air.near.push_back(near_log(mesh, e, f));
        }
    }
    // Far pairs reach across the panel, and the far grid three lattice steps beyond; near ones
    // (the smooth kernel) 5.5 elements.
    const double width = mesh.x.back() - mesh.x.front();
    auto tables = std::make_shared<AirTables>(highest_k * (width + 3 * air.unit),
                                              highest_k * (near_ratio + 2) * longest);
    for (int d = 0; d < 5; ++d) {
        tables->lattice_log.push_back(log_pair(-d * air.unit, air.unit, air.unit));
    }
    tables->cluster = edges_as_made(mesh, air.unit);
    if (tables->cluster) {
        tables->edge = edge_cluster(mesh, air.unit);
    }
    air.tables = std::move(tables);
    air.mesh = std::move(mesh);
    return air;
}

Eigen::MatrixXcd hypersingular(const AirOperator& air, double k) {
    // Symmetric: its rows laid out one after another are its columns.
    const Eigen::Index n = air.mesh.nodes() - 2;
    Eigen::MatrixXcd H(n, n);
    assemble(air, k, n, H.data());
    return H;
}

RowMatrix air_rows(const AirOperator& air, double k, Eigen::Index rows) {
    return assemble(air, k, rows);
}

void air_rows(const AirOperator& air, double k, Eigen::Index rows, RowMatrix& out) {
    out.resize(rows, air.mesh.nodes() - 2);
    assemble(air, k, rows, out.data());
}

void folded_air_rows(const AirOperator& air, double k, RowMatrix& folded,
                     const std::vector<Eigen::Index>& keep, RowMatrix& whole) {
    const Eigen::Index n = air.mesh.nodes() - 2;
    const Eigen::Index m = (n + 1) / 2;
    const auto half = static_cast<std::size_t>(n / 2);
    const auto width = static_cast<std::size_t>(n);
    folded.resize(m, m);
    whole.resize(static_cast<Eigen::Index>(keep.size()), n);
    std::vector<Eigen::Index> kept_as(static_cast<std::size_t>(m), -1);
    for (std::size_t r = 0; r < keep.size(); ++r) {
        kept_as[static_cast<std::size_t>(keep[r])] = static_cast<Eigen::Index>(r);
    }
    assemble(air, k, m, nullptr, [&](Eigen::Index i, const complex* row) {
        if (const Eigen::Index r = kept_as[static_cast<std::size_t>(i)]; r >= 0) {
            std::copy(row, row + width, whole.data() + static_cast<std::size_t>(r) * width);
        }
        const auto* from = reinterpret_cast<const double*>(row);         // NOLINT
        auto* to = reinterpret_cast<double*>(folded.data()) + 2 * i * m; // NOLINT
        detail::fold_row(from, width, half, to);
        std::copy(from + 2 * half, from + 2 * static_cast<std::size_t>(m), to + 2 * half);
    });
}

// The reverse of solve_film: the motion v is given at all nodes, and the load μ that the air
// answers with is found. It factors a dense matrix on each call. The returned μ is 0 at both
// edges.
Eigen::VectorXcd air_load(const AirOperator& air, double w, const Eigen::VectorXcd& v, double rho,
                          double c) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index N = mesh.nodes();
    const Eigen::Index n = N - 2;
    // −jωρ·∫ψ_j v for every interior ψ_j, v piecewise linear through all nodes.
    Eigen::VectorXcd rhs = Eigen::VectorXcd::Zero(n);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        const double h = length(mesh, e);
        // The exact integral of the left shape function times the linear v, the same h/3 and h/6
        // as in mass_matrix but with the edge values of v included.
        const complex left = h / 3 * v(e) + h / 6 * v(e + 1);
        const complex right = h / 6 * v(e) + h / 3 * v(e + 1);
        if (e >= 1) {
            rhs(e - 1) += left;
        }
        if (e + 1 <= n) {
            rhs(e) += right;
        }
    }
    rhs *= complex(0, -w * rho);
    const Eigen::MatrixXcd H = hypersingular(air, w / c);
    Eigen::VectorXcd mu = Eigen::VectorXcd::Zero(N);
    mu.segment(1, n) = H.partialPivLu().solve(rhs);
    return mu;
}

namespace {

// The film's impedance in weak form, Z = α·M + β·S, at one frequency.
struct Mechanics {
    Tridiagonal M;
    Tridiagonal S;
    complex alpha;
    complex beta;
};

Mechanics mechanics(const FilmMesh& mesh, const Film& film, double w) {
    const complex jw(0, w);
    const double b = pi / film.support_spacing;
    return {mass_matrix(mesh), stiffness_matrix(mesh),
            jw * film.surface_density + film.damping +
                (film.tension * b * b - electrostatic_stiffness(film.bias, film.gap)) / jw,
            film.tension / jw};
}

} // namespace

Eigen::VectorXcd detail::weak_force(const FilmMesh& mesh, const Eigen::VectorXcd& force) {
    const Eigen::Index n = mesh.nodes() - 2;
    Eigen::VectorXcd rhs = Eigen::VectorXcd::Zero(n);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        const double h = length(mesh, e);
        const complex F = force(mesh.strip_of[static_cast<std::size_t>(e)]);
        if (e >= 1) {
            rhs(e - 1) += F * (h / 2);
        }
        if (e + 1 <= n) {
            rhs(e) += F * (h / 2);
        }
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        if (mesh.held[static_cast<std::size_t>(i + 1)]) {
            rhs(i) = 0;
        }
    }
    return rhs;
}

namespace {

using detail::weak_force;

// A mirrored film under a mirrored force moves symmetrically: the first m = ⌈n/2⌉ nodes (the
// centre one included) with the columns of their mirror images folded in carry it all.
struct Fold {
    bool mirrored = false;
    Eigen::Index n = 0;
    Eigen::Index half = 0;
    Eigen::Index m = 0;
    Fold(const FilmMesh& mesh, const Eigen::VectorXcd& force)
        : mirrored(is_mirrored(mesh) && force == force.reverse()), n(mesh.nodes() - 2), half(n / 2),
          m(mirrored ? half + n % 2 : n) {}
    [[nodiscard]] Eigen::VectorXcd unfold(const Eigen::VectorXcd& u) const {
        if (!mirrored) {
            return u;
        }
        Eigen::VectorXcd full(n);
        full.head(m) = u;
        full.tail(half) = u.head(half).reverse();
        return full;
    }
    // The first m rows of a matrix of n columns, the mirror images' columns folded in.
    [[nodiscard]] RowMatrix columns(const RowMatrix& A) const {
        RowMatrix R = A.topLeftCorner(m, m);
        if (mirrored) {
            R.leftCols(half) += A.topRightCorner(m, half).rowwise().reverse();
        }
        return R;
    }
};

// The mechanical rows applied to the velocity and μ (both interior, n): Z·v + M·μ, and v itself
// on the held rows (a support: v = 0 there), for rows [0, rows).
Eigen::VectorXcd film_rows(const FilmMesh& mesh, const Mechanics& z, const Eigen::VectorXcd& v,
                           const Eigen::VectorXcd& mu, Eigen::Index rows) {
    const Eigen::Index n = v.size();
    Eigen::VectorXcd out(rows);
    for (Eigen::Index i = 0; i < rows; ++i) {
        if (mesh.held[static_cast<std::size_t>(i + 1)]) {
            out(i) = v(i);
            continue;
        }
        complex sum = (z.alpha * z.M.diag(i) + z.beta * z.S.diag(i)) * v(i) + z.M.diag(i) * mu(i);
        if (i >= 1) {
            sum += (z.alpha * z.M.off(i - 1) + z.beta * z.S.off(i - 1)) * v(i - 1) +
                   z.M.off(i - 1) * mu(i - 1);
        }
        if (i + 1 < n) {
            sum += (z.alpha * z.M.off(i) + z.beta * z.S.off(i)) * v(i + 1) + z.M.off(i) * mu(i + 1);
        }
        out(i) = sum;
    }
    return out;
}

// The whole system on the (folded) unknowns, each row scaled by its largest entry (the
// mechanical and the constraint rows differ by orders), and v = to_v·P·u's P (all n rows, or
// the first m of the mirrored system's, whose v is their mirror image beyond).
struct DenseSystem {
    RowMatrix R;
    Eigen::VectorXd scale;
    RowMatrix P;
    complex to_v;
};

DenseSystem dense_system(const AirOperator& air, const Mechanics& z, const Fold& fold, double w,
                         double rho, double c) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index n = fold.n;
    const Eigen::Index m = fold.m;
    // v = to_v·P·u from the air: jωρ·M·v = −H·μ, the mirror images' columns folded in first.
    // Row-major: the tridiagonal solve and the assembly below work row by row.
    DenseSystem s;
    s.to_v = -1.0 / complex(0, w * rho);
    if (fold.mirrored) {
        // The folded columns of a mirrored mesh's rows repeat in mirror order (H·U's row n−1−i is
        // its row i), and so do M⁻¹'s: P keeps its first m rows, from M folded alike.
        s.P = fold.columns(assemble(air, w / c, m));
        folded_tridiagonal_solve(z.M, n, s.P);
    } else {
        s.P = assemble(air, w / c, n);
        tridiagonal_solve(z.M.diag, z.M.off, s.P);
    }
    // P's row j, or its mirror image's.
    const auto p_row = [&](Eigen::Index j) { return s.P.row(j < s.P.rows() ? j : n - 1 - j); };
    // M·μ's entry (i, j) lands in column j, or in its mirror image's.
    const auto column = [&](Eigen::Index j) { return j < m ? j : n - 1 - j; };
    // Z's entries times to_v, so that each row is one pass over P's.
    const auto z_diag = [&](Eigen::Index i) {
        return (z.alpha * z.M.diag(i) + z.beta * z.S.diag(i)) * s.to_v;
    };
    const auto z_off = [&](Eigen::Index i) {
        return (z.alpha * z.M.off(i) + z.beta * z.S.off(i)) * s.to_v;
    };
    s.R.resize(m, m);
    s.scale.resize(m);
    for (Eigen::Index i = 0; i < m; ++i) {
        auto row = s.R.row(i);
        if (mesh.held[static_cast<std::size_t>(i + 1)]) {
            row = s.to_v * s.P.row(i);
        } else {
            if (i >= 1 && i + 1 < n) {
                row = z_off(i - 1) * s.P.row(i - 1) + z_diag(i) * s.P.row(i) +
                      z_off(i) * p_row(i + 1);
            } else {
                row = z_diag(i) * s.P.row(i);
                if (i >= 1) {
                    row += z_off(i - 1) * s.P.row(i - 1);
                }
                if (i + 1 < n) {
                    row += z_off(i) * p_row(i + 1);
                }
            }
            row(i) += z.M.diag(i);
            if (i >= 1) {
                row(column(i - 1)) += z.M.off(i - 1);
            }
            if (i + 1 < n) {
                row(column(i + 1)) += z.M.off(i);
            }
        }
        const double scale = std::sqrt(row.cwiseAbs2().maxCoeff());
        s.scale(i) = scale > 0 ? scale : 1;
        row *= 1 / s.scale(i);
    }
    return s;
}

FilmState film_state(const FilmMesh& mesh, const Eigen::VectorXcd& mu, const Eigen::VectorXcd& v) {
    const Eigen::Index N = mesh.nodes();
    FilmState state{Eigen::VectorXcd::Zero(N), Eigen::VectorXcd::Zero(N)};
    state.mu.segment(1, N - 2) = mu;
    state.v.segment(1, N - 2) = v;
    for (Eigen::Index i = 0; i < N; ++i) {
        if (mesh.held[static_cast<std::size_t>(i)]) {
            state.v(i) = 0;
        }
    }
    return state;
}

void check_force(const FilmMesh& mesh, const Eigen::VectorXcd& force) {
    if (force.size() != mesh.strips) {
        throw Error("solve_film", "solve_film: expects one force per strip");
    }
}

// A·x, in the vector width the processor has.
Eigen::VectorXcd product(const RowMatrix& A, const Eigen::VectorXcd& x) {
    std::vector<double> parts(4 * static_cast<std::size_t>(x.size()));
    Eigen::VectorXcd y(A.rows());
    detail::complex_product(A.data(), static_cast<std::size_t>(A.rows()),
                            static_cast<std::size_t>(A.cols()), x.data(), parts.data(),
                            parts.data() + 2 * x.size(), y.data());
    return y;
}

// Solves by the factorisation, with one step of refinement (near resonance the system is badly
// conditioned); returns the (folded) unknowns.
Eigen::VectorXcd direct_solve(const ComplexLU& lu, const DenseSystem& s, const Fold& fold,
                              const Eigen::VectorXcd& rhs) {
    const Eigen::VectorXcd r = rhs.head(fold.m).cwiseQuotient(s.scale);
    Eigen::VectorXcd u = lu.solve(r);
    u += lu.solve(r - product(s.R, u));
    return u;
}

} // namespace

FilmState solve_film(const AirOperator& air, const Film& film, double w,
                     const Eigen::VectorXcd& force, double rho, double c) {
    const FilmMesh& mesh = air.mesh;
    check_force(mesh, force);
    const Mechanics z = mechanics(mesh, film, w);
    const Fold fold(mesh, force);
    const DenseSystem s = dense_system(air, z, fold, w, rho, c);
    const ComplexLU lu(s.R);
    const Eigen::VectorXcd u = direct_solve(lu, s, fold, weak_force(mesh, force));
    return film_state(mesh, fold.unfold(u), fold.unfold(product(s.P, u)) * s.to_v);
}

ComplexLU::ComplexLU(RowMatrix A)
    : lu_(std::move(A)), pivot_(static_cast<std::size_t>(lu_.rows())) {
    if (lu_.rows() != lu_.cols()) {
        throw Error("ComplexLU", "ComplexLU: expects a square matrix");
    }
    std::vector<double> parts(4 * pivot_.size());
    detail::complex_lu(lu_.data(), pivot_.size(), pivot_.data(), parts.data());
}

Eigen::VectorXcd ComplexLU::solve(const Eigen::VectorXcd& b) const {
    Eigen::VectorXcd x = b;
    std::vector<double> parts(4 * pivot_.size());
    detail::complex_lu_solve(lu_.data(), pivot_.size(), pivot_.data(), x.data(), parts.data());
    return x;
}

FilmSolver::FilmSolver(const AirOperator& air, const Film& film, double rho, double c,
                       std::shared_ptr<const FilmModes> modes,
                       std::unique_ptr<ModalWorkspace> workspace)
    : air_(&air), film_(film), rho_(rho), c_(c), workspace_(std::move(workspace)) {
    if (modes != nullptr) {
        (modes->symmetric ? symmetric_modes_ : all_modes_) = std::move(modes);
    }
}

FilmSolver::~FilmSolver() = default;
FilmSolver::FilmSolver(FilmSolver&&) noexcept = default;
FilmSolver& FilmSolver::operator=(FilmSolver&&) noexcept = default;

std::unique_ptr<ModalWorkspace> FilmSolver::release_workspace() {
    return std::move(workspace_);
}

FilmState FilmSolver::solve(double w, const Eigen::VectorXcd& force) {
    const FilmMesh& mesh = air_->mesh;
    check_force(mesh, force);
    const Fold fold(mesh, force);
    if (has_film_modes(mesh)) {
        std::shared_ptr<const FilmModes>& modes = fold.mirrored ? symmetric_modes_ : all_modes_;
        if (modes == nullptr) {
            modes = std::make_shared<const FilmModes>(film_modes(*air_, fold.mirrored));
        }
        int steps = 0;
        if (workspace_ == nullptr) {
            workspace_ = std::make_unique<ModalWorkspace>();
        }
        std::optional<FilmState> state =
            modal_solve(*air_, *modes, film_, w, force, rho_, c_, &steps, workspace_.get());
        if (state) {
            iterations_ += steps;
            return *std::move(state);
        }
    }
    const Mechanics z = mechanics(mesh, film_, w);
    const Eigen::VectorXcd rhs = weak_force(mesh, force);
    if (skip_ > 0) {
        --skip_;
        stale_ = true;
    }
    if (stale_ || fold.mirrored != folded_) {
        const DenseSystem s = dense_system(*air_, z, fold, w, rho_, c_);
        lu_ = ComplexLU(s.R);
        scale_ = s.scale;
        folded_ = fold.mirrored;
        stale_ = false;
        ++factorisations_;
        const Eigen::VectorXcd u = direct_solve(lu_, s, fold, rhs);
        return film_state(mesh, fold.unfold(u), fold.unfold(product(s.P, u)) * s.to_v);
    }
    // The air's rows (folded when mirrored): v = −M⁻¹·H·μ/(jωρ).
    const RowMatrix H = fold.columns(assemble(*air_, w / c_, fold.m));
    const complex to_v = -1.0 / complex(0, w * rho_);
    // The mass matrix's elimination once (Thomas), for the many solves with it below.
    const Eigen::Index n = z.M.diag.size();
    Eigen::VectorXd lower = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd pivot(n);
    pivot(0) = z.M.diag(0);
    for (Eigen::Index i = 1; i < n; ++i) {
        lower(i) = z.M.off(i - 1) / pivot(i - 1);
        pivot(i) = z.M.diag(i) - lower(i) * z.M.off(i - 1);
    }
    std::vector<double> x_parts(4 * static_cast<std::size_t>(fold.m));
    Eigen::VectorXcd Hu(fold.m);
    const auto velocity = [&](const Eigen::VectorXcd& u) {
        detail::complex_product(H.data(), static_cast<std::size_t>(fold.m),
                                static_cast<std::size_t>(fold.m), u.data(), x_parts.data(),
                                x_parts.data() + 2 * fold.m, Hu.data());
        Eigen::VectorXcd y = fold.unfold(Hu);
        for (Eigen::Index i = 1; i < n; ++i) {
            y(i) -= lower(i) * y(i - 1);
        }
        y(n - 1) /= pivot(n - 1);
        for (Eigen::Index i = n - 2; i >= 0; --i) {
            y(i) = (y(i) - z.M.off(i) * y(i + 1)) / pivot(i);
        }
        return Eigen::VectorXcd(y * to_v);
    };
    const auto rows = [&](const Eigen::VectorXcd& v, const Eigen::VectorXcd& u) {
        return Eigen::VectorXcd(
            film_rows(mesh, z, v, fold.unfold(u), fold.m).cwiseQuotient(scale_));
    };
    const auto apply = [&](const Eigen::VectorXcd& u) { return rows(velocity(u), u); };
    // GMRES preconditioned on the right by the factorisation, from its own solution.
    const Eigen::VectorXcd b = rhs.head(fold.m).cwiseQuotient(scale_);
    constexpr int most = 30;
    Eigen::VectorXcd u = lu_.solve(b);
    // Rounding leaves a residual of about 1e-16·|u| (the rows' largest entries are 1): aim at
    // a hundred times that.
    const double target = 1e-14 * std::max(b.norm(), u.norm());
    Eigen::VectorXcd v = velocity(u); // kept with u: the answer's velocity
    Eigen::VectorXcd r = b - rows(v, u);
    double residual = r.norm();
    int steps = 0;
    if (residual > target) {
        std::vector<Eigen::VectorXcd> V{r / residual};
        Eigen::MatrixXcd Hh = Eigen::MatrixXcd::Zero(most + 1, most);
        std::vector<complex> cs(most);
        std::vector<complex> sn(most);
        Eigen::VectorXcd g = Eigen::VectorXcd::Zero(most + 1);
        g(0) = residual;
        for (; steps < most && residual > target; ++steps) {
            const int j = steps;
            Eigen::VectorXcd q = apply(lu_.solve(V.back()));
            for (int i = 0; i <= j; ++i) {
                Hh(i, j) = V[static_cast<std::size_t>(i)].dot(q);
                q -= Hh(i, j) * V[static_cast<std::size_t>(i)];
            }
            const double q_norm = q.norm();
            Hh(j + 1, j) = q_norm;
            V.push_back(q_norm > 0 ? Eigen::VectorXcd(q / q_norm) : q);
            for (int i = 0; i < j; ++i) {
                const auto iu = static_cast<std::size_t>(i);
                const complex t = std::conj(cs[iu]) * Hh(i, j) + std::conj(sn[iu]) * Hh(i + 1, j);
                Hh(i + 1, j) = -sn[iu] * Hh(i, j) + cs[iu] * Hh(i + 1, j);
                Hh(i, j) = t;
            }
            const double d = std::hypot(std::abs(Hh(j, j)), std::abs(Hh(j + 1, j)));
            const auto ju = static_cast<std::size_t>(j);
            cs[ju] = Hh(j, j) / d;
            sn[ju] = Hh(j + 1, j) / d;
            Hh(j, j) = d;
            Hh(j + 1, j) = 0;
            g(j + 1) = -sn[ju] * g(j);
            g(j) = std::conj(cs[ju]) * g(j);
            residual = std::abs(g(j + 1));
        }
        const Eigen::VectorXcd y =
            Hh.topLeftCorner(steps, steps).triangularView<Eigen::Upper>().solve(g.head(steps));
        Eigen::VectorXcd step = Eigen::VectorXcd::Zero(fold.m);
        for (int i = 0; i < steps; ++i) {
            step += y(i) * V[static_cast<std::size_t>(i)];
        }
        u += lu_.solve(step);
        v = velocity(u);
        residual = (b - rows(v, u)).norm();
    }
    iterations_ += steps;
    if (residual > 10 * target) {
        // It no longer converges: this frequency's own factorisation takes over, and the next
        // solves (more of them after each failure in a row) factorise without trying.
        stale_ = true;
        FilmState state = solve(w, force);
        skip_ = next_skip_;
        next_skip_ = std::min(2 * next_skip_, 16);
        return state;
    }
    next_skip_ = 1;
    // Slow convergence: the next frequency starts a factorisation of its own.
    stale_ = steps > 2 * most / 3;
    return film_state(mesh, fold.unfold(u), v);
}

// The trapezoid is exact for values linear on each element. Dividing by the pitch gives a mean
// because strip boundaries are never moved.
Eigen::VectorXcd strip_means(const FilmMesh& mesh, const Eigen::VectorXcd& nodal) {
    Eigen::VectorXcd out = Eigen::VectorXcd::Zero(mesh.strips);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        out(mesh.strip_of[static_cast<std::size_t>(e)]) +=
            length(mesh, e) / 2 * (nodal(e) + nodal(e + 1));
    }
    return out / mesh.pitch;
}

Eigen::VectorXd strip_peaks(const FilmMesh& mesh, const Eigen::VectorXcd& nodal) {
    // By squared magnitudes, one root a strip (std::abs is a library call at every node).
    Eigen::VectorXd out = Eigen::VectorXd::Zero(mesh.strips);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        double& peak = out(mesh.strip_of[static_cast<std::size_t>(e)]);
        peak = std::max({peak, std::norm(nodal(e)), std::norm(nodal(e + 1))});
    }
    return out.cwiseSqrt();
}

// ∫a·conj(b) dx, exact for piecewise linear a and b. With both equal to 1 an element gives h/6·6 =
// h. Swapping a and b conjugates the result.
complex width_integral(const FilmMesh& mesh, const Eigen::VectorXcd& a, const Eigen::VectorXcd& b) {
    complex sum = 0;
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        const complex a0 = a(e);
        const complex a1 = a(e + 1);
        const complex b0 = std::conj(b(e));
        const complex b1 = std::conj(b(e + 1));
        sum += length(mesh, e) / 6 * (2.0 * a0 * b0 + a0 * b1 + a1 * b0 + 2.0 * a1 * b1);
    }
    return sum;
}

} // namespace model

namespace model {

// Closed form for a wire of radius a in a row with spacing s, its centre d from a plane at zero
// potential, for thin wires. 1000 V with a = 0.25 mm and s = d = 3 mm gives about 8.8e5 V/m.
double thin_wire_surface_field(double V, double a, double s, double d) {
    const double x = two_pi * d / s;
    const double lambda = V / std::log(s / (pi * a) * std::sinh(x)); // λ/(2πε₀)
    // λ/a is the field of the wire's own charge; the second term adds the effect of the other
    // wires and the plane.
    return lambda / a * (1 + two_pi * a / s / std::tanh(x));
}

// The numerical counterpart of thin_wire_surface_field, without its thin-wire assumption: line
// charges inside the wire are fitted so that its surface sits at V, and the largest field around
// the surface is returned.
double wire_surface_field(double V, double a, double s, double d) {
    // Charges at 0.7a: few enough orders of conditioning lost (about 1e7) for a field ripple of
    // about 2e-6 between the collocation points.
    constexpr int m = 48;
    // The plane is the real axis, so conj gives the position of an image charge.
    const std::complex<double> wire(0, d);
    // Charge i at wire + 0.7a·e^{jθ_i}, collocation point i on the surface in line with it (half a
    // step between, the alternating pattern of charges would cancel at every point).
    std::vector<std::complex<double>> at(m);
    std::vector<std::complex<double>> surface(m);
    for (int i = 0; i < m; ++i) {
        at[static_cast<std::size_t>(i)] = wire + std::polar(0.7 * a, two_pi * i / m);
        surface[static_cast<std::size_t>(i)] = wire + std::polar(a, two_pi * i / m);
    }
    // Potential (units of 1/(2πε₀)) at z of a unit charge's row at w and its image row.
    const auto potential = [s](std::complex<double> z, std::complex<double> w) {
        // The sine repeats with period s and so stands for the whole row. On the real axis both
        // distances are equal and the potential is 0, as the plane requires.
        return std::log(std::abs(std::sin(pi * (z - std::conj(w)) / s))) -
               std::log(std::abs(std::sin(pi * (z - w) / s)));
    };
    Eigen::MatrixXd A(m, m);
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) {
            A(j, i) =
                potential(surface[static_cast<std::size_t>(j)], at[static_cast<std::size_t>(i)]);
        }
    }
    const Eigen::VectorXd q = A.partialPivLu().solve(Eigen::VectorXd::Constant(m, V));
    double peak = 0;
    // Fifteen samples per charge step, so the peak is also looked for between the points where the
    // potential was fitted.
    for (int j = 0; j < 720; ++j) {
        const std::complex<double> z = wire + std::polar(a, two_pi * j / 720);
        // E = −∇φ = −conj(dF/dz), F = Σ q·[ln sin(π(z − w̄)/s) − ln sin(π(z − w)/s)].
        std::complex<double> dF = 0;
        for (int i = 0; i < m; ++i) {
            const std::complex<double> w = at[static_cast<std::size_t>(i)];
            dF += q(i) * (pi / s) *
                  (1.0 / std::tan(pi * (z - std::conj(w)) / s) - 1.0 / std::tan(pi * (z - w) / s));
        }
        peak = std::max(peak, std::abs(dF));
    }
    return peak;
}

double peek_onset_field(double a, double delta) {
    // The 0.301 term of Peek's law takes the radius in centimetres. For a = 0.5 mm and delta = 1
    // it adds 1.35, giving about 7.0e6 V/m; a thinner wire has a higher onset field. Both
    // arguments must be above 0.
    const double a_cm = a * 100;
    return 3e6 * delta * (1 + 0.301 / std::sqrt(delta * a_cm));
}

} // namespace model
