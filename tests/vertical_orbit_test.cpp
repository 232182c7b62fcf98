#include "model/constants.hpp"
#include "sim/directivity.hpp"
#include "sim/radiation_settings.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

using model::pi;

sim::Design design_with(const std::string& segments, const std::string& distance) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = segments;
    texts[sim::Field::resistor] = segments == "1" ? "1" : "1 47 100 150 220 330";
    texts[sim::Field::distance] = distance;
    return sim::design_from_texts(texts);
}

sim::RadiationSettings three_d(const std::string& curvature = "inf",
                               const std::string& strip = "line") {
    sim::RadiationTexts texts;
    texts[sim::RadiationSetting::radiation] = "3d";
    texts[sim::RadiationSetting::curvature] = curvature;
    texts[sim::RadiationSetting::strip] = strip;
    return sim::radiation_from_texts(texts);
}

// One strip far away is a sheet of point dipoles as tall as the panel: round the vertical orbit
// q(e)/q(0) = cos e · sin(u)/u with u = k·h·sin(e)/2, rear half and its sign included.
TEST(VerticalOrbit, OneStripFarAwayFollowsTheDipoleSheetAllRound) {
    const sim::Design design = design_with("1", "400");
    const sim::Directivity d = sim::directivity(design, three_d(), sim::GridKind::press, 10, 0);
    ASSERT_EQ(d.elevations.size(), 37);
    EXPECT_EQ(d.elevations(0), -180);
    EXPECT_EQ(d.elevations(36), 180);
    const Eigen::Index zero = 18;
    for (Eigen::Index k = 0; k < d.f.size() && d.f(k) <= 500; ++k) {
        const double kh = 2 * pi * d.f(k) / model::speed_of_sound * design.h;
        for (Eigen::Index i = 0; i < d.elevations.size(); ++i) {
            const double e = d.elevations(i) * pi / 180;
            const double u = kh * std::sin(e) / 2;
            const double want = std::cos(e) * (u == 0 ? 1 : std::sin(u) / u);
            const std::complex<double> ratio = d.q_vertical(k, i) / d.q_vertical(k, zero);
            EXPECT_NEAR(ratio.real(), want, 2e-3) << d.f(k) << " Hz, " << d.elevations(i) << "°";
            EXPECT_NEAR(ratio.imag(), 0, 2e-3) << d.f(k) << " Hz, " << d.elevations(i) << "°";
        }
    }
}

// The vertical power on its own grid agrees with a 0.1° brute-force trapezoid round the orbit to
// 0.01 dB at every frequency whatever the map's step, flat (|q|² repeats every 90°) or curved
// (every 180°), line or band strips; the DI is the 0° elevation over it.
TEST(VerticalOrbit, PowerIsConvergedWhateverTheMapStep) {
    const sim::Design design = design_with("16 8 8 8 8 8", "3");
    for (const auto& [curvature, strip] :
         {std::pair{"inf", "line"}, std::pair{"0.5", "line"}, std::pair{"inf", "band"}}) {
        SCOPED_TRACE(std::string("curvature ") + curvature + ", " + strip + " strips");
        const sim::RadiationSettings settings = three_d(curvature, strip);
        const sim::Directivity d = sim::directivity(design, settings, sim::GridKind::press, 30, 0);
        const double span = std::string(curvature) == "inf" ? 90 : 180;
        const auto n = static_cast<Eigen::Index>(std::lround(span / 0.1));
        const model::Vector angles = model::Vector::LinSpaced(n + 1, 0, span);
        const sim::StripDrive drive = sim::strip_drive(design, d.f);
        const model::Vector k = 2 * pi * d.f / model::speed_of_sound;
        const model::ComplexMatrix q =
            model::radiate_3d(k, drive.p.bottomRows(d.f.size()), sim::panel_shape(design, settings),
                              model::vertical_points(angles, design.r), 0);
        const model::RealMatrix m2 = q.abs2();
        const model::Vector brute =
            (m2.rowwise().sum() - (m2.col(0) + m2.col(n)) / 2) / static_cast<double>(n);
        EXPECT_LT((d.power_vertical - 10 * brute.log10()).abs().maxCoeff(), 0.01);
        const model::Vector on_axis2 = q.col(0).abs2();
        EXPECT_LT((d.di_vertical - 10 * (on_axis2 / brute).log10()).abs().maxCoeff(), 0.01);
        // A tall panel beams vertically: its vertical DI is no horizontal one.
        EXPECT_GT((d.di_vertical - d.di).abs().maxCoeff(), 3);
    }
}

} // namespace
