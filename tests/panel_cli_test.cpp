/*
 * Runs the simulator as a child process and checks its exit status, its JSON on standard output,
 * its messages on standard error and the files it leaves behind. A test passes an argument list
 * through sim_with and either parses the output with json_of or looks at the raw result. Expected
 * values come from the sim library called in this process, from files that an earlier run in the
 * same test wrote, or from figures written into the test. Tests that need files hold a TempDir,
 * whose path depends on the process id alone, so two of them must not be alive at once in one
 * process.
 */
#include "platform/files.hpp"
#include "sim/cta2034.hpp"
#include "sim/design_file.hpp"
#include "sim_process.hpp"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives every run in this file the same second argument, so the tests state just their options.
// The list is taken by value so that it can be moved on.
tests::ProcessResult sim_with(std::vector<std::string> args) {
    return tests::sim_with(std::move(args), 60);
}

// Checks with EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed run the caller gets an empty object, whose lookups give zeros and empty arrays, so a test
// must check sizes before it indexes. The output shown on failure is cut at 200 characters.
QJsonObject json_of(const tests::ProcessResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
    EXPECT_TRUE(doc.isObject()) << r.out.substr(0, 200);
    return doc.object();
}

// A directory that lives as long as the object. The process id in its name keeps test processes
// running side by side apart; a second object in the same process would empty the first one's
// directory when constructed.
class TempDir {
public:
    TempDir() : path_(fs::temp_directory_path() / ("tamblor-panel-" + std::to_string(getpid()))) {
        // A process that died before its destructor ran may have left a directory under the same
        // id, and its files would upset the tests that count or list what they find.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(TamblorSimPanel, Cta2034JsonHoldsEveryCurveOfTheModel) {
    const QJsonObject doc =
        json_of(sim_with({"--radiation", "3d", "--cta2034", "--grid", "press", "--json"}));
    const QJsonObject c = doc["cta2034"].toObject();
    // These settings must mirror the command line above: three_d for "--radiation 3d",
    // GridKind::press for "--grid press", and the default texts because no design file is given.
    sim::RadiationSettings settings;
    settings.three_d = true;
    const sim::Cta2034 expected = sim::cta2034(sim::design_from_texts(sim::default_texts()),
                                               settings, sim::GridKind::press, 0);
    ASSERT_EQ(c["f"].toArray().size(), expected.f.size());
    for (std::size_t i = 0; i < sim::cta2034_curve_names.size(); ++i) {
        // The name goes in as pointer and length, so nothing depends on a null after its last
        // character.
        const QJsonArray values =
            c[QString::fromUtf8(sim::cta2034_curve_names[i].data(),
                                static_cast<qsizetype>(sim::cta2034_curve_names[i].size()))]
                .toArray();
        // Stops here on a wrong length, since the loop below indexes the expected curve by the
        // JSON array's size. A misspelt or absent curve gives an empty array and fails here too.
        ASSERT_EQ(values.size(), expected.f.size()) << sim::cta2034_curve_names[i];
        for (qsizetype k = 0; k < values.size(); ++k) {
            // Exact equality, without a tolerance: the JSON must hold enough digits to give back
            // the same double that the library computes in this process.
            EXPECT_EQ(values[k].toDouble(), sim::curve(expected, i)(k))
                << sim::cta2034_curve_names[i];
        }
    }
    EXPECT_EQ(doc["settings"].toObject()["cta2034"].toObject()["grid"].toString(), "press");
}

TEST(TamblorSimPanel, BadRequestsGetOneLineNamingWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // "FOLDER" is replaced by the temporary directory before the run. The last case shows why a
    // request can be wrong as a whole though each option is valid alone: the spinorama names hold
    // the angle as an integer, so a step of 7.5 cannot be written.
    const std::vector<Case> cases{
        {{"--cta2034"}, "3-D"},
        {{"--room", "5 6 2.6"}, "floor or ceiling"},
        {{"--seat", "1 1 1"}, "--seat needs --room"},
        {{"--radiation", "3d", "--room", "5 6"}, "Room width"},
        {{"--radiation", "3d", "--room", "5 6 2.6", "--reflection", "1 1 1 1 1 2"}, "ceiling"},
        {{"--radiation", "3d", "--room", "5 6 2.6", "--order", "9"}, "Reflection order"},
        {{"--radiation", "3d", "--room", "5 6 2.6", "--placement", "0:1:3"}, "--placement"},
        {{"--fit", "none.frd", "--fit-parameters", "spacing"}, "none.frd"},
        {{"--measured"}, "--measured needs a value"},
        {{"--frd", "FOLDER", "--set", "--set-naming", "csv"}, "--set-naming"},
        {{"--frd", "FOLDER", "--set", "--step", "7.5", "--set-naming", "spinorama"},
         "whole degrees"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.says);
        std::vector<std::string> args = c.args;
        // Replaces whole arguments equal to "FOLDER"; the word inside a longer argument would stay
        // as it is.
        std::replace(args.begin(), args.end(), std::string("FOLDER"), dir.path().string());
        const tests::ProcessResult r = sim_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_THAT(r.err, HasSubstr(c.says));
        // One newline means one line, ended: a message without its line end would count 0, and a
        // usage text after the message would count more than 1.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The refused --frd requests must fail before they write, so the folder is still empty after
    // all the cases.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TamblorSimPanel, RoomJsonHoldsTheSeatsResponseAndItsReflections) {
    const QJsonObject doc =
        json_of(sim_with({"--radiation", "3d", "--room", "5 6 2.6", "--order", "1", "--grid",
                          "press", "--placement", "0.5:0.5:1.5", "--json"}));
    const QJsonObject room = doc["room"].toObject();
    EXPECT_EQ(room["f"].toArray().size(), 101);
    EXPECT_EQ(room["total"].toObject()["re"].toArray().size(), 101);
    const QJsonArray reflections = room["reflections"].toArray();
    // A box room has four walls, a floor and a ceiling, and at order 1 each gives one reflection:
    // six.
    ASSERT_EQ(reflections.size(), 6);
    for (const auto& r : reflections) {
        EXPECT_EQ(r.toObject()["order"].toInt(), 1);
        EXPECT_GT(r.toObject()["delay_ms"].toDouble(), 0);
        EXPECT_TRUE(r.toObject()["level_db"].isDouble());
    }
    const QJsonArray map = room["placement"].toObject()["level_db"].toArray();
    // The map has a row for each of the 101 frequencies and a column for each distance:
    // 0.5:0.5:1.5 gives 0.5, 1.0 and 1.5, so three.
    ASSERT_EQ(map.size(), 101);
    EXPECT_EQ(map[0].toArray().size(), 3);
    EXPECT_EQ(doc["settings"].toObject()["room"].toObject()["order"].toString(), "1");
}

// The design file's room is the starting point: the options change only what they name, and the
// placement map says after each distance how far it is.
TEST(TamblorSimPanel, RoomStartsFromTheDesignFilesRoom) {
    const TempDir dir;
    // Room, order and seat all differ from what the command line below gives or leaves out, so
    // each value in the output shows where it came from. The 3-D radiation also comes from the
    // file, as the run has no --radiation.
    sim::RoomTexts room;
    room[sim::RoomSetting::room] = "4 7 3";
    room[sim::RoomSetting::order] = "0";
    room[sim::RoomSetting::seat] = "2 5 1.1";
    sim::RadiationTexts radiation;
    radiation[sim::RadiationSetting::radiation] = "3d";
    const std::string file = (dir.path() / "room.tamblor").string();
    platform::write_file(
        file, sim::design_json(sim::default_texts(), sim::default_drive_texts(), radiation, room));
    const tests::ProcessResult r =
        sim_with({"--design", file, "--room", "5 6 2.6", "--grid", "press", "--placement",
                  "0.5:0.5:1.5", "--progress", "--json"});
    const QJsonObject doc = json_of(r);
    EXPECT_TRUE(doc["room"].toObject()["reflections"].toArray().isEmpty()); // order 0
    const QJsonObject used = doc["settings"].toObject()["room"].toObject();
    EXPECT_EQ(used["room"].toString(), "5 6 2.6");
    EXPECT_EQ(used["seat"].toString(), "2 5 1.1");
    EXPECT_EQ(used["order"].toString(), "0");
    // Progress goes to standard error, which leaves standard output a single JSON document that
    // json_of can parse. The line end in the pattern makes sure that the count is complete.
    EXPECT_THAT(r.err, HasSubstr("progress distances=1/3\n"));
    EXPECT_THAT(r.err, HasSubstr("progress distances=3/3\n"));
}

// The open CTA-2034 tools load a spin as "<name> _H <angle>.txt" and "<name> _V <angle>.txt",
// each a "Freq Spl Phase" line and rows of three numbers, nothing else: this loader follows that
// description and nothing of tamblor's.
struct Loaded {
    // The map sorts by plane letter, then by angle, so its keys run H -170 to H 180 and then V
    // -170 to V 180. The test below relies on this order when it compares them.
    std::map<std::pair<char, int>, std::vector<double>> spl; // by plane and angle
    std::vector<double> f;
};
// Reads each matching file of the folder and passes over others. The phase column is parsed, to
// check the format, but not kept. Format errors are reported through EXPECT and the reading goes
// on.
Loaded load_spin(const fs::path& folder, const std::string& name) {
    Loaded out;
    // The name becomes part of the pattern unescaped, so it must hold no characters special to a
    // regex. "panel _H -10.txt" matches with plane H and angle -10; note the blank before the
    // underscore.
    const std::regex pattern("^" + name + " _([HV]) (-?[0-9]+)\\.txt$");
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, m, pattern)) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "Freq Spl Phase") << file;
        std::vector<double> f;
        std::vector<double> spl;
        while (std::getline(in, line)) {
            std::istringstream row(line);
            double a = 0;
            double b = 0;
            double c = 0;
            std::string extra;
            EXPECT_TRUE(row >> a >> b >> c) << file << ": " << line;
            // After three numbers, any further word on the line is an error, as a strict reader
            // would stumble over it.
            EXPECT_FALSE(row >> extra) << file << ": " << line;
            f.push_back(a);
            spl.push_back(b);
        }
        // Each file replaces the frequencies of the one before: the spin is taken to have one
        // grid, and the last file read supplies it.
        out.f = f;
        out.spl[{m[1].str()[0], std::stoi(m[2].str())}] = spl;
    }
    return out;
}

TEST(TamblorSimPanel, ASpinWrittenForTheOpenToolsLoadsAndGivesTamblorsCurves) {
    TempDir dir;
    const tests::ProcessResult written =
        sim_with({"--radiation", "3d", "--frd", dir.path().string(), "--name", "panel", "--set",
                  "--step", "10", "--grid", "press", "--set-naming", "spinorama"});
    ASSERT_EQ(written.status, 0) << written.err;
    const Loaded spin = load_spin(dir.path(), "panel");
    ASSERT_EQ(spin.f.size(), 101u);
    // Both orbits whole, −170…180°, one file per direction.
    std::vector<std::pair<char, int>> want;
    // From -170 to 180 in steps of 10 there are 36 angles, so 72 files for the two planes. -170
    // comes first because -180 would be the same direction as 180.
    for (const char plane : {'H', 'V'}) {
        for (int a = -170; a <= 180; a += 10) {
            want.emplace_back(plane, a);
        }
    }
    std::vector<std::pair<char, int>> got;
    for (const auto& [at, spl] : spin.spl) {
        got.push_back(at);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // The listening window and early reflections of the loaded files, as such a tool averages
    // them (mean of 10^(SPL/10)), against tamblor's own.
    const auto mean_db = [&](const std::vector<std::pair<char, int>>& points, std::size_t k) {
        // The mean is taken of powers, not of decibels: 80 and 90 dB give 10·log10((1e8 + 1e9) /
        // 2) = 87.4 dB, not 85. at() throws if a direction was not loaded.
        double sum = 0;
        for (const auto& p : points) {
            sum += std::pow(10.0, spin.spl.at(p)[k] / 10);
        }
        return 10 * std::log10(sum / static_cast<double>(points.size()));
    };
    // Nine directions. The axis itself counts once, from the horizontal orbit, although the
    // vertical orbit has a file for 0° as well.
    const std::vector<std::pair<char, int>> lw{{'H', 0},   {'V', 10},  {'V', -10},
                                               {'H', 10},  {'H', -10}, {'H', 20},
                                               {'H', -20}, {'H', 30},  {'H', -30}};
    const QJsonObject c = json_of(sim_with(
        {"--radiation", "3d", "--cta2034", "--grid", "press", "--json"}))["cta2034"]
                              .toObject();
    // Every tenth of the 101 frequencies, the first and last included: 11 in all.
    for (std::size_t k = 0; k < spin.f.size(); k += 10) {
        SCOPED_TRACE(spin.f[k]);
        // The files hold levels to their shortest exact text: equal to 1e-9 dB.
        EXPECT_NEAR(mean_db(lw, k),
                    c["listening_window"].toArray()[static_cast<qsizetype>(k)].toDouble(), 1e-9);
        EXPECT_NEAR(mean_db({{'V', -20}, {'V', -30}, {'V', -40}}, k),
                    c["floor_bounce"].toArray()[static_cast<qsizetype>(k)].toDouble(), 1e-9);
        EXPECT_NEAR(mean_db({{'H', 180}, {'H', 90}, {'H', -90}}, k),
                    c["rear_wall"].toArray()[static_cast<qsizetype>(k)].toDouble(), 1e-9);
        // The sound power from the 70 points, the rear of the vertical orbit among them, with the
        // weights of the area each stands for.
        double power = 0;
        double weights = 0;
        // There are 72 files but 70 points, because the two orbits cross at 0° and 180°. Adding
        // the files up directly would count those two directions twice.
        for (const sim::SpinPoint& p : sim::spin_points()) {
            const double w = sim::sound_power_weight(p.angle);
            power += w * std::pow(10.0, spin.spl.at({p.orbit == sim::Orbit::horizontal ? 'H' : 'V',
                                                     p.angle})[k] /
                                            10);
            weights += w;
        }
        // Dividing by the sum of the weights makes the result independent of how they are scaled.
        EXPECT_NEAR(10 * std::log10(power / weights),
                    c["sound_power"].toArray()[static_cast<qsizetype>(k)].toDouble(), 1e-9);
    }
}

// A tool that splits on blanks and commas and skips only lines beginning with '*' reads every
// FRD file of a set as three numbers a row.
TEST(TamblorSimPanel, FrdSetsReadWithAStrictThreeColumnReader) {
    TempDir dir;
    ASSERT_EQ(
        sim_with({"--frd", dir.path().string(), "--set", "--step", "45", "--grid", "press"}).status,
        0);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        int rows = 0;
        while (std::getline(in, line)) {
            if (line.starts_with("*")) {
                continue;
            }
            // Extraction with >> splits at blanks alone, so commas must become blanks to act as
            // separators.
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream row(line);
            double a = 0;
            double b = 0;
            double c = 0;
            std::string extra;
            EXPECT_TRUE(row >> a >> b >> c) << entry.path() << ": " << line;
            EXPECT_FALSE(row >> extra) << entry.path() << ": " << line;
            ++rows;
        }
        EXPECT_EQ(rows, 101);
    }
    // A full turn in steps of 45° is 360 / 45 = 8 files.
    EXPECT_EQ(files, 8);
}

TEST(TamblorSimPanel, FitsTheDesignToAnExportedSetAndImpedance) {
    TempDir dir;
    const std::string folder = dir.path().string();
    // Makes its own measurements: a run with a known spacing and transformer value writes them,
    // and the fit, which starts from the default design, has to find those values again. The step
    // of 60 provides the 0° and 60° files used below.
    const tests::ProcessResult made =
        sim_with({"--spacing", "1.65", "--trafo", "110", "--frd", folder, "--name", "meas", "--set",
                  "--step", "60", "--drive", "--zma", (dir.path() / "meas.zma").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const QJsonObject doc = json_of(
        sim_with({"--fit", (dir.path() / "meas hor 0.frd").string(),
                  (dir.path() / "meas hor 60.frd").string(), (dir.path() / "meas.zma").string(),
                  "--fit-parameters", "spacing,trafo", "--band", "50:20000", "--json"}));
    const QJsonObject fit = doc["fit"].toObject();
    const QJsonObject parameters = fit["parameters"].toObject();
    // The tolerances here and on the next line are 1 % of the true values: 0.0165 of 1.65 and 1.1
    // of 110.
    EXPECT_NEAR(parameters["spacing"].toObject()["fitted"].toDouble(), 1.65, 0.0165);
    EXPECT_NEAR(parameters["trafo"].toObject()["fitted"].toDouble(), 110, 1.1);
    EXPECT_LT(fit["rms_db_after"].toDouble(), 0.01);
    // Shows that the starting design was clearly off. Without this, a fit that changed nothing
    // could pass if the defaults happened to match.
    EXPECT_GT(fit["rms_db_before"].toDouble(), 0.5);
    EXPECT_TRUE(fit["sensitivity"].toObject()["spacing"].isDouble());
    EXPECT_EQ(doc["settings"].toObject()["fit_files"].toArray().size(), 3);

    const QJsonObject measured =
        json_of(sim_with({"--measured", (dir.path() / "meas hor 60.frd").string(),
                          (dir.path() / "meas.zma").string(), "--json"}));
    const QJsonArray files = measured["measured"].toArray();
    // The results come in the order of the files on the command line, so the response is first and
    // the impedance second.
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].toObject()["kind"].toString(), "response");
    EXPECT_EQ(files[0].toObject()["angle"].toObject()["degrees"].toDouble(), 60);
    EXPECT_EQ(files[1].toObject()["kind"].toString(), "impedance");
}

// The design file's membrane film is fitted by its settings' names; with the ideal film they
// are refused.
TEST(TamblorSimPanel, FitsTheFilmOfTheDesignFile) {
    TempDir dir;
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "4 4 4"; // a narrow panel, whose film holds 5 kV
    texts[sim::Field::resistor] = "1 47 100";
    sim::RadiationTexts radiation;
    radiation[sim::RadiationSetting::film] = "membrane";
    sim::DiaphragmTexts film;
    film[sim::DiaphragmSetting::damping] = "10";
    // Each call sets the tension in the shared film texts and writes the whole design, so the two
    // files differ in tension alone and the fit has one unknown to explain.
    const auto design_file = [&](const char* name, const char* tension) {
        film[sim::DiaphragmSetting::tension] = tension;
        const fs::path path = dir.path() / name;
        platform::write_file(
            path, sim::design_json(texts, sim::default_drive_texts(), radiation, {}, {}, film));
        return path.string();
    };
    const std::string truth = design_file("truth.json", "420");
    const std::string start = design_file("start.json", "300");
    ASSERT_EQ(sim_with({"--design", truth, "--frd", dir.path().string(), "--name", "meas"}).status,
              0);
    const std::string measured = (dir.path() / "meas hor 0.frd").string();
    const QJsonObject fit =
        json_of(sim_with({"--design", start, "--fit", measured, "--fit-parameters", "tension",
                          "--band", "100:20000", "--json"}))["fit"]
            .toObject();
    // Within 1 % of the 420 that the truth file was given, having started from 300.
    EXPECT_NEAR(fit["parameters"].toObject()["tension"].toObject()["fitted"].toDouble(), 420, 4.2);
    EXPECT_LT(fit["rms_db_after"].toDouble(), 0.01);
    EXPECT_EQ(fit["collapsed"].toInt(), 0);

    // The command line's --film wins over the membrane film named in start.json, so the tension
    // has nothing to act on and the request is refused with advice.
    const tests::ProcessResult ideal = sim_with(
        {"--design", start, "--film", "ideal", "--fit", measured, "--fit-parameters", "tension"});
    EXPECT_EQ(ideal.status, 2);
    EXPECT_THAT(ideal.err, HasSubstr("set --film membrane"));
}

} // namespace
