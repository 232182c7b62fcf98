// tamblor-sim --optimise: progress lines, the JSON object and the refusals.
#include "sim_process.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace fs = std::filesystem;

using tests::sim_with;

// Options shared by the tests that need a complete search: a narrow band and 150 evaluations keep
// it short. The fixed seed matters, since the first test runs the search twice and expects the
// same resistors both times.
const std::vector<std::string> small{"--optimise", "--band", "4000:6000", "--max-evaluations",
                                     "150",        "--seed", "3"};

// The first list is taken by value, so small itself is never changed and the extra options land
// after the shared ones.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Progress lines go to standard error, one per improvement with the best falling, so that
// standard output is the JSON document alone, whose result is what the text output shows.
TEST(TamblorSimOptimise, ProgressLinesThenTheJsonObject) {
    const tests::ProcessResult r = sim_with(
        plus(small, {"--target-beamwidth", "70", "--series", "E12", "--progress", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    std::string line;
    // Higher than any real objective, so the first progress line always passes the comparison.
    double last_best = 1e300;
    int progress = 0;
    while (std::getline(lines, line)) {
        // The pattern has to match the whole line, so a warning or any other text on standard
        // error fails here. No time limit was given, which makes the 60 the default.
        EXPECT_THAT(line, MatchesRegex("progress evaluations=[0-9]+/150 best=[0-9.]+ "
                                       "elapsed=[0-9.]+/60"));
        // Five characters skip "best="; std::stod then stops at the space before "elapsed".
        const double best = std::stod(line.substr(line.find("best=") + 5));
        EXPECT_LE(best, last_best);
        last_best = best;
        ++progress;
    }
    EXPECT_GE(progress, 1);
    const std::string& document = r.out;
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(document), &error)
                              .object()["optimise"]
                              .toObject();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << "standard output is not JSON alone";
    ASSERT_FALSE(o.isEmpty()) << document;
    EXPECT_EQ(o["resistors_kohm"].toArray().size(), 6);
    EXPECT_EQ(o["snapped_kohm"].toArray().size(), 6);
    // The progress line prints a rounded best, so the match is approximate: for an objective of 2
    // the allowance is 0.0001 + 0.002 = 0.0021.
    EXPECT_NEAR(o["objective"].toDouble(), last_best, 1e-4 + 1e-3 * last_best);
    for (const char* term : {"target", "flatness", "power", "load"}) {
        EXPECT_TRUE(o["terms"].toObject()[term].isDouble()) << term;
    }
    EXPECT_EQ(o["evaluations"].toInt(), 150);
    EXPECT_EQ(o["budget"].toInt(), 150);
    // All 150 evaluations were used, so there is no reason for stopping early to report and the
    // field is null.
    EXPECT_TRUE(o["shortfall"].isNull());
    EXPECT_EQ(o["on_axis_db"].toArray().size(), o["f"].toArray().size());
    const QJsonObject change = o["on_axis_change"].toObject();
    // Both figures are signed changes, and each may be 0 when the response only rises or only
    // falls.
    EXPECT_LE(change["largest_fall_db"].toDouble(), 0);
    EXPECT_GE(change["largest_rise_db"].toDouble(), 0);
    EXPECT_EQ(o["beamwidth_6db"].toArray().size(), o["f"].toArray().size());
    EXPECT_EQ(o["f"].toArray().size(), 639);

    // The second run leaves out --series and still has to show the same resistors: snapping to E12
    // is reported beside the result in snapped_kohm and does not alter the search.
    const tests::ProcessResult text = sim_with(plus(small, {"--target-beamwidth", "70"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("Optimised resistors (kΩ): " +
                                    o["resistor_text"].toString().toStdString() + "\n"));
    EXPECT_THAT(text.out, HasSubstr("Optimised: objective "));
    EXPECT_THAT(text.out, HasSubstr("\nEvaluations: 150 of 150 in "));
    EXPECT_THAT(text.out, HasSubstr("\nOn axis at the listener distance, 2.83 V: "));
}

// Fewer evaluations than asked say why; a taper, a target file that begins with a byte order
// mark and spaced weights are taken.
TEST(TamblorSimOptimise, SaysWhyItStoppedShortAndTakesWhatItShould) {
    // A hundred million evaluations cannot finish in 0.3 s, so the time limit is sure to end the
    // run. The count is given as 1e8 and printed in full as 100000000.
    const tests::ProcessResult timed =
        sim_with({"--optimise", "--target-beamwidth", "60", "--max-evaluations", "1e8",
                  "--max-seconds", "0.3"});
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_THAT(timed.out, MatchesRegex("(.|\n)*\nEvaluations: [0-9]+ of 100000000 in [0-9.]+ s "
                                        "\\(the time limit \\(--max-seconds 0.3\\) ended the "
                                        "run\\)\n"));

    const fs::path curve =
        fs::temp_directory_path() / ("tamblor-optimise-bom-" + std::to_string(getpid()) + ".txt");
    std::ofstream(curve) << "\xEF\xBB\xBF* Hz degrees\n2000 70\n8000 50\n";
    const tests::ProcessResult taken =
        sim_with(plus(small, {"--target-curve", curve.string(), "--monotonic", "--weights",
                              " power = 50 , flatness=2", "--json"}));
    // Removed as soon as the child has ended and before the assertion, which would otherwise leave
    // the file behind on failure.
    fs::remove(curve);
    ASSERT_EQ(taken.status, 0) << taken.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(taken.out))
                              .object()["optimise"]
                              .toObject();
    EXPECT_EQ(o["weights"].toObject()["power"].toDouble(), 50);
    EXPECT_EQ(o["weights"].toObject()["flatness"].toDouble(), 2);
    const QJsonArray r = o["resistors_kohm"].toArray();
    for (qsizetype i = 1; i < r.size(); ++i) {
        // With --monotonic no resistor may be smaller than the one before it, and the second must
        // be at least twice the first. Starting from 10, the second has to be 20 or more, and the
        // third no less than the second.
        EXPECT_GE(r[i].toDouble(), (i == 1 ? 2 : 1) * r[i - 1].toDouble()) << i;
    }
}

// With too little memory for its threads the search says so and exits 2; it never aborts.
TEST(TamblorSimOptimise, TooLittleMemoryIsRefusedNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves its shadow memory up front, which a 200 MB limit forbids.
    GTEST_SKIP() << "ulimit -v and AddressSanitizer do not go together";
#endif
    for (int run = 0; run < 3; ++run) {
        // The shell sets the limit, in units of 1024 bytes, and exec then replaces it with the
        // simulator, so the limit carries over and the status seen is the simulator's own.
        const tests::ProcessResult r = tests::run_process(
            {"/bin/sh", "-c",
             std::string("ulimit -v 200000 && exec '") + TAMBLOR_SIM +
                 "' --optimise --target-beamwidth 60 --band 4000:6000 --max-evaluations 100"});
        SCOPED_TRACE(r.err);
        // Whether the limit is too tight can vary with the threads started, so finishing normally
        // counts as well. Any other status, such as that of an abort, fails.
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status;
        if (r.status == 2) {
            EXPECT_THAT(r.err, HasSubstr("not enough memory"));
        }
    }
}

TEST(TamblorSimOptimise, RefusesBadOptionsInOneLine) {
    // The mark and the digits are separate literals because a hexadecimal escape takes in every
    // hex digit that follows: written together, the 1000 would become part of the last byte.
    const fs::path curve =
        fs::temp_directory_path() / ("tamblor-optimise-curve-" + std::to_string(getpid()) + ".txt");
    // A byte-order mark is no part of the first line: the fault is found on line 2.
    std::ofstream(curve) << "\xEF\xBB\xBF"
                            "1000 60\n2000 sixty\n";
    // Where a case gives --target-beamwidth 60, that target is valid, so the complaint has to come
    // from the option after it. With two targets the count is refused first: the "x" is never
    // reported as a bad value.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--band", "2000:4000"}, "--band needs --optimise"},
        {{"--optimise"}, "expects one target"},
        {{"--optimise", "--target-beamwidth", "60", "--target-di", "x"}, "expects one target"},
        {{"--optimise", "--target-beamwidth", "wide"}, "--target-beamwidth: expects degrees"},
        {{"--optimise", "--target-beamwidth", "60", "--band", "2000-4000"},
         "--band: expects F1:F2"},
        {{"--optimise", "--target-beamwidth", "60", "--weights", "tilt=2"}, "--weights: expects"},
        {{"--optimise", "--target-beamwidth", "60", "--weights", " =1"}, "--weights: expects"},
        {{"--optimise", "--target-beamwidth", "60", "--weights", "power=1, =2"},
         "--weights: expects"},
        {{"--monotonic"}, "--monotonic needs --optimise"},
        {{"--optimise", "--target-beamwidth", "60", "--static", "0"},
         "the design makes no sound (the bias is 0)"},
        {{"--optimise", "--target-beamwidth", "60", "--series", "E6"}, "--series: expects E12"},
        {{"--optimise", "--target-beamwidth", "60", "--max-seconds", "0"}, "--max-seconds"},
        {{"--optimise", "--target-beamwidth", "60", "--seed", "1.5"}, "--seed: expects a whole"},
        {{"--optimise", "--target-curve", curve.string()}, "line 2"},
        {{"--optimise", "--target-beamwidth", "60", "--resistor-rating", "-1"}, "Resistor rating"},
        {{"--optimise", "--target-beamwidth", "60", "--trafo", "0"}, "the transformer ratio is 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // Every refusal has the same shape: status 2, nothing on standard output, and one line on
        // standard error that starts with the program's name.
        const tests::ProcessResult r = sim_with(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, AllOf(StartsWith("tamblor-sim: "), HasSubstr(c.says)));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The curve file has to last until the loop is over, since one of the cases reads it.
    fs::remove(curve);
}

} // namespace
