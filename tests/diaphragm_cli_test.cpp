// tamblor-sim --diaphragm: the film's figures as the program prints and writes them.
#include "sim/diaphragm.hpp"
#include "sim/parameters.hpp"
#include "sim_process.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using tests::sim_with;

// Runs the simulator as a separate process through sim_with and judges it by its exit status,
// standard output and standard error. The JSON test also calls the library in this process with
// the same setting texts, then compares the parsed document with that result, the two helpers
// below turning JSON arrays into rows of numbers. A successful run ends with status 0; a refused
// one ends with status 2 and its reason on standard error. The tests share only the tension that
// keeps the default film stable, so their order does not matter.
std::vector<double> numbers(const QJsonValue& array) {
    std::vector<double> out;
    // Qt's lenient conversions do not fail here: a value that is no array gives an empty vector
    // and an element that is no number gives 0. The comparisons made by the callers have to catch
    // both.
    for (const QJsonValue& v : array.toArray()) {
        out.push_back(v.toDouble());
    }
    return out;
}

// Rows of a JSON array against the rows of m.
void expect_rows(const QJsonArray& rows, const model::RealMatrix& m) {
    // A missing key arrives as an empty array, so this size check is what reports it. ASSERT
    // leaves only this helper, before rows[k] could run past the end; the calling test carries on.
    ASSERT_EQ(rows.size(), m.rows());
    for (Eigen::Index k = 0; k < m.rows(); ++k) {
        // The named copy gives begin() and end() one owner; taken from two temporary expressions
        // they would belong to different objects.
        const model::Vector want = m.row(k).transpose();
        EXPECT_THAT(numbers(rows[k]), ElementsAreArray(want.begin(), want.end())) << "row " << k;
    }
}

// A {"re": rows, "im": rows} object against m.
void expect_rows(const QJsonValue& value, const model::ComplexMatrix& m, const char* name) {
    SCOPED_TRACE(name);
    expect_rows(value.toObject().value("re").toArray(), m.real());
    expect_rows(value.toObject().value("im").toArray(), m.imag());
}

// A tension that holds the default design's 5 kV bias (it needs 1042 N/m).
constexpr const char* holding_tension = "1200";

// Every figure of the object is the library's for the same settings, frequencies × strips;
// the ideal film's response is the press's own on the same grid; progress reaches the end.
TEST(TamblorSimDiaphragm, JsonCarriesTheFilmsFiguresInTheirShapes) {
    // Values are passed both as a separate argument and after an equals sign, and the supports'
    // text starts with a minus sign, so this also covers a value that looks like an option.
    const tests::ProcessResult r =
        sim_with({"--diaphragm", "--tension", holding_tension, "--supports", "-50 50",
                  "--damping=2", "--grid", "press", "--json", "--progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Progress goes to standard error, which leaves standard output as pure JSON for the parser
    // below.
    EXPECT_THAT(r.err, StartsWith("progress frequencies="));
    EXPECT_THAT(r.err, EndsWith("progress frequencies=101/101\n"));

    // The command line names no design field, so the default texts describe the same design here.
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    sim::DiaphragmTexts texts;
    texts[sim::DiaphragmSetting::tension] = holding_tension;
    texts[sim::DiaphragmSetting::supports] = "-50 50";
    texts[sim::DiaphragmSetting::damping] = "2";
    const sim::DiaphragmSettings settings = sim::diaphragm_from_texts(texts, design);
    sim::RadiationSettings radiation;
    radiation.film = settings;
    const model::Vector f = sim::grid_frequencies(sim::GridKind::press);
    const sim::DiaphragmResult want = sim::run_diaphragm(design, settings, radiation, f, {}, 0);

    // Text that does not parse gives an empty object, which the check of the keys then reports.
    const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    const QJsonObject d = document.value("diaphragm").toObject();
    // The match is exact in both directions: a figure added to the program's output fails here
    // until it is listed, as does one removed.
    EXPECT_THAT(d.keys(), testing::UnorderedElementsAre(
                              "f", "velocity", "air_load", "excursion_peak_mm", "q", "q_ideal",
                              "pull_in_bias_v", "stability_margin", "tension_needed_n_per_m",
                              "resonance_vacuum_hz", "resonance_air_hz", "resonance_q",
                              "excursion_limit_mm", "power_to_air_w_per_m", "settings"));
    // Compared with ==, so the numbers must survive being written as text and read back without
    // losing a bit.
    EXPECT_THAT(numbers(d.value("f")), ElementsAreArray(f.begin(), f.end()));
    ASSERT_EQ(want.velocity.cols(), 96);
    expect_rows(d.value("velocity"), want.velocity, "velocity");
    expect_rows(d.value("air_load"), want.air_load, "air_load");
    expect_rows(d.value("q"), want.q, "q");
    // The library holds metres and the JSON millimetres; the peak is real, hence plain rows
    // without re and im.
    expect_rows(d.value("excursion_peak_mm").toArray(), want.excursion_peak * 1e3);
    // --diaphragm runs the whole run with the film: its listener response is the film's, the
    // same numbers but for the press grid's lowest row, computed a step above its frequency.
    for (const char* part : {"re", "im"}) {
        QJsonArray film = d.value("q").toObject().value(part).toArray();
        QJsonArray run = document.value("q").toObject().value(part).toArray();
        ASSERT_EQ(film.size(), 101);
        ASSERT_EQ(run.size(), 101);
        // Solved in other blocks of frequencies: equal to what the iterative solves leave (1e-14 of
        // the residual times the film's conditioning near resonance).
        for (qsizetype i = 1; i < film.size(); ++i) {
            const std::vector<double> a = numbers(film[i]);
            const std::vector<double> b = numbers(run[i]);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t j = 0; j < a.size(); ++j) {
                // Relative tolerance with a floor: a value of 1 may differ by about 1e-7, while
                // one of 0 may still differ by 1e-10.
                EXPECT_NEAR(a[j], b[j], 1e-7 * (std::abs(a[j]) + 1e-3)) << part << " row " << i;
            }
        }
    }
    // The ideal film's response is the press's own (a run without the film).
    const tests::ProcessResult ideal_run = sim_with({"--json"});
    ASSERT_EQ(ideal_run.status, 0) << ideal_run.err;
    const QJsonObject ideal_document =
        QJsonDocument::fromJson(QByteArray::fromStdString(ideal_run.out)).object();
    for (const char* part : {"re", "im"}) {
        QJsonArray ideal = d.value("q_ideal").toObject().value(part).toArray();
        QJsonArray press = ideal_document.value("q").toObject().value(part).toArray();
        ASSERT_EQ(ideal.size(), 101);
        // Drops the lowest row from both sides, for the reason given above; the remaining 100 must
        // be identical.
        ideal.removeFirst();
        press.removeFirst();
        EXPECT_EQ(ideal, press) << part;
    }
    EXPECT_THAT(numbers(d.value("power_to_air_w_per_m")),
                ElementsAreArray(want.power_to_air.begin(), want.power_to_air.end()));
    EXPECT_EQ(d.value("pull_in_bias_v").toDouble(), want.stability.pull_in_bias);
    // The quotient is worked out again here, so a few units in the last place are allowed. A
    // margin below 1 means that the film holds.
    EXPECT_DOUBLE_EQ(d.value("stability_margin").toDouble(),
                     design.Vstatic / want.stability.pull_in_bias);
    EXPECT_EQ(d.value("resonance_vacuum_hz").toDouble(), want.stability.resonance_vacuum_hz);
    EXPECT_EQ(d.value("resonance_air_hz").toDouble(), want.resonance_air_hz);
    EXPECT_EQ(d.value("resonance_q").toDouble(), want.resonance_q);
    // A third of the spacing in millimetres: 1.5 mm gives 0.5 mm.
    EXPECT_DOUBLE_EQ(d.value("excursion_limit_mm").toDouble(), design.d * 1e3 / 3);

    const QJsonObject used = d.value("settings").toObject();
    // Settings come back as the texts typed or their defaults, so the limit stays "1/3" and not a
    // rounded decimal; the air's constants are numbers.
    EXPECT_EQ(used.value("tension").toString(), holding_tension);
    EXPECT_EQ(used.value("supports").toString(), "-50 50");
    EXPECT_EQ(used.value("film-thickness").toString(), "6");
    EXPECT_EQ(used.value("excursion-limit").toString(), "1/3");
    EXPECT_EQ(used.value("grid").toString(), "press");
    EXPECT_EQ(used.value("air_density").toDouble(), 1.204);
    EXPECT_EQ(used.value("speed_of_sound").toDouble(), 343);
}

TEST(TamblorSimDiaphragm, TextReportSaysStabilityResonanceAndExcursion) {
    const tests::ProcessResult r =
        sim_with({"--diaphragm", "--tension", holding_tension, "--grid", "press"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // progress only when asked for
    // 5000 / 5365 = 0.932. Pull-in grows with the square root of the tension, so the tension
    // needed is 1200 × 0.932², about 1042 N/m.
    EXPECT_THAT(r.out, HasSubstr("Pull-in bias: 5365 V (margin 0.932: the film holds the 5000 V "
                                 "bias)"));
    EXPECT_THAT(r.out, HasSubstr("Tension needed for 5000 V: 1042 N/m (typed 1200 N/m)"));
    // From here only the labels are matched, leaving the solved figures to the JSON test.
    EXPECT_THAT(r.out, HasSubstr("Resonance in vacuum: "));
    EXPECT_THAT(r.out, HasSubstr("Resonance with the air: "));
    EXPECT_THAT(r.out, HasSubstr("Largest excursion at 2.83 V: "));
}

// The default design's film collapses at its own bias: refused in one line that says what would
// hold, with nothing on standard output.
TEST(TamblorSimDiaphragm, FilmThatCollapsesIsRefusedSayingWhatHolds) {
    // The second pass merely repeats --diaphragm, which selects the text report, so both output
    // forms are refused alike. No tension is given: the default 300 N/m holds a quarter of the
    // tension used above, hence half its pull-in bias, 2682 V.
    for (const char* json : {"--json", "--diaphragm"}) {
        const tests::ProcessResult r = sim_with({"--diaphragm", json, "--grid", "press"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tamblor-sim: Diaphragm: the film collapses onto a stator at 5000 V "
                         "bias: this tension holds up to 2682 V; a tension of 1042 "
                         "N/m or supports every 176 mm along the height would hold 5000 "
                         "V\n");
    }
}

TEST(TamblorSimDiaphragm, BadSettingsAreRefusedNamingThem) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each text is the start of the expected message, so some stop at "expects". The support at
    // 144 mm lies on the panel's edge, which does not count as inside.
    const std::vector<Case> cases{
        {{"--tension", "-300"}, "Film tension (N/m): expects one number above 0"},
        {{"--tension", "stiff"}, "Film tension (N/m): expects one number above 0"},
        {{"--film-thickness", "0"}, "Film thickness (µm): expects one number above 0"},
        {{"--film-density", "1 2"}, "Film density (kg/m³): expects one number above 0"},
        {{"--support-spacing", "-1"}, "Support spacing along the height (mm): expects"},
        {{"--supports", "0 144"},
         "Vertical supports (mm from the centre): expects positions in "
         "mm from the panel's centre, each inside the panel (between "
         "-144 and 144), got \"0 144\""},
        {{"--damping", "-1"}, "Film damping (Pa·s/m): expects one number from 0"},
        {{"--excursion-limit", "1"},
         "Excursion limit (fraction of the spacing): expects a "
         "fraction above 0 and below 1"},
        {{"--excursion-limit", "2/3/"}, "Excursion limit (fraction of the spacing): expects"},
        {{"--grid", "fine"}, "--grid: expects dense or press, got \"fine\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // The valid tension comes first so that a refusal is due to the case and not to a
        // collapsing film. In the --tension cases the option appears twice, and the later value
        // must win.
        std::vector<std::string> args{"--diaphragm", "--tension", holding_tension};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tests::ProcessResult r = sim_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith(std::string("tamblor-sim: ") + c.says));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    // The film's settings mean nothing without the film.
    const tests::ProcessResult r = sim_with({"--tension", "300"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--tension needs --diaphragm"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--film", "ideal", "--tension", "300"},
          std::vector<std::string>{"--diaphragm", "--film", "ideal"}}) {
        const tests::ProcessResult refused = sim_with(args);
        EXPECT_EQ(refused.status, 2);
        // The argument count tells the two cases apart: four with a tension, three without.
        // Another case would need its own way to choose the message.
        EXPECT_THAT(refused.err, HasSubstr(args.size() == 4 ? "--tension needs the membrane film"
                                                            : "--film ideal contradicts it"));
    }
    // With the membrane chosen by --film, the film's settings are the run's.
    const tests::ProcessResult membrane =
        sim_with({"--film", "membrane", "--tension", holding_tension, "--json"});
    ASSERT_EQ(membrane.status, 0) << membrane.err;
    // Searches the raw text, so it depends on the space written after the colon.
    EXPECT_THAT(membrane.out, HasSubstr("\"tension\": \"1200\""));
}

} // namespace
