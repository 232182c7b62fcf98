// tamblor-sim --drive: the figures as the program prints and writes them.
#include "sim/design_file.hpp"
#include "sim/drive.hpp"
#include "sim_process.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

using tests::sim_with;

// A value that is missing or not an array gives an empty vector, so the size checks in the tests
// are what catch an absent key. An element that is not a number silently becomes 0, so it still
// counts towards the size.
std::vector<double> numbers(const QJsonValue& array) {
    std::vector<double> out;
    for (const QJsonValue& v : array.toArray()) {
        out.push_back(v.toDouble());
    }
    return out;
}

// The settings of a saved design, with an option on top, reach the figures; every number reads
// back to the computed double.
TEST(TamblorSimDrive, JsonCarriesTheFiguresOfTheFilesSettings) {
    const fs::path file = fs::temp_directory_path() / "tamblor-drive-design.json";
    sim::DriveTexts drive = sim::default_drive_texts();
    drive[sim::DriveSetting::leakage] = "2e-3";
    drive[sim::DriveSetting::grid] = "press";
    // Saved before input_voltage is set below, so the file does not carry the 5 V and that value
    // can reach the program only through the command line.
    sim::save_design(file.string(), sim::default_texts(), drive);
    const tests::ProcessResult r =
        sim_with({"--design", file.string(), "--drive", "--json", "--input-voltage=5"});
    // Removed as soon as the program has run and before the first ASSERT, which would leave the
    // test early and the file behind.
    fs::remove(file);
    ASSERT_EQ(r.status, 0) << r.err;
    // Brings the expected settings level with the run: the file's texts plus the one option given
    // on top of them.
    drive[sim::DriveSetting::input_voltage] = "5";
    const sim::DriveFigures want = sim::compute_drive(sim::design_from_texts(sim::default_texts()),
                                                      sim::drive_settings_from_texts(drive));

    const QJsonObject d = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
                              .object()
                              .value("drive")
                              .toObject();
    const std::vector<double> f = numbers(d.value("f"));
    // ASSERT rather than EXPECT, because the loop below takes its bounds from f and a wrong length
    // would make the comparisons pointless.
    ASSERT_EQ(f.size(), 101U);
    const std::vector<double> z_re = numbers(d.value("z_primary").toObject().value("re"));
    const std::vector<double> v_max = numbers(d.value("max_input_voltage"));
    const QJsonArray power = d.value("resistor_power_sine").toArray();
    const QJsonArray binding = d.value("binding_limit").toArray();
    ASSERT_EQ(power.size(), 101);
    ASSERT_EQ(binding.size(), 101);
    for (std::size_t k = 0; k < f.size(); ++k) {
        // Eigen indexes with a signed type and Qt with qsizetype, while the vectors use size_t,
        // hence the casts.
        const auto e = static_cast<Eigen::Index>(k);
        // Exact equality with no tolerance: the JSON has to print enough digits for the double to
        // survive the round trip. Rounding to, say, six digits would fail here.
        EXPECT_EQ(f[k], want.state.f(e));
        EXPECT_EQ(z_re[k], want.z_primary(e).real());
        EXPECT_EQ(v_max[k], want.max_input_voltage(e));
        // The sine power is nested, one row of six values for each frequency. The pink power
        // further down is a single row of six with no frequency axis.
        EXPECT_EQ(numbers(power[static_cast<qsizetype>(k)]).size(), 6U);
        EXPECT_EQ(binding[static_cast<qsizetype>(k)].toString().toStdString(),
                  sim::limit_name(want.binding[k]));
    }
    EXPECT_EQ(numbers(d.value("resistor_power_pink")).size(), 6U);
    EXPECT_EQ(d.value("breakdown_kv_mm").toDouble(), want.breakdown);
    // Complex figures are objects holding two parallel arrays, re and im, each with one entry per
    // frequency.
    EXPECT_EQ(d.value("segment_voltage").toObject().value("im").toArray().size(), 101);
    EXPECT_EQ(numbers(d.value("field_peak_kv_mm")).size(), 101U);
    EXPECT_EQ(numbers(d.value("max_level_on_axis")).size(), 101U);
}

// A silent design and a bias with no room left exit 0 with their reasons in words: the levels
// that are no number are left out of the JSON, never null; the model used is named.
TEST(TamblorSimDrive, LevelsThatAreNoNumberAreReasonsInTheJson) {
    // A null status means the level itself must be present as an array. A string is the start of
    // the reason expected in its place.
    struct Case {
        std::vector<std::string> args;
        const char* level_status;
        const char* max_status;
        const char* radiation;
    };
    // The two levels are judged separately. With a breakdown of 3 the on-axis level is still a
    // full array, and only the maximum level gives way to a reason.
    const std::vector<Case> cases{
        {{"--static", "0"}, "no sound: the bias is 0", "no sound: the bias is 0", "2-D radiation"},
        {{"--breakdown", "3"}, nullptr, "no signal possible: the bias alone", "2-D radiation"},
        {{"--radiation", "3d"}, nullptr, nullptr, "3-D radiation"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--drive", "--json", "--drive-grid", "press"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tests::ProcessResult r = sim_with(args);
        SCOPED_TRACE(c.args.front());
        ASSERT_EQ(r.status, 0) << r.err;
        // Checked on the raw text, before parsing, because Qt writes a NaN or infinite double as
        // null and numbers() would turn that into 0.
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("null")));
        const QJsonObject d = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
                                  .object()
                                  .value("drive")
                                  .toObject();
        for (const auto& [key, status] :
             {std::pair{"level_on_axis", c.level_status}, {"max_level_on_axis", c.max_status}}) {
            const std::string status_key = std::string(key) + "_status";
            // Key and reason exclude each other: the level's key exists exactly when no reason is
            // expected.
            EXPECT_EQ(d.contains(key), status == nullptr) << key;
            if (status != nullptr) {
                EXPECT_THAT(d.value(status_key.c_str()).toString().toStdString(),
                            StartsWith(status));
            } else {
                EXPECT_EQ(numbers(d.value(key)).size(), 101U);
            }
        }
        EXPECT_THAT(d.value("radiation").toString().toStdString(), StartsWith(c.radiation));
    }
}

// Without --json the summary goes to standard output as text, while the load table goes to the
// file named by --zma.
TEST(TamblorSimDrive, PrintsTheSummaryAndWritesTheZma) {
    const fs::path zma = fs::temp_directory_path() / "tamblor-drive-load.zma";
    const tests::ProcessResult r = sim_with({"--drive", "--zma", zma.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading newline ties each label to the start of a line. Only the minimum load has its
    // value pinned; the other three lines are checked for their label alone.
    EXPECT_THAT(r.out, HasSubstr("\nMinimum load: 0.945 Ω at 100 kHz"));
    EXPECT_THAT(r.out, HasSubstr("\nLargest resistor power: "));
    EXPECT_THAT(r.out, HasSubstr("\nSmallest arc margin: "));
    EXPECT_THAT(r.out, HasSubstr("\nHighest on-axis level: "));
    std::ifstream in(zma);
    std::stringstream text;
    // If the program wrote no file, the text stays empty and the StartsWith check below fails.
    text << in.rdbuf();
    fs::remove(zma);
    EXPECT_THAT(text.str(), StartsWith("* tamblor amplifier load\n* Panel height (m): 1.2\n"));
    // A breakdown field left unset is written as a phrase, not as a number.
    EXPECT_THAT(text.str(), HasSubstr("* Breakdown field (kV/mm): the breakdown law for air\n"));
    // The same point as in the summary: 100 kHz is the 1e+05 row, and its load starts with 0.945.
    EXPECT_THAT(text.str(), HasSubstr("\n1e+05 0.945"));
}

// Errors in how options are used name the option, such as --leakage, while a bad value names the
// setting by its label. Both exit with 2 and print nothing on standard output.
TEST(TamblorSimDrive, BadSettingsAndStrayOptionsAreOneLine) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--leakage", "1e-3"}, "tamblor-sim: --leakage needs --drive"},
        {{"--drive", "--zma"}, "tamblor-sim: --zma needs a value"},
        {{"--drive", "--breakdown", "-1"}, "tamblor-sim: Breakdown field (kV/mm): expects"},
        {{"--drive", "--trafo", "0"}, "tamblor-sim: Transformer ratio: the drive figures need"},
        {{"--drive", "--drive-grid", "fine"}, "tamblor-sim: Frequency grid: expects"},
    };
    for (const auto& [args, message] : cases) {
        const tests::ProcessResult r = sim_with(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith(message));
        // Exactly one newline means the message is ended properly and no second line, such as a
        // usage text, follows it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// The wires' field reaches the JSON beside the uniform gap's; without a wire diameter it is
// left out. Bad wire settings are one line naming the setting.
TEST(TamblorSimDrive, WireOptionsAddTheWireFigures) {
    const tests::ProcessResult r =
        sim_with({"--drive", "--json", "--drive-grid", "press", "--static", "3000",
                  "--wire-diameter", "0.5", "--insulation", "300"});
    ASSERT_EQ(r.status, 0) << r.err;
    sim::FieldTexts texts = sim::default_texts();
    // The bias belongs to the design's texts, not the drive settings, so --static is mirrored here
    // and the wire options in the drive texts below.
    texts[sim::Field::bias] = "3000";
    sim::DriveTexts drive = sim::default_drive_texts();
    drive[sim::DriveSetting::grid] = "press";
    drive[sim::DriveSetting::wire_diameter] = "0.5";
    drive[sim::DriveSetting::insulation] = "300";
    const sim::DriveFigures want =
        sim::compute_drive(sim::design_from_texts(texts), sim::drive_settings_from_texts(drive));
    const QJsonObject d = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
                              .object()
                              .value("drive")
                              .toObject();
    const std::vector<double> wire = numbers(d.value("wire_field_peak_kv_mm"));
    ASSERT_EQ(wire.size(), 101U);
    EXPECT_EQ(wire[0], want.wire_field_peak(0));
    EXPECT_EQ(d.value("wire_breakdown_kv_mm").toDouble(), want.wire_breakdown);
    // The quotes are part of the match, so a JSON string must read exactly this, not merely
    // contain it.
    EXPECT_THAT(r.out, HasSubstr("\"wire field\""));

    const tests::ProcessResult bare = sim_with({"--drive", "--json", "--drive-grid", "press"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    // The shared prefix covers both wire_field_peak_kv_mm and wire_breakdown_kv_mm.
    EXPECT_THAT(bare.out, ::testing::Not(HasSubstr("wire_")));

    // Each case breaks one rule: insulation without a wire, a diameter that must stay strictly
    // below the pitch (3 against 3 mm is refused), and a permittivity of 0.5 where the lowest
    // allowed is 1.
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--drive", "--insulation", "100"},
              "tamblor-sim: Wire insulation thickness (µm): expects 0 while no stator wire"},
             {{"--drive", "--wire-diameter", "3"},
              "tamblor-sim: Stator wire diameter (mm): expects less than the wire pitch (3 mm)"},
             {{"--drive", "--wire-diameter", "0.5", "--insulation-permittivity", "0.5"},
              "tamblor-sim: Insulation relative permittivity: expects one number from 1"},
         }) {
        const tests::ProcessResult bad = sim_with(args);
        EXPECT_EQ(bad.status, 2) << message;
        EXPECT_THAT(bad.err, StartsWith(message));
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
    }
}

} // namespace
