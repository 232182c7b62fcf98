#include "model/radiation3d_kernel.hpp"

#include "model/hankel_kernel.hpp"
#include "model/hankel_tables.hpp"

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

// Phases beyond this (or not finite) take the C library's cosine and sine: the three-part
// reduction by π/2 is exact for quadrant counts below 2^20.
constexpr double phase_limit = 1.0e6;

// cos θ and sin θ of eight phases, free of branches: θ = q·π/2 + r exactly, |r| ≤ π/4, the
// fitted sine and cosine of r turned by the quadrant q (bits of the shifted sum).
[[gnu::always_inline]] inline void sincos_lanes(const double* theta, double* c, double* s) {
    namespace t = model::hankel_tables;
    bool outside = false;
    for (std::size_t j = 0; j < lanes; ++j) {
        const double x = theta[j];
        const double shifted = x * t::two_over_pi + shifter;
        const double q = shifted - shifter;
        const double r = ((x - q * t::pio2_1) - q * t::pio2_2) - q * t::pio2_3;
        double sr = 0;
        double cr = 0;
        sincos_reduced(r, sr, cr);
        const auto bits = std::bit_cast<std::uint64_t>(shifted);
        const bool odd = (bits & 1U) != 0;
        const double sw = select(odd, cr, sr);
        const double cw = select(odd, sr, cr);
        // sin: +, +, −, − by quadrant; cos: +, −, −, +.
        s[j] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(sw) ^ ((bits & 2U) << 62));
        c[j] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(cw) ^ (((bits + 1U) & 2U) << 62));
        outside |= !(std::abs(x) < phase_limit);
    }
    if (outside) {
        for (std::size_t j = 0; j < lanes; ++j) {
            if (!(std::abs(theta[j]) < phase_limit)) {
                c[j] = std::cos(theta[j]);
                s[j] = std::sin(theta[j]);
            }
        }
    }
}

// e^v for 0 ≤ v ≤ 700: v = n·ln 2 + r with |r| ≤ ln 2/2, e^r by its Taylor series to r^14
// (below 5e-18 there), 2^n added to the exponent.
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
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(e) + (bits << 52));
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

[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] void
series_values(const SeriesPiece& piece, const double* k, std::size_t n, double* out) {
    const double* ma = piece.moment_a;
    const double* mb = piece.moment_b;
    for (std::size_t first = 0; first < n; first += lanes) {
        const std::size_t count = std::min(lanes, n - first);
        alignas(64) double kk[lanes];
        alignas(64) double P[lanes];
        alignas(64) double y[lanes];
        double top = 0;
        for (std::size_t j = 0; j < lanes; ++j) {
            kk[j] = j < count ? k[first + j] : 0.0;
            P[j] = kk[j] * piece.d;
            y[j] = -P[j] * P[j];
            top = std::max(top, P[j]);
        }
        // The group's largest term count: the terms a lane's own count leaves out add below
        // series_tolerance of its largest term, no more than its rounding.
        int m0 = piece.terms - 2;
        while (m0 > 0 && !(piece.reach[m0] < top)) {
            m0 -= 2;
        }
        alignas(64) double ea[lanes] = {};
        alignas(64) double oa[lanes] = {};
        alignas(64) double eb[lanes] = {};
        alignas(64) double ob[lanes] = {};
        for (int m = m0; m >= 0; m -= 2) {
            const auto at = static_cast<std::size_t>(m);
            const double a0 = ma[at];
            const double a1 = ma[at + 1];
            const double b0 = mb[at];
            const double b1 = mb[at + 1];
            for (std::size_t j = 0; j < lanes; ++j) {
                ea[j] = ea[j] * y[j] + a0;
                oa[j] = oa[j] * y[j] + a1;
                eb[j] = eb[j] * y[j] + b0;
                ob[j] = ob[j] * y[j] + b1;
            }
        }
        alignas(64) double theta[lanes];
        alignas(64) double c[lanes];
        alignas(64) double s[lanes];
        for (std::size_t j = 0; j < lanes; ++j) {
            theta[j] = kk[j] * piece.R_a;
        }
        sincos_lanes(theta, c, s);
        alignas(64) double out_re[lanes];
        alignas(64) double out_im[lanes];
        for (std::size_t j = 0; j < lanes; ++j) {
            // A + jk·B with A = (ea, −P·oa), B = (eb, −P·ob), turned by e^(−jθ).
            const double v_re = ea[j] + kk[j] * (P[j] * ob[j]);
            const double v_im = kk[j] * eb[j] - P[j] * oa[j];
            out_re[j] = c[j] * v_re + s[j] * v_im;
            out_im[j] = c[j] * v_im - s[j] * v_re;
        }
        for (std::size_t j = 0; j < count; ++j) {
            out[2 * (first + j)] = out_re[j];
            out[2 * (first + j) + 1] = out_im[j];
        }
    }
}

[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] void
tail_values(const TailPiece& piece, const double* k, std::size_t n, double* out) {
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
        alignas(64) double theta[lanes];
        alignas(64) double c[lanes];
        alignas(64) double sn[lanes];
        for (std::size_t j = 0; j < lanes; ++j) {
            theta[j] = kk[j] * R_b;
        }
        sincos_lanes(theta, c, sn);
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

[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] void
piece_moments(double rho, double s_a, double d, const double* offset, const double* weight,
              std::size_t nodes, int terms, double* moment_a, double* moment_b) {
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
    for (int m = 0; m < terms; ++m) {
        alignas(64) double sa[lanes] = {};
        alignas(64) double sb[lanes] = {};
        const double inv = 1.0 / (m + 1);
        for (std::size_t g = 0; g < padded; g += lanes) {
            for (std::size_t j = 0; j < lanes; ++j) {
                sa[j] += a[g + j];
                sb[j] += b[g + j];
                const double t = u[g + j] * inv;
                a[g + j] *= t;
                b[g + j] *= t;
            }
        }
        moment_a[m] = ((sa[0] + sa[1]) + (sa[2] + sa[3])) + ((sa[4] + sa[5]) + (sa[6] + sa[7]));
        moment_b[m] = ((sb[0] + sb[1]) + (sb[2] + sb[3])) + ((sb[4] + sb[5]) + (sb[6] + sb[7]));
    }
}

} // namespace model::detail
