#include "model/diaphragm.hpp"

#include "model/error.hpp"
#include "model/kernel_targets.hpp"

#include <Eigen/LU>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace model::detail {

// Σ c_m·T_m(t_i), m < terms, at each of the n points t (|t| ≤ 1), by Clenshaw's recurrence with
// the points side by side: they share the series, so the lanes take the same coefficient.
TAMBLOR_KERNEL_TARGETS void chebyshev_values(const std::complex<double>* c, int terms,
                                             const double* t, std::size_t n, double* re,
                                             double* im) {
    constexpr std::size_t lanes = 4;
    for (std::size_t first = 0; first < n; first += lanes) {
        const std::size_t count = std::min(lanes, n - first);
        double t2[lanes] = {};
        for (std::size_t j = 0; j < count; ++j) {
            t2[j] = 2 * t[first + j];
        }
        double b1r[lanes] = {};
        double b1i[lanes] = {};
        double b2r[lanes] = {};
        double b2i[lanes] = {};
        for (int m = terms - 1; m >= 1; --m) {
            const double cr = c[m].real();
            const double ci = c[m].imag();
            for (std::size_t j = 0; j < lanes; ++j) {
                const double r = t2[j] * b1r[j] - b2r[j] + cr;
                const double i = t2[j] * b1i[j] - b2i[j] + ci;
                b2r[j] = b1r[j];
                b2i[j] = b1i[j];
                b1r[j] = r;
                b1i[j] = i;
            }
        }
        for (std::size_t j = 0; j < count; ++j) {
            const double t1 = t2[j] / 2;
            re[first + j] = t1 * b1r[j] - b2r[j] + c[0].real();
            im[first + j] = t1 * b1i[j] - b2i[j] + c[0].imag();
        }
    }
}

namespace {

// Four doubles as one value of GCC's vector extension: one AVX2 register, two SSE2 ones. By
// reference only (by value a 32-byte vector changes the baseline variant's calling convention).
using Lanes = double __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load(Lanes& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}

} // namespace

// Σ row_j·x_j over count entries, x's parts each twice (x_re: re, re; x_im: im, im per entry).
[[gnu::always_inline]] inline std::complex<double> row_dot(const double* row, const double* x_re,
                                                           const double* x_im, std::size_t count) {
    const std::size_t whole = count / 4 * 8; // doubles in whole groups of four entries
    // by_re: (Re·x_re, Im·x_re) pairs, by_im: (Re·x_im, Im·x_im); two of each for the adds'
    // latency.
    Lanes by_re0 = {};
    Lanes by_re1 = {};
    Lanes by_im0 = {};
    Lanes by_im1 = {};
    for (std::size_t d = 0; d < whole; d += 8) {
        Lanes a0;
        Lanes a1;
        Lanes r0;
        Lanes r1;
        Lanes m0;
        Lanes m1;
        load(a0, row + d);
        load(a1, row + d + 4);
        load(r0, x_re + d);
        load(r1, x_re + d + 4);
        load(m0, x_im + d);
        load(m1, x_im + d + 4);
        by_re0 += a0 * r0;
        by_re1 += a1 * r1;
        by_im0 += a0 * m0;
        by_im1 += a1 * m1;
    }
    const Lanes by_re = by_re0 + by_re1;
    const Lanes by_im = by_im0 + by_im1;
    double re = by_re[0] + by_re[2] - (by_im[1] + by_im[3]);
    double im = by_re[1] + by_re[3] + by_im[0] + by_im[2];
    for (std::size_t d = whole; d < 2 * count; d += 2) {
        re += row[d] * x_re[d] - row[d + 1] * x_im[d];
        im += row[d + 1] * x_re[d] + row[d] * x_im[d];
    }
    return {re, im};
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

TAMBLOR_KERNEL_TARGETS void complex_product(const std::complex<double>* A, std::size_t rows,
                                            std::size_t cols, const std::complex<double>* x,
                                            double* x_re, double* x_im, std::complex<double>* y) {
    // x's parts each twice, so that a row's (re, im) pairs multiply them lane by lane.
    for (std::size_t j = 0; j < cols; ++j) {
        x_re[2 * j] = x_re[2 * j + 1] = x[j].real();
        x_im[2 * j] = x_im[2 * j + 1] = x[j].imag();
    }
    for (std::size_t i = 0; i < rows; ++i) {
        y[i] = row_dot(reinterpret_cast<const double*>(A + i * cols), x_re, x_im, // NOLINT
                       cols);
    }
}

} // namespace model::detail

namespace model {

namespace {

using complex = std::complex<double>;
using RowMatrix = Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
constexpr double euler_gamma = 0.57721566490153286;

// Gauss–Legendre rule on [0, 1].
struct GaussRule {
    std::vector<double> t;
    std::vector<double> w;
};

GaussRule gauss_rule(int n) {
    GaussRule rule;
    rule.t.resize(static_cast<std::size_t>(n));
    rule.w.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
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
            dp = n * (z * p1 - p0) / (z * z - 1);
            const double step = p1 / dp;
            z -= step;
            if (std::abs(step) < 1e-16) {
                break;
            }
        }
        const auto k = static_cast<std::size_t>(i);
        rule.t[k] = (1 - z) / 2;
        rule.w[k] = 1 / ((1 - z * z) * dp * dp);
    }
    return rule;
}

// The rules used, by point count 1 … 10.
constexpr std::size_t max_points = 10;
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
    if (u == 0) {
        return 0;
    }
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
        return h1 * L(n + 1, cp + h1) - (L(n + 2, cp + h1) - L(n + 2, cp));
    };
    std::array<std::array<double, 2>, 2> m{};
    for (int p = 0; p < 2; ++p) {
        const auto k = static_cast<std::size_t>(p);
        m[k][0] = A(1, p, c) - A(1, p, c - h2);
        m[k][1] = -h2 * A(1, p, c - h2) - A(2, p, c - h2) + A(2, p, c);
    }
    return m;
}

// G + ln R/2π with G = −(j/4)·H0(2)(kR) = −Y0(kR)/4 − j·J0(kR)/4: continuous at R = 0.
complex smooth_kernel(double k, double R) {
    const double x = k * R;
    if (x < 1e-8) {
        return {-(std::log(k / 2) + euler_gamma) / two_pi, -0.25};
    }
    return {-y0(x) / 4 + std::log(R) / two_pi, -j0(x) / 4};
}

complex whole_kernel(double k, double R) {
    const double x = k * R;
    return {-y0(x) / 4, -j0(x) / 4};
}

int points_for(double kh) {
    if (kh < 0.05) {
        return 2;
    }
    if (kh < 0.25) {
        return 3;
    }
    if (kh < 0.6) {
        return 4;
    }
    if (kh < 1.2) {
        return 5;
    }
    if (kh < 2) {
        return 6;
    }
    return kh < 3 ? 8 : 10;
}

double gap_between(const FilmMesh& mesh, Eigen::Index e, Eigen::Index f) {
    const auto x = [&](Eigen::Index i) { return mesh.x[static_cast<std::size_t>(i)]; };
    return std::max({0.0, x(f) - x(e + 1), x(e) - x(f + 1)});
}

double length(const FilmMesh& mesh, Eigen::Index e) {
    return mesh.x[static_cast<std::size_t>(e + 1)] - mesh.x[static_cast<std::size_t>(e)];
}

// Closer than this many element lengths the logarithm is integrated in closed form. Not a whole
// number: equal elements a whole number of lengths apart never sit on the threshold, so every
// pair at one offset is treated alike (their integrals are shared).
constexpr double near_ratio = 3.5;
constexpr double far_ratio = 10.5; // beyond it the logarithm needs only two points

// A symmetric tridiagonal matrix on the interior nodes.
struct Tridiagonal {
    Eigen::VectorXd diag; // n
    Eigen::VectorXd off;  // n − 1: (i, i+1)
};

// Consistent mass ∫φ_iφ_j and stiffness ∫φ_i′φ_j′ on the interior nodes 1 … N−1.
Tridiagonal mass_matrix(const FilmMesh& mesh) {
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

// The mesh is its own mirror image about the panel's centre, supports included.
bool is_mirrored(const FilmMesh& mesh) {
    const std::size_t N = mesh.x.size();
    const double tolerance = 1e-12 * (mesh.x.back() - mesh.x.front());
    for (std::size_t i = 0; i < N; ++i) {
        if (std::abs(mesh.x[i] + mesh.x[N - 1 - i]) > tolerance ||
            mesh.held[i] != mesh.held[N - 1 - i]) {
            return false;
        }
    }
    return true;
}

} // namespace

FilmMesh film_mesh(Eigen::Index strips, double pitch, int elements_per_strip,
                   const std::vector<double>& supports) {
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
        const int m = (first || last) ? graded * (first && last ? 2 : 1) : elements_per_strip;
        for (int i = 1; i <= m; ++i) {
            const double s = static_cast<double>(i) / m;
            double fraction = s;
            if (first && last) {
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
    mesh.x.back() = width / 2;
    mesh.held.assign(mesh.x.size(), false);
    mesh.held.front() = true;
    mesh.held.back() = true;
    for (const double s : supports) {
        if (!(std::abs(s) < width / 2)) {
            throw Error("film_mesh", "film_mesh: a support at " + std::to_string(s) +
                                         " m lies outside the panel");
        }
        const auto it = std::upper_bound(mesh.x.begin(), mesh.x.end(), s);
        const auto right = static_cast<std::size_t>(it - mesh.x.begin());
        const std::size_t lft = right - 1;
        const double h = mesh.x[right] - mesh.x[lft];
        // No sliver elements (the closed-form logarithms lose digits as the square of the
        // length ratio): a support this close to a node goes onto it, and one within a quarter
        // element of a node inside a strip moves that node.
        const auto movable = [&mesh](std::size_t i) {
            return i > 0 && i + 1 < mesh.x.size() && !mesh.held[i] &&
                   mesh.strip_of[i - 1] == mesh.strip_of[i];
        };
        const double to_left = s - mesh.x[lft];
        const double to_right = mesh.x[right] - s;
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
            const Eigen::Index strip = mesh.strip_of[lft];
            mesh.strip_of.insert(mesh.strip_of.begin() + static_cast<std::ptrdiff_t>(lft), strip);
        }
    }
    return mesh;
}

double electrostatic_stiffness(double bias, double gap) {
    return 2 * epsilon0 * bias * bias / (gap * gap * gap);
}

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
    s.lambda_tension = *std::min_element(spans.begin(), spans.end());
    s.k_e = electrostatic_stiffness(film.bias, film.gap);
    s.lambda_min = s.lambda_tension - s.k_e;
    s.pull_in_bias = std::sqrt(s.lambda_tension * film.gap * film.gap * film.gap / (2 * epsilon0));
    s.margin = film.bias / s.pull_in_bias;
    // λ_min(K_T) is proportional to the tension.
    s.tension_needed = film.tension * s.k_e / s.lambda_tension;
    const double b = pi / film.support_spacing;
    const double across = s.lambda_tension / film.tension - b * b; // the width's part, 1/m²
    const double short_of = s.k_e / film.tension - across;
    s.spacing_needed =
        short_of <= 0 ? std::numeric_limits<double>::infinity() : pi / std::sqrt(short_of);
    s.resonance_vacuum_hz = s.stable() ? std::sqrt(s.lambda_min / film.surface_density) / two_pi
                                       : std::numeric_limits<double>::quiet_NaN();
    return s;
}

namespace {

// The closed-form logarithmic part of a near pair (e ≤ f), as NearPair holds it.
NearPair near_log(const FilmMesh& mesh, Eigen::Index e, Eigen::Index f) {
    const double h1 = length(mesh, e);
    const double h2 = length(mesh, f);
    const auto m = log_moments(
        mesh.x[static_cast<std::size_t>(e)] - mesh.x[static_cast<std::size_t>(f)], h1, h2);
    // φ_left = 1 − s/h, φ_right = s/h on each element.
    const double scale = -1 / two_pi;
    NearPair pair;
    pair.e = e;
    pair.f = f;
    pair.whole = scale * m[0][0];
    pair.mass[1][1] = scale * m[1][1] / (h1 * h2);
    pair.mass[1][0] = scale * m[1][0] / h1 - pair.mass[1][1];
    pair.mass[0][1] = scale * m[0][1] / h2 - pair.mass[1][1];
    pair.mass[0][0] = pair.whole - pair.mass[1][0] - pair.mass[0][1] - pair.mass[1][1];
    return pair;
}

// ∫∫φ_aφ_b·K and ∫∫K over one pair of elements: a on the first, b on the second.
struct PairIntegrals {
    complex I[2][2] = {};
    complex J = 0;
};

// G(R) = −Y0(kR)/4 − j·J0(kR)/4 from Chebyshev series on panels of x = kR: octaves below 2
// (Y0's logarithm at 0 is an octave's width away from each), 1.5 wide above; outside
// [x_lo, x_hi] it is evaluated directly. 16 terms leave below 1e-12 relative on every panel
// (the series converge like 5.8^−n), for less than the library's J0 and Y0 once a frequency's
// matrix needs more values than the panels take.
class KernelTable {
public:
    KernelTable(double k, double r_lo, double r_hi)
        : k_(k), octave_lo_(std::ilogb(std::min(k * r_lo, split))),
          x_lo_(std::ldexp(1.0, octave_lo_)), x_hi_(std::max(k * r_hi, split)) {
        std::array<std::array<double, terms>, terms> cosines{};
        for (int m = 0; m < terms; ++m) {
            for (int j = 0; j < terms; ++j) {
                cosines[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)] =
                    std::cos(pi * m * (j + 0.5) / terms);
            }
        }
        for (int e = octave_lo_; e < 1; ++e) {
            add_panel(std::ldexp(1.0, e), std::ldexp(1.0, e + 1), cosines);
        }
        for (double a = split; a < x_hi_; a += width) {
            add_panel(a, a + width, cosines);
        }
    }
    [[nodiscard]] complex operator()(double R) const {
        const double x = k_ * R;
        if (!(x > x_lo_) || !(x < x_hi_)) {
            return whole_kernel(k_, R);
        }
        const Panel& p = panels_[panel_of(x)];
        const double t = (2 * x - p.a - p.b) / (p.b - p.a);
        // Clenshaw's recurrence.
        complex b1 = 0;
        complex b2 = 0;
        for (int m = terms - 1; m >= 1; --m) {
            const complex b0 = 2 * t * b1 - b2 + p.c[static_cast<std::size_t>(m)];
            b2 = b1;
            b1 = b0;
        }
        return t * b1 - b2 + p.c[0];
    }

    // The values at n ≤ max_points² distances, those on one panel all at once (a far pair's
    // mostly are).
    void values(const double* R, std::size_t n, double* re, double* im) const {
        constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        std::array<std::size_t, max_points * max_points> panel; // NOLINT
        std::size_t left = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = k_ * R[i];
            if (!(x > x_lo_) || !(x < x_hi_)) {
                const complex g = whole_kernel(k_, R[i]);
                re[i] = g.real();
                im[i] = g.imag();
                panel[i] = none;
            } else {
                panel[i] = panel_of(x);
                ++left;
            }
        }
        std::array<double, max_points * max_points> t;          // NOLINT
        std::array<std::size_t, max_points * max_points> which; // NOLINT
        std::array<double, max_points * max_points> out_re;     // NOLINT
        std::array<double, max_points * max_points> out_im;     // NOLINT
        for (std::size_t first = 0; left > 0; ++first) {
            const std::size_t at = panel[first];
            if (at == none) {
                continue;
            }
            const Panel& p = panels_[at];
            std::size_t count = 0;
            for (std::size_t i = first; i < n; ++i) {
                if (panel[i] == at) {
                    t[count] = (2 * k_ * R[i] - p.a - p.b) / (p.b - p.a);
                    which[count++] = i;
                    panel[i] = none;
                }
            }
            detail::chebyshev_values(p.c.data(), terms, t.data(), count, out_re.data(),
                                     out_im.data());
            for (std::size_t c = 0; c < count; ++c) {
                re[which[c]] = out_re[c];
                im[which[c]] = out_im[c];
            }
            left -= count;
        }
    }

private:
    static constexpr int terms = 16;
    [[nodiscard]] std::size_t panel_of(double x) const {
        const std::size_t panel = x < split ? static_cast<std::size_t>(exponent(x) - octave_lo_)
                                            : static_cast<std::size_t>(-octave_lo_ + 1) +
                                                  static_cast<std::size_t>((x - split) / width);
        return std::min(panel, panels_.size() - 1);
    }
    static constexpr double split = 2;
    static constexpr double width = 1.5;
    // ⌊log2 x⌋ of a positive normal x, from its bits (std::ilogb is a library call).
    static int exponent(double x) {
        return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) - 1023;
    }
    struct Panel {
        double a = 0;
        double b = 0;
        std::array<complex, terms> c{};
    };
    void add_panel(double a, double b,
                   const std::array<std::array<double, terms>, terms>& cosines) {
        Panel p{a, b, {}};
        std::array<complex, terms> values{};
        for (int j = 0; j < terms; ++j) {
            const double t = cosines[1][static_cast<std::size_t>(j)];
            values[static_cast<std::size_t>(j)] = whole_kernel(1, (a + b) / 2 + (b - a) / 2 * t);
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
    double k_;
    int octave_lo_;
    double x_lo_;
    double x_hi_;
    std::vector<Panel> panels_;
};

// The Gauss rule of a kernel over elements at a1, a2 of lengths h1, h2, added to `out`.
template <typename Kernel>
void gauss_pair(const GaussRule& rule, const Kernel& kernel, double a1, double h1, double a2,
                double h2, PairIntegrals& out) {
    for (std::size_t p = 0; p < rule.t.size(); ++p) {
        const double x = a1 + h1 * rule.t[p];
        for (std::size_t q = 0; q < rule.t.size(); ++q) {
            const double xp = a2 + h2 * rule.t[q];
            const complex g = kernel(std::abs(x - xp)) * (rule.w[p] * rule.w[q] * h1 * h2);
            const double s = rule.t[p];
            const double t = rule.t[q];
            out.I[0][0] += g * ((1 - s) * (1 - t));
            out.I[0][1] += g * ((1 - s) * t);
            out.I[1][0] += g * (s * (1 - t));
            out.I[1][1] += g * (s * t);
            out.J += g;
        }
    }
}

// The same for the table's kernel, its values taken all at once.
void gauss_pair(const GaussRule& rule, const KernelTable& table, double a1, double h1, double a2,
                double h2, PairIntegrals& out) {
    const std::size_t n = rule.t.size();
    std::array<double, max_points * max_points> R; // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::array<double, max_points * max_points>
        g_re; // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::array<double, max_points * max_points>
        g_im; // NOLINT(cppcoreguidelines-pro-type-member-init)
    for (std::size_t p = 0; p < n; ++p) {
        const double x = a1 + h1 * rule.t[p];
        for (std::size_t q = 0; q < n; ++q) {
            R[p * n + q] = std::abs(x - (a2 + h2 * rule.t[q]));
        }
    }
    table.values(R.data(), n * n, g_re.data(), g_im.data());
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t q = 0; q < n; ++q) {
            const complex gw =
                complex(g_re[p * n + q], g_im[p * n + q]) * (rule.w[p] * rule.w[q] * h1 * h2);
            const double s = rule.t[p];
            const double t = rule.t[q];
            out.I[0][0] += gw * ((1 - s) * (1 - t));
            out.I[0][1] += gw * ((1 - s) * t);
            out.I[1][0] += gw * (s * (1 - t));
            out.I[1][1] += gw * (s * t);
            out.J += gw;
        }
    }
}

// A pair's integrals: the logarithm in closed form when the pair is near (`log` given), the
// rest by a Gauss rule fine enough for the wave across the longer element.
PairIntegrals pair_integrals(const GaussRules& rules, const KernelTable& table, double k,
                             double gap, double a1, double h1, double a2, double h2,
                             const NearPair* log) {
    PairIntegrals out;
    const double hmax = std::max(h1, h2);
    if (log != nullptr) {
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                out.I[a][b] = log->mass[a][b];
            }
        }
        out.J = log->whole;
        gauss_pair(
            rules(std::max(points_for(k * hmax), 3)), [k](double R) { return smooth_kernel(k, R); },
            a1, h1, a2, h2, out);
    } else {
        // The logarithm's own smoothness sets a floor on the points.
        const int floor = gap >= far_ratio * hmax ? 2 : 3;
        gauss_pair(rules(std::max(points_for(k * hmax), floor)), table, a1, h1, a2, h2, out);
    }
    return out;
}

// The rows [0, rows) of the hypersingular matrix on the interior nodes (all its columns).
// Between nodes whose both elements lie on the lattice it is Toeplitz: one row of values from
// the integrals of each lattice offset fills those; the rest sum their four element pairs.
Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>
assemble(const AirOperator& air, double k, Eigen::Index rows) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index ne = mesh.elements();
    const Eigen::Index n = mesh.nodes() - 2;
    const GaussRules rules;
    const double h = air.unit;
    double shortest = mesh.x.back() - mesh.x.front();
    for (Eigen::Index e = 0; e < ne; ++e) {
        shortest = std::min(shortest, length(mesh, e));
    }
    // Far pairs lie more than near_ratio of their longer element apart.
    const KernelTable table(k, near_ratio * shortest, mesh.x.back() - mesh.x.front());
    const auto x = [&](Eigen::Index i) { return mesh.x[static_cast<std::size_t>(i)]; };
    const auto lat = [&](Eigen::Index e) { return air.lattice[static_cast<std::size_t>(e)]; };

    // Lattice pairs by offset δ = lattice(f) − lattice(e) ≥ 0: their matrix entries by locals.
    Eigen::Index span = 0;
    for (Eigen::Index e = 0; e < ne; ++e) {
        span = std::max(span, lat(e) + 1);
    }
    std::vector<std::array<std::array<complex, 2>, 2>> by_offset(static_cast<std::size_t>(span));
    const auto entries = [k](const PairIntegrals& P, double h1, double h2) {
        std::array<std::array<complex, 2>, 2> v{};
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                const double slopes = (a == 0 ? -1 : 1) * (b == 0 ? -1 : 1) / (h1 * h2);
                v[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] =
                    k * k * P.I[a][b] - slopes * P.J;
            }
        }
        return v;
    };
    for (Eigen::Index d = 0; d < span; ++d) {
        const double a2 = static_cast<double>(d) * h;
        const double gap = std::max(0.0, a2 - h);
        NearPair log;
        const bool near = gap <= near_ratio * h;
        if (near) {
            const auto m = log_moments(-a2, h, h);
            const double scale = -1 / two_pi;
            log.whole = scale * m[0][0];
            log.mass[1][1] = scale * m[1][1] / (h * h);
            log.mass[1][0] = scale * m[1][0] / h - log.mass[1][1];
            log.mass[0][1] = scale * m[0][1] / h - log.mass[1][1];
            log.mass[0][0] = log.whole - log.mass[1][0] - log.mass[0][1] - log.mass[1][1];
        }
        by_offset[static_cast<std::size_t>(d)] =
            entries(pair_integrals(rules, table, k, gap, 0, h, a2, h, near ? &log : nullptr), h, h);
    }
    const auto lattice_entry = [&](Eigen::Index d, int a, int b) {
        return d >= 0 ? by_offset[static_cast<std::size_t>(d)][static_cast<std::size_t>(a)]
                                 [static_cast<std::size_t>(b)]
                      : by_offset[static_cast<std::size_t>(-d)][static_cast<std::size_t>(b)]
                                 [static_cast<std::size_t>(a)];
    };

    // Every element off the lattice against every element: entries oriented (off, other).
    const auto n_off = static_cast<Eigen::Index>(air.off_lattice.size());
    std::vector<Eigen::Index> off_index(static_cast<std::size_t>(ne), -1);
    std::vector<std::array<std::array<complex, 2>, 2>> off_entries(
        static_cast<std::size_t>(n_off * ne));
    for (Eigen::Index r = 0; r < n_off; ++r) {
        off_index[static_cast<std::size_t>(air.off_lattice[static_cast<std::size_t>(r)])] = r;
    }
    // A mirrored mesh's right half repeats its left: element e against f there is ne−1−e
    // against ne−1−f with both locals swapped.
    const bool mirrored = is_mirrored(mesh);
    for (Eigen::Index r = 0; r < n_off; ++r) {
        const Eigen::Index e = air.off_lattice[static_cast<std::size_t>(r)];
        const Eigen::Index image = off_index[static_cast<std::size_t>(ne - 1 - e)];
        if (mirrored && e >= ne - 1 - e && image >= 0 && image != r) {
            for (Eigen::Index f = 0; f < ne; ++f) {
                const auto& from = off_entries[static_cast<std::size_t>(image * ne + ne - 1 - f)];
                auto& to = off_entries[static_cast<std::size_t>(r * ne + f)];
                for (std::size_t a = 0; a < 2; ++a) {
                    for (std::size_t b = 0; b < 2; ++b) {
                        to[a][b] = from[1 - a][1 - b];
                    }
                }
            }
            continue;
        }
        const double h1 = length(mesh, e);
        for (Eigen::Index f = 0; f < ne; ++f) {
            const double h2 = length(mesh, f);
            const double gap = gap_between(mesh, e, f);
            const bool near = gap <= near_ratio * std::max(h1, h2);
            NearPair log;
            if (near) {
                // air.near holds every near pair once, e ≤ f, in order.
                const std::pair<Eigen::Index, Eigen::Index> key{std::min(e, f), std::max(e, f)};
                const auto found = std::lower_bound(air.near.begin(), air.near.end(), key,
                                                    [](const NearPair& p, const auto& at) {
                                                        return std::pair{p.e, p.f} < at;
                                                    });
                log = found != air.near.end() && found->e == key.first && found->f == key.second
                          ? *found
                          : near_log(mesh, key.first, key.second);
                if (f < e) { // oriented (e, f)
                    std::swap(log.mass[0][1], log.mass[1][0]);
                }
            }
            off_entries[static_cast<std::size_t>(r * ne + f)] = entries(
                pair_integrals(rules, table, k, gap, x(e), h1, x(f), h2, near ? &log : nullptr), h1,
                h2);
        }
    }
    // The entry of element pair (e, f) for locals a on e, b on f.
    const auto pair_entry = [&](Eigen::Index e, int a, Eigen::Index f, int b) {
        const Eigen::Index re = off_index[static_cast<std::size_t>(e)];
        const Eigen::Index rf = off_index[static_cast<std::size_t>(f)];
        if (re >= 0) {
            return off_entries[static_cast<std::size_t>(re * ne + f)][static_cast<std::size_t>(a)]
                              [static_cast<std::size_t>(b)];
        }
        if (rf >= 0) {
            return off_entries[static_cast<std::size_t>(rf * ne + e)][static_cast<std::size_t>(b)]
                              [static_cast<std::size_t>(a)];
        }
        return lattice_entry(lat(f) - lat(e), a, b);
    };
    // Interior node i is global node i + 1: the right end (local 1) of element i and the left
    // end (local 0) of element i + 1.
    const auto node_entry = [&](Eigen::Index i, Eigen::Index j) {
        return pair_entry(i, 1, j, 1) + pair_entry(i, 1, j + 1, 0) + pair_entry(i + 1, 0, j, 1) +
               pair_entry(i + 1, 0, j + 1, 0);
    };
    std::vector<bool> regular(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) {
        regular[static_cast<std::size_t>(i)] = lat(i) >= 0 && lat(i + 1) >= 0;
    }
    // T(d) between regular nodes d lattice places apart, d in (−span, span).
    std::vector<complex> toeplitz(static_cast<std::size_t>(2 * span + 1));
    for (Eigen::Index d = -span + 1; d < span; ++d) {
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
        if (!regular[static_cast<std::size_t>(j)]) {
            continue;
        }
        if (runs.empty() || runs.back().second != j) {
            runs.emplace_back(j, j + 1);
        } else {
            ++runs.back().second;
        }
    }
    Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> H(rows, n);
    for (Eigen::Index i = 0; i < rows; ++i) {
        if (!regular[static_cast<std::size_t>(i)]) {
            for (Eigen::Index j = 0; j < n; ++j) {
                H(i, j) = node_entry(i, j);
            }
            continue;
        }
        Eigen::Index j = 0;
        for (const auto& [first, end] : runs) {
            for (; j < first; ++j) {
                H(i, j) = node_entry(i, j);
            }
            const Eigen::Index from = lat(first + 1) - lat(i + 1) + span;
            H.row(i).segment(first, end - first) =
                Eigen::Map<const Eigen::VectorXcd>(toeplitz.data() + from, end - first);
            j = end;
        }
        for (; j < n; ++j) {
            H(i, j) = node_entry(i, j);
        }
    }
    return H;
}

} // namespace

AirOperator air_operator(FilmMesh mesh) {
    AirOperator air;
    const Eigen::Index ne = mesh.elements();
    for (Eigen::Index e = 0; e < ne; ++e) {
        const double h1 = length(mesh, e);
        for (Eigen::Index f = e; f < ne; ++f) {
            if (gap_between(mesh, e, f) > near_ratio * std::max(h1, length(mesh, f))) {
                continue;
            }
            air.near.push_back(near_log(mesh, e, f));
        }
    }
    air.unit = mesh.pitch / mesh.elements_per_strip;
    const double left = mesh.x.front();
    air.lattice.assign(static_cast<std::size_t>(ne), -1);
    for (Eigen::Index e = 0; e < ne; ++e) {
        const double at = (mesh.x[static_cast<std::size_t>(e)] - left) / air.unit;
        const double whole = std::round(at);
        if (std::abs(at - whole) < 1e-9 && std::abs(length(mesh, e) / air.unit - 1) < 1e-9) {
            air.lattice[static_cast<std::size_t>(e)] = static_cast<Eigen::Index>(whole);
        } else {
            air.off_lattice.push_back(e);
        }
    }
    air.mesh = std::move(mesh);
    return air;
}

Eigen::MatrixXcd hypersingular(const AirOperator& air, double k) {
    return assemble(air, k, air.mesh.nodes() - 2);
}

RowMatrix air_rows(const AirOperator& air, double k, Eigen::Index rows) {
    return assemble(air, k, rows);
}

Eigen::VectorXcd air_load(const AirOperator& air, double w, const Eigen::VectorXcd& v, double rho,
                          double c) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index N = mesh.nodes();
    const Eigen::Index n = N - 2;
    // −jωρ·∫ψ_j v for every interior ψ_j, v piecewise linear through all nodes.
    Eigen::VectorXcd rhs = Eigen::VectorXcd::Zero(n);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        const double h = length(mesh, e);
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

// ∫ψ_i·F on the interior nodes, 0 on the held ones.
Eigen::VectorXcd weak_force(const FilmMesh& mesh, const Eigen::VectorXcd& force) {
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

FilmSolver::FilmSolver(const AirOperator& air, const Film& film, double rho, double c)
    : air_(&air), film_(film), rho_(rho), c_(c) {}

FilmState FilmSolver::solve(double w, const Eigen::VectorXcd& force) {
    const FilmMesh& mesh = air_->mesh;
    check_force(mesh, force);
    const Mechanics z = mechanics(mesh, film_, w);
    const Fold fold(mesh, force);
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

Eigen::VectorXcd strip_means(const FilmMesh& mesh, const Eigen::VectorXcd& nodal) {
    Eigen::VectorXcd out = Eigen::VectorXcd::Zero(mesh.strips);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        out(mesh.strip_of[static_cast<std::size_t>(e)]) +=
            length(mesh, e) / 2 * (nodal(e) + nodal(e + 1));
    }
    return out / mesh.pitch;
}

Eigen::VectorXd strip_peaks(const FilmMesh& mesh, const Eigen::VectorXcd& nodal) {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(mesh.strips);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        double& peak = out(mesh.strip_of[static_cast<std::size_t>(e)]);
        peak = std::max({peak, std::abs(nodal(e)), std::abs(nodal(e + 1))});
    }
    return out;
}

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

double thin_wire_surface_field(double V, double a, double s, double d) {
    const double x = two_pi * d / s;
    const double lambda = V / std::log(s / (pi * a) * std::sinh(x)); // λ/(2πε₀)
    return lambda / a * (1 + two_pi * a / s / std::tanh(x));
}

double wire_surface_field(double V, double a, double s, double d) {
    // Charges at 0.7a: few enough orders of conditioning lost (about 1e7) for a field ripple of
    // about 2e-6 between the collocation points.
    constexpr int m = 48;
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
    const double a_cm = a * 100;
    return 3e6 * delta * (1 + 0.301 / std::sqrt(delta * a_cm));
}

} // namespace model
