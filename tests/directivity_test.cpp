#include "model/constants.hpp"
#include "model/error.hpp"
#include "sim/directivity.hpp"
#include "sim/response_set.hpp"

#include <cmath>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using model::pi;

sim::Design design_with(const std::string& segments, const std::string& distance = "3") {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = segments;
    texts[sim::Field::resistor] = segments == "1" || segments == "8" ? "1" : "1 47 100 150 220 330";
    texts[sim::Field::distance] = distance;
    return sim::design_from_texts(texts);
}

// Largest |a − b| of a row over the row's largest |b|, worst row.
double worst_row_error(const model::ComplexMatrix& a, const model::ComplexMatrix& b) {
    double worst = 0;
    for (Eigen::Index k = 0; k < a.rows(); ++k) {
        worst = std::max(worst, (a.row(k) - b.row(k)).abs().maxCoeff() / b.row(k).abs().maxCoeff());
    }
    return worst;
}

TEST(Directivity, OneStripIsAnIdealDipole) {
    const sim::Directivity d = sim::directivity(design_with("1"), sim::GridKind::press, 1);
    // |cos φ| falls x dB at acos(10^(−x/20)): 119.84° in all for 6 dB (120° is where it falls
    // 6.02 dB); the mean of cos² round the circle is 1/2.
    const auto width = [](double x) { return 2 * std::acos(std::pow(10.0, -x / 20)) * 180 / pi; };
    for (Eigen::Index k = 0; k < d.f.size(); ++k) {
        EXPECT_NEAR(d.beamwidth_6db(k), width(6), 0.01) << d.f(k);
        EXPECT_NEAR(d.beamwidth_3db(k), width(3), 0.01) << d.f(k);
        EXPECT_NEAR(d.di(k), 10 * std::log10(2.0), 1e-9) << d.f(k);
        EXPECT_NEAR(d.on_axis(k) - d.power(k), d.di(k), 1e-9);
    }
}

TEST(Directivity, EqualStripsFarAwayFollowTheArrayFactor) {
    constexpr int n = 8;
    const sim::Design design = design_with("8", "200");
    const sim::Directivity d = sim::directivity(design, sim::GridKind::press, 1);
    for (Eigen::Index k = 0; k < d.f.size(); k += 5) {
        const double kdx = 2 * pi * d.f(k) / model::speed_of_sound * design.dx;
        const std::complex<double> on_axis = d.q(k, 180);
        for (Eigen::Index i = 0; i < d.angles.size(); ++i) {
            const double phi = d.angles(i) * pi / 180;
            const double half = kdx * std::sin(phi) / 2;
            const double factor =
                std::abs(std::sin(half)) < 1e-9 ? 1 : std::sin(n * half) / (n * std::sin(half));
            EXPECT_NEAR(std::abs(d.q(k, i) / on_axis), std::abs(factor * std::cos(phi)), 2e-3)
                << d.f(k) << " Hz, " << d.angles(i) << " degrees";
        }
    }
}

// The symmetric sums against every angle summed directly (rows after the first: the direct
// run's first row is checked by the next test), for steps that do and do not divide 90.
TEST(Directivity, SymmetryMatchesTheDirectSum) {
    for (const auto& [step, kind] :
         {std::pair{1.0, sim::GridKind::dense}, std::pair{7.0, sim::GridKind::press},
          std::pair{0.5, sim::GridKind::press}}) {
        sim::Design design = design_with("16 8 8 8 8 8");
        design.phi = sim::circle_angles(step);
        const model::Vector f = sim::grid_frequencies(kind);
        const model::ComplexMatrix q = sim::circle_response(design, f, design.phi);
        const model::ComplexMatrix direct = sim::simulate_at(design, f).q;
        const Eigen::Index n = f.size() - 1;
        EXPECT_LE(worst_row_error(q.bottomRows(n), direct.bottomRows(n)), 1e-12) << step;
    }
}

TEST(Directivity, EveryRowIsAtItsOwnFrequency) {
    const sim::Design design = design_with("16 8 8 8 8 8");
    const model::Vector f = sim::grid_frequencies(sim::GridKind::press);
    const model::Vector angles = sim::circle_angles(15);
    const model::ComplexMatrix all = sim::circle_response(design, f, angles);
    // The second frequency summed as the first row of a shorter grid: the same value.
    const model::ComplexMatrix shorter = sim::circle_response(design, f.tail(f.size() - 1), angles);
    EXPECT_LE(worst_row_error(all.middleRows(1, 1), shorter.topRows(1)), 1e-12);
    for (Eigen::Index k = 1; k < f.size(); ++k) {
        EXPECT_FALSE((all.row(k) == all.row(k - 1)).all()) << k;
    }
}

TEST(Directivity, ListeningWindowNeedsNoGridAngles) {
    const sim::Design design = design_with("16 8 8 8 8 8");
    const sim::Directivity fine = sim::directivity(design, sim::GridKind::press, 1);
    const sim::Directivity coarse = sim::directivity(design, sim::GridKind::press, 7);
    EXPECT_LE((fine.listening_window - coarse.listening_window).abs().maxCoeff(), 1e-9);
    EXPECT_LE((fine.on_axis - coarse.on_axis).abs().maxCoeff(), 1e-9);
    ASSERT_EQ(coarse.angles.size(), 51);
    EXPECT_EQ(coarse.angles(0), -175);
    // Off axis the panel narrows: the window lies below the axis at the top of the range.
    EXPECT_LT(fine.listening_window(100), fine.on_axis(100) - 3);
}

TEST(Directivity, BeamwidthInterpolatesInDecibels) {
    const model::Vector angles = sim::circle_angles(10);
    // Falling 0.2 dB per degree to the right and 0.1 dB per degree to the left of 0°.
    const model::Vector sloped =
        angles.unaryExpr([](double a) { return a >= 0 ? -0.2 * a : 0.1 * a; });
    EXPECT_NEAR(sim::beamwidth(angles, sloped, 3), 15 + 30, 1e-12);
    EXPECT_NEAR(sim::beamwidth(angles, sloped, 6), 30 + 60, 1e-12);
    // Between grid angles: −1 dB at ±10°, −5 dB at ±20° puts −3 dB at ±15°.
    model::Vector stepped = model::Vector::Constant(angles.size(), -40);
    stepped.segment(16, 5) << -5, -1, 0, -1, -5;
    EXPECT_NEAR(sim::beamwidth(angles, stepped, 3), 30, 1e-12);
    // A level 0 dB more sensitive at 0° only, or never falling on one side: 360.
    EXPECT_EQ(sim::beamwidth(angles, model::Vector::Zero(angles.size()), 3), 360);
    const model::Vector one_sided =
        sloped.unaryExpr([](double l) { return std::min(l, 0.0); }).cwiseMax(-1.0).eval();
    EXPECT_EQ(sim::beamwidth(angles, one_sided, 3), 360);
}

TEST(Directivity, CirclePowerIsTheMeanOverTheCircle) {
    for (const double step : {1.0, 7.0, 45.0}) {
        const model::Vector angles = sim::circle_angles(step);
        EXPECT_NEAR(sim::circle_power(angles, model::Vector::Ones(angles.size())), 1, 1e-12)
            << step;
    }
    // cos² on the 7° grid, whose last interval wraps from 175° to 185°.
    const model::Vector angles = sim::circle_angles(7);
    const model::Vector cos2 =
        angles.unaryExpr([](double a) { return std::pow(std::cos(a * pi / 180), 2); });
    EXPECT_NEAR(sim::circle_power(angles, cos2), 0.5, 2e-3);
}

TEST(Directivity, AngleStepsOutOfRangeAreRefused) {
    for (const double step : {0.0, -1.0, 0.05, 91.0, std::nan("")}) {
        try {
            (void)sim::directivity(design_with("1"), sim::GridKind::press, step);
            ADD_FAILURE() << step;
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Angle step: expects an angle step in degrees from "
                                            "0.1 to 90, got "));
        }
    }
}

TEST(Directivity, ListenerOnAStripIsRefused) {
    sim::Design design = design_with("1");
    design.r = 0;
    try {
        (void)sim::directivity(design, sim::GridKind::press, 5);
        ADD_FAILURE();
    } catch (const model::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("not finite"));
        EXPECT_THAT(e.what(), HasSubstr("Listener distance (m)"));
    }
}

// A fresh empty folder per test, removed afterwards.
class ResponseSet : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tamblor-set-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    struct Row {
        double f, level, phase;
    };
    static std::vector<Row> rows(const std::string& text) {
        std::istringstream in(text);
        std::vector<Row> out;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("*")) {
                std::istringstream fields(line);
                Row row{};
                fields >> row.f >> row.level >> row.phase;
                out.push_back(row);
            }
        }
        return out;
    }

    fs::path folder;
    sim::FieldTexts texts = sim::default_texts();
};

// The phase an unwrapper reads from the rows is the true one: each row's step equals the
// phase change traced on a grid 16 times finer, and stays below 180°.
TEST_F(ResponseSet, OneFilePerAngleWithContinuousPhase) {
    const sim::Design design = sim::design_from_texts(texts);
    const sim::Directivity d = sim::directivity(design, sim::GridKind::dense, 5);
    const auto files = sim::response_set_files(folder, "Panel", texts, design, d);
    ASSERT_EQ(files.size(), 72u);
    EXPECT_EQ(files.front().path.filename(), "Panel hor -175.frd");
    EXPECT_EQ(files.back().path.filename(), "Panel hor 180.frd");
    EXPECT_THAT(files[35].bytes,
                HasSubstr("* Delay removed: 8.746355685131196 ms (3 m at 343 m/s)\n"));
    const double delay = 3.0 / model::speed_of_sound;
    constexpr Eigen::Index finer = 16;
    const model::Vector fine_f =
        model::Vector::LinSpaced((d.f.size() - 1) * finer + 1, 1, 5).unaryExpr([](double e) {
            return std::pow(10.0, e);
        });
    const model::Vector traced_angles = (model::Vector(3) << 0, 30, 60).finished();
    const model::ComplexMatrix fine = sim::circle_response(design, fine_f, traced_angles);
    const auto aligned = [&](Eigen::Index k, Eigen::Index j) {
        return fine(k, j) * std::polar(1.0, 2 * pi * fine_f(k) * delay);
    };
    for (Eigen::Index j = 0; j < traced_angles.size(); ++j) {
        const double angle = traced_angles(j);
        const auto column = static_cast<Eigen::Index>(36 + angle / 5); // −180 is column 0
        ASSERT_EQ(d.angles(column), angle);
        const std::vector<Row> r = rows(files[static_cast<std::size_t>(column - 1)].bytes);
        ASSERT_EQ(r.size(), static_cast<std::size_t>(d.f.size()));
        std::set<std::pair<double, double>> values;
        for (std::size_t k = 0; k < r.size(); ++k) {
            const auto row = static_cast<Eigen::Index>(k);
            EXPECT_EQ(r[k].f, d.f(row));
            if (k > 0) {
                double traced = 0;
                for (Eigen::Index s = (row - 1) * finer; s < row * finer; ++s) {
                    traced += std::arg(aligned(s + 1, j) / aligned(s, j)) * 180 / pi;
                }
                const double step = std::remainder(r[k].phase - r[k - 1].phase, 360.0);
                EXPECT_LT(std::abs(traced), 180) << angle << " degrees, " << r[k].f << " Hz";
                EXPECT_NEAR(step, traced, 1e-6) << angle << " degrees, " << r[k].f << " Hz";
            }
            values.insert({r[k].level, r[k].phase});
            // The delay put back gives q again.
            const std::complex<double> q = std::polar(
                std::pow(10.0, r[k].level / 20), r[k].phase * pi / 180 - 2 * pi * r[k].f * delay);
            EXPECT_LE(std::abs(q - d.q(row, column)), 1e-9 * std::abs(d.q(row, column)));
        }
        EXPECT_EQ(values.size(), r.size()) << "two rows share a value";
    }
}

TEST_F(ResponseSet, WritesTheWholeSetOrNothing) {
    const sim::Design design = sim::design_from_texts(texts);
    const auto paths =
        sim::write_response_set(folder, "P", texts, design, sim::GridKind::press, 45);
    ASSERT_EQ(paths.size(), 8u);
    for (const fs::path& path : paths) {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    EXPECT_THROW(
        (void)sim::write_response_set(folder, "a/b", texts, design, sim::GridKind::press, 45),
        model::Error);
    // One file name taken by a folder: the set is refused and nothing of it is written.
    fs::create_directory(folder / "Q hor 90.frd");
    EXPECT_THROW(
        (void)sim::write_response_set(folder, "Q", texts, design, sim::GridKind::press, 45),
        model::Error);
    EXPECT_FALSE(fs::exists(folder / "Q hor 0.frd"));
}

} // namespace
