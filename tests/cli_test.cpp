#include "model/error.hpp"
#include "process.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sys/stat.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

tests::ProcessResult sim_with(std::vector<std::string> args) {
    args.insert(args.begin(), TAMBLOR_SIM);
    return tests::run_process(args);
}

// tamblor-sim run by the shell after `setup` (limits, redirections).
tests::ProcessResult sim_after(const std::string& setup, std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/sh", "-c", setup + " \"$0\" \"$@\"", TAMBLOR_SIM});
    return tests::run_process(args, 60);
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(TamblorSim, DefaultDesignReport) {
    const tests::ProcessResult r = sim_with({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Total wire count :    96\n\nTotal ESL width :   28.8 cm\n");
    EXPECT_EQ(r.err, "");
}

TEST(TamblorSim, OptionsAreFieldTexts) {
    const tests::ProcessResult r =
        sim_with({"--segment", "10 5", "--wire=2.5", "--angle", "-45", "--segmentation", "parallel",
                  "--resistor", "[1, 10]"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Total wire count :    20\n\nTotal ESL width :   5 cm\n");
}

// Every number of --json reads back to the double the model computed.
TEST(TamblorSim, JsonRoundTrips) {
    const tests::ProcessResult r = sim_with({"--json", "--angle", "0 90 180", "--distance", "0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::angle] = "0 90 180";
    texts[sim::Field::distance] = "0.5";
    const sim::SimulationResult want = sim::simulate(sim::design_from_texts(texts));

    std::vector<double> numbers;
    const std::string& s = r.out;
    const std::size_t q_at = s.find("\"q\"");
    const std::size_t nd_at = s.find("\"ndraden\"");
    ASSERT_NE(q_at, std::string::npos);
    const std::regex number(R"(-?[0-9][0-9.eE+-]*|null)");
    const std::string q_text = s.substr(q_at + 4, nd_at - q_at - 4);
    for (auto it = std::sregex_iterator(q_text.begin(), q_text.end(), number);
         it != std::sregex_iterator(); ++it) {
        double v = std::numeric_limits<double>::quiet_NaN();
        const std::string t = it->str();
        std::from_chars(t.data(), t.data() + t.size(), v);
        numbers.push_back(v);
    }
    ASSERT_EQ(numbers.size(), 2u * 101 * 3);
    for (Eigen::Index i = 0; i < 101; ++i) {
        for (Eigen::Index k = 0; k < 3; ++k) {
            const double re = numbers[static_cast<std::size_t>(i * 3 + k)];
            const double im = numbers[static_cast<std::size_t>(101 * 3 + i * 3 + k)];
            EXPECT_EQ(re, want.q(i, k).real());
            EXPECT_EQ(im, want.q(i, k).imag());
        }
    }
    EXPECT_THAT(s,
                HasSubstr("\"ndraden\": 96, \"breedte\": 28.800000000000004, \"report\": "
                          "[\"Total wire count :    96\", \"\", \"Total ESL width :   28.8 cm\"]"));
    EXPECT_THAT(s, StartsWith("{\"f\": [10,10.964781961431852,"));
}

TEST(TamblorSim, WritesFrdAndCsvFiles) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tamblor-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const tests::ProcessResult r = sim_with({"--angle", "0 30", "--frd", folder.string(), "--name",
                                             "P1", "--csv", (folder / "all.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(folder / "P1 hor 0.frd"));
    EXPECT_TRUE(fs::exists(folder / "P1 hor 30.frd"));
    EXPECT_GT(fs::file_size(folder / "all.csv"), 10000u);
    const tests::ProcessResult bad = sim_with({"--frd", folder.string(), "--name", "../up"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("Design name: expects"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "up hor 0.frd"));
    fs::remove_all(folder);
}

TEST(TamblorSim, RunsASavedDesignWithOverrides) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "tamblor-cli-design.json";
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "10 5";
    texts[sim::Field::resistor] = "1 2";
    sim::save_design(file.string(), texts);
    EXPECT_EQ(sim_with({"--design", file.string()}).out,
              "Total wire count :    20\n\nTotal ESL width :   6 cm\n");
    EXPECT_EQ(sim_with({"--wire", "2", "--design", file.string()}).out,
              "Total wire count :    20\n\nTotal ESL width :   4 cm\n")
        << "a field option overrides the file wherever it stands";
    std::ofstream(file) << "{broken";
    const tests::ProcessResult bad = sim_with({"--design", file.string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("Design file \"" + file.string() + "\": not JSON"));
    fs::remove(file);
    // A pipe would block the reader for ever: it is refused before it is opened.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const tests::ProcessResult pipe = sim_with({"--design", file.string()});
    EXPECT_EQ(pipe.status, 2);
    EXPECT_THAT(pipe.err, HasSubstr("not a regular file"));
    fs::remove(file);
}

// One line each, naming the problem; the usage itself only with --help.
TEST(TamblorSim, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus", "1"}, "unknown option \"--bogus\""},
        {{"--height"}, "--height needs a value"},
        {{"stray\x1b[2J"}, "unexpected argument \"stray?[2J\""},
        {{"--name", "P1"}, "--name names the FRD files: it needs --frd FOLDER"},
        {{"--segmentation", "star"},
         "Segmentation: expects ladder, parallel, 1 or 2, got \"star\""},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0]);
        const tests::ProcessResult r = sim_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("tamblor-sim: " + message));
        EXPECT_EQ(lines(r.err), 1u) << r.err;
    }
    const tests::ProcessResult help = sim_with({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("usage: tamblor-sim"));
    EXPECT_THAT(help.out, HasSubstr("Exit status: 0 done; 1 an output"));
}

// A result that is not finite is refused like bad input: status 2, one line, no output.
TEST(TamblorSim, RefusesANonFiniteResult) {
    const tests::ProcessResult r = sim_with({"--json", "--segment", "3 2", "--resistor", "1 2",
                                             "--distance", "1e-300", "--angle", "30 0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tamblor-sim: The listener response is not finite at 30°: check Listener "
                     "distance (m) and Listening angles (degrees)\n");
}

// Output that does not reach standard output is a failure, whether the first write fails or
// one after 64 KiB (a file size limit stands in for a full disk).
TEST(TamblorSim, FailedStandardOutputIsAnError) {
    struct Case {
        const char* setup;
        std::vector<std::string> args;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"exec >/dev/full; exec", {}, "No space left on device"},
        {"exec >/dev/full; exec", {"--json"}, "No space left on device"},
        {"exec >/dev/full; exec", {"--help"}, "No space left on device"},
        // 128 blocks of 512 bytes; the file is gone once opened, the limit still holds.
        {"f=$(mktemp) && exec >\"$f\" && rm -f \"$f\" && trap '' XFSZ && ulimit -f 128 && exec",
         {"--json"},
         "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + (c.args.empty() ? "" : " " + c.args[0]));
        const tests::ProcessResult r = sim_after(c.setup, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "tamblor-sim: cannot write standard output: " + std::string(c.reason) + "\n");
    }
}

// ulimit -f stops a file's write half-way: a write error (status 1, "File too large"), the
// temporary gone, where SIGXFSZ used to end the program with status 153 and leave it.
TEST(TamblorSim, AFileSizeLimitIsAWriteError) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tamblor-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const tests::ProcessResult r = sim_after(
        "ulimit -f 100 && exec", {"--angle", "-90:1:90", "--csv", (folder / "all.csv").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tamblor-sim: Cannot write \"" + (folder / "all.csv").string() +
                         "\": File too large\n");
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

// When the system refuses threads, the sum runs on fewer and gives the same bits. Here 100 MB
// stacks in a 400 MB address space leave room for three threads at most.
TEST(TamblorSim, FewerThreadsSameResult) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    const std::vector<std::string> args = {"--json", "--segment", "200 80 80 80 80 80", "--angle",
                                           "-180:2:180"};
    const tests::ProcessResult all = sim_with(args);
    const tests::ProcessResult limited =
        sim_after("ulimit -v 400000 && ulimit -s 102400 && exec", args);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.err, "");
    EXPECT_TRUE(limited.out == all.out) << "the results differ";
#endif
}

// A file's name with a line break or an escape sequence in it keeps the message on one line.
TEST(DesignFile, NamesAreShownOnOneLine) {
    try {
        (void)sim::parse_design_json("{broken", "a\nb\x1b[2J.json");
        ADD_FAILURE() << "accepted";
    } catch (const model::Error& e) {
        EXPECT_THAT(e.what(), StartsWith("Design file \"a?b?[2J.json\": not JSON"));
    }
}

// The version is named as the rule requires it, and shown as the field messages show texts.
TEST(DesignFile, VersionMessages) {
    const std::string head = R"({"format": "tamblor design", )";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("version": "1"})",
         R"(version "1" is not supported ("version" must be the number 1 or 2, not a text))"},
        {R"("version": 3})", R"(version 3 is not supported ("version" must be the number 1 or 2))"},
        {R"("version": 1.5})", "version 1.5 is not supported"},
        {"\"version\": \"1\\n\\u001b[2J" + std::string(1'000'000, 'x') + "\"}",
         "version \"1??[2J" + std::string(34, 'x') + "…\" is not supported"},
        {R"("fields": {}})", R"("version" is missing (it must be the number 1 or 2))"},
        {R"("version": [1]})", R"("version" must be the number 1 or 2, not a list)"},
    };
    for (const auto& [rest, message] : cases) {
        SCOPED_TRACE(message);
        try {
            (void)sim::parse_design_json(head + rest, "f.json");
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), StartsWith("Design file \"f.json\": " + message));
            EXPECT_LT(std::string(e.what()).size(), 200u);
        }
    }
}

// Garbage in any field ends with status 2 and one line naming the field, never a crash or hang.
TEST(TamblorSim, GarbageInEveryField) {
    std::mt19937 random(20261218);
    std::string bytes(2000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(1 + random() % 255); // arguments cannot hold NUL
    }
    // 120 000 characters: close to the kernel's limit of 128 KiB for one argument.
    const std::vector<std::string> garbage = {
        bytes, std::string(120'000, '7') + "x", "1e999", "[1 2", "1;2", "$(rm -rf /)", "0:1e-12:1"};
    for (const auto& info : sim::field_infos()) {
        for (const std::string& text : garbage) {
            const tests::ProcessResult r = sim_with({"--" + std::string(info.option), text});
            SCOPED_TRACE(std::string(info.option) + " = " + text.substr(0, 20));
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_THAT(r.err, StartsWith("tamblor-sim: " + std::string(info.label) + ": expects"));
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        }
    }
}

} // namespace
