#include "model/radiation3d_kernel.hpp"

#include "model/hankel_kernel.hpp"
#include "model/hankel_tables.hpp"
#include "model/kernel_targets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace model::detail {

namespace {

// Wavenumbers per group: eight independent chains of multiply-adds keep the pipelines full on
// AVX2 (two vectors) and AVX-512 (one).
constexpr std::size_t lanes = 8;

// a where `take_a`, else b, by bits: AVX2 builds vectorise this where they leave a
// floating-point select as a branch.
[[gnu::always_inline]] inline double select(bool take_a, double a, double b) {
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(take_a);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                 (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// Four wavenumbers as one value of GCC's vector extension: one AVX2 register, two SSE2 ones
// (wider values come out badly on AVX2); a group of eight is two of them.
using Lanes = double __attribute__((vector_size(32)));
using Bits = std::uint64_t __attribute__((vector_size(32)));
constexpr std::size_t half_lanes = 4;

// Vectors go by reference only: passed by value, a 32-byte vector changes the calling
// convention of the baseline variant (GCC warns, Clang refuses).
[[gnu::always_inline]] inline void load(Lanes& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}

[[gnu::always_inline]] inline void store(double* p, const Lanes& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// sum = Σ c_i t^i by Horner's rule.
template <std::size_t N>
[[gnu::always_inline]] inline void horner(const double (&c)[N], const Lanes& t, Lanes& sum) {
    sum = t * 0.0 + c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) {
        sum = sum * t + c[i];
    }
}

// Phases beyond this (or not finite) take the C library's cosine and sine: the three-part
// reduction by π/2 is exact for quadrant counts below 2^20.
constexpr double phase_limit = 1.0e6;

// cos θ and sin θ of four phases, free of branches: θ = q·π/2 + r exactly, |r| ≤ π/4, the
// fitted sine and cosine of r turned by the quadrant q (bits of the shifted sum); lanes beyond
// phase_limit (or not finite) are redone one at a time.
[[gnu::always_inline]] inline void sincos_vector(const Lanes& x, Lanes& c, Lanes& s) {
    namespace t = model::hankel_tables;
    const Lanes shifted = x * t::two_over_pi + shifter;
    const Lanes q = shifted - shifter;
    const Lanes r = ((x - q * t::pio2_1) - q * t::pio2_2) - q * t::pio2_3;
    const Lanes r2 = r * r;
    Lanes sine_poly;
    Lanes cr;
    horner(t::sine_fit, r2, sine_poly);
    horner(t::cosine_fit, r2, cr);
    const Lanes sr = r * sine_poly;
    const auto bits = __builtin_bit_cast(Bits, shifted);
    const Bits odd = 0 - (bits & 1U);
    const auto sr_bits = __builtin_bit_cast(Bits, sr);
    const auto cr_bits = __builtin_bit_cast(Bits, cr);
    const Bits sw = (cr_bits & odd) | (sr_bits & ~odd);
    const Bits cw = (sr_bits & odd) | (cr_bits & ~odd);
    s = __builtin_bit_cast(Lanes, sw ^ ((bits & 2U) << 62));
    c = __builtin_bit_cast(Lanes, cw ^ (((bits + 1U) & 2U) << 62));
    bool outside = false;
    for (std::size_t j = 0; j < half_lanes; ++j) {
        outside |= !(std::abs(x[j]) < phase_limit);
    }
    if (outside) {
        for (std::size_t j = 0; j < half_lanes; ++j) {
            if (!(std::abs(x[j]) < phase_limit)) {
                c[j] = std::cos(x[j]);
                s[j] = std::sin(x[j]);
            }
        }
    }
}

// e^v for v ≥ 0: v = n·ln 2 + r with |r| ≤ ln 2/2, e^r by its Taylor series to r^14 (below
// 5e-18 there), 2^n added to the exponent; infinity from 709 on, where e^v overflows.
[[gnu::always_inline]] inline double exp_positive(double v) {
    constexpr double ln2_hi = 6.93147180369123816490e-01; // its last 21 bits zero
    constexpr double ln2_lo = 1.90821492927058770002e-10;
    constexpr double inv_ln2 = 1.44269504088896338700e+00;
    constexpr double taylor[] = {1.0,
                                 1.0,
                                 1.0 / 2,
                                 1.0 / 6,
                                 1.0 / 24,
                                 1.0 / 120,
                                 1.0 / 720,
                                 1.0 / 5040,
                                 1.0 / 40320,
                                 1.0 / 362880,
                                 1.0 / 3628800,
                                 1.0 / 39916800,
                                 1.0 / 479001600,
                                 1.0 / 6227020800,
                                 1.0 / 87178291200};
    const double shifted = v * inv_ln2 + shifter;
    const double n = shifted - shifter;
    const double r = (v - n * ln2_hi) - n * ln2_lo;
    const double e = polynomial(taylor, r);
    const auto bits = std::bit_cast<std::uint64_t>(shifted) & 0x7ffU;
    const double value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(e) + (bits << 52));
    return select(v < 709, value, std::numeric_limits<double>::infinity());
}

// sinh v for v ≥ 0 from e^v, by its odd Taylor series below 1 where e^v − e^−v cancels.
[[gnu::always_inline]] inline double sinh_positive(double v, double e) {
    constexpr double odd[] = {1.0,
                              1.0 / 6,
                              1.0 / 120,
                              1.0 / 5040,
                              1.0 / 362880,
                              1.0 / 39916800,
                              1.0 / 6227020800,
                              1.0 / 1307674368000,
                              1.0 / 355687428096000,
                              1.0 / 121645100408832000.0};
    const double small = v * polynomial(odd, v * v);
    const double large = (e - 1 / e) / 2;
    return select(v < 1, small, large);
}

} // namespace

TAMBLOR_KERNEL_TARGETS void series_values(const SeriesPiece& piece, const double* k, std::size_t n,
                                          double* out) {
    const double* ma = piece.moment_a;
    const double* mb = piece.moment_b;
    for (std::size_t first = 0; first < n; first += lanes) {
        const std::size_t count = std::min(lanes, n - first);
        alignas(64) double k_in[lanes] = {};
        std::copy(k + first, k + first + count, k_in);
        Lanes k0;
        Lanes k1;
        load(k0, k_in);
        load(k1, k_in + half_lanes);
        const Lanes P0 = k0 * piece.d;
        const Lanes P1 = k1 * piece.d;
        const Lanes y0 = -P0 * P0;
        const Lanes y1 = -P1 * P1;
        double top = 0;
        for (std::size_t j = 0; j < half_lanes; ++j) {
            top = std::max(top, std::max(P0[j], P1[j]));
        }
        // The group's largest term count: the terms a lane's own count leaves out add below
        // series_tolerance of its largest term, no more than its rounding.
        int m0 = piece.terms - 2;
        while (m0 > 0 && !(piece.reach[m0] < top)) {
            m0 -= 2;
        }
        const Lanes zero = {};
        Lanes ea0 = zero;
        Lanes oa0 = zero;
        Lanes eb0 = zero;
        Lanes ob0 = zero;
        Lanes ea1 = zero;
        Lanes oa1 = zero;
        Lanes eb1 = zero;
        Lanes ob1 = zero;
        for (int m = m0; m >= 0; m -= 2) {
            const auto at = static_cast<std::size_t>(m);
            const double a0 = ma[at];
            const double a1 = ma[at + 1];
            const double b0 = mb[at];
            const double b1 = mb[at + 1];
            ea0 = ea0 * y0 + a0;
            oa0 = oa0 * y0 + a1;
            eb0 = eb0 * y0 + b0;
            ob0 = ob0 * y0 + b1;
            ea1 = ea1 * y1 + a0;
            oa1 = oa1 * y1 + a1;
            eb1 = eb1 * y1 + b0;
            ob1 = ob1 * y1 + b1;
        }
        alignas(64) double result[2 * lanes];
        const auto finish = [&](const Lanes& kk, const Lanes& P, const Lanes& ea, const Lanes& oa,
                                const Lanes& eb, const Lanes& ob, double* pairs) {
            Lanes c;
            Lanes s;
            const Lanes theta = kk * piece.R_a;
            sincos_vector(theta, c, s);
            // A + jk·B with A = (ea, −P·oa), B = (eb, −P·ob), turned by e^(−jθ).
            const Lanes v_re = ea + kk * (P * ob);
            const Lanes v_im = kk * eb - P * oa;
            const Lanes out_re = c * v_re + s * v_im;
            const Lanes out_im = c * v_im - s * v_re;
            for (std::size_t j = 0; j < half_lanes; ++j) {
                pairs[2 * j] = out_re[j];
                pairs[2 * j + 1] = out_im[j];
            }
        };
        finish(k0, P0, ea0, oa0, eb0, ob0, result);
        finish(k1, P1, ea1, oa1, eb1, ob1, result + lanes);
        std::copy(result, result + 2 * count, out + 2 * first);
    }
}

TAMBLOR_KERNEL_TARGETS void tail_values(const TailPiece& piece, const double* k, std::size_t n,
                                        double* out) {
    const double d = piece.d;
    const double R_b = piece.R_b;
    const double x0 = d * (piece.R_b + piece.rho);
    const double y0 = d + piece.R_b + piece.rho;
    for (std::size_t first = 0; first < n; first += lanes) {
        const std::size_t count = std::min(lanes, n - first);
        alignas(64) double kk[lanes];
        alignas(64) double inv_k[lanes];
        alignas(64) double sum_re[lanes] = {};
        alignas(64) double sum_im[lanes] = {};
        for (std::size_t j = 0; j < lanes; ++j) {
            kk[j] = k[first + (j < count ? j : 0)];
            inv_k[j] = 1 / kk[j];
        }
        for (int i = 0; i < piece.nodes; ++i) {
            const double s = piece.x[i];
            const double w = piece.w[i];
            for (std::size_t j = 0; j < lanes; ++j) {
                const double imag = -s * inv_k[j];
                // (R − rho)(R + rho) with R = R_b + j·imag, and its principal square root:
                // q = sqrt((|z| + |x|)/2) is the part on the side of x's sign.
                const double x = x0 - imag * imag;
                const double y = imag * y0;
                const double modulus = std::sqrt(x * x + y * y);
                const double q = std::sqrt((modulus + std::abs(x)) / 2);
                // 1/root = (n_re + j·n_im)/(2q·|z|): with 2q² = |z| + |x|, x ≥ 0 gives
                // root = q + j·y/(2q), x < 0 gives root = |y|/(2q) + j·sign(y)·q.
                const bool right = x >= 0;
                const double right_re = modulus + x;
                const double left_re = std::abs(y);
                const double left_im = -std::copysign(modulus - x, y);
                const double n_re = select(right, right_re, left_re);
                const double n_im = select(right, -y, left_im);
                // G's denominator R²·root: R² = r2, so 1/(R²·root) = conj(r2)·n/(|r2|²·2q·|z|).
                const double r2_re = R_b * R_b - imag * imag;
                const double r2_im = 2 * R_b * imag;
                const double den_re = r2_re * n_re + r2_im * n_im;
                const double den_im = r2_re * n_im - r2_im * n_re;
                const double scale = w / ((r2_re * r2_re + r2_im * r2_im) * (2 * q * modulus));
                const double num_re = 1 + s;
                const double num_im = kk[j] * R_b;
                sum_re[j] += (num_re * den_re - num_im * den_im) * scale;
                sum_im[j] += (num_im * den_re + num_re * den_im) * scale;
            }
        }
        alignas(64) double c[lanes];
        alignas(64) double sn[lanes];
        for (std::size_t h = 0; h < lanes; h += half_lanes) {
            Lanes cv;
            Lanes sv;
            Lanes kv;
            load(kv, kk + h);
            const Lanes theta = kv * R_b;
            sincos_vector(theta, cv, sv);
            store(c + h, cv);
            store(sn + h, sv);
        }
        alignas(64) double out_re[lanes];
        alignas(64) double out_im[lanes];
        for (std::size_t j = 0; j < lanes; ++j) {
            // (−j/k)·e^(−jk·R_b)·sum, times the sign
            const double g_re = -(piece.sign * inv_k[j]) * sn[j];
            const double g_im = -(piece.sign * inv_k[j]) * c[j];
            out_re[j] = g_re * sum_re[j] - g_im * sum_im[j];
            out_im[j] = g_re * sum_im[j] + g_im * sum_re[j];
        }
        for (std::size_t j = 0; j < count; ++j) {
            out[2 * (first + j)] = out_re[j];
            out[2 * (first + j) + 1] = out_im[j];
        }
    }
}

TAMBLOR_KERNEL_TARGETS void piece_moments(double rho, double s_a, double d, const double* offset,
                                          const double* weight, std::size_t nodes, int terms,
                                          double* moment_a, double* moment_b) {
    // Nodes in groups of eight, the last group padded with weight 0; u, a and b per node.
    const std::size_t groups = (nodes + lanes - 1) / lanes;
    const std::size_t padded = groups * lanes;
    std::vector<double> buffer(5 * padded, 0.0);
    double* u = buffer.data();
    double* a = u + padded;
    double* b = a + padded;
    double* off = b + padded;
    double* wt = off + padded;
    std::copy(offset, offset + nodes, off);
    std::copy(weight, weight + nodes, wt);
    for (std::size_t i = 0; i < padded; ++i) {
        const double e_full = exp_positive(s_a + off[i]);
        const double e_mid = exp_positive(s_a + off[i] / 2);
        const double e_half = exp_positive(off[i] / 2);
        const double c = (e_full + 1 / e_full) / 2;
        // R − R_a = 2·rho·sinh((s + s_a)/2)·sinh((s − s_a)/2)
        u[i] = 2 * rho * sinh_positive(s_a + off[i] / 2, e_mid) *
               sinh_positive(off[i] / 2, e_half) / d;
        a[i] = wt[i] / (rho * rho * c * c);
        b[i] = wt[i] / (rho * c);
    }
    // Two orders per pass over the nodes, each node's a and b kept in registers between them.
    const auto sum = [](const Lanes& x0, const Lanes& x1) {
        const Lanes x = x0 + x1;
        return (x[0] + x[1]) + (x[2] + x[3]);
    };
    int m = 0;
    for (; m + 1 < terms; m += 2) {
        const double inv0 = 1.0 / (m + 1);
        const double inv1 = 1.0 / (m + 2);
        const Lanes zero = {};
        Lanes sa0[2] = {zero, zero};
        Lanes sb0[2] = {zero, zero};
        Lanes sa1[2] = {zero, zero};
        Lanes sb1[2] = {zero, zero};
        for (std::size_t g = 0; g < padded; g += lanes) {
            for (std::size_t h = 0; h < 2; ++h) {
                const std::size_t at = g + h * half_lanes;
                Lanes av;
                Lanes bv;
                Lanes uv;
                load(av, a + at);
                load(bv, b + at);
                load(uv, u + at);
                sa0[h] += av;
                sb0[h] += bv;
                const Lanes t0 = uv * inv0;
                av *= t0;
                bv *= t0;
                sa1[h] += av;
                sb1[h] += bv;
                const Lanes t1 = uv * inv1;
                av *= t1;
                bv *= t1;
                store(a + at, av);
                store(b + at, bv);
            }
        }
        moment_a[m] = sum(sa0[0], sa0[1]);
        moment_b[m] = sum(sb0[0], sb0[1]);
        moment_a[m + 1] = sum(sa1[0], sa1[1]);
        moment_b[m + 1] = sum(sb1[0], sb1[1]);
    }
    if (m < terms) {
        double sa = 0;
        double sb = 0;
        for (std::size_t i = 0; i < padded; ++i) {
            sa += a[i];
            sb += b[i];
        }
        moment_a[m] = sa;
        moment_b[m] = sb;
    }
}

} // namespace model::detail
