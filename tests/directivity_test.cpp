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

// The horizontal power on a grid of its own agrees with a 0.05° brute-force trapezoid to 0.01 dB
// at every frequency, whatever the map's step, flat or curved; the map's own samples, as the
// power was taken before, miss it by far more on these panels.
TEST(Directivity, PowerIsConvergedWhateverTheMapStep) {
    struct Case {
        std::string segments;
        std::string curvature;
        double step;
        std::string distance = "3";
    };
    // The last passes 1.5 cm from the outer strips, where the level turns fast with angle (its 1°
    // map happens to be enough there).
    for (const Case& c :
         {Case{"16 8 8 8 8 8", "inf", 5}, Case{"96 40 40 40", "inf", 2},
          Case{"16 8 8 8 8 8", "0.5", 10}, Case{"16 8 8 8 8 8", "inf", 1, "0.16"}}) {
        SCOPED_TRACE(c.segments + ", curvature " + c.curvature + ", at " + c.distance + " m");
        const sim::Design design = design_with(c.segments, c.distance);
        sim::RadiationTexts texts;
        texts[sim::RadiationSetting::curvature] = c.curvature;
        const sim::RadiationSettings settings = sim::radiation_from_texts(texts);
        const sim::Directivity d =
            sim::directivity(design, settings, sim::GridKind::press, c.step, 0);
        // |q|² repeats every 90° flat (mirror and dipole) and every 180° curved (mirror).
        const double span = c.curvature == "inf" ? 90 : 180;
        const auto n = static_cast<Eigen::Index>(std::lround(span / 0.05));
        const model::Vector angles = model::Vector::LinSpaced(n + 1, 0, span);
        const sim::StripDrive drive = sim::strip_drive(design, d.f);
        const model::Vector k = 2 * pi * d.f / model::speed_of_sound;
        const model::ComplexMatrix q =
            model::radiate_2d(k, drive.p.bottomRows(d.f.size()), sim::panel_shape(design, settings),
                              model::horizontal_points(angles, design.r, 0), 0);
        const model::RealMatrix m2 = q.abs2();
        const model::Vector brute =
            (m2.rowwise().sum() - (m2.col(0) + m2.col(n)) / 2) / static_cast<double>(n);
        const model::Vector want = 10 * brute.log10();
        EXPECT_LT((d.power - want).abs().maxCoeff(), 0.01);
        const model::Vector on_axis2 = q.col(0).abs2();
        EXPECT_LT((d.di - 10 * (on_axis2 / brute).log10()).abs().maxCoeff(), 0.01);
        double sampled_off = 0;
        for (Eigen::Index r = 0; r < d.f.size(); ++r) {
            const double sampled = sim::circle_power(d.angles, d.q.row(r).abs2().transpose());
            sampled_off = std::max(sampled_off, std::abs(10 * std::log10(sampled) - want(r)));
        }
        if (c.distance == "3") {
            EXPECT_GT(sampled_off, 0.1);
        }
    }
}

// The power alone, for callers with a coarse map of their own, is the Directivity's.
TEST(Directivity, HorizontalPowerAloneIsTheDirectivitys) {
    const sim::Design design = design_with("16 8 8 8 8 8");
    const sim::Directivity d = sim::directivity(design, sim::GridKind::press, 2);
    const sim::HorizontalPower alone = sim::horizontal_power(
        design, sim::RadiationSettings{}, sim::grid_frequencies(sim::GridKind::press), 3);
    EXPECT_LT((alone.power - d.power).abs().maxCoeff(), 1e-12);
    EXPECT_LT((alone.di - d.di).abs().maxCoeff(), 1e-12);
}

// The figures after the sum, spread over threads, are those of one thread to the bit.
TEST(Directivity, FiguresOnManyThreadsAreThoseOfOne) {
    sim::DirectivityJob job(design_with("16 8 8 8 8 8"), sim::RadiationSettings{},
                            sim::GridKind::press, 3);
    job.advance(job.total(), 4);
    const sim::Directivity one = job.result(1);
    const sim::Directivity many = job.result(7);
    EXPECT_TRUE((one.level == many.level).all());
    EXPECT_TRUE((one.power == many.power).all());
    EXPECT_TRUE((one.di == many.di).all());
    EXPECT_TRUE((one.listening_window == many.listening_window).all());
    EXPECT_TRUE((one.beamwidth_3db == many.beamwidth_3db).all());
    EXPECT_TRUE((one.beamwidth_6db == many.beamwidth_6db).all());
}

// Silence is computed and said in words.
TEST(Directivity, SilentDesignsSayWhy) {
    for (const auto& [field, reason] :
         {std::pair{sim::Field::bias, "no sound: the bias is 0"},
          std::pair{sim::Field::trafo, "no sound: the transformer ratio is 0"}}) {
        sim::FieldTexts texts = sim::default_texts();
        texts[field] = "0";
        const sim::Directivity d =
            sim::directivity(sim::design_from_texts(texts), sim::GridKind::press, 5);
        EXPECT_EQ(d.status, reason);
    }
    EXPECT_EQ(sim::directivity(design_with("16 8 8 8 8 8"), sim::GridKind::press, 5).status, "");
}

// Runs that would take more than about a minute on two cores are refused before they start,
// with the estimate and what to change; the estimate counts what the job sums.
TEST(Directivity, RunsTooLargeAreRefusedWithTheEstimate) {
    sim::RadiationTexts band;
    band[sim::RadiationSetting::radiation] = "3d";
    band[sim::RadiationSetting::strip] = "band";
    const sim::RadiationSettings heavy = sim::radiation_from_texts(band);
    const sim::Design wide = design_with("10000");
    try {
        sim::DirectivityJob job(wide, heavy, sim::GridKind::dense, 2);
        ADD_FAILURE() << "accepted";
    } catch (const model::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("s on a 2-core machine"));
        EXPECT_THAT(e.what(), HasSubstr("Use a coarser angle step (now 2°), fewer wires (now "
                                        "10000), the press's frequency grid, or a simpler "
                                        "radiation model"));
    }
    // Response sets need no power: the same map alone is still too large, a coarse one is not.
    EXPECT_GT(sim::directivity_work(wide, heavy, sim::GridKind::dense, 2, false).seconds, 60);
    EXPECT_LT(sim::directivity_work(wide, sim::RadiationSettings{}, sim::GridKind::press, 10, false)
                  .seconds,
              60);
    // The press model's map on the press grid: 0…90° and the window's four angles.
    const sim::Design panel = design_with("16 8 8 8 8 8");
    EXPECT_EQ(sim::directivity_work(panel, sim::RadiationSettings{}, sim::GridKind::press, 1, false)
                  .terms,
              (91.0 + 4) * 101 * 96);
    EXPECT_LT(
        sim::directivity_work(panel, sim::RadiationSettings{}, sim::GridKind::dense, 1).seconds, 1);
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
