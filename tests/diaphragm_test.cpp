#include "model/diaphragm.hpp"
#include "model/error.hpp"
#include "model/film_modes.hpp"
#include "sim/diaphragm.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using complex = std::complex<double>;
using model::pi;
using model::two_pi;
constexpr double rho = model::air_density;
constexpr double c = model::speed_of_sound;

// ∫ across the width of a piecewise-linear nodal field.
complex total(const model::FilmMesh& mesh, const Eigen::VectorXcd& nodal) {
    return model::width_integral(mesh, nodal, Eigen::VectorXcd::Ones(mesh.nodes()));
}

// Power per metre through a far circle from the double layer μ (piecewise linear on the mesh),
// computed from its far field alone: p·√R → (−j/4)·k·cosθ·√(2/(πk))·e^{…}·∫μ(x)e^{jkx·sinθ}dx.
double far_field_power(const model::FilmMesh& mesh, const Eigen::VectorXcd& mu, double k) {
    // 8-point Gauss–Legendre on [−1, 1].
    const double t[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                         0.9602898564975363};
    const double w[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                         0.1012285362903763};
    const int angles = 4000; // the trapezoidal rule is spectrally accurate on the circle
    double power = 0;
    for (int a = 0; a < angles; ++a) {
        const double theta = two_pi * (a + 0.5) / angles;
        complex m = 0;
        for (Eigen::Index e = 0; e < mesh.elements(); ++e) {
            const double x0 = mesh.x[static_cast<std::size_t>(e)];
            const double h = mesh.x[static_cast<std::size_t>(e + 1)] - x0;
            for (int q = 0; q < 8; ++q) {
                const double u = (1 + (q < 4 ? -t[q] : t[q - 4])) / 2;
                const complex value = mu(e) * (1 - u) + mu(e + 1) * u;
                m += (h / 2 * w[q % 4]) * value *
                     std::exp(complex(0, k * (x0 + h * u) * std::sin(theta)));
            }
        }
        const double cs = std::cos(theta);
        power += k * cs * cs / (8 * pi) * std::norm(m) * (two_pi / angles);
    }
    return power / (rho * c);
}

// ---- stability ----------------------------------------------------------------------------

struct SpanCase {
    const char* name;
    std::vector<double> supports; // m from the centre
    std::vector<double> spans;    // m, left to right
};

// Shown by its name in test listings (its default print holds pointers, which change each run).
void PrintTo(const SpanCase& span, std::ostream* out) {
    *out << span.name;
}

class MembraneModes : public testing::TestWithParam<SpanCase> {};

// Each span between clamps is a rectangular membrane L × b: f = (c_T/2)·√(1/L² + 1/b²).
TEST_P(MembraneModes, ConvergeToTheRectangularMembraneAsThePitchShrinks) {
    const double width = 0.288;
    const double T = 300;
    const double rho_s = 6e-6 * 1390;
    const double b = 1.2;
    const SpanCase& sc = GetParam();
    std::vector<double> previous(sc.spans.size(), 1.0);
    for (const Eigen::Index strips : {12, 24, 48, 96}) {
        const model::FilmMesh mesh =
            model::film_mesh(strips, width / static_cast<double>(strips), 2, sc.supports);
        const std::vector<double> lambda = model::span_eigenvalues(mesh, T, b);
        ASSERT_EQ(lambda.size(), sc.spans.size());
        for (std::size_t i = 0; i < lambda.size(); ++i) {
            const double L = sc.spans[i];
            const double exact = std::sqrt(T / rho_s) / 2 * std::hypot(1 / L, 1 / b);
            const double error = std::sqrt(lambda[i] / rho_s) / two_pi / exact - 1;
            EXPECT_GT(error, 0) << "a consistent-mass mesh is stiffer than the membrane";
            EXPECT_LT(error, previous[i] / 3) << strips << " strips, span " << i;
            previous[i] = error;
        }
    }
    for (const double error : previous) {
        EXPECT_LT(error, 2e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Supports, MembraneModes,
                         testing::Values(SpanCase{"none", {}, {0.288}},
                                         SpanCase{"centre", {0.0}, {0.144, 0.144}},
                                         // off the strip edges: the mesh splits an element there
                                         SpanCase{"off_centre", {-0.0601}, {0.0839, 0.2041}}),
                         [](const testing::TestParamInfo<SpanCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(FilmStability, PullInBiasIsTheClosedFormAndTheNeededFiguresHoldExactly) {
    const double width = 0.288;
    model::Film film; // 300 N/m, b = 1.2 m, d = 1.5 mm, 5 kV: collapses
    const model::FilmMesh mesh = model::film_mesh(96, width / 96, 8, {});
    const model::FilmStability s = model::film_stability(mesh, film);
    const double lambda_T = film.tension * (std::pow(pi / width, 2) + std::pow(pi / 1.2, 2));
    const double d3 = std::pow(film.gap, 3);
    EXPECT_NEAR(s.pull_in_bias / std::sqrt(lambda_T * d3 / (2 * model::epsilon0)), 1, 1e-5);
    EXPECT_FALSE(s.stable());
    EXPECT_TRUE(std::isnan(s.resonance_vacuum_hz));
    EXPECT_NEAR(s.margin, film.bias / s.pull_in_bias, 1e-12);

    // At the pull-in bias, with the tension needed, or with the spacing needed, the lowest
    // eigenvalue of K_T − k_e is zero.
    model::Film at_pull_in = film;
    at_pull_in.bias = s.pull_in_bias;
    model::Film tensioned = film;
    tensioned.tension = s.tension_needed;
    model::Film spaced = film;
    spaced.support_spacing = s.spacing_needed;
    for (const model::Film& f : {at_pull_in, tensioned, spaced}) {
        EXPECT_NEAR(model::film_stability(mesh, f).lambda_min / s.k_e, 0, 1e-9);
    }
    // A bias below pull-in holds, and the vacuum resonance follows λ_min(K_T − k_e).
    model::Film held = film;
    held.bias = 2000;
    const model::FilmStability h = model::film_stability(mesh, held);
    EXPECT_TRUE(h.stable());
    const double k_e = 2 * model::epsilon0 * 2000.0 * 2000.0 / d3;
    EXPECT_NEAR(h.resonance_vacuum_hz /
                    (std::sqrt((lambda_T - k_e) / film.surface_density) / two_pi),
                1, 1e-4);
    // So much tension across that no support spacing is needed.
    model::Film taut = film;
    taut.tension = 2000;
    EXPECT_TRUE(std::isinf(model::film_stability(mesh, taut).spacing_needed));
}

// ---- the air -----------------------------------------------------------------------------

// A plate moving as one at kW ≪ 1 carries the 2-D potential-flow added mass ρπ(W/2)² per metre.
TEST(AirLoad, UniformMotionAtLowFrequencyFeelsThePlatesAddedMass) {
    const double width = 0.288;
    const model::AirOperator air = model::air_operator(model::film_mesh(96, width / 96, 2, {}));
    const double w = two_pi * 10; // kW = 0.05
    const Eigen::VectorXcd v = Eigen::VectorXcd::Ones(air.mesh.nodes());
    const complex force = total(air.mesh, model::air_load(air, w, v, rho, c));
    const complex mass = force / complex(0, w);
    EXPECT_NEAR(mass.real() / (rho * pi * width * width / 4), 1, 0.02);
    EXPECT_LT(std::abs(mass.imag()), 1e-3 * mass.real()); // hardly any radiation yet
}

// A wide panel (kW = 500) driven uniformly loads each side with ρc.
TEST(AirLoad, WidePanelTendsToTwoRhoCPerArea) {
    const double width = 0.25;
    const model::AirOperator air = model::air_operator(model::film_mesh(250, width / 250, 2, {}));
    const double k = 500 / width;
    const Eigen::VectorXcd v = Eigen::VectorXcd::Ones(air.mesh.nodes());
    const complex z = total(air.mesh, model::air_load(air, k * c, v, rho, c)) / width;
    EXPECT_NEAR(z.real() / (2 * rho * c), 1, 0.02);
    EXPECT_LT(std::abs(z.imag()) / (2 * rho * c), 0.02);
}

// The film on that wide panel, driven alike everywhere: its mass against the air's 2ρc, so the
// air load is μ/F = 2ρc/(2ρc + jωρ_s) but for the edges.
// ---- the air's matrix against a brute-force reference ------------------------------------

// ∫∫φ_a(x)φ_b(y)·G(|x − y|) dx dy and ∫∫G over elements [a1, a1 + h1] × [a2, a2 + h2] (φ_0 = 1 at
// the left end, φ_1 at the right), as one integral over u = x − y of the kernel times the
// overlap's inner integral (a quadratic in x, so two Gauss points take it exactly). The outer
// rule is 20-point Gauss on pieces between the overlap's kinks, cut to at most 1/k, and halved
// 60 times towards u = 0 wherever a piece comes closer to it than its own length: the
// logarithm at R = 0 needs nothing else.
struct ReferencePair {
    complex I[2][2] = {};
    complex J = 0;
};

ReferencePair reference_pair(double k, double a1, double h1, double a2, double h2) {
    static const std::vector<std::pair<double, double>> rule = [] {
        // Gauss–Legendre on [0, 1] by Newton's method on P_20.
        std::vector<std::pair<double, double>> r;
        const int n = 20;
        for (int i = 0; i < n; ++i) {
            double z = std::cos(pi * (i + 0.75) / (n + 0.5));
            double dp = 1;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1;
                double p1 = z;
                for (int m = 2; m <= n; ++m) {
                    const double p2 = ((2 * m - 1) * z * p1 - (m - 1) * p0) / m;
                    p0 = p1;
                    p1 = p2;
                }
                dp = n * (z * p1 - p0) / (z * z - 1);
                z -= p1 / dp;
            }
            r.emplace_back((1 - z) / 2, 1 / ((1 - z * z) * dp * dp));
        }
        return r;
    }();
    const auto phi = [](int a, double left, double h, double x) {
        return a == 0 ? (left + h - x) / h : (x - left) / h;
    };
    ReferencePair out;
    const auto add_piece = [&](double u0, double u1) {
        for (const auto& [t, w] : rule) {
            const double u = u0 + (u1 - u0) * t;
            const double lo = std::max(a1, a2 + u);
            const double hi = std::min(a1 + h1, a2 + h2 + u);
            if (!(hi > lo)) {
                continue;
            }
            const double R = std::abs(u);
            const complex g = complex(-y0(k * R), -j0(k * R)) / 4.0 * (w * std::abs(u1 - u0));
            for (const double s : {(3 - std::sqrt(3.0)) / 6, (3 + std::sqrt(3.0)) / 6}) {
                const double x = lo + (hi - lo) * s;
                const complex gw = g * ((hi - lo) / 2);
                for (int a = 0; a < 2; ++a) {
                    for (int b = 0; b < 2; ++b) {
                        out.I[a][b] += gw * (phi(a, a1, h1, x) * phi(b, a2, h2, x - u));
                    }
                }
                out.J += gw;
            }
        }
    };
    // A piece [u0, u1] that does not contain 0 inside, graded towards its end nearer 0.
    const auto graded = [&](double u0, double u1) {
        const double near = std::abs(u0) < std::abs(u1) ? u0 : u1;
        const double far = near == u0 ? u1 : u0;
        const double length = std::abs(far - near);
        std::vector<double> cuts{far};
        if (std::abs(near) < length) {
            for (int l = 1; l <= 60; ++l) {
                cuts.push_back(near + (far - near) * std::ldexp(1.0, -l));
            }
        }
        cuts.push_back(near);
        for (std::size_t cut = 0; cut + 1 < cuts.size(); ++cut) {
            const double from = cuts[cut];
            const double to = cuts[cut + 1];
            const int parts = 1 + static_cast<int>(k * std::abs(to - from));
            for (int p = 0; p < parts; ++p) {
                add_piece(from + (to - from) * p / parts, from + (to - from) * (p + 1) / parts);
            }
        }
    };
    std::vector<double> breaks{a1 - a2 - h2, a1 - a2, a1 + h1 - a2 - h2, a1 + h1 - a2};
    if (breaks.front() < 0 && breaks.back() > 0) {
        breaks.push_back(0);
    }
    std::sort(breaks.begin(), breaks.end());
    for (std::size_t b = 0; b + 1 < breaks.size(); ++b) {
        if (breaks[b + 1] > breaks[b]) {
            graded(breaks[b], breaks[b + 1]);
        }
    }
    return out;
}

// H_ij = Σ over the elements beside nodes i and j of k²·∫∫φφG − (±1/h1)(±1/h2)·∫∫G.
Eigen::MatrixXcd reference_matrix(const model::FilmMesh& mesh, double k) {
    const Eigen::Index ne = mesh.elements();
    const auto x = [&](Eigen::Index i) { return mesh.x[static_cast<std::size_t>(i)]; };
    std::vector<ReferencePair> pairs(static_cast<std::size_t>(ne * ne));
    for (Eigen::Index e = 0; e < ne; ++e) {
        for (Eigen::Index f = 0; f < ne; ++f) {
            pairs[static_cast<std::size_t>(e * ne + f)] =
                reference_pair(k, x(e), x(e + 1) - x(e), x(f), x(f + 1) - x(f));
        }
    }
    const Eigen::Index n = mesh.nodes() - 2;
    Eigen::MatrixXcd H = Eigen::MatrixXcd::Zero(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index j = 0; j < n; ++j) {
            // Interior node i + 1 is local 1 of element i and local 0 of element i + 1.
            for (const auto& [e, a] : {std::pair{i, 1}, std::pair{i + 1, 0}}) {
                for (const auto& [f, b] : {std::pair{j, 1}, std::pair{j + 1, 0}}) {
                    const ReferencePair& P = pairs[static_cast<std::size_t>(e * ne + f)];
                    const double slopes = (a == 0 ? -1 : 1) * (b == 0 ? -1 : 1) /
                                          ((x(e + 1) - x(e)) * (x(f + 1) - x(f)));
                    H(i, j) += k * k * P.I[a][b] - slopes * P.J;
                }
            }
        }
    }
    return H;
}

// The assembled matrix against the reference on a 12-strip panel, from kW = 0.05 (the
// logarithm's constant dominates) to 500 (elements several wavelengths long), with graded edges,
// without supports, with one that splits an element inside (no mirror image), with two that do
// so as each other's mirror images (the right half's pairs and rows are the left's) and with one
// in an edge strip (whose graded elements then take the pairs' own integrals against every
// element).
TEST(AirMatrix, EqualsTheBruteForceIntegralsFromLowToHighFrequency) {
    const double pitch = 0.003;
    const double width = 12 * pitch;
    for (const int elements : {2, 3, 4}) {
        for (const std::vector<double>& supports :
             {std::vector<double>{}, std::vector<double>{0.0041},
              std::vector<double>{-0.0041, 0.0041}, std::vector<double>{-0.0163}}) {
            const model::AirOperator air =
                model::air_operator(model::film_mesh(12, pitch, elements, supports));
            for (const double kW : {0.05, 0.5, 5.0, 50.0, 500.0}) {
                const double k = kW / width;
                const Eigen::MatrixXcd reference = reference_matrix(air.mesh, k);
                const double error =
                    (model::hypersingular(air, k) - reference).cwiseAbs().maxCoeff();
                EXPECT_LT(error, 1e-11 * reference.cwiseAbs().maxCoeff())
                    << elements << " elements per strip, " << supports.size()
                    << " supports, kW = " << kW;
            }
        }
    }
}

// The kernel's series taken several points at once, every count of a partial last group of
// lanes included, against T_m(t) = cos(m·arccos t) summed term by term.
TEST(ChebyshevValues, EqualTheSeriesSummedTermByTermAtAnyCount) {
    std::vector<complex> coefficients;
    for (int m = 0; m < 16; ++m) {
        coefficients.emplace_back(std::cos(1.3 * m + 0.2) / (1 + m),
                                  std::sin(0.7 * m - 1) / (1 + m));
    }
    for (std::size_t n = 1; n <= 11; ++n) {
        std::vector<double> t(n);
        for (std::size_t i = 0; i < n; ++i) {
            t[i] = n == 1 ? 1.0 : -1 + 2.0 * static_cast<double>(i) / static_cast<double>(n - 1);
        }
        std::vector<double> re(n);
        std::vector<double> im(n);
        model::detail::chebyshev_values(coefficients.data(), 16, t.data(), n, re.data(), im.data());
        for (std::size_t i = 0; i < n; ++i) {
            complex sum = 0;
            for (int m = 0; m < 16; ++m) {
                sum += coefficients[static_cast<std::size_t>(m)] * std::cos(m * std::acos(t[i]));
            }
            EXPECT_NEAR(re[i], sum.real(), 1e-14) << "n = " << n << ", point " << i;
            EXPECT_NEAR(im[i], sum.imag(), 1e-14) << "n = " << n << ", point " << i;
        }
    }
}

// The folded rows as the assembly makes them: the whole rows' columns j and n − 1 − j summed,
// the centre's alone where n is odd, and the rows asked for whole, in their order.
TEST(AirMatrix, FoldedRowsAreTheWholeRowsFolded) {
    using RowMatrix = Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    for (const auto& [strips, elements] : std::vector<std::pair<int, int>>{{12, 2}, {11, 3}}) {
        const model::AirOperator air =
            model::air_operator(model::film_mesh(strips, 0.003, elements, {}));
        const Eigen::Index n = air.mesh.nodes() - 2;
        const Eigen::Index m = (n + 1) / 2;
        const double k = two_pi * 3000 / c;
        const RowMatrix H = model::air_rows(air, k, m);
        const std::vector<Eigen::Index> keep{0, m - 1, 3};
        RowMatrix folded;
        RowMatrix whole;
        model::folded_air_rows(air, k, folded, keep, whole);
        RowMatrix expected = H.leftCols(m);
        expected.leftCols(n / 2) += H.rightCols(n / 2).rowwise().reverse();
        EXPECT_EQ(folded.rows(), m);
        EXPECT_EQ(folded.cols(), m);
        EXPECT_LT((folded - expected).norm(), 1e-14 * expected.norm()) << strips << ", " << n;
        for (std::size_t r = 0; r < keep.size(); ++r) {
            EXPECT_EQ(whole.row(static_cast<Eigen::Index>(r)), H.row(keep[r])) << r;
        }
    }
}

// The solver's row-major product, whole groups of the vector width (four or eight columns) and
// every remainder, against Eigen's.
TEST(ComplexProduct, EqualsEigensForEveryRemainderOfColumns) {
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{
             {1, 1}, {3, 4}, {5, 7}, {2, 9}, {4, 10}, {6, 11}, {3, 16}}) {
        using RowMatrix = Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        RowMatrix A(rows, cols);
        Eigen::VectorXcd x(cols);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                A(i, j) = {std::sin(1.0 + i + 3.0 * j), std::cos(2.0 * i - j)};
            }
        }
        for (int j = 0; j < cols; ++j) {
            x(j) = {std::cos(0.3 * j), std::sin(1.7 * j + 1)};
        }
        std::vector<double> parts(4 * static_cast<std::size_t>(cols));
        Eigen::VectorXcd y(rows);
        model::detail::complex_product(A.data(), static_cast<std::size_t>(rows),
                                       static_cast<std::size_t>(cols), x.data(), parts.data(),
                                       parts.data() + 2 * cols, y.data());
        EXPECT_LT((y - A * x).norm(), 1e-14 * cols) << rows << " × " << cols;
    }
}

// The modal solve's product, every remainder of the vector width and of the register tiles,
// one to three vectors, in every variant the processor runs, against Eigen's.
TEST(ModalProducts, EqualEigensForEveryRemainderOfRowsAndColumns) {
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{
             {1, 1}, {3, 5}, {4, 4}, {12, 7}, {13, 9}, {25, 26}, {30, 3}, {49, 6}}) {
        Eigen::MatrixXd Q(rows, cols);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                Q(i, j) = std::sin(1.0 + i + 3.0 * j);
            }
        }
        for (const int vectors : {1, 2, 3}) {
            Eigen::MatrixXcd C(cols, vectors);
            for (int v = 0; v < vectors; ++v) {
                for (int j = 0; j < cols; ++j) {
                    C(j, v) = {std::sin(0.9 * j + 2 * v), std::cos(0.4 * j)};
                }
            }
            // By parts: re then im of each vector.
            const auto parts = [](const Eigen::MatrixXcd& X) {
                std::vector<double> out;
                for (Eigen::Index v = 0; v < X.cols(); ++v) {
                    for (Eigen::Index i = 0; i < X.rows(); ++i) {
                        out.push_back(X(i, v).real());
                    }
                    for (Eigen::Index i = 0; i < X.rows(); ++i) {
                        out.push_back(X(i, v).imag());
                    }
                }
                return out;
            };
            const auto whole = [](const std::vector<double>& y, Eigen::Index n, int count) {
                Eigen::MatrixXcd X(n, count);
                for (int v = 0; v < count; ++v) {
                    for (Eigen::Index i = 0; i < n; ++i) {
                        X(i, v) = {y[static_cast<std::size_t>((2 * v) * n + i)],
                                   y[static_cast<std::size_t>((2 * v + 1) * n + i)]};
                    }
                }
                return X;
            };
            const std::vector<double> c_parts = parts(C);
            std::vector<double> z(2 * static_cast<std::size_t>(vectors * rows));
            const auto kernels = model::detail::modal_product_kernels();
            for (std::size_t variant = 0; variant < kernels.size(); ++variant) {
                kernels[variant](Q.data(), static_cast<std::size_t>(rows),
                                 static_cast<std::size_t>(cols), c_parts.data(),
                                 static_cast<std::size_t>(vectors), z.data());
                EXPECT_LT((whole(z, rows, vectors) - Q * C).norm(), 1e-13 * cols)
                    << rows << " × " << cols << ", " << vectors << ", variant " << variant;
            }
        }
    }
}

// GMRES's Gram–Schmidt pass, odd and even lengths (the lane pairs' remainder), against Eigen's:
// h = Vᴴw and w − V·h.
TEST(ModalProducts, OrthogonaliseEqualsEigensProjection) {
    for (const auto& [length, count] :
         std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 2}, {8, 5}, {13, 13}, {40, 7}}) {
        Eigen::MatrixXcd V(length, count);
        Eigen::VectorXcd w(length);
        for (int i = 0; i < length; ++i) {
            for (int col = 0; col < count; ++col) {
                V(i, col) = {std::sin(1.0 + i + 3.0 * col), std::cos(0.7 * i - col)};
            }
            w(i) = {std::cos(0.3 * i), std::sin(1.7 * i + 1)};
        }
        const Eigen::VectorXcd h_expected = V.adjoint() * w;
        const Eigen::VectorXcd w_expected = w - V * h_expected;
        Eigen::VectorXcd h(count);
        model::detail::orthogonalise(V.data(), static_cast<std::size_t>(length),
                                     static_cast<std::size_t>(count), w.data(), h.data());
        EXPECT_LT((h - h_expected).norm(), 1e-13 * length) << length << " × " << count;
        EXPECT_LT((w - w_expected).norm(), 1e-12 * length) << length << " × " << count;
    }
}

// The solver's LU: a zero on the diagonal (it must pivot) and every remainder of the vector
// width, against A·x = b itself and against Eigen's solve.
TEST(ComplexLU, SolvesWhereTheDiagonalAloneWouldFail) {
    using RowMatrix = model::ComplexLU::RowMatrix;
    std::mt19937 random(19);
    std::uniform_real_distribution<double> part(-1, 1);
    for (const int n : {2, 3, 5, 8, 13, 40}) {
        RowMatrix A(n, n);
        Eigen::VectorXcd b(n);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                A(i, j) = {part(random), part(random)};
            }
            b(i) = {part(random), part(random)};
        }
        A(0, 0) = 0;
        const Eigen::VectorXcd x = model::ComplexLU(A).solve(b);
        const Eigen::VectorXcd eigen = A.partialPivLu().solve(b);
        EXPECT_LT((A * x - b).norm(), 1e-12 * b.norm()) << "n = " << n;
        EXPECT_LT((x - eigen).norm(), 1e-10 * eigen.norm()) << "n = " << n;
    }
}

TEST(FilmSolve, WidePanelsFilmIsItsMassAgainstTwoRhoC) {
    const double width = 0.25;
    const model::AirOperator air = model::air_operator(model::film_mesh(250, width / 250, 2, {}));
    const model::Film film{6e-6 * 1390, 300, 1e6, 0, 0.0015, 0};
    const double w = 500 / width * c;
    const model::FilmState s = model::solve_film(air, film, w, Eigen::VectorXcd::Ones(250), rho, c);
    const complex ratio = total(air.mesh, s.mu) / width;
    const complex expected = 2 * rho * c / complex(2 * rho * c, w * film.surface_density);
    EXPECT_LT(std::abs(ratio / expected - 1.0), 0.02);
}

// The power the film gives the air equals the power through a far circle, for the Galerkin
// solution's own μ and v, with supports and segments driven unequally.
TEST(FilmSolve, PowerIntoTheAirEqualsThePowerThroughAFarCircle) {
    model::Film film;
    film.bias = 1500;
    film.damping = 5;
    const model::AirOperator air =
        model::air_operator(model::film_mesh(20, 0.003, 2, {-0.0121, 0.01}));
    Eigen::VectorXcd force(20);
    for (Eigen::Index n = 0; n < 20; ++n) {
        force(n) = complex(1 + 0.1 * static_cast<double>(n), 0.05 * static_cast<double>(n % 3));
    }
    for (const double f : {40.0, 700.0, 20'000.0}) {
        const double w = two_pi * f;
        const model::FilmState s = model::solve_film(air, film, w, force, rho, c);
        const double galerkin = model::width_integral(air.mesh, s.mu, s.v).real();
        EXPECT_GT(galerkin, 0);
        EXPECT_NEAR(galerkin / far_field_power(air.mesh, s.mu, w / c), 1, 1e-6) << f << " Hz";
        // The supports hold.
        for (Eigen::Index i = 0; i < air.mesh.nodes(); ++i) {
            if (air.mesh.held[static_cast<std::size_t>(i)]) {
                EXPECT_EQ(s.v(i), complex(0));
            }
        }
    }
}

// With Z_m = 0 the air load is the force itself: the strip-mean μ converges to it as the strips
// are refined (the continuous μ cannot jump where F does, so it approaches it in the mean).
TEST(FilmSolve, WithoutMechanicsTheStripMeanLoadConvergesToTheForce) {
    const model::Film none{0, 0, 1.2, 0, 0.0015, 0};
    Eigen::VectorXcd force(96);
    for (Eigen::Index n = 0; n < 96; ++n) {
        force(n) = complex(1 + 0.01 * static_cast<double>(n), 0.3);
    }
    double previous = 1;
    for (const int e : {1, 2, 4, 8}) {
        const model::AirOperator air = model::air_operator(model::film_mesh(96, 0.003, e, {}));
        const model::FilmState s = model::solve_film(air, none, two_pi * 1000, force, rho, c);
        const double error = (model::strip_means(air.mesh, s.mu) - force).cwiseAbs().maxCoeff() /
                             force.cwiseAbs().maxCoeff();
        EXPECT_LT(error, previous / 2.5) << e << " elements per strip";
        previous = error;
    }
    EXPECT_LT(previous, 0.01);
}

// A support a hair beside a node (a strip's edge, or a node inside a strip) gives nearly the
// answer of one on the node: no sliver element spoils the air's integrals.
TEST(FilmSolve, SupportsBesideANodeAnswerAsOnIt) {
    model::Film film;
    film.bias = 1500;
    Eigen::VectorXcd force = Eigen::VectorXcd::Ones(20);
    force(3) = 2;
    const double edge = -0.03 + 7 * 0.003; // a strip's edge
    const double inside = edge + 0.0015;   // the middle node of a strip, 2 elements each
    for (const double on : {edge, inside}) {
        const model::AirOperator at = model::air_operator(model::film_mesh(20, 0.003, 2, {on}));
        for (const double hair : {1e-7, 1e-5, -1e-5}) {
            const model::AirOperator beside =
                model::air_operator(model::film_mesh(20, 0.003, 2, {on + hair}));
            // Away from the spans' modes, where a support's place matters most.
            const double w = two_pi * 500;
            const model::FilmState a = model::solve_film(at, film, w, force, rho, c);
            const model::FilmState b = model::solve_film(beside, film, w, force, rho, c);
            const Eigen::VectorXcd ma = model::strip_means(at.mesh, a.mu);
            const Eigen::VectorXcd mb = model::strip_means(beside.mesh, b.mu);
            EXPECT_LT((ma - mb).norm(), 0.01 * ma.norm()) << on << " + " << hair;
            EXPECT_NEAR(model::width_integral(beside.mesh, b.mu, b.v).real() /
                            far_field_power(beside.mesh, b.mu, w / c),
                        1, 1e-6);
        }
    }
}

// A mirrored film under a mirrored force is solved on half the nodes: the same answer as the
// whole system (which a force off the mirror by a hair takes).
TEST(FilmSolve, MirroredHalfSolveEqualsTheWholeOne) {
    model::Film film;
    film.bias = 1500;
    const model::AirOperator air =
        model::air_operator(model::film_mesh(21, 0.003, 2, {-0.02, 0.02}));
    Eigen::VectorXcd force(21);
    for (Eigen::Index n = 0; n < 21; ++n) {
        force(n) = complex(1 + std::abs(static_cast<double>(n) - 10), 0.2);
    }
    Eigen::VectorXcd off = force;
    off(0) *= 1 + 1e-15;
    for (const double f : {50.0, 3000.0}) {
        const model::FilmState half = model::solve_film(air, film, two_pi * f, force, rho, c);
        const model::FilmState whole = model::solve_film(air, film, two_pi * f, off, rho, c);
        EXPECT_LT((half.mu - whole.mu).norm(), 1e-9 * whole.mu.norm()) << f;
        // v = P·μ takes the derivative-like air operator: it amplifies μ's rounding.
        EXPECT_LT((half.v - whole.v).norm(), 1e-7 * whole.v.norm()) << f;
    }
}

// The solver that carries one frequency's factorisation on to the next gives the plain dense
// solve's answer: graded edges, supports, damping, across the air resonance and up to where the
// mesh is fine; on the mirrored half system (mirrored supports and force) and on the whole one.
TEST(FilmSolver, EqualsThePlainDenseSolveWhileReusingItsFactorisations) {
    model::Film film;
    film.bias = 1500;
    film.damping = 2;
    struct Case {
        std::vector<double> supports;
        bool mirrored_force;
    };
    for (const Case& k : {Case{{-0.0121, 0.01}, false}, Case{{-0.02, 0.02}, true}}) {
        const model::AirOperator air =
            model::air_operator(model::film_mesh(21, 0.003, 3, k.supports));
        Eigen::VectorXcd force(21);
        for (Eigen::Index n = 0; n < 21; ++n) {
            const double from_centre = std::abs(static_cast<double>(n) - 10);
            force(n) = k.mirrored_force ? complex(1 + from_centre, 0.2)
                                        : complex(1 + 0.1 * static_cast<double>(n),
                                                  0.05 * static_cast<double>(n % 3));
        }
        model::FilmSolver solver(air, film, rho, c);
        int solves = 0;
        // Runs of grid-like steps (1.5 % apart) in the bass, the midrange and the treble.
        for (const double start : {30.0, 900.0, 9000.0}) {
            for (int i = 0; i < 12; ++i, ++solves) {
                const double w = two_pi * start * std::pow(1.015, i);
                const model::FilmState fast = solver.solve(w, force);
                const model::FilmState plain = model::solve_film(air, film, w, force, rho, c);
                EXPECT_LT((fast.mu - plain.mu).norm(), 1e-9 * plain.mu.norm()) << w / two_pi;
                EXPECT_LT((fast.v - plain.v).norm(), 1e-8 * plain.v.norm()) << w / two_pi;
                for (Eigen::Index j = 0; j < air.mesh.nodes(); ++j) {
                    if (air.mesh.held[static_cast<std::size_t>(j)]) {
                        EXPECT_EQ(fast.v(j), complex(0));
                    }
                }
            }
        }
        EXPECT_LT(solver.factorisations(), solves / 3); // it did carry them on
        EXPECT_GT(solver.iterations(), 0);
    }
}

// A symmetric tridiagonal matrix of the film's, written out in full (n × n).
Eigen::MatrixXd dense_of(const model::detail::Tridiagonal& T, Eigen::Index n) {
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(n, n);
    D.diagonal() = T.diag;
    D.diagonal(1) = T.off;
    D.diagonal(-1) = T.off;
    return D;
}

// The relative residuals of the film's two equations on the interior nodes: the air's
// H·μ + jωρ·M·v = 0 and the film's M·μ + Z·v = ∫ψF.
struct Residuals {
    double air = 0;
    double film = 0;
};
Residuals residuals(const model::AirOperator& air, const model::Film& film, double w,
                    const Eigen::VectorXcd& force, const model::FilmState& state) {
    const Eigen::Index n = air.mesh.nodes() - 2;
    const auto dense = [n](const model::detail::Tridiagonal& T) { return dense_of(T, n); };
    const Eigen::MatrixXd M = dense(model::detail::mass_matrix(air.mesh));
    const Eigen::MatrixXd S = dense(model::detail::stiffness_matrix(air.mesh));
    const complex jw(0, w);
    const double b = pi / film.support_spacing;
    const complex alpha =
        jw * film.surface_density + film.damping +
        (film.tension * b * b - model::electrostatic_stiffness(film.bias, film.gap)) / jw;
    const Eigen::MatrixXcd Z = alpha * M + (film.tension / jw) * S;
    const Eigen::VectorXcd mu = state.mu.segment(1, n);
    const Eigen::VectorXcd v = state.v.segment(1, n);
    const Eigen::VectorXcd Hmu = model::hypersingular(air, w / c) * mu;
    const Eigen::VectorXcd f = model::detail::weak_force(air.mesh, force);
    return {(Hmu + complex(0, w * rho) * (M * v)).norm() / Hmu.norm(),
            (M * mu + Z * v - f).norm() / f.norm()};
}

// On a film held at its ends alone the solver works in the film's modes, frequency by frequency:
// the plain dense solve's answer, mirrored force (the symmetric modes) and not (all of them),
// with and without damping, from below the film's resonance to 100 kHz, in a handful of steps.
TEST(FilmSolver, InTheFilmsModesEqualsThePlainDenseSolve) {
    struct Case {
        int strips;
        int elements;
        double damping;
        bool mirrored_force;
    };
    // One and three strips: no uniform run at all, or one of a node. The last two are wide
    // enough for the air's products through the FFT.
    for (const Case& k : {Case{1, 2, 0, true}, Case{3, 1, 5, false}, Case{21, 3, 0, true},
                          Case{21, 3, 0, false}, Case{24, 2, 15, true}, Case{24, 4, 0, false},
                          Case{120, 4, 0, true}, Case{100, 4, 3, false}}) {
        model::Film film;
        film.bias = 1500;
        film.damping = k.damping;
        const model::AirOperator air =
            model::air_operator(model::film_mesh(k.strips, 0.003, k.elements, {}));
        Eigen::VectorXcd force(k.strips);
        for (Eigen::Index n = 0; n < k.strips; ++n) {
            const double from_centre = std::abs(static_cast<double>(n) - (k.strips - 1) / 2.0);
            force(n) = k.mirrored_force ? complex(1 + from_centre, 0.2)
                                        : complex(1 + 0.1 * static_cast<double>(n),
                                                  0.05 * static_cast<double>(n % 3));
        }
        model::FilmSolver solver(air, film, rho, c);
        int solves = 0;
        for (const double f : {20.0, 95.0, 100.0, 105.0, 700.0, 5000.0, 20'000.0, 100'000.0}) {
            const double w = two_pi * f;
            const model::FilmState fast = solver.solve(w, force);
            const model::FilmState plain = model::solve_film(air, film, w, force, rho, c);
            ++solves;
            // The plain solve itself leaves up to 1e-8 in the bass of a wide panel (its rows
            // multiply the air's matrix by the film's stiffness): the residuals of both
            // equations say which is the better answer.
            EXPECT_LT((fast.mu - plain.mu).norm(), 1e-8 * plain.mu.norm()) << f << " Hz";
            EXPECT_LT((fast.v - plain.v).norm(), 1e-8 * plain.v.norm()) << f << " Hz";
            const Residuals r = residuals(air, film, w, force, fast);
            EXPECT_LT(r.air, 1e-9) << f << " Hz";
            EXPECT_LT(r.film, 1e-9) << f << " Hz";
            EXPECT_EQ(fast.v(0), complex(0));
            EXPECT_EQ(fast.v(air.mesh.nodes() - 1), complex(0));
        }
        EXPECT_EQ(solver.factorisations(), 0);
        EXPECT_LE(solver.iterations(), 20 * solves);
    }
}

// The modes themselves, the symmetric set (mirrored onto the whole width) and the whole one:
// M-orthonormal, S diagonal on them, ⌈n/2⌉ and n of them.
TEST(FilmModes, DiagonaliseTheFilmsMassAndStiffness) {
    const model::AirOperator air = model::air_operator(model::film_mesh(9, 0.003, 3, {}));
    const Eigen::Index n = air.mesh.nodes() - 2;
    const Eigen::MatrixXd M = dense_of(model::detail::mass_matrix(air.mesh), n);
    const Eigen::MatrixXd S = dense_of(model::detail::stiffness_matrix(air.mesh), n);
    // Each set over the whole width: the symmetric modes carry the first ⌈n/2⌉ nodes.
    for (const bool symmetric : {true, false}) {
        const model::FilmModes modes = model::film_modes(air, symmetric);
        const Eigen::Index count = modes.q.cols();
        Eigen::MatrixXd Q(n, count);
        for (Eigen::Index j = 0; j < n; ++j) {
            const Eigen::Index carried = symmetric && j >= modes.q.rows() ? n - 1 - j : j;
            Q.row(j) = modes.q.row(carried);
        }
        EXPECT_EQ(count, symmetric ? (n + 1) / 2 : n);
        EXPECT_LT((Q.transpose() * M * Q - Eigen::MatrixXd::Identity(count, count)).norm(), 1e-12)
            << (symmetric ? "symmetric" : "all");
        const Eigen::MatrixXd SQ = Q.transpose() * S * Q;
        EXPECT_LT((SQ - Eigen::MatrixXd(modes.lambda.asDiagonal())).norm(),
                  1e-9 * modes.lambda.maxCoeff())
            << (symmetric ? "symmetric" : "all");
    }
}

// The symmetric modes of wide meshes: the run's (96 strips, 2 and 4 elements a strip) and a
// 400-strip one of 5 (2009 nodes), where a search from the last eigenvalue that trusted its
// final secant's slope once passed one by and found the next twice. Each mode once (M the
// identity entry by entry, S diagonal; the modes at the band's top, from the lattice's
// recurrence, set the 2000-node mesh's 7e-12), and the correlations over the run equal to the
// sums themselves (1.5e-12 of the mode's sum of squares on the run at 391 nodes, below 1e-10 at
// 2009; 1e-8 when their recurrence took c from λ rather than the vectors' own).
TEST(FilmModes, WideMeshesHaveEveryModeOnce) {
    struct Mesh {
        int strips;
        int elements;
    };
    for (const Mesh& mesh : {Mesh{96, 2}, Mesh{96, 4}, Mesh{400, 5}}) {
        const model::AirOperator air =
            model::air_operator(model::film_mesh(mesh.strips, 0.003, mesh.elements, {}));
        const Eigen::Index n = air.mesh.nodes() - 2;
        const model::FilmModes modes = model::film_modes(air, true);
        const Eigen::Index count = modes.q.cols();
        ASSERT_EQ(count, (n + 1) / 2);
        Eigen::MatrixXd Q(n, count);
        for (Eigen::Index j = 0; j < n; ++j) {
            Q.row(j) = modes.q.row(j >= count ? n - 1 - j : j);
        }
        const auto product = [&](const model::detail::Tridiagonal& T) {
            Eigen::MatrixXd TQ = T.diag.asDiagonal() * Q;
            TQ.topRows(n - 1) += T.off.asDiagonal() * Q.bottomRows(n - 1);
            TQ.bottomRows(n - 1) += T.off.asDiagonal() * Q.topRows(n - 1);
            return Eigen::MatrixXd(Q.transpose() * TQ);
        };
        const std::string name = std::to_string(mesh.strips) + " strips, " +
                                 std::to_string(mesh.elements) + " elements a strip";
        const Eigen::MatrixXd mass = product(model::detail::mass_matrix(air.mesh));
        const Eigen::MatrixXd stiffness = product(model::detail::stiffness_matrix(air.mesh));
        EXPECT_LT((mass - Eigen::MatrixXd::Identity(count, count)).cwiseAbs().maxCoeff(), 1e-11)
            << name;
        EXPECT_LT((stiffness - Eigen::MatrixXd(modes.lambda.asDiagonal())).cwiseAbs().maxCoeff(),
                  1e-11 * modes.lambda.maxCoeff())
            << name;
        const Eigen::Index a0 = modes.run_first;
        const Eigen::Index L = modes.run_length;
        ASSERT_GT(L, 0) << name;
        double worst = 0;
        for (Eigen::Index k = 0; k < count; ++k) {
            const double size = Q.col(k).segment(a0, L).squaredNorm();
            for (Eigen::Index d = 0; d < L; ++d) {
                const double sum = Q.col(k).segment(a0, L - d).dot(Q.col(k).segment(a0 + d, L - d));
                worst = std::max(worst, std::abs(modes.run_correlation(k, d) - sum) / size);
            }
        }
        EXPECT_LT(worst, 1e-9) << name;
    }
}

// ---- the settings and the run --------------------------------------------------------------

sim::Design default_design() {
    return sim::design_from_texts(sim::default_texts());
}

TEST(DiaphragmSettings, DefaultsAreThePolyesterFilmAndThePanelsHeight) {
    const sim::Design design = default_design();
    const sim::DiaphragmSettings s = sim::diaphragm_from_texts({}, design);
    EXPECT_DOUBLE_EQ(s.thickness, 6e-6);
    EXPECT_DOUBLE_EQ(s.density, 1390);
    EXPECT_DOUBLE_EQ(s.tension, 300);
    EXPECT_DOUBLE_EQ(s.support_spacing, design.h);
    EXPECT_TRUE(s.supports.empty());
    EXPECT_DOUBLE_EQ(s.damping, 0);
    EXPECT_DOUBLE_EQ(s.excursion_limit, 1.0 / 3);
    sim::DiaphragmTexts texts;
    texts[sim::DiaphragmSetting::supports] = "50, -20";
    texts[sim::DiaphragmSetting::support_spacing] = "150";
    const sim::DiaphragmSettings t = sim::diaphragm_from_texts(texts, design);
    EXPECT_EQ(t.supports, (std::vector<double>{-0.02, 0.05}));
    EXPECT_DOUBLE_EQ(t.support_spacing, 0.15);
}

struct BadSetting {
    sim::DiaphragmSetting setting;
    const char* text;
};

class DiaphragmRefuses : public testing::TestWithParam<BadSetting> {};

TEST_P(DiaphragmRefuses, NamingTheSetting) {
    sim::DiaphragmTexts texts;
    texts[GetParam().setting] = GetParam().text;
    const sim::DiaphragmSettingInfo& info = sim::diaphragm_setting_info(GetParam().setting);
    try {
        (void)sim::diaphragm_from_texts(texts, default_design());
        FAIL() << "accepted " << GetParam().text;
    } catch (const model::Error& e) {
        EXPECT_EQ(e.id(), info.option);
        EXPECT_THAT(e.what(), testing::StartsWith(std::string(info.label) + ": expects"));
        EXPECT_THAT(e.what(), testing::HasSubstr(GetParam().text));
    }
}

using DS = sim::DiaphragmSetting;
INSTANTIATE_TEST_SUITE_P(
    Texts, DiaphragmRefuses,
    testing::Values(BadSetting{DS::tension, "-300"}, BadSetting{DS::tension, "0"},
                    BadSetting{DS::thickness, "0"}, BadSetting{DS::density, "heavy"},
                    BadSetting{DS::support_spacing, "-1"}, BadSetting{DS::damping, "-0.5"},
                    BadSetting{DS::supports, "0 144"}, // the panel's edge is ±144 mm
                    BadSetting{DS::supports, "-200"}, BadSetting{DS::supports, "1,,2"},
                    BadSetting{DS::excursion_limit, "1"}, BadSetting{DS::excursion_limit, "3/2"},
                    BadSetting{DS::excursion_limit, "1/0"}, BadSetting{DS::excursion_limit, "0"}));

TEST(RunDiaphragm, TheDefaultDesignCollapsesAndSaysWhatWouldHoldIt) {
    const sim::Design design = default_design();
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    try {
        (void)sim::run_diaphragm(design, settings, {}, sim::grid_frequencies(sim::GridKind::press));
        FAIL() << "an unstable film ran";
    } catch (const model::Error& e) {
        EXPECT_EQ(e.id(), "diaphragm");
        EXPECT_THAT(e.what(), testing::HasSubstr("collapses"));
        EXPECT_THAT(e.what(), testing::HasSubstr("holds up to 2682 V"));
        EXPECT_THAT(e.what(), testing::HasSubstr("a tension of 1042 N/m"));
        EXPECT_THAT(e.what(), testing::HasSubstr("supports every 176 mm"));
    }
}

TEST(RunDiaphragm, TooManyStripsAreRefusedBeforeAnyWork) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "2000";
    texts[sim::Field::resistor] = "1";
    texts[sim::Field::bias] = "100";
    const sim::Design design = sim::design_from_texts(texts);
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    EXPECT_THROW((void)sim::run_diaphragm(design, settings, {}, model::Vector::Constant(1, 100.0)),
                 model::Error);
}

// A wide panel is meshed more coarsely so one solve stays within max_film_nodes (and says how
// far it resolves the film), and a run estimated far longer than the targets is refused.
// A support inside takes the film off its modes' solve onto the one that factorises: at 1000
// strips that is minutes on one thread, refused.
TEST(RunDiaphragm, WidePanelsTakeFewerElementsAndTooLongRunsAreRefused) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "1000";
    texts[sim::Field::bias] = "500";
    const sim::Design wide = sim::design_from_texts(texts);
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, wide);
    EXPECT_EQ(sim::elements_per_strip(wide, settings, {}, two_pi * 20'000), 2);
    EXPECT_EQ(sim::elements_per_strip(default_design(), settings, {}, two_pi * 20'000), 4);
    sim::DiaphragmTexts supported;
    supported[sim::DiaphragmSetting::supports] = "0";
    try {
        (void)sim::run_diaphragm(wide, sim::diaphragm_from_texts(supported, wide), {},
                                 sim::grid_frequencies(sim::GridKind::dense), {}, 1);
        FAIL() << "a run of minutes started";
    } catch (const model::Error& e) {
        EXPECT_EQ(e.id(), "diaphragm");
        EXPECT_THAT(e.what(), testing::HasSubstr("would take too long"));
        EXPECT_THAT(e.what(), testing::HasSubstr("fewer strips or frequencies, or more threads"));
    }
}

// One mode's resonator: a resistance r adds r/(ω₀·m) to 1/Q, m = λ_min/ω₀² its moving mass
// (film and air) per area, whatever the radiation already takes.
TEST(AirResonance, DampingAddsToTheInverseQAsOneModesResonator) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = "2000";
    const sim::Design design = sim::design_from_texts(texts);
    const sim::AirResonance undamped =
        sim::air_resonance(design, sim::diaphragm_from_texts({}, design), 30, 45);
    EXPECT_GT(undamped.q, 100); // radiation alone hardly damps it
    for (const char* r : {"2", "10", "30"}) {
        sim::DiaphragmTexts dt;
        dt[sim::DiaphragmSetting::damping] = r;
        const sim::DiaphragmSettings settings = sim::diaphragm_from_texts(dt, design);
        const sim::AirResonance peak = sim::air_resonance(design, settings, 30, 45);
        const double w0 = two_pi * peak.hz;
        const double mass = sim::diaphragm_stability(design, settings).lambda_min / (w0 * w0);
        const double from_r = 1 / peak.q - 1 / undamped.q;
        EXPECT_NEAR(from_r / (std::atof(r) / (w0 * mass)), 1, 0.02) << r << " Pa·s/m";
        EXPECT_NEAR(peak.hz / undamped.hz, 1, 0.005);
    }
}

// The search that air_resonance made before its fitted steps, kept as the reference: golden
// section in log f for the peak, then bisection for each half-power point after widening by
// octaves, `steps` each.
sim::AirResonance golden_resonance(const sim::FrequencyResponse& response, double lo_hz,
                                   double hi_hz, int steps) {
    int solves = 0;
    const auto magnitude = [&](double log_f) {
        ++solves;
        return std::abs(response(std::exp(log_f)));
    };
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = std::log(lo_hz);
    double b = std::log(hi_hz);
    double x1 = b - g * (b - a);
    double x2 = a + g * (b - a);
    double y1 = magnitude(x1);
    double y2 = magnitude(x2);
    for (int i = 0; i < steps; ++i) {
        if (y1 > y2) {
            b = x2;
            x2 = x1;
            y2 = y1;
            x1 = b - g * (b - a);
            y1 = magnitude(x1);
        } else {
            a = x1;
            x1 = x2;
            y1 = y2;
            x2 = a + g * (b - a);
            y2 = magnitude(x2);
        }
    }
    const double x_peak = (a + b) / 2;
    const double half_power = magnitude(x_peak) / std::sqrt(2.0);
    const auto crossing = [&](double step) {
        double inside = x_peak;
        double outside = x_peak + step;
        for (int i = 0; i < 6 && magnitude(outside) > half_power; ++i) {
            inside = outside;
            outside += step;
        }
        for (int i = 0; i < steps; ++i) {
            const double mid = (inside + outside) / 2;
            (magnitude(mid) > half_power ? inside : outside) = mid;
        }
        return std::exp((inside + outside) / 2);
    };
    const double below = crossing(-std::log(2.0));
    const double above = crossing(std::log(2.0));
    return {std::exp(x_peak), std::exp(x_peak) / (above - below), solves};
}

// A mass–spring–damper's velocity under a unit force peaks at f₀ = √(s/m)/2π exactly and its
// half-power points lie ω₀·m/r apart in ω, at any Q. f/y is a quadratic in f, which the fits
// take exactly, so a few solves settle it, wherever the peak lies in the band; rounding noise
// of 1e-9 (a solver far coarser than ours) costs only a few more.
TEST(ResponseResonance, IsAMassSpringDampersPeakAndQAtAnyQ) {
    struct Case {
        double q, lo, hi, noise;
    };
    for (const Case& rc :
         {Case{0.3, 30, 45, 0}, Case{1, 30, 45, 0}, Case{5, 30, 45, 0}, Case{300, 30, 45, 0},
          Case{3e4, 30, 45, 0}, Case{300, 36.99, 60, 0}, Case{300, 20, 37.02, 0},
          Case{1, 30, 45, 1e-9}, Case{300, 30, 45, 1e-9}, Case{3e4, 30, 45, 1e-9}}) {
        const double m = 0.28;
        const double w0 = two_pi * 37.0;
        const double r = w0 * m / rc.q;
        int solves = 0;
        const sim::AirResonance peak = sim::response_resonance(
            [&](double hz) {
                ++solves;
                const complex jw(0, two_pi * hz);
                // Noise that a frequency decides, as a solver's rounding is.
                const double wobble = rc.noise * std::sin(1e7 * hz);
                return (1 + wobble) / (jw * m + r + w0 * w0 * m / jw);
            },
            rc.lo, rc.hi);
        std::ostringstream label;
        label << "Q " << rc.q << " in " << rc.lo << "–" << rc.hi << " Hz, noise " << rc.noise;
        EXPECT_NEAR(peak.hz / 37.0, 1, rc.noise > 0 ? 1e-7 : 1e-9) << label.str();
        EXPECT_NEAR(peak.q / rc.q, 1, rc.noise > 0 ? 1e-5 : 1e-6) << label.str();
        EXPECT_EQ(peak.solves, solves) << label.str();
        EXPECT_LE(solves, rc.noise > 0 ? 12 : 8) << label.str();
    }
}

// A kinked peak, 1/(1 + |f − 40|): no quadratic fits across the kink, and golden section
// takes over; each side's f/y is a quadratic, so the half-power points, √2 − 1 either side,
// come from fits again.
TEST(ResponseResonance, WhereNoFitHoldsGoldenSectionFindsThePeak) {
    int solves = 0;
    const sim::AirResonance peak = sim::response_resonance(
        [&](double hz) {
            ++solves;
            return complex(1 / (1 + std::abs(hz - 40)), 0);
        },
        30, 45);
    EXPECT_NEAR(peak.hz / 40, 1, 1e-7);
    EXPECT_NEAR(peak.q / (40 / (2 * (std::sqrt(2.0) - 1))), 1, 1e-5);
    EXPECT_EQ(peak.solves, solves);
}

struct ResonanceCase {
    const char* name;
    const char* damping;  // Pa·s/m
    const char* supports; // mm from the centre
    double lo_hz, hi_hz;  // the press grid's neighbours of its peak
};

void PrintTo(const ResonanceCase& rc, std::ostream* out) {
    *out << rc.name;
}

class FilmResonance : public testing::TestWithParam<ResonanceCase> {};

// The fitted search against the search it replaced, with twice its steps (its own 20 leave the
// peak up to 4e-6 off), on the film's plain solve: the same peak to 1e-6 and Q to 1e-3 in at
// most 15 solves, not 65. (Past 1e-7 at low Q the golden section's peak is the one off: the
// flat top leaves its comparisons to the solve's rounding.)
TEST_P(FilmResonance, FewSolvesFindTheGoldenSectionsPeakAndQ) {
    const ResonanceCase& rc = GetParam();
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = "2000";
    const sim::Design design = sim::design_from_texts(texts);
    sim::DiaphragmTexts dt;
    dt[sim::DiaphragmSetting::damping] = rc.damping;
    dt[sim::DiaphragmSetting::supports] = rc.supports;
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts(dt, design);
    const int elements = sim::elements_per_strip(design, settings, {}, two_pi * rc.hi_hz);
    const model::AirOperator air =
        model::air_operator(model::film_mesh(96, design.dx, elements, settings.supports));
    const Eigen::VectorXcd force = Eigen::VectorXcd::Ones(96);
    const auto plain = [&](double hz) {
        const model::FilmState s =
            model::solve_film(air, sim::film_of(design, settings), two_pi * hz, force, rho, c);
        return model::strip_means(air.mesh, s.v).mean();
    };
    const sim::AirResonance reference = golden_resonance(plain, rc.lo_hz, rc.hi_hz, 40);
    const sim::AirResonance peak = sim::air_resonance(design, settings, rc.lo_hz, rc.hi_hz);
    EXPECT_NEAR(peak.hz / reference.hz, 1, 1e-6);
    EXPECT_NEAR(peak.q / reference.q, 1, 1e-3);
    EXPECT_LE(peak.solves, 15);
}

INSTANTIATE_TEST_SUITE_P(Films, FilmResonance,
                         testing::Values(ResonanceCase{"undamped", "0", "", 33, 41},
                                         ResonanceCase{"damping5", "5", "", 33, 41},
                                         ResonanceCase{"damping15", "15", "", 33, 41},
                                         ResonanceCase{"damping50", "50", "", 33, 41},
                                         ResonanceCase{"support", "0", "20", 91.2, 109.6}),
                         [](const testing::TestParamInfo<ResonanceCase>& param) {
                             return std::string(param.param.name);
                         });

// The listener response with the film is the press's sum fed μ̄/2: a μ̄ equal to the press's
// force 2p must give the press's q exactly, in 2-D and with the finite-height sum.
TEST(FilmResponse, ForceEqualToTwicePGivesThePresssResponse) {
    const sim::Design design = default_design();
    const model::Vector f = sim::grid_frequencies(sim::GridKind::press);
    sim::RadiationSettings three_d;
    three_d.three_d = true;
    three_d.listener_height = 0.2;
    for (const sim::RadiationSettings& radiation : {sim::RadiationSettings{}, three_d}) {
        const sim::SimulationResult press = sim::simulate_at(design, radiation, f, 1);
        const model::ComplexMatrix q = sim::film_response(design, radiation, f, 2 * press.p);
        const double scale = press.q.abs().maxCoeff();
        EXPECT_LT((q - press.q).abs().maxCoeff(), 1e-9 * scale);
    }
}

// A stable design: every figure finite, the air lowers the resonance, the threads share nothing.
TEST(RunDiaphragm, StableDesignRunsAlikeOnOneAndManyThreads) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = "2000";
    const sim::Design design = sim::design_from_texts(texts);
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    model::Vector f(9);
    f << 30, 40, 50, 60, 70, 80, 100, 1000, 10000;
    const sim::DiaphragmResult one = sim::run_diaphragm(design, settings, {}, f, {}, 1);
    const sim::DiaphragmResult four = sim::run_diaphragm(design, settings, {}, f, {}, 4);
    EXPECT_TRUE((one.velocity == four.velocity).all());
    EXPECT_TRUE((one.q == four.q).all());
    EXPECT_EQ(one.velocity.rows(), 9);
    EXPECT_EQ(one.velocity.cols(), 96);
    EXPECT_TRUE(one.q.allFinite() && one.excursion_peak.allFinite());
    EXPECT_TRUE((one.power_to_air > 0).all());
    EXPECT_LT(one.resonance_air_hz, one.stability.resonance_vacuum_hz);
    EXPECT_GT(one.resonance_air_hz, 30);
    EXPECT_DOUBLE_EQ(one.excursion_limit, 0.0015 / 3);
}

// Blocks handed out longest first must still land on their own frequencies: a run in blocks
// of 24 on three threads (runs at 2, 3 and 4 elements per strip, several blocks each) equals
// one whose every frequency is its own block, a plain factorisation each, to the solver's
// tolerance (its residual times the condition number: 2e-8 at worst, above the resonance,
// with these frequencies 8 % apart).
TEST(RunDiaphragm, BlocksOfFrequenciesAnswerAsEachFrequencyAlone) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = "2000";
    const sim::Design design = sim::design_from_texts(texts);
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts({}, design);
    const model::Vector f = model::Vector::LinSpaced(90, std::log(20.0), std::log(20'000.0)).exp();
    sim::FilmDiscretisation alone;
    alone.block_size = 1;
    const sim::DiaphragmResult blocks = sim::run_diaphragm(design, settings, {}, f, {}, 3);
    const sim::DiaphragmResult each = sim::run_diaphragm(design, settings, {}, f, alone, 1);
    ASSERT_EQ(blocks.elements, each.elements);
    EXPECT_EQ(std::set<int>(blocks.elements.begin(), blocks.elements.end()).size(), 3u);
    // In μ, as the solver's own test (the velocity, F − μ over the film's impedance, loses the
    // digits that μ ≈ F cancels).
    for (Eigen::Index i = 0; i < f.size(); ++i) {
        const double scale = each.air_load.row(i).abs().maxCoeff();
        EXPECT_LT((blocks.air_load.row(i) - each.air_load.row(i)).abs().maxCoeff(), 1e-7 * scale)
            << f(i) << " Hz";
    }
}

// ---- the field at the stator wires -----------------------------------------------------------

struct WireCase {
    double s_mm, a_mm, d_mm;
    double brute; // V/m per volt from scripts/wire-field (4001 wires and their images, 36 charges)
};

class WireField : public testing::TestWithParam<WireCase> {};

TEST_P(WireField, MatchesTheBruteForceSumOfLineChargesAndImages) {
    const WireCase& w = GetParam();
    const double field = model::wire_surface_field(1, w.a_mm * 1e-3, w.s_mm * 1e-3, w.d_mm * 1e-3);
    EXPECT_NEAR(field / w.brute, 1, 0.01);
    EXPECT_NEAR(model::wire_surface_field(250, w.a_mm * 1e-3, w.s_mm * 1e-3, w.d_mm * 1e-3) / field,
                250, 250e-6);
}

INSTANTIATE_TEST_SUITE_P(Grids, WireField,
                         testing::Values( // tests/data/wire_field.txt, the 36-charge column
                             WireCase{3, 0.05, 1.5, 4.104837e3}, WireCase{3, 0.25, 1.5, 1.679287e3},
                             WireCase{3, 0.5, 1.5, 1.523346e3}, WireCase{2, 0.1, 1, 3.112102e3},
                             WireCase{5, 0.5, 2, 1.178499e3}, WireCase{3, 0.25, 3, 9.078650e2}));

TEST(WireField, ThinWireClosedFormIsTheLimitAsTheRadiusShrinks) {
    const double s = 0.003;
    const double d = 0.0015;
    double previous = 1;
    for (const double a : {5e-4, 2.5e-4, 1e-4, 2e-5, 4e-6}) {
        const double error = std::abs(
            model::thin_wire_surface_field(1, a, s, d) / model::wire_surface_field(1, a, s, d) - 1);
        EXPECT_LT(error, previous) << a;
        previous = error;
    }
    EXPECT_LT(previous, 1e-3);
}

} // namespace
