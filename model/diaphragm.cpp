/*
 * Models a stretched film across the panel's width with piecewise linear elements, coupled to the
 * air on both sides by a two-dimensional boundary integral, and works out surface fields of a row
 * of wires near a plane. film_mesh places the nodes; air_operator takes that mesh over and adds
 * the integrals that do not depend on frequency; solve_film and air_load then build the dense
 * frequency-dependent matrix and solve it at each call. Their nodal results, two end nodes
 * included, are reduced by strip_means, strip_peaks and width_integral. film_stability needs just
 * the mesh and the film. No state is kept between calls, and the wire functions at the end stand
 * apart from the mesh.
 */
#include "model/diaphragm.hpp"

#include "model/error.hpp"

#include <Eigen/LU>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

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

// The rules used, by point count 1 … 10.
struct GaussRules {
    // Indexed by the point count itself, so entry 0 stays empty.
    std::array<GaussRule, 11> by_count;
    GaussRules() {
        for (int n = 1; n <= 10; ++n) {
            by_count[static_cast<std::size_t>(n)] = gauss_rule(n);
        }
    }
    // There is no range check: n must be 1 to 10, which the counts from points_for satisfy.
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

// G + ln R/2π with G = −(j/4)·H0(2)(kR) = −Y0(kR)/4 − j·J0(kR)/4: continuous at R = 0.
complex smooth_kernel(double k, double R) {
    // Y0 and ln R both run to −∞ as R goes to 0 and only their combination is finite, so below
    // 1e-8 the limit is written out. It needs k > 0, since ln(k/2) stays in it.
    const double x = k * R;
    if (x < 1e-8) {
        return {-(std::log(k / 2) + euler_gamma) / two_pi, -0.25};
    }
    return {-y0(x) / 4 + std::log(R) / two_pi, -j0(x) / 4};
}

// The kernel G with its logarithm left in, for pairs far enough apart that R cannot be 0; at R = 0
// it diverges.
complex whole_kernel(double k, double R) {
    const double x = k * R;
    return {-y0(x) / 4, -j0(x) / 4};
}

// Gauss points per element from kh, the phase in radians the sound gains along the element. At 10
// kHz and 343 m/s k is about 183 1/m, so a 3 mm element has kh = 0.55 and gets 4 points. Above kh
// = 3 the count stays at 10, the largest rule held.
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
constexpr double far_ratio = 10.5; // beyond it the logarithm needs only two points

// A symmetric tridiagonal matrix on the interior nodes.
struct Tridiagonal {
    Eigen::VectorXd diag; // n
    Eigen::VectorXd off;  // n − 1: (i, i+1)
};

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
    // d holds the pivots and c the multipliers; c(0) is never set or read. The factors are worked
    // out once and then applied to whole rows of B, which is why a row-major B suits this routine.
    d(0) = diag(0);
    for (Eigen::Index i = 1; i < n; ++i) {
        c(i) = off(i - 1) / d(i - 1);
        d(i) = diag(i) - c(i) * off(i - 1);
    }
    for (Eigen::Index i = 1; i < n; ++i) {
        B.row(i) -= c(i) * B.row(i - 1);
    }
    B.row(n - 1) /= d(n - 1);
    for (Eigen::Index i = n - 2; i >= 0; --i) {
        B.row(i) = (B.row(i) - off(i) * B.row(i + 1)) / d(i);
    }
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

// Stores the logarithmic part −ln R/2π of the near pairs' integrals in closed form. It does not
// depend on frequency, so one result serves any number of hypersingular calls. Pairs are kept with
// f ≥ e, since the matrix is symmetric.
AirOperator air_operator(FilmMesh mesh) {
    AirOperator air;
    const Eigen::Index ne = mesh.elements();
    for (Eigen::Index e = 0; e < ne; ++e) {
        const double h1 = length(mesh, e);
        const double a1 = mesh.x[static_cast<std::size_t>(e)];
        for (Eigen::Index f = e; f < ne; ++f) {
            const double h2 = length(mesh, f);
            if (gap_between(mesh, e, f) > near_ratio * std::max(h1, h2)) {
                continue;
            }
            const double a2 = mesh.x[static_cast<std::size_t>(f)];
            // x − x′ = (a1 + s) − (a2 + t), so the constant in the logarithm is a1 − a2.
            const auto m = log_moments(a1 - a2, h1, h2);
            // φ_left = 1 − s/h, φ_right = s/h on each element.
            const double scale = -1 / two_pi;
            NearPair pair;
            pair.e = e;
            pair.f = f;
            pair.whole = scale * m[0][0];
            pair.mass[1][1] = scale * m[1][1] / (h1 * h2);
            // s/h1 times (1 − t/h2) is the plain s moment less the s·t one, already stored in
            // mass[1][1].
            pair.mass[1][0] = scale * m[1][0] / h1 - pair.mass[1][1];
            pair.mass[0][1] = scale * m[0][1] / h2 - pair.mass[1][1];
            // The two shape functions on an element sum to 1, so the four entries must sum to the
            // whole integral.
            pair.mass[0][0] = pair.whole - pair.mass[1][0] - pair.mass[0][1] - pair.mass[1][1];
            air.near.push_back(pair);
        }
    }
    // Moved only now, because the loop above still reads the mesh.
    air.mesh = std::move(mesh);
    return air;
}

// Fills the symmetric matrix of k²·∬G·φᵢφⱼ − ∬G·φᵢ′φⱼ′ over the interior nodes. Putting the
// derivatives on the shape functions leaves just the logarithmic singularity of G to integrate.
// Needs k > 0.
Eigen::MatrixXcd hypersingular(const AirOperator& air, double k) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index ne = mesh.elements();
    const Eigen::Index n = mesh.nodes() - 2;
    Eigen::MatrixXcd H = Eigen::MatrixXcd::Zero(n, n);
    const GaussRules rules;
    // Adds the element pair's local block (a on e, b on f) and its mirror.
    const auto add = [&](Eigen::Index e, Eigen::Index f, const complex(&I)[2][2], complex J) {
        const double h1 = length(mesh, e);
        const double h2 = length(mesh, f);
        for (int a = 0; a < 2; ++a) {
            // Local ends 0 and 1 map to unknowns e − 1 and e; an end on the panel's edge has no
            // unknown and is skipped.
            const Eigen::Index i = e + a - 1;
            if (i < 0 || i >= n) {
                continue;
            }
            for (int b = 0; b < 2; ++b) {
                const Eigen::Index j = f + b - 1;
                if (j < 0 || j >= n) {
                    continue;
                }
                const double slopes = (a == 0 ? -1 : 1) * (b == 0 ? -1 : 1) / (h1 * h2);
                const complex value = k * k * I[a][b] - slopes * J;
                H(i, j) += value;
                // Pairs are visited once with f > e, so the mirrored entry is added here. If
                // neighbours share a node, i equals j and the value rightly goes in twice, once
                // for each order of the pair. For e = f the loops over a and b already cover both
                // orders.
                if (e != f) {
                    H(j, i) += value;
                }
            }
        }
    };
    // Gauss rule of the kernel (whole or smooth part) over one pair.
    const auto integrate = [&](Eigen::Index e, Eigen::Index f, int points, bool smooth,
                               complex(&I)[2][2], complex& J) {
        const GaussRule& rule = rules(points);
        const double a1 = mesh.x[static_cast<std::size_t>(e)];
        const double a2 = mesh.x[static_cast<std::size_t>(f)];
        const double h1 = length(mesh, e);
        const double h2 = length(mesh, f);
        for (std::size_t p = 0; p < rule.t.size(); ++p) {
            const double x = a1 + h1 * rule.t[p];
            for (std::size_t q = 0; q < rule.t.size(); ++q) {
                const double xp = a2 + h2 * rule.t[q];
                const double R = std::abs(x - xp);
                const complex g = (smooth ? smooth_kernel(k, R) : whole_kernel(k, R)) *
                                  (rule.w[p] * rule.w[q] * h1 * h2);
                const double s = rule.t[p];
                const double t = rule.t[q];
                I[0][0] += g * ((1 - s) * (1 - t));
                I[0][1] += g * ((1 - s) * t);
                I[1][0] += g * (s * (1 - t));
                I[1][1] += g * (s * t);
                J += g;
            }
        }
    };
    // The elements of the uniform interior lie on a lattice: a pair's integrals there depend only
    // on its offset, so each offset's are computed once.
    const double unit = mesh.pitch / mesh.elements_per_strip;
    const double left = mesh.x.front();
    std::vector<Eigen::Index> lattice(static_cast<std::size_t>(ne), -1);
    for (Eigen::Index e = 0; e < ne; ++e) {
        const double at = (mesh.x[static_cast<std::size_t>(e)] - left) / unit;
        const double whole = std::round(at);
        // An element counts when it starts on a multiple of the unit length and is one unit long.
        // Graded elements, and those changed by a support, keep −1 and are integrated one by one.
        if (std::abs(at - whole) < 1e-9 && std::abs(length(mesh, e) / unit - 1) < 1e-9) {
            lattice[static_cast<std::size_t>(e)] = static_cast<Eigen::Index>(whole);
        }
    }
    struct Shared {
        complex I[2][2] = {};
        complex J = 0;
        bool done = false;
    };
    const auto span = static_cast<std::size_t>(std::round((mesh.x.back() - left) / unit)) + 1;
    // Separate caches, because near pairs integrate the smooth remainder and far pairs the whole
    // kernel.
    std::vector<Shared> near_cache(span);
    std::vector<Shared> far_cache(span);
    const auto shared = [&](Eigen::Index e, Eigen::Index f, int points, bool smooth,
                            complex(&I)[2][2], complex& J) {
        const Eigen::Index le = lattice[static_cast<std::size_t>(e)];
        const Eigen::Index lf = lattice[static_cast<std::size_t>(f)];
        if (le < 0 || lf < 0) {
            integrate(e, f, points, smooth, I, J);
            return;
        }
        // The offset is not negative because callers pass f ≥ e. Offsets up to 4 leave a gap of at
        // most 3 lengths and are near; from 5 on they are far. One offset therefore has one kernel
        // and one point count.
        Shared& entry = (smooth ? near_cache : far_cache)[static_cast<std::size_t>(lf - le)];
        if (!entry.done) {
            integrate(e, f, points, smooth, entry.I, entry.J);
            entry.done = true;
        }
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                I[a][b] += entry.I[a][b];
            }
        }
        J += entry.J;
    };
    // Near pairs: the stored logarithm plus a Gauss rule of at least 3 points for the smooth
    // remainder.
    for (const NearPair& pair : air.near) {
        complex I[2][2] = {{pair.mass[0][0], pair.mass[0][1]}, {pair.mass[1][0], pair.mass[1][1]}};
        complex J = pair.whole;
        const double kh = k * std::max(length(mesh, pair.e), length(mesh, pair.f));
        shared(pair.e, pair.f, std::max(points_for(kh), 3), true, I, J);
        add(pair.e, pair.f, I, J);
    }
    for (Eigen::Index e = 0; e < ne; ++e) {
        for (Eigen::Index f = e + 1; f < ne; ++f) {
            const double hmax = std::max(length(mesh, e), length(mesh, f));
            const double gap = gap_between(mesh, e, f);
            // Must be the same test as in air_operator. If the two differed, some pairs would be
            // counted twice or left out.
            if (gap <= near_ratio * hmax) {
                continue;
            }
            complex I[2][2] = {};
            complex J = 0;
            // The logarithm's own smoothness sets a floor on the points.
            const int floor = gap >= far_ratio * hmax ? 2 : 3;
            shared(e, f, std::max(points_for(k * hmax), floor), false, I, J);
            add(e, f, I, J);
        }
    }
    return H;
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

// Solves the film's force balance Z·v + M·μ = F with μ as the only unknown, since the air gives v
// = P·μ. The force is uniform on each strip; μ and v come back at all nodes.
FilmState solve_film(const AirOperator& air, const Film& film, double w,
                     const Eigen::VectorXcd& force, double rho, double c) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index N = mesh.nodes();
    const Eigen::Index n = N - 2;
    if (force.size() != mesh.strips) {
        throw Error("solve_film", "solve_film: expects one force per strip");
    }
    const complex jw(0, w);
    // v = P·μ from the air: jωρ·M·v = −H·μ.
    // Row-major: the tridiagonal solve and the assembly below work row by row.
    RowMatrix P = hypersingular(air, w / c);
    const Tridiagonal M = mass_matrix(mesh);
    const Tridiagonal S = stiffness_matrix(mesh);
    // P starts as H, and this solve with the scaling below turns it into −M⁻¹·H/(jωρ) in place.
    tridiagonal_solve(M.diag, M.off, P);
    P *= -1.0 / (jw * rho);
    // Z = α·M + β·S, the film's impedance in weak form.
    const double b = pi / film.support_spacing;
    // Terms per unit area: mass, damping, and stiffness over jω. The tension between supports
    // along the other direction stiffens the film, and the bias softens it.
    const complex alpha =
        jw * film.surface_density + film.damping +
        (film.tension * b * b - electrostatic_stiffness(film.bias, film.gap)) / jw;
    const complex beta = film.tension / jw;
    RowMatrix A(n, n);
    Eigen::VectorXcd rhs = Eigen::VectorXcd::Zero(n);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        const double h = length(mesh, e);
        const complex F = force(mesh.strip_of[static_cast<std::size_t>(e)]);
        if (e >= 1) {
            // A uniform force on an element goes half to each end node.
            rhs(e - 1) += F * (h / 2);
        }
        if (e + 1 <= n) {
            rhs(e) += F * (h / 2);
        }
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        if (mesh.held[static_cast<std::size_t>(i + 1)]) {
            A.row(i) = P.row(i); // a support: v = 0 there
            rhs(i) = 0;
        } else {
            // Z is tridiagonal, so row i of Z·P needs just rows i − 1, i and i + 1 of P and no
            // full matrix product. The M terms add the air load μ itself.
            A.row(i) = (alpha * M.diag(i) + beta * S.diag(i)) * P.row(i);
            A(i, i) += M.diag(i);
            if (i >= 1) {
                A.row(i) += (alpha * M.off(i - 1) + beta * S.off(i - 1)) * P.row(i - 1);
                A(i, i - 1) += M.off(i - 1);
            }
            if (i + 1 < n) {
                A.row(i) += (alpha * M.off(i) + beta * S.off(i)) * P.row(i + 1);
                A(i, i + 1) += M.off(i);
            }
        }
        // Rows scaled alike: the mechanical and the constraint rows differ by orders.
        const double scale = A.row(i).cwiseAbs().maxCoeff();
        if (scale > 0) {
            A.row(i) /= scale;
            rhs(i) /= scale;
        }
    }
    // A mirrored film under a mirrored force moves symmetrically: the first half of the nodes
    // (and the centre node) with the columns of their mirror images folded in carry it all.
    const bool mirrored = is_mirrored(mesh) && force == force.reverse();
    // For n = 5, half is 2 and m is 3: unknowns 0 and 1 stand for 4 and 3 as well, and 2 is the
    // centre. Only the first m equations are needed, as the rest are their mirror images.
    const Eigen::Index half = n / 2;
    const Eigen::Index m = mirrored ? half + n % 2 : n;
    RowMatrix R = A.topLeftCorner(m, m);
    if (mirrored) {
        // Reversed so that each column lands on its mirror image: with n = 5, column 4 is added to
        // column 0 and column 3 to column 1.
        R.leftCols(half) += A.topRightCorner(m, half).rowwise().reverse();
    }
    const Eigen::VectorXcd r = rhs.head(m);
    const Eigen::PartialPivLU<RowMatrix> lu = R.partialPivLu();
    Eigen::VectorXcd u = lu.solve(r);
    // One step of refinement: near resonance the system is badly conditioned.
    u += lu.solve(r - R * u);
    Eigen::VectorXcd mu = u;
    if (mirrored) {
        // resize drops the old values, so both halves are written again from u; an odd centre node
        // is not repeated.
        mu.resize(n);
        mu.head(m) = u;
        mu.tail(half) = u.head(half).reverse();
    }
    FilmState state{Eigen::VectorXcd::Zero(N), Eigen::VectorXcd::Zero(N)};
    state.mu.segment(1, n) = mu;
    // Uses P as the air gave it; the row scaling touched A and rhs alone.
    state.v.segment(1, n) = P * mu;
    for (Eigen::Index i = 0; i < N; ++i) {
        if (mesh.held[static_cast<std::size_t>(i)]) {
            // The solve leaves rounding residue at the supports, and this makes their velocity
            // exactly 0.
            state.v(i) = 0;
        }
    }
    return state;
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

// The magnitude of a linear complex function is largest at an end of its element, so nodes
// suffice. A node between two strips counts for both.
Eigen::VectorXd strip_peaks(const FilmMesh& mesh, const Eigen::VectorXcd& nodal) {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(mesh.strips);
    for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
        double& peak = out(mesh.strip_of[static_cast<std::size_t>(e)]);
        peak = std::max({peak, std::abs(nodal(e)), std::abs(nodal(e + 1))});
    }
    return out;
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
