// The drive's film run apart from its figures: the split, the bytes a child hands it over in,
// and tamblor-sim writing them.
#include "model/error.hpp"
#include "platform/files.hpp"
#include "sim/diaphragm.hpp"
#include "sim/drive.hpp"
#include "sim/drive_film_bytes.hpp"
#include "sim/radiation_settings.hpp"
#include "sim_process.hpp"

#include <QTemporaryDir>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using S = sim::DriveSetting;

// The default design with a tension that holds its 5 kV bias.
sim::RadiationSettings membrane(const sim::Design& design, const char* tension = "1200") {
    // Settings not named here keep whatever a fresh DiaphragmTexts holds, so the tension is the
    // one thing the callers vary. The texts are read against the design, so the film and the later
    // compute_drive call must be given the same one.
    sim::DiaphragmTexts film;
    film[sim::DiaphragmSetting::tension] = tension;
    sim::RadiationSettings radiation;
    radiation.film = sim::diaphragm_from_texts(film, design);
    return radiation;
}

// The 300 pF winding capacitance is set even when no leakage is passed, so these settings never
// describe the ideal transformer. The press grid keeps the film's solve to 101 frequencies.
sim::DriveSettings press_settings(const char* leakage = "0") {
    sim::DriveTexts texts = sim::default_drive_texts();
    texts[S::grid] = "press";
    texts[S::leakage] = leakage;
    texts[S::winding_capacitance] = "300p";
    return sim::drive_settings_from_texts(texts);
}

// EXPECT_EQ records a size mismatch but lets the function go on, so the sizes are tested again
// before the subtraction, which needs equal lengths. INFINITY then fails the caller's bound as
// well. The arrays must not be empty, because maxCoeff has no value to return for none.
double largest_difference(const Eigen::ArrayXd& a, const Eigen::ArrayXd& b) {
    EXPECT_EQ(a.size(), b.size());
    return a.size() == b.size() ? (a - b).abs().maxCoeff() : INFINITY;
}

// The two calls give the one call's figures: the film's run through a real transformer, 3-D
// levels and the excursion limit among them.
TEST(DriveFilm, TheSplitGivesTheOneCallsFigures) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    sim::RadiationSettings radiation = membrane(design);
    radiation.three_d = true;
    const sim::DriveSettings settings = press_settings("5m");
    const sim::DriveFigures whole = sim::compute_drive(design, settings, radiation);
    const sim::DriveFilm film = sim::drive_film(design, settings, radiation);
    // A film that carries a status has no figures worth comparing, so the test stops here instead
    // of comparing two failures.
    ASSERT_EQ(film.status, "");
    const sim::DriveFigures split = sim::compute_drive(design, settings, radiation, film);
    ASSERT_EQ(whole.excursion_status, "");
    EXPECT_LT(largest_difference(split.excursion_peak, whole.excursion_peak), 1e-12);
    EXPECT_LT(largest_difference(split.excursion_voltage, whole.excursion_voltage), 1e-12);
    EXPECT_LT(largest_difference(split.max_input_voltage, whole.max_input_voltage), 1e-12);
    EXPECT_LT(largest_difference(split.level_on_axis, whole.level_on_axis), 1e-12);
    EXPECT_LT(largest_difference(split.max_level_on_axis, whole.max_level_on_axis), 1e-12);
    EXPECT_EQ(split.binding, whole.binding);
    // Makes sure the excursion limit is reached at some frequency. If the other limits bound
    // everywhere, the equal maximum inputs above would say nothing about the film.
    EXPECT_NE(std::find(split.binding.begin(), split.binding.end(), sim::Limit::excursion),
              split.binding.end());
    EXPECT_EQ(sim::drive_summary(split), sim::drive_summary(whole));
}

// compute_drive solves nothing with a film given: twice the air load is 6.02 dB more on axis and
// half the input at the excursion limit. A film of another grid or panel is refused; one that
// collapses comes through as its words.
TEST(DriveFilm, TheGivenFilmIsUsedAsItIsAndMustFit) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const sim::RadiationSettings radiation = membrane(design);
    const sim::DriveSettings settings = press_settings();
    const sim::DriveFilm film = sim::drive_film(design, settings, radiation);
    const sim::DriveFigures fig = sim::compute_drive(design, settings, radiation, film);
    // The three fields change together as a linear film would: twice the motion gives twice the
    // air load, and half the voltage then reaches the same excursion limit. Solving the film again
    // inside compute_drive would undo the change and give the old levels.
    sim::DriveFilm doubled = film;
    doubled.air_load *= 2;
    doubled.max_excursion *= 2;
    doubled.excursion_voltage /= 2;
    const sim::DriveFigures louder = sim::compute_drive(design, settings, radiation, doubled);
    EXPECT_NEAR((louder.level_on_axis - fig.level_on_axis).abs().maxCoeff(), 20 * std::log10(2.0),
                1e-9);
    EXPECT_LT((louder.excursion_voltage * 2 - fig.excursion_voltage).abs().maxCoeff(), 1e-12);

    // The dense grid has other frequencies than the press grid the film was solved on, so the
    // film's rows no longer belong to the settings' frequencies.
    sim::DriveTexts dense = sim::default_drive_texts();
    dense[S::grid] = "dense";
    sim::DriveFilm fewer = film;
    // Rows are frequencies and columns are strips. Dropping the last column leaves the frequencies
    // matching and only the strip count wrong.
    fewer.air_load = film.air_load.leftCols(film.air_load.cols() - 1);
    for (const auto& [name, settings_of, film_of] :
         {std::tuple{"another grid", sim::drive_settings_from_texts(dense), film},
          std::tuple{"another strip count", settings, fewer}}) {
        SCOPED_TRACE(name);
        // Clang 14 cannot capture a structured binding: the lambda takes copies of its own.
        const auto run = [&, s = settings_of, f = film_of] {
            (void)sim::compute_drive(design, s, radiation, f);
        };
        EXPECT_THAT(run, ::testing::ThrowsMessage<model::Error>(
                             HasSubstr("the film's result is of another grid or panel")));
    }

    const sim::RadiationSettings slack = membrane(design, "300"); // holds 2682 V, not 5 kV
    // A collapse is returned in the status and not thrown, so the caller can hand it on to
    // compute_drive, which repeats the words unchanged.
    const sim::DriveFilm collapsed = sim::drive_film(design, settings, slack);
    EXPECT_THAT(collapsed.status, StartsWith("Diaphragm: the film collapses onto a stator"));
    EXPECT_EQ(sim::compute_drive(design, settings, slack, collapsed).excursion_status,
              collapsed.status);
}

// The shapes are compared first, because && then skips the elementwise comparison that needs equal
// shapes. For a collapsed film the arrays are empty, and all() over nothing is true. The
// comparison has no tolerance: the bytes must restore the very same doubles.
void expect_same(const sim::DriveFilm& read, const sim::DriveFilm& film) {
    EXPECT_EQ(read.status, film.status);
    EXPECT_TRUE(read.f.size() == film.f.size() && (read.f == film.f).all());
    EXPECT_TRUE(read.max_excursion.size() == film.max_excursion.size() &&
                (read.max_excursion == film.max_excursion).all());
    EXPECT_TRUE(read.excursion_voltage.size() == film.excursion_voltage.size() &&
                (read.excursion_voltage == film.excursion_voltage).all());
    EXPECT_TRUE(read.air_load.rows() == film.air_load.rows() &&
                read.air_load.cols() == film.air_load.cols() &&
                (read.air_load == film.air_load).all());
}

// Every value comes back exactly, a film that collapses as its words.
TEST(DriveFilmBytes, RoundTripIsExact) {
    sim::DriveFilm film;
    film.f = model::Vector::LinSpaced(3, 10, 30);
    film.max_excursion = model::Vector::Random(3);
    film.excursion_voltage = model::Vector::Random(3);
    film.air_load = model::ComplexMatrix::Random(3, 4); // a frequency row is not a column
    // A part as small as 1e-300 survives only if the number's full exponent is kept; text with
    // fixed decimals would turn it into 0.
    film.air_load(2, 0) = {-0.0, 1e-300};
    expect_same(sim::drive_film_from_bytes(sim::drive_film_bytes(film)), film);

    sim::DriveFilm collapsed;
    // The ellipsis takes three bytes in UTF-8, so the length stored for the words must count bytes
    // and not characters.
    collapsed.status = "Diaphragm: the film collapses onto a stator at 5000 V bias: …";
    expect_same(sim::drive_film_from_bytes(sim::drive_film_bytes(collapsed)), collapsed);
}

// Anything but what drive_film_bytes wrote is refused in words, before a count can allocate.
TEST(DriveFilmBytes, WrongOrTruncatedBytesAreRefused) {
    sim::DriveFilm film;
    film.f = model::Vector::LinSpaced(2, 10, 20);
    film.max_excursion = film.f;
    film.excursion_voltage = film.f;
    // Two frequencies and three strips: the counts differ, so the header's two figure counts
    // cannot be mistaken for each other.
    film.air_load = model::ComplexMatrix::Constant(2, 3, {1, 2});
    const std::string good = sim::drive_film_bytes(film);
    const std::string magic = "tamblor-drive-film 1\n";
    // Eight bytes, the size of one double, so that some data follows the header in the cases that
    // need it.
    const std::string numbers(8, '\0');
    struct Case {
        std::string bytes;
        const char* why;
    };
    // After the magic line come three counts with single spaces between them; the third is the
    // length of the reason in bytes, so "0 0 9" followed by "short" is four bytes too few. The
    // huge pair is 2^64 - 1 twice: multiplied in 64 bits it wraps to 1, so a check on the plain
    // product would take it for a tiny film.
    const std::vector<Case> cases{
        {"", "does not start with"},
        {"tamblor-directivity 1\n" + good.substr(magic.size()), "does not start with"},
        {magic, "header ends early"},
        {magic + "2 3\n", "not three counts"},
        {magic + "2 3 0 1\n", "not three counts"},
        {magic + "2 x 0\n", "not three counts"},
        {magic + "2  3 0\n", "not three counts"},
        {magic + "-2 3 0\n", "not three counts"},
        {magic + "18446744073709551615 18446744073709551615 0\n", "counts do not fit"},
        {magic + "1000000 1000000 0\n" + numbers, "counts do not fit"},
        {magic + "0 0 0\n", "neither figures nor a reason"},
        {magic + "1 1 3\nwhy" + numbers, "both figures and a reason"},
        {magic + "0 0 9\nshort", "ends early"},
        {good.substr(0, good.size() - 1), "ends early"},
        {good.substr(0, good.size() / 2), "ends early"},
        {good + "x", "goes on past its figures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        // Only model::Error is caught. A std::bad_alloc or std::length_error from a count that
        // reached an allocation would escape and fail the test.
        try {
            (void)sim::drive_film_from_bytes(c.bytes);
            ADD_FAILURE() << "read";
        } catch (const model::Error& e) {
            EXPECT_EQ(e.id(), "drive-film");
            EXPECT_THAT(e.what(), StartsWith("the drive's film result cannot be read: "));
            EXPECT_THAT(e.what(), HasSubstr(c.why));
        }
    }
}

using tests::sim_with;

// tamblor-sim --drive --drive-film-file writes the library's film run, saying how far it is on
// stderr; without the membrane, or over another output, it is refused and writes nothing.
TEST(TamblorSimDriveFilm, WritesTheLibrarysFilmWithProgress) {
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/film.bin").toStdString();
    const tests::ProcessResult run =
        sim_with({"--drive", "--film", "membrane", "--tension", "1200", "--drive-grid", "press",
                  "--leakage", "5m", "--drive-film-file", file, "--progress"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("progress frequencies=101/101\n"));
    EXPECT_THAT(run.out, HasSubstr("Largest excursion: "));
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    // The settings are built here and not by press_settings, which adds a 300 pF winding
    // capacitance that the command line above does not give.
    sim::DriveTexts texts = sim::default_drive_texts();
    texts[S::grid] = "press";
    texts[S::leakage] = "5m";
    const sim::DriveFilm want =
        sim::drive_film(design, sim::drive_settings_from_texts(texts), membrane(design));
    // The read is capped at 1 << 24 bytes, 16 MiB, far above what 101 frequencies need.
    const sim::DriveFilm got =
        sim::drive_film_from_bytes(platform::read_regular_file(file, 1 << 24, "film"));
    ASSERT_EQ(got.status, "");
    EXPECT_TRUE((got.f == want.f).all());
    // The error is measured against the largest air load, since single elements can be so small
    // that their own relative error means little. The excursions below are compared one by one.
    EXPECT_LT((got.air_load - want.air_load).abs().maxCoeff(),
              1e-12 * want.air_load.abs().maxCoeff());
    ASSERT_EQ(got.max_excursion.size(), want.max_excursion.size());
    EXPECT_LT((got.max_excursion / want.max_excursion - 1).abs().maxCoeff(), 1e-12);

    // The refused runs share this path, which works because none of them may create it; a file
    // left by one would fail the check at once. In the last case two outputs name the same file,
    // and one would overwrite the other.
    const std::string other = (dir.path() + "/other.bin").toStdString();
    for (const auto& [args, message] :
         {std::pair{std::vector<std::string>{"--drive", "--drive-film-file", other},
                    "--drive-film-file needs the membrane film"},
          std::pair{std::vector<std::string>{"--drive-film-file", other}, "needs --drive"},
          std::pair{std::vector<std::string>{"--drive", "--film", "membrane", "--tension", "1200",
                                             "--zma", other, "--drive-film-file", other},
                    "is the file of --zma too"}}) {
        const tests::ProcessResult refused = sim_with(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_THAT(refused.err, HasSubstr(message));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(other)));
    }
}

} // namespace
