/*
 * Checks the parameter fit end to end: a known design is simulated, written out as response and
 * impedance files, read back like a measurement and handed to sim::fit, which starts from the
 * default texts. Since the true values are known, the tests can hold the fitted values, the
 * remaining error and the stated uncertainty against them. The fixture prepares the files before
 * each of its tests, and problem() hands out a fresh copy to alter. The final test uses no files
 * and covers parameter texts and bands that must be refused.
 */
#include "model/error.hpp"
#include "sim/directivity.hpp"
#include "sim/drive.hpp"
#include "sim/fit.hpp"
#include "sim/measurement.hpp"
#include "sim/response_set.hpp"

#include <cmath>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A "measurement" exported from a design whose spacing, ratio and third resistor differ from
// the one the fit starts from: the response set (every 30°, dense grid) and the amplifier load
// as the program writes them, read back from the files.
class FitRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        dir_ = fs::temp_directory_path() / ("tamblor-fit-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        sim::FieldTexts truth = sim::default_texts();
        truth[sim::Field::spacing] = "1.7";
        truth[sim::Field::trafo] = "120";
        // The third entry, 130, is what the parameter resistor3 must find, so these names count
        // from one.
        truth[sim::Field::resistor] = "1 47 130 150 220 330";
        const sim::Design design = sim::design_from_texts(truth);
        const sim::Directivity d = sim::directivity(design, sim::GridKind::dense, 30, 0);
        platform::write_files(sim::response_set_files(dir_, "panel", truth, design, d));
        sim::DriveSettings drive = sim::drive_settings_from_texts(sim::default_drive_texts());
        const sim::DriveFigures figures = sim::compute_drive(design, drive, 0);
        platform::write_file(dir_ / "panel.zma", sim::zma_text({"made by the test"}, figures));
        // The impedance file goes last because a later test drops it with pop_back.
        for (const char* file :
             {"panel hor 0.frd", "panel hor 30.frd", "panel hor 60.frd", "panel.zma"}) {
            measured_.push_back(sim::read_measurement(dir_ / file));
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts from the defaults, not from the truth. The truth arrays in the tests follow the order
    // of the parameter names given here.
    sim::FitProblem problem() const {
        sim::FitProblem p;
        p.texts = sim::default_texts();
        p.drive = sim::default_drive_texts();
        p.measured = measured_;
        p.parameters = sim::parse_fit_parameters("spacing, trafo, resistor3");
        p.f_low = 50;
        p.f_high = 20000;
        p.max_evaluations = 1500;
        return p;
    }

    fs::path dir_;
    std::vector<sim::Measurement> measured_;
};

TEST_F(FitRoundTrip, RecoversEveryParameter) {
    const sim::FitResult r = sim::fit(problem(), {}, 0);
    ASSERT_EQ(r.parameters.size(), 3u);
    const double truth[] = {1.7, 120, 130};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(r.parameters[i].name);
        // One percent either way: 1.7 may come back as 1.683 to 1.717, and 120 as 118.8 to 121.2.
        EXPECT_NEAR(r.parameters[i].fitted, truth[i], 0.01 * truth[i]);
        EXPECT_GT(r.parameters[i].sensitivity_db_per_percent, 0);
    }
    // The start has to be more than 1 dB off, which shows that the small error afterwards is the
    // fit's work.
    EXPECT_GT(r.rms_db_before, 1);
    EXPECT_LT(r.rms_db_after, 0.01);
    EXPECT_LE(r.evaluations, 1500);
}

// With ±0.5 dB of noise on every point the fit lands within what its own uncertainty says.
TEST_F(FitRoundTrip, WithNoiseItLandsWithinItsStatedPrecision) {
    sim::FitProblem p = problem();
    // A fixed seed makes the noise repeatable from run to run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    for (sim::Measurement& m : p.measured) {
        for (Eigen::Index k = 0; k < m.value.size(); ++k) {
            // Impedance is a plain magnitude, so noise in dB becomes a factor: +0.5 dB multiplies
            // by about 1.059. Response levels are already in dB and take the noise as a sum.
            m.value(k) = m.kind == sim::MeasurementKind::impedance
                             ? m.value(k) * std::pow(10.0, noise(random) / 20)
                             : m.value(k) + noise(random);
        }
    }
    const sim::FitResult r = sim::fit(p, {}, 0);
    const double truth[] = {1.7, 120, 130};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(r.parameters[i].name);
        const double error_percent = 100 * std::abs(r.parameters[i].fitted / truth[i] - 1);
        // Without this check an infinite uncertainty would satisfy the comparison below whatever
        // the error.
        EXPECT_TRUE(std::isfinite(r.parameters[i].uncertainty_percent));
        // A stated 0.1 % allows an error of 0.45 %; the 0.05 keeps a tiny uncertainty from making
        // the limit unreachable.
        EXPECT_LT(error_percent, 4 * r.parameters[i].uncertainty_percent + 0.05);
    }
    // Uniform noise of ±0.5 dB has an RMS of 0.29 dB.
    EXPECT_NEAR(r.rms_db_after, 0.5 / std::sqrt(3.0), 0.03);
}

// The bias and the ratio only scale the response together: without the impedance the data
// cannot tell them apart, and the report says so.
TEST_F(FitRoundTrip, ParametersTheDataCannotTellApartAreReported) {
    sim::FitProblem p = problem();
    p.measured.pop_back(); // the impedance
    p.parameters = sim::parse_fit_parameters("static, trafo");
    p.max_evaluations = 300;
    const sim::FitResult r = sim::fit(p, {}, 0);
    for (const sim::FittedParameter& fp : r.parameters) {
        SCOPED_TRACE(fp.name);
        EXPECT_TRUE(std::isinf(fp.uncertainty_percent));
        EXPECT_GT(fp.sensitivity_db_per_percent, 0.05); // each alone moves the level
    }
}

TEST(FitParameters, BadParametersAreRefusedWithTheOptionNamed) {
    for (const char* text :
         {"", "spacing,,trafo", "spacing:2:1", "spacing:1", "spacing, spacing", "spacing:a:b"}) {
        SCOPED_TRACE(text);
        try {
            (void)sim::parse_fit_parameters(text);
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), HasSubstr("--fit-parameters"));
        }
    }
    sim::FitProblem p;
    p.texts = sim::default_texts();
    p.drive = sim::default_drive_texts();
    p.measured.push_back(
        sim::parse_measurement("100 80\n200 81\n", "m", sim::MeasurementKind::response));
    for (const char* names : {"colour", "resistor9", "leakage", "spacing:2:3"}) {
        SCOPED_TRACE(names);
        // Parsing stands outside EXPECT_THROW, so these texts have to parse and the refusal has to
        // come from the fit itself.
        p.parameters = sim::parse_fit_parameters(names);
        EXPECT_THROW((void)sim::fit(p), model::Error);
    }
    p.parameters = sim::parse_fit_parameters("spacing");
    // The measurement has points at 100 and 200 Hz, so none falls between 1000 and 2000.
    p.f_low = 1000;
    p.f_high = 2000;
    try {
        (void)sim::fit(p);
        ADD_FAILURE() << "a band without points was accepted";
    } catch (const model::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("--band"));
    }
}

} // namespace
