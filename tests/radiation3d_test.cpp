#include "model/error.hpp"
#include "model/model.hpp"
#include "model/radiation3d.hpp"

#include <cmath>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

namespace {

using model::pi;
constexpr double inf = std::numeric_limits<double>::infinity();
using complex = std::complex<double>;

struct DefaultPanel {
    model::Vector w = model::omega();
    model::Vector k;
    model::ComplexMatrix p;
    DefaultPanel() {
        model::Vector Nx(6);
        Nx << 16, 8, 8, 8, 8, 8;
        model::Vector R(6);
        R << 1e3, 47e3, 100e3, 150e3, 220e3, 330e3;
        p = model::eslfilt(w, 0.0015, 1.2, 0.003, Nx, R, 100, 5000);
        k = w / model::speed_of_sound;
        k(0) = k(1); // as eslout takes it
    }
};

// Every strip of an n-strip panel driven alike at every k.
model::ComplexMatrix equal_drive(const model::Vector& k, Eigen::Index n) {
    return model::ComplexMatrix::Ones(k.size(), n);
}

model::Vector degrees(std::initializer_list<double> list) {
    model::Vector v(static_cast<Eigen::Index>(list.size()));
    Eigen::Index i = 0;
    for (const double x : list) {
        v(i++) = x;
    }
    return v;
}

// One line of tests/data/radiation3d.txt.
struct ReferencePoint {
    double r, z, phi, f;
    complex q;
};

std::map<double, std::vector<ReferencePoint>> read_reference() {
    std::ifstream in(std::string(TAMBLOR_TEST_DATA) + "/radiation3d.txt");
    std::map<double, std::vector<ReferencePoint>> panels;
    std::string line;
    double curvature = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        if (line.starts_with("panel")) {
            std::string word;
            std::string value;
            fields >> word >> value;
            curvature = value == "inf" ? inf : std::stod(value);
            continue;
        }
        ReferencePoint point{};
        double re = 0;
        double im = 0;
        fields >> point.r >> point.z >> point.phi >> point.f >> re >> im;
        point.q = {re, im};
        panels[curvature].push_back(point);
    }
    return panels;
}

TEST(Radiation3d, MatchesAdaptiveHighPrecisionQuadrature) {
    const auto panels = read_reference();
    ASSERT_EQ(panels.size(), 2u);
    for (const auto& [curvature, points] : panels) {
        ASSERT_EQ(points.size(), 400u);
        const model::PanelShape shape{0.1, 1.2, curvature, model::StripShape::line};
        // The model's value at every reference point, and the largest reference value of each
        // distance and frequency: accuracy is measured against it. The model reaches about
        // 1e-11; 1e-6 is what it must keep.
        std::map<std::pair<double, double>, double> largest;
        std::vector<complex> ours;
        for (const ReferencePoint& point : points) {
            model::Vector k(1);
            k(0) = 2 * pi * point.f / model::speed_of_sound;
            model::ComplexMatrix p(1, 4);
            p << 1, 2, 3, 4;
            const auto at = model::horizontal_points(degrees({point.phi}), point.r, point.z);
            ours.push_back(model::radiate_3d(k, p, shape, at)(0, 0));
            double& top = largest[{point.r, point.f}];
            top = std::max(top, std::abs(point.q));
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
            const ReferencePoint& point = points[i];
            const double scale = largest[{point.r, point.f}];
            EXPECT_LE(std::abs(ours[i] - point.q), 1e-8 * scale)
                << "curvature " << curvature << ", r " << point.r << ", z " << point.z << ", phi "
                << point.phi << ", f " << point.f;
        }
    }
}

TEST(Radiation3d, HeightIntegralKeepsItsAccuracyWhereTheFormsMeet) {
    // Either side of where the power series hands over to the steepest-descent tail, and with
    // the listener at a strip's end, the integral changes smoothly with k.
    for (const double rho : {0.01, 0.3, 3.0}) {
        for (const auto& [t1, t2] : {std::pair{-0.6, 0.6}, {0.0, 1.2}, {0.3, 1.5}}) {
            const double d = std::hypot(rho, t2) - rho;
            const double k = 12 / d;
            const complex below = model::height_integral(k * (1 - 1e-12), rho, t1, t2);
            const complex above = model::height_integral(k * (1 + 1e-12), rho, t1, t2);
            EXPECT_LE(std::abs(below - above), 1e-8 * std::abs(above)) << rho << " " << t1;
        }
    }
}

TEST(Radiation3d, BatchSumIsTheOneValueIntegralAtEveryWavenumber) {
    // One strip at the origin heard from listeners level with it, beside it, at and beyond its
    // ends, close by and far away (phases past the vectorised sine's range), on a grid of 10 Hz
    // to 100 kHz taken out of order: every choice of pieces, series, near and far tails and
    // Hankel function, each wavenumber as height_integral takes it alone. They agree to 1e-12
    // but where a stretch's phase k·d is near the series' limit of 12: there the alternating
    // series carries the rounding of terms some 1e4 times its sum, in either routine.
    constexpr Eigen::Index nf = 401;
    model::Vector k(nf);
    for (Eigen::Index i = 0; i < nf; ++i) {
        const double f = 10 * std::pow(1e4, static_cast<double>(i * 37 % nf) / (nf - 1));
        k(i) = 2 * pi * f / model::speed_of_sound;
    }
    struct Case {
        double x, y, z, height;
    };
    const Case cases[] = {
        {0, 3, 0, 1.2},           {0.4, 2.5, 0.3, 1.2}, {0, 3, 0.6, 1.2},
        {0.1, 2, 2, 1.2},         {-0.3, 1, -2.5, 1.2}, {0, 0.005, 0.2, 1.2},
        {0.002, 0.01, 0.6, 0.05}, {5, 700, 1, 1.2},     {0, 3, 0.01, 1.2},
    };
    constexpr double dx = 0.003;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "listener at " << c.x << ", " << c.y << ", " << c.z
                                          << ", height " << c.height);
        const model::ComplexMatrix q = model::radiate_3d(k, equal_drive(k, 1), {dx, c.height},
                                                         {model::ListenerPoint{c.x, c.y, c.z}});
        const double rho = std::hypot(c.x, c.y);
        const double t1 = -c.height / 2 - c.z;
        const double t2 = c.height / 2 - c.z;
        // The stretches' R(end) − R(start): from 0 to either end, and between the ends.
        const auto R = [&](double t) { return std::hypot(rho, t); };
        const double stretches[] = {R(t1) - rho, R(t2) - rho, std::abs(R(t2) - R(t1))};
        const double factor = 2 * dx * c.y / (4 * pi);
        for (Eigen::Index f = 0; f < nf; ++f) {
            const complex one = model::height_integral(k(f), rho, t1, t2);
            bool near_limit = false;
            for (const double d : stretches) {
                near_limit = near_limit || (k(f) * d >= 8 && k(f) * d < 12);
            }
            EXPECT_LE(std::abs(q(f, 0) / factor - one),
                      (near_limit ? 1e-11 : 1e-12) * std::abs(one))
                << "at " << k(f) * model::speed_of_sound / (2 * pi) << " Hz";
        }
    }
}

TEST(Radiation3d, TallPanelTendsToThe2dModel) {
    const DefaultPanel panel;
    const model::Vector phi = degrees({0, 15, 30, 45, 60, 85});
    const model::ComplexMatrix q2 = model::eslout(panel.w, panel.p, 0.003, phi, 3);
    const model::ComplexMatrix q3 =
        model::radiate_3d(panel.k, panel.p, {0.003, 1000}, model::horizontal_points(phi, 3, 0));
    const model::RealMatrix l2 = model::db(q2);
    const model::RealMatrix l3 = model::db(q3);
    for (Eigen::Index i = 0; i < phi.size(); ++i) {
        const double top = l2.col(i).maxCoeff();
        for (Eigen::Index f = 0; f < l2.rows(); ++f) {
            if (l2(f, i) > top - 40) {
                EXPECT_NEAR(l3(f, i), l2(f, i), 0.05) << phi(i) << "° row " << f;
            }
        }
    }
}

TEST(Radiation3d, FarFieldOnAxisFollowsTheClassicClosedForm) {
    // p = I·V/(2π·r·c·d) with I the current the ladder draws from the transformer.
    const DefaultPanel panel;
    const double eps = 8.85419e-12;
    const double d = 0.0015;
    const double dc = eps * 1.2 * 0.003 / 2 / d;
    const std::vector<double> wires{16, 8, 8, 8, 8, 8};
    const std::vector<double> resistors{2e3, 47e3, 100e3, 150e3, 220e3, 330e3}; // first doubled
    const double r = 10;
    const model::ComplexMatrix q = model::radiate_3d(panel.k, panel.p, {0.003, 1.2},
                                                     model::horizontal_points(degrees({0}), r, 0));
    int checked = 0;
    for (Eigen::Index f = 0; f < panel.w.size(); ++f) {
        const double hz = panel.w(f) / 2 / pi;
        if (hz < 50 || hz > 200) {
            continue;
        }
        const auto Zc = [&](std::size_t n) {
            const double C = wires[n] * dc * (n == 0 ? 1 : 2);
            return 1.0 / complex(0, panel.w(f) * C);
        };
        complex Y = Zc(wires.size() - 1);
        for (std::size_t n = wires.size() - 1; n-- > 0;) {
            const complex beyond = Y + resistors[n + 1];
            Y = Zc(n) * beyond / (Zc(n) + beyond);
        }
        const double current = std::abs(std::sqrt(8.0) * 100 / (Y + resistors[0]));
        const double classic = current * 5000 / (2 * pi * r * model::speed_of_sound * d) / 2e-5;
        EXPECT_NEAR(20 * std::log10(std::abs(q(f, 0))), 20 * std::log10(classic), 0.2) << hz;
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

TEST(Radiation2d, FlatLinesAreThePressModel) {
    const DefaultPanel panel;
    const model::Vector phi = degrees({0, 15, -30, 45, 60, 90, 135, 180});
    for (const double r : {0.05, 3.0, 100.0}) {
        const model::ComplexMatrix q2 = model::eslout(panel.w, panel.p, 0.003, phi, r);
        const model::ComplexMatrix ours =
            model::radiate_2d(panel.k, panel.p, {}, model::horizontal_points(phi, r, 0));
        for (Eigen::Index f = 0; f < q2.rows(); ++f) {
            const double top = q2.row(f).abs().maxCoeff();
            EXPECT_LE((ours.row(f) - q2.row(f)).abs().maxCoeff(), 1e-13 * top) << r << " " << f;
        }
    }
}

TEST(Radiation2d, BandArrayFarAwayIsTheLineArrayTimesTheBandFactor) {
    constexpr double dx = 0.003;
    const model::Vector k = model::omega() / model::speed_of_sound;
    const model::ComplexMatrix p = equal_drive(k, 8);
    const model::Vector phi = degrees({0, 10, 30, 60, 80});
    const auto points = model::horizontal_points(phi, 200, 0);
    const model::ComplexMatrix lines = model::radiate_2d(k, p, {dx}, points);
    const model::ComplexMatrix bands =
        model::radiate_2d(k, p, {dx, 1.2, inf, model::StripShape::band}, points);
    for (Eigen::Index f = 0; f < k.size(); ++f) {
        for (Eigen::Index i = 0; i < phi.size(); ++i) {
            const double u = k(f) * dx * std::sin(phi(i) * pi / 180) / 2;
            const double factor = u == 0 ? 1 : std::sin(u) / u;
            const complex expected = lines(f, i) * factor;
            EXPECT_LE(std::abs(bands(f, i) - expected), 2e-3 * lines.row(f).abs().maxCoeff())
                << f << " " << phi(i);
        }
    }
}

TEST(Radiation2d, BandCloseByIsItsWidthFinelySliced) {
    // Four bands heard 5 mm from the panel, flat and curved, in 2-D and 3-D, against lines
    // across each band by the midpoint rule: 100 and 200 lines, extrapolated (Richardson).
    constexpr double dx = 0.003;
    constexpr Eigen::Index strips = 4;
    model::Vector k(3);
    k << 2 * pi * 100, 2 * pi * 10000, 2 * pi * 100000;
    k /= model::speed_of_sound;
    model::ComplexMatrix p(k.size(), strips);
    p.rowwise() = Eigen::Array4cd(1, complex(0, 2), -1.5, 0.5).transpose();
    const auto points = model::horizontal_points(degrees({0, 20, 70}), 0.005, 0.2);
    for (const double curvature : {inf, 0.05}) {
        for (const bool three_d : {false, true}) {
            const auto run = three_d ? model::radiate_3d : model::radiate_2d;
            const auto sliced = [&](Eigen::Index slices) {
                model::ComplexMatrix fine(k.size(), strips * slices);
                for (Eigen::Index n = 0; n < strips * slices; ++n) {
                    fine.col(n) = p.col(n / slices);
                }
                return run(k, fine, {dx / static_cast<double>(slices), 1.2, curvature}, points, 1);
            };
            const model::ComplexMatrix limit = (4 * sliced(200) - sliced(100)) / 3;
            const model::ComplexMatrix ours =
                run(k, p, {dx, 1.2, curvature, model::StripShape::band}, points, 1);
            EXPECT_LE((ours - limit).abs().maxCoeff(), 1e-8 * limit.abs().maxCoeff())
                << curvature << " " << three_d;
        }
    }
}

TEST(Radiation2d, CylinderOfEqualStripsIsEvenInsideItsArc) {
    model::Vector k(3);
    k << 2 * pi * 5000, 2 * pi * 10000, 2 * pi * 20000;
    k /= model::speed_of_sound;
    constexpr double radius = 0.5;
    // A whole cylinder: the same level all round, but for the ripple of its discrete strips.
    {
        constexpr Eigen::Index strips = 1000;
        const double dx = 2 * pi * radius / strips;
        const model::Vector phi = model::Vector::LinSpaced(73, -180, 180);
        const model::RealMatrix level = model::db(model::radiate_2d(
            k, equal_drive(k, strips), {dx, 1.2, radius}, model::horizontal_points(phi, 1000, 0)));
        for (Eigen::Index f = 0; f < k.size(); ++f) {
            EXPECT_LT(level.row(f).maxCoeff() - level.row(f).minCoeff(), 0.05) << f;
        }
    }
    // A quarter circle: each direction inside the arc is served by its own part of it, within
    // the ripple its edges make; a flat panel as wide beams.
    {
        constexpr double dx = 0.002;
        const auto strips = static_cast<Eigen::Index>(std::round(pi / 2 * radius / dx));
        const model::ComplexMatrix p = equal_drive(k, strips);
        const auto points = model::horizontal_points(model::Vector::LinSpaced(31, -30, 30), 20, 0);
        const model::RealMatrix curved =
            model::db(model::radiate_2d(k, p, {dx, 1.2, radius}, points));
        const model::RealMatrix flat = model::db(model::radiate_2d(k, p, {dx}, points));
        for (Eigen::Index f = 0; f < k.size(); ++f) {
            EXPECT_LT(curved.row(f).maxCoeff() - curved.row(f).minCoeff(), 3.0) << f;
            EXPECT_GT(flat.row(f).maxCoeff() - flat.row(f).minCoeff(), 20.0) << f;
        }
    }
}

TEST(Radiation3d, SymmetriesOfTheModels) {
    // A flat panel is a dipole front to back and mirrored left to right; a curved one only
    // mirrored. A listener above the centre hears what one as far below hears.
    const DefaultPanel panel;
    for (const double curvature : {inf, 0.4}) {
        for (const auto strip : {model::StripShape::line, model::StripShape::band}) {
            const model::PanelShape shape{0.003, 1.2, curvature, strip};
            const auto at = [&](double phi, double z) {
                return model::radiate_3d(panel.k, panel.p, shape,
                                         model::horizontal_points(degrees({phi}), 2, z))
                    .col(0)
                    .eval();
            };
            const Eigen::ArrayXcd front = at(35, 0.3);
            const double top = front.abs().maxCoeff();
            EXPECT_LE((at(-35, 0.3) - front).abs().maxCoeff(), 1e-12 * top);
            EXPECT_LE((at(35, -0.3) - front).abs().maxCoeff(), 1e-12 * top);
            const double back = (at(145, 0.3) + front).abs().maxCoeff();
            if (std::isinf(curvature)) {
                EXPECT_LE(back, 1e-12 * top);
            } else {
                EXPECT_GT(back, 1e-3 * top);
            }
        }
    }
}

TEST(Radiation3d, RefusesMismatchedInputAndArcsBeyondACircle) {
    const model::Vector k = model::Vector::Constant(3, 10.0);
    const auto points = model::horizontal_points(degrees({0}), 3, 0);
    EXPECT_THROW((void)model::radiate_3d(k, equal_drive(model::Vector::Ones(2), 4), {}, points),
                 model::Error);
    // 100 strips of 3 mm: 0.3 m, more than the circumference of a 4 cm radius.
    EXPECT_THROW((void)model::radiate_2d(k, equal_drive(k, 100), {0.003, 1.2, 0.04}, points),
                 model::Error);
}

} // namespace
