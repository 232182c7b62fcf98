// An off-axis measured set on the model map's grid: straight lines in log f and in angle between
// what was measured, nothing outside it.
#include "model/error.hpp"
#include "sim/measured_map.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// In dB linear in log f, in pressure linear in angle: the interpolation reproduces it exactly
// between files.
double field(double f, double degrees) {
    return 60 + 3 * std::log2(f / 1000) + 20 * std::log10(1 + degrees / 60);
}

sim::MeasuredCurve file_at(double degrees, double (*level)(double, double) = field,
                           sim::MeasurementPlane plane = sim::MeasurementPlane::horizontal) {
    sim::MeasuredCurve m;
    m.curve.name = "panel hor " + std::to_string(degrees);
    m.curve.f = Eigen::pow(10.0, model::Vector::LinSpaced(5, 2, 4)); // 100 Hz to 10 kHz
    m.curve.value = m.curve.f.unaryExpr([&](double f) { return level(f, degrees); });
    m.curve.angle = sim::SetAngle{plane, degrees};
    return m;
}

const model::Vector grid_f = Eigen::pow(10.0, model::Vector::LinSpaced(17, 1.5, 4.5));
const model::Vector grid_angles = model::Vector::LinSpaced(25, -180, 180); // 15° steps

TEST(MeasuredMap, ExactBetweenFilesAlignedAndNoDataOutside) {
    std::vector<sim::MeasuredCurve> set{file_at(90), file_at(0), file_at(180), file_at(30)};
    for (sim::MeasuredCurve& m : set) {
        m.alignment = {2.0, 2.0, std::nullopt}; // +2 dB, measured at 2 m for a 1 m design
    }
    // A file of the other plane and an impedance are not part of the horizontal map.
    set.push_back(file_at(-90, field, sim::MeasurementPlane::vertical));
    set.push_back(file_at(-90));
    set.back().curve.kind = sim::MeasurementKind::impedance;
    const sim::MeasuredMap m =
        sim::measured_map(set, sim::MeasurementPlane::horizontal, grid_f, grid_angles, 1.0);
    EXPECT_EQ(m.files, 4U);
    EXPECT_EQ(m.f_low, 100);
    EXPECT_DOUBLE_EQ(m.f_high, 10000);
    EXPECT_EQ(m.angle_low, 0);
    EXPECT_EQ(m.angle_high, 180);
    EXPECT_EQ(m.widest_step, 90);
    const double aligned = 2 + 20 * std::log10(2.0);
    for (Eigen::Index k = 0; k < grid_f.size(); ++k) {
        for (Eigen::Index i = 0; i < grid_angles.size(); ++i) {
            const double f = grid_f(k);
            const double a = grid_angles(i);
            const bool measured_f = f >= 100 * (1 - 1e-12) && f <= 10000 * (1 + 1e-12);
            // −180° is the direction of the 180° file; the half circle between has no data.
            const double as = a == -180 ? 180 : a;
            if (measured_f && as >= 0) {
                EXPECT_NEAR(m.level(k, i), field(f, as) + aligned, 1e-9) << f << " Hz, " << a;
            } else {
                EXPECT_TRUE(std::isnan(m.level(k, i))) << f << " Hz, " << a;
            }
        }
    }
}

// Round the circle from −150° to 180° in 30° steps: the step across ±180° is filled from the
// 180° file, as one of the set's own steps.
TEST(MeasuredMap, TheFullCircleJoinsAt180) {
    const auto round = [](double, double degrees) {
        return 20 * std::log10(2 + std::cos(degrees * M_PI / 180));
    };
    std::vector<sim::MeasuredCurve> set;
    for (double a = -150; a <= 180; a += 30) {
        set.push_back(file_at(a, round));
    }
    const sim::MeasuredMap m =
        sim::measured_map(set, sim::MeasurementPlane::horizontal, grid_f, grid_angles, 1.0);
    EXPECT_EQ(m.angle_low, -180);
    EXPECT_EQ(m.angle_high, 180);
    const Eigen::Index k = 8;                                                           // 1 kHz
    EXPECT_DOUBLE_EQ(m.level(k, 0), 0);                                                 // −180°
    EXPECT_DOUBLE_EQ(m.level(k, 1), 20 * std::log10((3 + std::cos(5 * M_PI / 6)) / 2)); // −165°
    EXPECT_DOUBLE_EQ(m.level(k, 24), 0);                                                // 180°
}

TEST(MeasuredMap, RefusesWhatMakesNoMap) {
    struct Case {
        const char* what;
        std::vector<sim::MeasuredCurve> set;
        sim::MeasurementPlane plane;
        const char* message;
    };
    const std::vector<Case> cases{
        {"one file",
         {file_at(0)},
         sim::MeasurementPlane::horizontal,
         "the set has 1 file in the "
         "horizontal plane"},
        {"no vertical file",
         {file_at(0), file_at(30)},
         sim::MeasurementPlane::vertical,
         "the set has 0 files in the vertical plane; a map needs files at two angles or more"},
        {"one angle twice",
         {file_at(0), file_at(30), file_at(30)},
         sim::MeasurementPlane::horizontal,
         "two files of the set are at 30° horizontal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT([&] { (void)sim::measured_map(c.set, c.plane, grid_f, grid_angles, 1.0); },
                    ::testing::ThrowsMessage<model::Error>(HasSubstr(c.message)));
    }
}

} // namespace
