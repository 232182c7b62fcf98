#include "model/constants.hpp"
#include "model/diaphragm.hpp"
#include "model/error.hpp"
#include "model/stator_field.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using model::pi;

// A thin coated wire far from its neighbours and the film, worked out by hand: Gauss's law
// gives the air field λ/(2πε₀r) of the wire's charge, whose potential at the conductor gains
// λ/(2πε₀ε)·ln(b/a) across the coating; the image row's nearly uniform field E₀ at the wire
// reaches the air at the coating's surface as 2E₀·ε(1 + ρ)/(ε(1 + ρ) + 1 − ρ), ρ = (a/b)², from
// the cos θ solution of a conducting cylinder inside a dielectric shell.
double thin_coated_field(double V, double a, double t, double eps, double s, double d) {
    const double b = a + t;
    const double x = 2 * pi * d / s;
    const double lambda = V / (std::log(s / (pi * b) * std::sinh(x)) + std::log(b / a) / eps);
    const double e0 = lambda * pi / s / std::tanh(x);
    const double rho = (a / b) * (a / b);
    return lambda / b + 2 * e0 * eps * (1 + rho) / (eps * (1 + rho) + 1 - rho);
}

TEST(CoatedWire, ThinCoatedWireMeetsTheClosedForm) {
    // a and a + t small against the pitch and the gap; permittivities from air to a metal-like
    // coating, coatings from a tenth of the radius to four radii. The closed form drops terms
    // of order ((a + t)/s)², so its gap shrinks a hundredfold for wires ten times thinner.
    for (const double eps : {1.0, 2.3, 4.0, 20.0}) {
        for (const double t : {2e-7, 2e-6, 8e-6}) {
            const double a = 2e-6;
            const auto gap = [&](double scale) {
                return model::coated_wire_surface_field(1, a * scale, t * scale, eps, 0.003,
                                                        0.0015) /
                           thin_coated_field(1, a * scale, t * scale, eps, 0.003, 0.0015) -
                       1;
            };
            EXPECT_LT(std::abs(gap(1)), 1e-4) << "eps " << eps << ", t " << t;
            EXPECT_NEAR(gap(10) / gap(1), 100, 15) << "eps " << eps << ", t " << t;
        }
    }
}

struct CoatedCase {
    double s_mm, a_mm, t_mm, d_mm, eps;
    double brute; // V/m per volt from scripts/coated-wire-field (4001 wires, 36 charges a set)
};

class CoatedWireGrid : public testing::TestWithParam<CoatedCase> {};

// Coatings thick and thin, near the film and far, against a solution built otherwise: line
// charges inside the conductor and outside the coating for the coating's potential, the
// wires and their images summed one by one for the air's.
TEST_P(CoatedWireGrid, MatchesTheBruteForceSolution) {
    const CoatedCase& c = GetParam();
    EXPECT_NEAR(model::coated_wire_surface_field(1, c.a_mm * 1e-3, c.t_mm * 1e-3, c.eps,
                                                 c.s_mm * 1e-3, c.d_mm * 1e-3) /
                    c.brute,
                1, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Grids, CoatedWireGrid,
                         testing::Values( // tests/data/coated_wire_field.txt
                             CoatedCase{3, 0.25, 0.3, 1.5, 4, 1.293873e3},
                             CoatedCase{3, 0.25, 0.05, 1.5, 3, 1.526903e3},
                             CoatedCase{3, 0.5, 0.4, 1.5, 4, 1.590180e3},
                             CoatedCase{5, 0.4, 0.4, 2, 2.3, 9.020380e2},
                             CoatedCase{3, 0.25, 0.3, 1.5, 1, 8.807674e2}));

// The largest wires the drive takes, radius 0.8 of the spacing, against scripts/wire-field's
// brute-force sum (tests/data/wire_field.txt, the 36-charge column).
TEST(CoatedWire, WiresNearTheFilmMeetTheBruteForceSum) {
    EXPECT_NEAR(model::coated_wire_surface_field(1, 1.2e-3, 0, 1, 3e-3, 1.5e-3) / 3.606499e3, 1,
                1e-5);
    EXPECT_NEAR(model::coated_wire_surface_field(1, 1.2e-3, 0, 1, 4e-3, 1.5e-3) / 3.606644e3, 1,
                1e-5);
}

TEST(CoatedWire, NoCoatingIsTheBareWireAndAThinOneTendsToIt) {
    struct Grid {
        double a, s, d;
    };
    for (const Grid g : {Grid{0.25e-3, 3e-3, 1.5e-3}, Grid{0.5e-3, 5e-3, 2e-3}}) {
        const double bare = model::wire_surface_field(1, g.a, g.s, g.d);
        EXPECT_NEAR(model::coated_wire_surface_field(1, g.a, 0, 4, g.s, g.d) / bare, 1, 1e-9);
        double previous = 1;
        for (const double t : {1e-4, 1e-5, 1e-6}) {
            const double gap =
                std::abs(model::coated_wire_surface_field(1, g.a, t, 4, g.s, g.d) / bare - 1);
            EXPECT_LT(gap, previous) << t;
            previous = gap;
        }
        EXPECT_LT(previous, 1e-2);
    }
}

// A coating whose permittivity is that of air changes nothing but where the field is read: the
// air field at r = a + t around the bare wire, from the same line charges at the larger
// radius, is below the bare surface's and above the field of a bare wire of radius a + t.
// A coating of high permittivity acts as metal: the bare wire of radius a + t.
TEST(CoatedWire, PermittivityRunsFromTheBareWireToAThickerOne) {
    const double a = 0.25e-3;
    const double t = 0.3e-3;
    const double s = 3e-3;
    const double d = 1.5e-3;
    const double thick = model::wire_surface_field(1, a + t, s, d);
    EXPECT_NEAR(model::coated_wire_surface_field(1, a, t, 1e6, s, d) / thick, 1, 1e-4);
    double previous = 0;
    for (const double eps : {1.0, 2.0, 4.0, 10.0, 100.0}) {
        const double field = model::coated_wire_surface_field(1, a, t, eps, s, d);
        EXPECT_GT(field, previous) << eps;
        EXPECT_LT(field, thick) << eps;
        previous = field;
    }
    EXPECT_LT(model::coated_wire_surface_field(1, a, t, 1, s, d),
              model::wire_surface_field(1, a, s, d));
}

TEST(CoatedWire, RefusesWiresThatTouchOrDoNotExist) {
    for (const auto& [a, t, eps] :
         {std::tuple{0.0, 0.0, 1.0}, std::tuple{1e-3, -1e-6, 3.0}, std::tuple{1e-3, 0.0, 0.5},
          std::tuple{1e-3, 0.5e-3, 3.0}, std::tuple{1.4e-3, 0.2e-3, 3.0}}) {
        EXPECT_THROW((void)model::coated_wire_surface_field(1, a, t, eps, 3e-3, 1.5e-3),
                     model::Error)
            << a << " " << t << " " << eps;
    }
}

// Peek's visual corona gradient for smooth parallel wires, g_v = 30·δ·(1 + 0.301/√(δr)) kV/cm
// with r in cm (F. W. Peek, Dielectric Phenomena in High-Voltage Engineering, 1929): values
// worked from that formula, and its two limits.
TEST(Peek, OnsetFieldFollowsPeeksFormula) {
    struct Case {
        double r_cm, delta, kv_cm;
    };
    for (const Case c : {Case{1.0, 1, 39.03}, Case{0.1, 1, 58.555}, Case{0.025, 1, 87.11},
                         Case{0.01, 1, 120.3}, Case{0.1, 0.9, 54.09}}) {
        EXPECT_NEAR(model::peek_onset_field(c.r_cm / 100, c.delta) / 1e5, c.kv_cm, 0.01)
            << c.r_cm << " cm";
    }
    // A thick wire tends to the uniform field's 30 kV/cm; the thin-wire term scales as
    // √δ, the uniform one as δ.
    EXPECT_NEAR(model::peek_onset_field(1e4) / 3e6, 1, 4e-4);
    const double thin = 1e-6;
    EXPECT_NEAR((model::peek_onset_field(thin, 0.81) - 0.81 * 3e6) /
                    (model::peek_onset_field(thin, 1) - 3e6),
                0.9, 1e-12);
}

} // namespace
