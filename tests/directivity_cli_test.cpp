/*
 * Runs the command-line program in a process of its own through sim_with() and checks its exit
 * status, its output streams and the files it writes. Figures are compared without tolerance with
 * sim::directivity() called in the test for the same design, grid and step, so the text and binary
 * forms must lose no digits. Exit status 0 also covers designs that make no sound, which come with
 * a reason; status 2 means the options or the size of the run were refused, with nothing on
 * stdout.
 */
#include "platform/files.hpp"
#include "sim/directivity.hpp"
#include "sim/directivity_bytes.hpp"
#include "sim_process.hpp"

#include <charconv>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using tests::sim_with;

// The numbers of the list `"key": [...]` after `from` in a JSON text.
std::vector<double> json_list(const std::string& text, const std::string& key,
                              std::size_t from = 0) {
    const std::size_t at = text.find("\"" + key + "\": [", from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key;
        return {};
    }
    std::vector<double> values;
    const char* p = text.data() + text.find('[', at) + 1;
    const char* end = text.data() + text.size();
    while (p < end && *p != ']') {
        double v = 0;
        // from_chars skips no blanks, so each number must follow its bracket or comma directly. It
        // gives the nearest double whatever the locale, which the comparisons without tolerance
        // rely on.
        const auto [next, ec] = std::from_chars(p, end, v);
        EXPECT_EQ(ec, std::errc()) << key;
        values.push_back(v);
        p = next;
        if (*p == ',') {
            ++p;
        }
    }
    return values;
}

std::vector<double> values_of(const model::Vector& v) {
    return {v.begin(), v.end()};
}

// Every figure of the JSON key is the computation's, bit for bit (the sum's order does not
// depend on the thread count).
TEST(TamblorSimDirectivity, JsonHoldsTheComputation) {
    const tests::ProcessResult r =
        sim_with({"--directivity", "--json", "--grid", "press", "--step=5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const sim::Directivity d =
        sim::directivity(sim::design_from_texts(sim::default_texts()), sim::GridKind::press, 5);
    // Lookups start at this offset so that a short key such as f is found inside the directivity
    // object and not in an earlier part of the output.
    const std::size_t key = r.out.find("\"directivity\": {\"grid\": \"press\"");
    ASSERT_NE(key, std::string::npos);
    EXPECT_EQ(json_list(r.out, "f", key), values_of(d.f));
    EXPECT_EQ(json_list(r.out, "angles", key), values_of(d.angles));
    EXPECT_EQ(json_list(r.out, "on_axis", key), values_of(d.on_axis));
    EXPECT_EQ(json_list(r.out, "listening_window", key), values_of(d.listening_window));
    EXPECT_EQ(json_list(r.out, "power", key), values_of(d.power));
    EXPECT_EQ(json_list(r.out, "di", key), values_of(d.di));
    EXPECT_EQ(json_list(r.out, "beamwidth_3db", key), values_of(d.beamwidth_3db));
    EXPECT_EQ(json_list(r.out, "beamwidth_6db", key), values_of(d.beamwidth_6db));
    // The level: one row per frequency; the first row as computed.
    const std::size_t level = r.out.find("\"level\": [[", key);
    // The level is a list of lists, which json_list() cannot read as a whole, so its text is cut
    // out up to the on_axis key that must follow it.
    const std::size_t level_end = r.out.find("]], \"on_axis\"", level);
    ASSERT_NE(level_end, std::string::npos);
    const std::string rows = r.out.substr(level, level_end - level);
    // One opening bracket per frequency and one for the outer list: 102 for the press grid's 101
    // frequencies.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '['), d.f.size() + 1);
    // Dropping the outer bracket leaves the first row's own, so the text has the form json_list()
    // looks for, and reading stops where that row ends.
    const std::string first_row = "\"row\": " + rows.substr(rows.find('[') + 1);
    const model::Vector level_0 = d.level.row(0).transpose();
    EXPECT_EQ(json_list(first_row, "row"), values_of(level_0));
}

TEST(TamblorSimDirectivity, TableFollowsTheReport) {
    const tests::ProcessResult r = sim_with({"--directivity", "--grid", "press"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Total ESL width :   28.8 cm\nDirectivity (press grid, 361 "
                                 "angles round the circle)\n      f (Hz)  on axis (dB)"));
    // Three lines of report, the title and the column heads, then one row for each of the 101
    // frequencies.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3 + 2 + 101);
}

TEST(TamblorSimDirectivity, SetReplacesThePerAngleFiles) {
    std::string pattern = (fs::temp_directory_path() / "tamblor-cli-set-XXXXXX").string();
    // mkdtemp() creates the folder and writes its real name over the X's, so pattern holds the
    // path from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const tests::ProcessResult r = sim_with(
        {"--frd", folder.string(), "--set", "--step", "45", "--grid", "press", "--name", "S"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // A 45° step gives eight directions; −180° is the same as 180° and gets no file. The names are
    // sorted as text, where - comes before the digits and 135 before 45.
    EXPECT_EQ(names, (std::vector<std::string>{"S hor -135.frd", "S hor -45.frd", "S hor -90.frd",
                                               "S hor 0.frd", "S hor 135.frd", "S hor 180.frd",
                                               "S hor 45.frd", "S hor 90.frd"}));
    fs::remove_all(folder);
}

// The window's child: progress lines on stderr as the sums go, and the figures in a file that
// reads back to the computation bit for bit (3-D: elevations too).
TEST(TamblorSimDirectivity, ProgressAndFiguresFileForTheWindow) {
    std::string pattern = (fs::temp_directory_path() / "tamblor-cli-bin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path file = fs::path(pattern) / "d.bin";
    const tests::ProcessResult r =
        sim_with({"--directivity", "--grid", "press", "--radiation", "3d", "--step", "5",
                  "--directivity-progress", "--directivity-file", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end = 0; (end = r.err.find('\n', at)) != std::string::npos;
         at = end + 1) {
        lines.push_back(r.err.substr(at, end - at));
    }
    ASSERT_GE(lines.size(), 1U);
    for (const std::string& line : lines) {
        EXPECT_THAT(line, ::testing::MatchesRegex("progress positions=[0-9]+/[0-9]+")) << line;
    }
    const std::string& last = lines.back();
    const std::string total = last.substr(last.find('/') + 1);
    // The last line has to report the whole sum as done, with the same number on both sides of the
    // slash.
    EXPECT_EQ(last, "progress positions=" + total + "/" + total);
    sim::RadiationSettings settings;
    settings.three_d = true;
    const sim::Directivity d = sim::directivity(sim::design_from_texts(sim::default_texts()),
                                                settings, sim::GridKind::press, 5);
    const sim::Directivity read = sim::directivity_from_bytes(
        platform::read_regular_file(file, std::size_t{1} << 30, "figures"));
    EXPECT_EQ(values_of(read.f), values_of(d.f));
    // Compared element by element and exactly; a NaN on either side would fail, since it equals
    // nothing.
    EXPECT_TRUE((read.level == d.level).all());
    EXPECT_TRUE((read.level_vertical == d.level_vertical).all());
    EXPECT_EQ(values_of(read.elevations), values_of(d.elevations));
    EXPECT_EQ(values_of(read.di), values_of(d.di));
    EXPECT_EQ(values_of(read.beamwidth_6db), values_of(d.beamwidth_6db));
    EXPECT_EQ(values_of(read.di_vertical), values_of(d.di_vertical));
    fs::remove_all(pattern);
}

// A design that makes no sound exits 0 and says why, in the table and in the JSON, where the
// levels that would be no numbers are left out; a run too large is refused before it starts.
TEST(TamblorSimDirectivity, SilenceIsSaidAndTooLargeIsRefused) {
    for (const auto& [option, reason] :
         {std::pair{"--static", "no sound: the bias is 0"},
          std::pair{"--trafo", "no sound: the transformer ratio is 0"},
          std::pair{"--distance", "no sound at the listener, 1e-300 m from the panel's centre"}}) {
        // The distance case needs 1e-300 because its reason quotes the value given; the other two
        // are silent at 0.
        const std::string value = std::string(option) == "--distance" ? "1e-300" : "0";
        const tests::ProcessResult table =
            sim_with({option, value, "--directivity", "--grid", "press", "--step", "10"});
        ASSERT_EQ(table.status, 0) << table.err;
        // The reason must stand on a line of its own, directly after one that ends in a closing
        // bracket.
        EXPECT_THAT(table.out, HasSubstr(")\n" + std::string(reason) + "\n"));
        const tests::ProcessResult json =
            sim_with({option, value, "--directivity", "--grid", "press", "--step", "10", "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_THAT(json.out, HasSubstr("\"status\": \"" + std::string(reason) + "\""));
        // A level with no value has to be absent, not written as null.
        EXPECT_THAT(json.out, ::testing::Not(HasSubstr("null")));
        EXPECT_THAT(json.out, ::testing::Not(HasSubstr("\"di\"")));
    }
    // The size is estimated before anything is summed, so the refusal comes with an empty stdout
    // and names the estimate for two cores.
    const tests::ProcessResult big = sim_with({"--segment", "10000", "--directivity", "--radiation",
                                               "3d", "--strip", "band", "--step", "2"});
    EXPECT_EQ(big.status, 2);
    EXPECT_TRUE(big.out.empty());
    EXPECT_THAT(big.err, HasSubstr("on a 2-core machine"));
}

TEST(TamblorSimDirectivity, BadOptionsGetOneLine) {
    // Each case pairs the arguments with the message expected after the program's name. A number
    // out of range is shown as it is, a text that is no number in quotes.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--set"}, "--set needs --frd"},
        {{"--directivity", "--step", "0"},
         "--step: expects an angle step in degrees from 0.1 "
         "to 90, got 0"},
        {{"--directivity", "--step", "x"}, "--step: expects an angle step in degrees, got \"x\""},
        {{"--directivity", "--grid=fine"}, "--grid: expects dense or press, got \"fine\""},
        {{"--step", "5"}, "--step needs --directivity or --set"},
        {{"--directivity", "--step"}, "--step needs a value"},
        {{"--directivity-progress"}, "--directivity-progress needs --directivity or --set"},
        {{"--directivity-file", "d.bin"}, "--directivity-file needs --directivity"},
    };
    for (const auto& [args, message] : cases) {
        const tests::ProcessResult r = sim_with(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_THAT(r.err, HasSubstr("tamblor-sim: " + message)) << r.err;
        // A single newline means the message is all there is on stderr, with no usage text after
        // it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
