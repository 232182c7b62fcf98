/*
 * Checks the numerical model in the order its results are built: the frequency grid, the decibel
 * conversion, the Hankel function and its logarithm, the two resistor networks that give strip
 * pressures, and the radiation sum that turns those pressures into sound at an angle. Expected
 * values come from high-precision reference data, closed forms for simple panels, or a slow sum
 * written out in the test. Bounds are mostly relative and near rounding error, while symmetry,
 * repeatability and threading are often held to exact equality. The lowest frequency row borrows
 * the second frequency, a rule that several expected values repeat.
 */
#include "model/error.hpp"
#include "model/hankel_kernel.hpp"
#include "model/model.hpp"
#include "reference.hpp"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

using model::ComplexMatrix;
using model::Vector;
using cd = std::complex<double>;
using model::pi;

// Sizes the vector first and then copies, so a single value such as {5} becomes one element and
// not a length. An empty list gives a vector of size 0.
Vector list(std::initializer_list<double> values) {
    Vector v(static_cast<Eigen::Index>(values.size()));
    std::copy(values.begin(), values.end(), v.begin());
    return v;
}

// Divides element by element, so want must hold no zeros and both matrices must have the same
// shape; the caller asserts the shape first.
double max_relative_error(const ComplexMatrix& got, const ComplexMatrix& want) {
    return ((got - want).abs() / want.abs()).maxCoeff();
}

// A realistic small panel: 1.2 m high, 1.5 mm spacing, 3 mm pitch, ratio 100, 5 kV bias.
struct Panel {
    double d = 1.5e-3, h = 1.2, dx = 3e-3, Ntrafo = 100, Vstatic = 5000;
    // Wires per segment from the centre outwards. The centre counts once and the others on both
    // sides: 4 + 2 · (3 + 2) = 14 strips. R holds one resistor per segment in the same order.
    Vector Nx = list({4, 3, 2});
    Vector R = list({1e3, 47e3, 100e3});

    // The pressure a strip has when no resistor reduces its drive, computed here apart from the
    // networks so that they can be checked against it. For the default values it is about 1.39e5.
    [[nodiscard]] double c() const {
        return 8.85419e-12 * Vstatic * (std::sqrt(8.0) * Ntrafo) / d / d / 2e-05 / 2;
    }
    [[nodiscard]] ComplexMatrix ladder(const Vector& w) const {
        return model::eslfilt(w, d, h, dx, Nx, R, Ntrafo, Vstatic);
    }
    [[nodiscard]] ComplexMatrix parallel(const Vector& w) const {
        return model::eslfiltpar(w, d, h, dx, Nx, R, Ntrafo, Vstatic);
    }
};

TEST(Omega, GridPoints) {
    const Vector w = model::omega();
    ASSERT_EQ(w.size(), 101);
    // The two ends must be exact; the inner points may differ by rounding. A hundred steps span
    // four decades, so each step multiplies by 10^0.04: index 25 is 10 · 10 = 100 Hz, and index 1
    // is about 10.965 Hz.
    EXPECT_EQ(w(0), 2 * pi * 10);
    EXPECT_EQ(w(100), 2 * pi * 100000);
    for (const auto& [k, hz] :
         {std::pair{25, 100.0}, {50, 1000.0}, {75, 1e4}, {1, 10.964781961431852}}) {
        EXPECT_NEAR(w(k) / (2 * pi), hz, hz * 4e-16) << "point " << k + 1;
    }
    for (Eigen::Index k = 1; k < 101; ++k) {
        EXPECT_NEAR(w(k) / w(k - 1), std::pow(10.0, 0.04), 1e-14);
    }
    EXPECT_TRUE((model::omega() == w).all());
}

TEST(Db, LevelsAndFloor) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1e-10 lands on -200 dB by itself, while 1e-12 would be -240 and is held at the floor, as is
    // zero. The sign and phase do not matter: -1 gives 0 dB, and 3 + 4i counts as 5.
    const std::vector<std::pair<cd, double>> cases = {{0.0, -200},
                                                      {1e-10, -200},
                                                      {1e-12, -200},
                                                      {1.0, 0},
                                                      {10.0, 20},
                                                      {-1.0, 0},
                                                      {cd(3, 4), 20 * std::log10(5.0)},
                                                      {inf, inf}};
    for (const auto& [in, want] : cases) {
        ComplexMatrix a(1, 1);
        a << in;
        EXPECT_DOUBLE_EQ(model::db(a)(0, 0), want) << in;
    }
    // Kept out of the table because NaN equals nothing, itself included. It must come through as
    // NaN and not turn into the -200 floor.
    ComplexMatrix a(1, 1);
    a << cd(nan, 0);
    EXPECT_TRUE(std::isnan(model::db(a)(0, 0)));
}

TEST(Db, KeepsShape) {
    EXPECT_EQ(model::db(ComplexMatrix::Ones(101, 7)).rows(), 101);
    EXPECT_EQ(model::db(ComplexMatrix::Ones(101, 7)).cols(), 7);
    const model::RealMatrix empty = model::db(ComplexMatrix(101, 0));
    EXPECT_EQ(empty.rows(), 101);
    EXPECT_EQ(empty.cols(), 0);
    // Covers real input as well: the magnitude of -10 gives 20 dB.
    EXPECT_EQ(model::db(model::RealMatrix(model::RealMatrix::Constant(2, 3, -10.0)))(1, 2), 20);
}

// Every panel of the committed 40-digit reference, both networks and several angles.
TEST(Reference, PanelsAgreeWithHighPrecision) {
    const std::vector<tests::ReferencePanel> panels = tests::read_reference_panels();
    ASSERT_EQ(panels.size(), 5u);
    const Vector w = model::omega();
    for (const auto& ref : panels) {
        SCOPED_TRACE(ref.name);
        // Both networks share one signature, so a function pointer selects the one each reference
        // panel was computed for.
        const auto network = ref.network == 1 ? model::eslfilt : model::eslfiltpar;
        const ComplexMatrix p =
            network(w, ref.d, ref.h, ref.dx, ref.Nx, ref.R, ref.Ntrafo, ref.Vstatic);
        // The shapes must agree before the element-wise comparison below.
        ASSERT_EQ(p.rows(), ref.p.rows());
        ASSERT_EQ(p.cols(), ref.p.cols());
        EXPECT_LE(max_relative_error(p, ref.p), 1e-13);

        // Radiates the pressures just computed, not the reference ones, so the bound on q covers
        // the errors of both stages together.
        const ComplexMatrix q = model::eslout(w, p, ref.dx, ref.phi, ref.r);
        ASSERT_EQ(q.cols(), ref.q.cols());
        for (Eigen::Index i = 0; i < q.cols(); ++i) {
            // Scaled by the column's largest value, because near a null in the response a relative
            // error per element would be dominated by cancellation.
            const double scale = ref.q.col(i).abs().maxCoeff();
            EXPECT_LE((q.col(i) - ref.q.col(i)).abs().maxCoeff() / scale, 1e-11)
                << "angle " << ref.phi(i);
        }
    }
}

TEST(Reference, HankelAgreesWithHighPrecision) {
    const std::vector<tests::ReferenceHankel> values = tests::read_reference_hankel();
    // Keeps a truncated data file from passing: with no values, the loop would leave worst at 0.
    ASSERT_GT(values.size(), 2000u);
    double worst = 0;
    double worst_x = 0;
    for (const auto& [x, want] : values) {
        const double error = std::abs(model::hankel2_1(x) - want) / std::abs(want);
        if (error > worst) {
            worst = error;
            worst_x = x;
        }
    }
    EXPECT_LE(worst, 1e-15) << "at x = " << worst_x;
}

// The batch routine, vectorised where it can be, against the same reference: every argument
// at once, so out-of-range fix-ups and the vector pass share one call.
TEST(Reference, HankelBatchAgreesWithHighPrecision) {
    const std::vector<tests::ReferenceHankel> values = tests::read_reference_hankel();
    std::vector<double> xs;
    for (const auto& v : values) {
        xs.push_back(v.x);
    }
    // Zero and NaN go in after the reference values, so the first loop can still pair xs with
    // values by index.
    xs.push_back(0.0);
    xs.push_back(std::nan(""));
    std::vector<std::complex<double>> out(xs.size());
    model::hankel2_1(xs.data(), out.data(), xs.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_LE(std::abs(out[i] - values[i].h) / std::abs(values[i].h), 1e-15) << "x = " << xs[i];
        EXPECT_EQ(out[i], model::hankel2_1(xs[i]))
            << "batch and scalar agree to the bit, x = " << xs[i];
    }
    // At zero, J1 is 0 and Y1 goes to minus infinity, so J1 - i·Y1 becomes 0 + i∞.
    EXPECT_EQ(out[values.size()], cd(0, std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(std::isnan(out.back().real()));
    // In random order every pass of 256 mixes all the forms and the out-of-range values.
    std::shuffle(xs.begin(), xs.end(), std::mt19937_64(5));
    model::hankel2_1(xs.data(), out.data(), xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const cd want = model::hankel2_1(xs[i]);
        // NaN would fail an equality check even when correct, so both parts are tested for it.
        if (std::isnan(xs[i])) {
            EXPECT_TRUE(std::isnan(out[i].real()) && std::isnan(out[i].imag()));
        } else {
            EXPECT_EQ(out[i], want) << "shuffled, x = " << xs[i];
        }
    }
}

// The series' logarithm, written without library calls so that it vectorises, against the C
// library's: within one unit in the last place at the edges of its mantissa reduction
// (√½, 1, 2), at the ends of the normal range and over random values.
TEST(Reference, BranchFreeLogarithmWithinOneUlp) {
    std::vector<double> ys = {0.7071067811865475,
                              0.7071067811865476,
                              0.7071067811865477,
                              1.0,
                              std::nextafter(1.0, 0.0),
                              std::nextafter(1.0, 2.0),
                              2.0,
                              0.5,
                              1e-3,
                              std::numeric_limits<double>::min(),
                              1e300,
                              std::numeric_limits<double>::max()};
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> exponent(-300, 300);
    for (int i = 0; i < 20000; ++i) {
        // Draws the exponent evenly rather than the value, so small and large magnitudes across
        // 600 decades are equally likely.
        ys.push_back(std::pow(10.0, exponent(random)));
    }
    for (const double y : ys) {
        const double want = std::log(y);
        // One unit is the gap from |want| to the next double above it. At y = 1 the logarithm is 0
        // and the allowance shrinks to the smallest subnormal, so the result must be zero for
        // practical purposes.
        const double ulp = want == 0 ? std::numeric_limits<double>::denorm_min()
                                     : std::nextafter(std::abs(want), INFINITY) - std::abs(want);
        EXPECT_LE(std::abs(model::detail::log_positive(y) - want), ulp) << "y = " << y;
    }
}

TEST(Networks, OneSegmentIsOneLowPass) {
    Panel panel;
    panel.Nx = list({5});
    panel.R = list({10e3});
    const Vector w = model::omega();
    const ComplexMatrix ladder = panel.ladder(w);
    const ComplexMatrix parallel = panel.parallel(w);
    ASSERT_EQ(ladder.cols(), 5);
    // With these dimensions C1 is about 5.31e-11, so the low-pass corner 1 / (2 · 10e3 · C1) is
    // about 9.41e5 rad/s, or 150 kHz, just above the top of the grid.
    const double C1 = 5 * 8.85419e-12 * panel.h * panel.dx / 2 / panel.d;
    for (Eigen::Index i = 0; i < 101; ++i) {
        // The first row is expected at the second frequency, matching the networks.
        const double omega_i = w(i == 0 ? 1 : i);
        const cd want = panel.c() / (1.0 + cd(0, omega_i * 2 * 10e3 * C1));
        for (Eigen::Index m = 0; m < 5; ++m) {
            EXPECT_LE(std::abs(ladder(i, m) - want), 1e-14 * std::abs(want));
            EXPECT_LE(std::abs(parallel(i, m) - want), 1e-14 * std::abs(want));
        }
    }
}

TEST(Networks, ZeroResistorsGiveFullDrive) {
    Panel panel;
    panel.R = list({0, 0, 0});
    for (const ComplexMatrix& p : {panel.ladder(model::omega()), panel.parallel(model::omega())}) {
        // The difference is complex, so a stray phase shift fails here as well as a wrong level.
        EXPECT_LE((p - panel.c()).abs().maxCoeff(), 1e-13 * panel.c());
    }
}

TEST(Networks, StripOrderAndSymmetry) {
    const Panel panel;
    Vector w = model::omega();
    // Copies taken before the calls, for the check at the end that neither input was modified.
    const Vector w_before = w;
    const Vector R_before = panel.R;
    for (const ComplexMatrix& p : {panel.ladder(w), panel.parallel(w)}) {
        ASSERT_EQ(p.cols(), 4 + 2 * (3 + 2));
        EXPECT_TRUE((p.row(0) == p.row(1)).all());
        EXPECT_TRUE((p == p.rowwise().reverse()).all()) << "column m equals column ndraden+1-m";
        // Across the panel: 2 wires of segment 3, 3 of segment 2, 4 of the centre, 3, 2.
        for (const auto& [first, last] : {std::pair{0, 1}, {2, 4}, {5, 8}, {9, 11}, {12, 13}}) {
            for (int m = first; m <= last; ++m) {
                EXPECT_TRUE((p.col(m) == p.col(first)).all()) << "strip " << m;
            }
        }
        // The further out, the lower the level; all approach c at low frequency.
        const int centre = 5;
        const int second = 2;
        const int outer = 0;
        // At low frequencies the segments nearly coincide, so a slack of 1e-15 keeps rounding from
        // upsetting the order.
        EXPECT_TRUE((p.col(second).abs() <= p.col(centre).abs() * (1 + 1e-15)).all());
        EXPECT_TRUE((p.col(outer).abs() <= p.col(second).abs() * (1 + 1e-15)).all());
        // The first row holds the second frequency, about 11 Hz, where the filters should cost
        // less than 0.1 % of the level.
        EXPECT_NEAR(std::abs(p(0, outer)), panel.c(), 1e-3 * panel.c());
    }
    EXPECT_TRUE((w == w_before).all()) << "the caller's grid is not changed";
    EXPECT_TRUE((panel.R == R_before).all());
}

TEST(Networks, ParallelSegmentsAreIndependentLadderSegmentsAreNot) {
    const Panel base;
    Panel changed = base;
    changed.R(2) = 330e3; // the outer segment only
    const Vector w = model::omega();
    const ComplexMatrix par = base.parallel(w);
    const ComplexMatrix par_changed = changed.parallel(w);
    EXPECT_TRUE((par.col(5) == par_changed.col(5)).all()) << "centre untouched";
    EXPECT_TRUE((par.col(2) == par_changed.col(2)).all()) << "segment 2 untouched";
    EXPECT_FALSE((par.col(0) == par_changed.col(0)).all());
    // In the ladder the outer segment loads the ones before it, so changing its resistor reaches
    // even the centre strip.
    EXPECT_FALSE((base.ladder(w).col(5) == changed.ladder(w).col(5)).all());
}

TEST(Networks, ExtraLadderResistorsAreIgnored) {
    const Panel panel;
    Panel extra = panel;
    // Three segments use the first three resistors; the fourth must change no bit of the result.
    // The parallel network refuses the same surplus, as the next test shows.
    extra.R = list({1e3, 47e3, 100e3, 5});
    const Vector w = model::omega();
    EXPECT_TRUE((panel.ladder(w) == extra.ladder(w)).all());
}

TEST(Networks, MalformedInputsRaise) {
    const Vector w = model::omega();
    const Panel p;
    struct Case {
        const char* name;
        // Just the three vectors vary. The remaining arguments come from a valid panel, so a throw
        // points to the vector in question.
        Vector w, Nx, R;
        bool ladder;
    };
    // One frequency is too few because the lowest row needs the second. Both networks refuse too
    // few resistors, and a wire count must be a whole number that is not negative.
    const std::vector<Case> cases = {
        {"one frequency", list({100}), p.Nx, p.R, true},
        {"no frequency", Vector(0), p.Nx, p.R, false},
        {"empty R", w, p.Nx, Vector(0), true},
        {"empty Nx", w, Vector(0), p.R, false},
        {"fewer resistors than segments", w, p.Nx, list({1, 2}), true},
        {"parallel with fewer resistors", w, p.Nx, list({1, 2}), false},
        {"parallel with more resistors", w, p.Nx, list({1, 2, 3, 4}), false},
        {"fractional wire count", w, list({2.5}), list({1}), true},
        {"negative wire count", w, list({-1}), list({1}), false},
        {"NaN wire count", w, list({std::nan("")}), list({1}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = c.ladder ? model::eslfilt : model::eslfiltpar;
        EXPECT_THROW((void)run(c.w, p.d, p.h, p.dx, c.Nx, c.R, p.Ntrafo, p.Vstatic), model::Error);
    }
}

// Each test gets a fresh fixture, so one that changes panel or p does not affect the next. The
// members are initialised in the order declared: p is computed from w and panel and must stay
// below them.
class Radiation : public ::testing::Test {
protected:
    Vector w = model::omega();
    Panel panel;
    ComplexMatrix p = panel.ladder(w);

    // Reads p as it stands at the call. A test that changes panel must recompute p first, or the
    // result still belongs to the old panel.
    [[nodiscard]] ComplexMatrix at(std::initializer_list<double> angles, double r = 3) const {
        return model::eslout(w, p, panel.dx, list(angles), r);
    }
};

TEST_F(Radiation, NoAnglesAndNoStrips) {
    const ComplexMatrix none = at({});
    EXPECT_EQ(none.rows(), 101);
    EXPECT_EQ(none.cols(), 0);
    // With no strips the sum is empty, so both columns must be exact zeros and not NaN.
    const ComplexMatrix no_strips = model::eslout(w, ComplexMatrix(101, 0), 3e-3, list({0, 30}), 3);
    EXPECT_EQ(no_strips.cols(), 2);
    EXPECT_TRUE((no_strips == cd(0)).all());
}

TEST_F(Radiation, AngleSymmetries) {
    // The columns follow this order: 1 and 5 repeat 30°, 2 is its mirror, 3 is behind the panel, 4
    // is a full turn and 6 is in the panel's plane.
    const ComplexMatrix q = at({0, 30, -30, 180, 360, 30, 90});
    const auto close = [](const auto& a, const auto& b) {
        return (a - b).abs().maxCoeff() / b.abs().maxCoeff();
    };
    // A repeated angle runs the same arithmetic and must match to the bit. The comparisons after
    // it allow 1e-12, since sine and cosine of angles converted to radians are rounded: the cosine
    // at 90° comes out near 6e-17, not 0.
    EXPECT_TRUE((q.col(1) == q.col(5)).all()) << "a repeated angle gives the same column";
    EXPECT_LE(close(q.col(2), q.col(1)), 1e-12) << "±θ agree for a mirror-symmetric panel";
    EXPECT_LE(close(q.col(3), -q.col(0)), 1e-12) << "180° is the negated 0°";
    EXPECT_LE(close(q.col(4), q.col(0)), 1e-12) << "360° is 0°";
    EXPECT_LE(q.col(6).abs().maxCoeff(), 1e-12 * q.col(0).abs().maxCoeff()) << "in the plane";
    EXPECT_TRUE(q.col(0).isFinite().all());
    EXPECT_TRUE((q.row(0) == q.row(1)).all()) << "the lowest row uses the second wavenumber";
}

TEST_F(Radiation, SingleStripIsCosineDipole) {
    const ComplexMatrix strip = p.col(0);
    const ComplexMatrix q = model::eslout(w, strip, panel.dx, list({0, 60}), 2);
    for (Eigen::Index f = 0; f < 101; ++f) {
        const double K = w(f == 0 ? 1 : f) / 343;
        // The general sum with one strip at x = 0: the factor -i·π times dx / (2π) leaves -i·dx/2,
        // and R is the listener distance, 2. At 60° the cosine halves the result.
        const cd want = cd(0, -1) * (panel.dx / 2) * K * strip(f, 0) * model::hankel2_1(K * 2);
        EXPECT_LE(std::abs(q(f, 0) - want), 1e-14 * std::abs(want));
        EXPECT_LE(std::abs(q(f, 1) - want / 2.0), 1e-14 * std::abs(want));
    }
}

TEST_F(Radiation, ZeroDistance) {
    // Even strip count: no strip at the listener, every CS is 0.
    EXPECT_TRUE((at({0, 45}, 0) == cd(0)).all());
    // Odd count: the centre strip sits exactly at the listener, 0/0 makes the column NaN.
    panel.Nx = list({3, 2});
    panel.R = list({1e3, 2e3});
    // Needed after changing panel, because the fixture computed p from the old one.
    p = panel.ladder(w);
    const ComplexMatrix q = at({0}, 0);
    // Maps NaN to 1 and anything else to 0, so all() holds just when every row is NaN.
    EXPECT_TRUE(q.unaryExpr([](cd z) { return std::isnan(z.real()) ? 1.0 : 0.0; }).real().all());
}

// A wide panel of arbitrary strip pressures against the sum written out term by term with the
// one-value Hankel routine: 263 strips (a pass of 256 and a remainder not a multiple of 4), a
// listener close enough that one frequency's K·R runs through several ranges at once.
TEST_F(Radiation, WidePanelMatchesTermByTermSum) {
    // 263 is 256 + 7, and 7 leaves 3 after a group of 4. At -80° the strips lie between about 0.21
    // m and 1.22 m from the listener, so K·R varies almost sixfold within one row.
    constexpr Eigen::Index nx = 263;
    const ComplexMatrix pr = ComplexMatrix::Random(101, nx);
    const double dx = 4e-3;
    const double r = 0.7;
    const Vector angles = list({0, 35, -80});
    const ComplexMatrix q = model::eslout(w, pr, dx, angles, r);
    for (Eigen::Index i = 0; i < angles.size(); ++i) {
        const double theta = angles(i) * pi / 180;
        ComplexMatrix want(101, 1);
        for (Eigen::Index f = 0; f < 101; ++f) {
            const double K = w(f == 0 ? 1 : f) / 343;
            // Summed in long double so that, where it is wider than double, the expected value
            // adds little rounding of its own over 263 terms.
            std::complex<long double> sum = 0;
            for (Eigen::Index n = 0; n < nx; ++n) {
                // Centres the strips on zero: n = 0 sits at -131 · 4 mm = -0.524 m and n = 131 at
                // 0.
                const double xn = (static_cast<double>(n) - (nx - 1) / 2.0) * dx;
                const double dxr = r * std::sin(theta) - xn;
                const double yr = r * std::cos(theta);
                const double R = std::sqrt(dxr * dxr + yr * yr);
                const cd term = cd(0, -pi) * pr(f, n) * (K * yr / R) * model::hankel2_1(K * R);
                sum += std::complex<long double>(term);
            }
            want(f, 0) = cd(sum) * dx / (2 * pi);
        }
        const double scale = want.abs().maxCoeff();
        EXPECT_LE((q.col(i) - want.col(0)).abs().maxCoeff() / scale, 1e-13) << angles(i) << "°";
    }
}

TEST_F(Radiation, ThreadsGiveBitIdenticalResults) {
    // 60 + 2 · 5 · 24 = 300.
    panel.Nx = list({60, 24, 24, 24, 24, 24}); // 300 strips
    panel.R = list({1e3, 47e3, 100e3, 150e3, 220e3, 330e3});
    p = panel.ladder(w);
    // Steps of 10°. 37 angles divide evenly by neither 2 nor 7, so the threads cannot all get
    // equal shares.
    Vector angles = Vector::LinSpaced(37, -180, 180);
    const ComplexMatrix one = model::eslout(w, p, panel.dx, angles, 3, 1);
    for (const unsigned threads : {2u, 7u, 0u}) {
        // Equality is exact, so neither the thread count nor the split of the work may alter the
        // order in which a column's terms are added. The last check holds the default argument to
        // the same result.
        const ComplexMatrix many = model::eslout(w, p, panel.dx, angles, 3, threads);
        EXPECT_TRUE((many == one).all()) << threads << " threads";
    }
    EXPECT_TRUE((model::eslout(w, p, panel.dx, angles, 3) == one).all());
}

TEST_F(Radiation, MismatchedRowsRaise) {
    EXPECT_THROW((void)model::eslout(w.head(50), p, 3e-3, list({0}), 3), model::Error);
    // Here the row counts agree at one each, but a single frequency is refused all the same, since
    // the lowest row takes the second wavenumber.
    EXPECT_THROW((void)model::eslout(w.head(1), p.topRows(1), 3e-3, list({0}), 3), model::Error);
}

} // namespace
