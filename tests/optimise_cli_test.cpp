// tamblor-sim --optimise: progress lines, the JSON object and the refusals.
#include "process.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace fs = std::filesystem;

tests::ProcessResult sim_with(std::vector<std::string> args) {
    args.insert(args.begin(), TAMBLOR_SIM);
    return tests::run_process(args);
}

const std::vector<std::string> small{"--optimise", "--band", "4000:6000", "--max-evaluations",
                                     "150",        "--seed", "3"};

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
    double last_best = 1e300;
    int progress = 0;
    while (std::getline(lines, line)) {
        EXPECT_THAT(line, MatchesRegex("progress evaluations=[0-9]+/150 best=[0-9.]+ "
                                       "elapsed=[0-9.]+/60"));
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
    EXPECT_NEAR(o["objective"].toDouble(), last_best, 1e-4 + 1e-3 * last_best);
    for (const char* term : {"target", "flatness", "power", "load"}) {
        EXPECT_TRUE(o["terms"].toObject()[term].isDouble()) << term;
    }
    EXPECT_GT(o["evaluations"].toInt(), 40);
    EXPECT_LE(o["evaluations"].toInt(), 150);
    EXPECT_EQ(o["beamwidth_6db"].toArray().size(), o["f"].toArray().size());
    EXPECT_EQ(o["f"].toArray().size(), 639);

    const tests::ProcessResult text = sim_with(plus(small, {"--target-beamwidth", "70"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("Optimised resistors (kΩ): " +
                                    o["resistor_text"].toString().toStdString() + "\n"));
    EXPECT_THAT(text.out, HasSubstr("Optimised: objective "));
}

TEST(TamblorSimOptimise, RefusesBadOptionsInOneLine) {
    const fs::path curve = fs::temp_directory_path() / "tamblor-optimise-curve.txt";
    std::ofstream(curve) << "1000 60\n2000 sixty\n";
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
        {{"--optimise", "--target-beamwidth", "60", "--series", "E6"}, "--series: expects E12"},
        {{"--optimise", "--target-beamwidth", "60", "--max-seconds", "0"}, "--max-seconds"},
        {{"--optimise", "--target-beamwidth", "60", "--seed", "1.5"}, "--seed: expects a whole"},
        {{"--optimise", "--target-curve", curve.string()}, "line 2"},
        {{"--optimise", "--target-beamwidth", "60", "--resistor-rating", "-1"}, "Resistor rating"},
        {{"--optimise", "--target-beamwidth", "60", "--trafo", "0"}, "Transformer ratio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const tests::ProcessResult r = sim_with(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, AllOf(StartsWith("tamblor-sim: "), HasSubstr(c.says)));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    fs::remove(curve);
}

} // namespace
