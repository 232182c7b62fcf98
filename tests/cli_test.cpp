/*
 * Runs the tamblor-sim program as a child process and checks its exit status, standard output,
 * standard error and the files it leaves behind. The tests agree on three statuses: 0 for a
 * finished run, 1 for an output that cannot be written, 2 for input or a result that is refused.
 * Plain runs go through sim_with; runs that need a resource limit or a redirection go through
 * sim_after, which puts a shell in front. Where exact numbers matter, the sim library is called in
 * the test process and its values are compared with the program's text. The DesignFile tests skip
 * the program and call the JSON parser directly.
 */
#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/text.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"
#include "sim_process.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using tests::sim_with;

// tamblor-sim run by the shell after `setup` (limits, redirections).
tests::ProcessResult sim_after(const std::string& setup, std::vector<std::string> args) {
    // After `sh -c script`, the next word becomes $0 and the rest "$@", so the script runs the
    // program with its arguments untouched: "200 80 80" stays one argument. Each setup ends in
    // `exec`, so "ulimit -f 100 && exec" becomes `ulimit -f 100 && exec "$0" "$@"`: the program
    // replaces the shell and its status comes back directly.
    args.insert(args.begin(), {"/bin/sh", "-c", setup + " \"$0\" \"$@\"", TAMBLOR_SIM});
    return tests::run_process(args, 60);
}

// Counts line breaks, so a last line without one is not counted.
std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // A length of 0 means that no valid sequence starts at this byte. Returning then also
        // keeps the loop from standing still, as `at` would not move. Empty text counts as valid.
        const std::size_t n = platform::utf8_sequence_length(text, at);
        if (n == 0) {
            return false;
        }
        at += n;
    }
    return true;
}

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp writes the real name over the six X's in place, so it needs a writable buffer of
        // its own; the pattern is a folder's name only once the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "tamblor-cli-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~TempFolder() { fs::remove_all(path); }
    // Two copies would each remove the same folder, the first while the other is still using it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

std::string file_text(const fs::path& path) {
    // Binary, so that comparisons before and after a run see the exact bytes. A file that cannot
    // be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t data_rows(const std::string& frd) {
    std::istringstream in(frd);
    std::size_t rows = 0;
    for (std::string line; std::getline(in, line);) {
        // In an FRD file the lines starting with "*" are comments. Everything else counts as data,
        // a blank line included.
        rows += line.starts_with("*") ? 0U : 1U;
    }
    return rows;
}

QJsonObject json_of(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // A parse error fails the test but does not stop it: the caller gets an empty object, and its
    // lookups then fail too.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.object();
}

TEST(TamblorSim, DefaultDesignReport) {
    const tests::ProcessResult r = sim_with({});
    EXPECT_EQ(r.status, 0);
    // The first segment is counted once and the others twice: 16 + 2 · (5 · 8) = 96 wires. At 0.3
    // cm each they make 28.8 cm.
    EXPECT_EQ(r.out, "Total wire count :    96\n\nTotal ESL width :   28.8 cm\n");
    EXPECT_EQ(r.err, "");
}

TEST(TamblorSim, OptionsAreFieldTexts) {
    // Covers both spellings, "--wire=2.5" and "--angle -45", where a value starting with a dash
    // must not be taken for an option, and a list in brackets with commas. The count is 10 + 2 · 5
    // = 20 wires, and 20 · 0.25 cm gives 5 cm.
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
    // The same texts go through the library here, so the comparison below can ask for equal
    // doubles instead of a tolerance.
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::angle] = "0 90 180";
    texts[sim::Field::distance] = "0.5";
    const sim::SimulationResult want = sim::simulate(sim::design_from_texts(texts));

    std::vector<double> numbers;
    const std::string& s = r.out;
    const std::size_t q_at = s.find("\"q\"");
    const std::size_t nd_at = s.find("\"ndraden\"");
    ASSERT_NE(q_at, std::string::npos);
    // `null` is matched too, so that a value missing as a number still takes its place and the
    // ones after it do not shift.
    const std::regex number(R"(-?[0-9][0-9.eE+-]*|null)");
    // Only the text between the two keys is searched, which keeps the numbers of the other members
    // out; the 4 skips `"q":`.
    const std::string q_text = s.substr(q_at + 4, nd_at - q_at - 4);
    for (auto it = std::sregex_iterator(q_text.begin(), q_text.end(), number);
         it != std::sregex_iterator(); ++it) {
        // from_chars leaves v alone when it cannot read a number, so a `null` stays NaN, which
        // equals nothing and fails the comparison.
        double v = std::numeric_limits<double>::quiet_NaN();
        const std::string t = it->str();
        std::from_chars(t.data(), t.data() + t.size(), v);
        numbers.push_back(v);
    }
    // Real and imaginary parts, 101 frequencies, 3 angles: 606 numbers.
    ASSERT_EQ(numbers.size(), 2u * 101 * 3);
    for (Eigen::Index i = 0; i < 101; ++i) {
        for (Eigen::Index k = 0; k < 3; ++k) {
            // The whole real block comes first, row by row, then the imaginary one. For i = 1, k =
            // 2 the real part is at 1 · 3 + 2 = 5 and the imaginary part at 303 + 5 = 308.
            const double re = numbers[static_cast<std::size_t>(i * 3 + k)];
            const double im = numbers[static_cast<std::size_t>(101 * 3 + i * 3 + k)];
            EXPECT_EQ(re, want.q(i, k).real());
            EXPECT_EQ(im, want.q(i, k).imag());
        }
    }
    EXPECT_THAT(s,
                HasSubstr("\"ndraden\": 96, \"breedte\": 28.800000000000004, \"report\": "
                          "[\"Total wire count :    96\", \"\", \"Total ESL width :   28.8 cm\"]"));
    // The second frequency is 10 · 10^0.04, which is 25 steps per decade: 100 steps, hence 101
    // points, from 10 Hz to 100 kHz.
    EXPECT_THAT(s, StartsWith("{\"f\": [10,10.964781961431852,"));
}

// The FRD files take the press's grid unless --grid dense asks for the dense one; the CSV
// holds the press's grid either way.
TEST(TamblorSim, WritesFrdAndCsvFiles) {
    const TempFolder temp;
    const fs::path& folder = temp.path;
    const tests::ProcessResult r = sim_with({"--angle", "0 30", "--frd", folder.string(), "--name",
                                             "P1", "--csv", (folder / "all.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data_rows(file_text(folder / "P1 hor 0.frd")), 101u);
    EXPECT_TRUE(fs::exists(folder / "P1 hor 30.frd"));
    // One line more than the grid's 101 frequencies.
    EXPECT_EQ(lines(file_text(folder / "all.csv")), 102u);
    const tests::ProcessResult dense =
        sim_with({"--angle", "0 30", "--frd", folder.string(), "--name", "P1", "--grid=dense"});
    EXPECT_EQ(dense.status, 0) << dense.err;
    // This run writes over the files of the first, so the row count shows that the dense grid
    // replaced the 101 rows. 10 Hz to 100 kHz is about 13.29 octaves; at 48 points each that
    // rounds to 638 steps, or 639 frequencies.
    EXPECT_EQ(data_rows(file_text(folder / "P1 hor 30.frd")),
              static_cast<std::size_t>(sim::grid_frequencies(sim::GridKind::dense).size()));
    // The name becomes part of a file name, so "../up" would place the file in the parent of the
    // chosen folder. The last check looks for it there.
    const tests::ProcessResult bad = sim_with({"--frd", folder.string(), "--name", "../up"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("Design name: expects"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "up hor 0.frd"));
}

// An output that is an input, or another output, of the same run (however its path is
// spelled) is refused before anything is written.
TEST(TamblorSim, RefusesAnOutputThatIsAnInputOrAnotherOutput) {
    const TempFolder temp;
    const fs::path design = temp.path / "d.json";
    sim::save_design(design.string(), sim::default_texts());
    const std::string saved = file_text(design);
    // A second name for the design file that no comparison of path texts would connect with the
    // first.
    const fs::path link = temp.path / "link.json";
    fs::create_symlink(design, link);
    const fs::path out = temp.path / "out";
    const fs::path other = temp.path / "other";
    fs::create_directories(out);
    fs::create_directories(other);
    // A valid design stored under the very name that --frd gives its file for the default name at
    // 0°, for the case where the design read is itself about to be overwritten.
    fs::copy_file(design, other / "tamblor hor 0.frd");
    const std::string d = design.string();
    const std::string zma = (temp.path / "z.zma").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The paths are spelled differently on purpose: through "." and "..", through the link, and
    // for z.zma to a file that does not exist yet, so the check cannot depend on finding it on
    // disk. With --set and --step 45 the FRD names come from the step, which makes "S hor 45.frd"
    // an output although no --angle asks for it.
    const std::vector<Case> cases = {
        {{"--design", d, "--csv", d}, "--csv: \"" + d + "\" is the file of --design too"},
        {{"--design", d, "--csv", (temp.path / "." / "out" / ".." / "d.json").string()},
         "is the file of --design too"},
        {{"--design", d, "--drive", "--zma", link.string()}, "is the file of --design too"},
        {{"--drive", "--zma", zma, "--csv", (out / ".." / "z.zma").string()},
         "--zma: \"" + zma + "\" is the file of --csv too"},
        {{"--frd", out.string(), "--csv", (out / "tamblor hor 0.frd").string()},
         "is one of the FRD files of --frd too"},
        {{"--frd", out.string(), "--name", "S", "--set", "--step", "45", "--drive", "--zma",
          (out / "S hor 45.frd").string()},
         "is one of the FRD files of --frd too"},
        {{"--frd", other.string(), "--design", (other / "tamblor hor 0.frd").string(), "--csv",
          (out / "x.csv").string()},
         "--design: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const tests::ProcessResult r = sim_with(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_THAT(r.err, HasSubstr("; nothing was written\n"));
        // Together these three show that the refusal comes before the first write: the input keeps
        // its bytes, no FRD or CSV file appears, and neither does the impedance file. `out` must
        // still be empty for the next case, so the run that does write comes after the loop.
        EXPECT_EQ(file_text(design), saved);
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_FALSE(fs::exists(zma));
    }
    // Apart, they are written.
    const tests::ProcessResult apart =
        sim_with({"--design", d, "--frd", out.string(), "--csv", (out / "all.csv").string()});
    EXPECT_EQ(apart.status, 0) << apart.err;
    EXPECT_TRUE(fs::exists(out / "all.csv"));
    EXPECT_EQ(file_text(design), saved);
}

TEST(TamblorSim, RunsASavedDesignWithOverrides) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "tamblor-cli-design.json";
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "10 5";
    texts[sim::Field::resistor] = "1 2";
    sim::save_design(file.string(), texts);
    // 10 + 2 · 5 = 20 wires at the default 0.3 cm give 6 cm; with --wire 2 below they give 20 ·
    // 0.2 = 4 cm.
    EXPECT_EQ(sim_with({"--design", file.string()}).out,
              "Total wire count :    20\n\nTotal ESL width :   6 cm\n");
    EXPECT_EQ(sim_with({"--wire", "2", "--design", file.string()}).out,
              "Total wire count :    20\n\nTotal ESL width :   4 cm\n")
        << "a field option overrides the file wherever it stands";
    // The unnamed stream is closed at the end of this statement, so the broken text is in the file
    // before the program reads it.
    std::ofstream(file) << "{broken";
    const tests::ProcessResult bad = sim_with({"--design", file.string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("Design file \"" + file.string() + "\": not JSON"));
    // The name must be free first: mkfifo fails on one that exists.
    fs::remove(file);
    // A pipe would block the reader for ever: it is refused before it is opened.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const tests::ProcessResult pipe = sim_with({"--design", file.string()});
    EXPECT_EQ(pipe.status, 2);
    EXPECT_THAT(pipe.err, HasSubstr("not a regular file"));
    fs::remove(file);
}

// One line each, naming the problem, in one wording whichever part of the run the option
// feeds; the usage itself only with --help.
TEST(TamblorSim, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus", "1"}, "unknown option \"--bogus\""},
        {{"--height"}, "--height needs a value"},
        {{"--directivity", "--step"}, "--step needs a value"},
        {{"--drive", "--zma"}, "--zma needs a value"},
        {{"--optimise", "--band"}, "--band needs a value"},
        {{"--json=yes"}, "--json takes no value"},
        {{"stray\x1b[2J"}, R"(unexpected argument "stray\x1b[2J")"},
        {{"--name", "P1"}, "--name needs --frd"},
        {{"--set"}, "--set needs --frd"},
        {{"--step", "5"}, "--step needs --directivity or --set"},
        {{"--grid", "dense"},
         "--grid needs --directivity, --set, --frd, --cta2034, --room or --diaphragm"},
        {{"--leakage", "1e-3"}, "--leakage needs --drive, --optimise or --fit"},
        {{"--zma", "z.zma"}, "--zma needs --drive"},
        {{"--wires"}, "--wires needs --optimise"},
    };
    // Comparing the whole of standard error, not a part, also proves that nothing else is printed,
    // neither a second line nor the usage text.
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0]);
        const tests::ProcessResult r = sim_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tamblor-sim: " + message + " (tamblor-sim --help shows the usage)\n");
    }
    // A bad value for a known option names the field and what it accepts, without the pointer to
    // --help that the misuse of options gets.
    const tests::ProcessResult bad_value = sim_with({"--segmentation", "star"});
    EXPECT_EQ(bad_value.status, 2);
    EXPECT_EQ(bad_value.err,
              "tamblor-sim: Segmentation: expects ladder, parallel, 1 or 2, got \"star\"\n");
    const tests::ProcessResult help = sim_with({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("usage: tamblor-sim"));
    EXPECT_THAT(help.out, HasSubstr("Exit status: 0 done; 1 an output"));
}

// A result that is not finite is refused like bad input: status 2, one line, no output.
TEST(TamblorSim, RefusesANonFiniteResult) {
    // 1e-300 is a valid double, so the distance passes as input and only the computed response
    // goes wrong. The message names 30°, the first angle as listed, not the smallest. With --json,
    // the empty output shows that no half document is printed.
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
    // The first `exec` redirects the shell itself and the second turns it into the program, which
    // inherits the redirection. Every write to /dev/full fails for lack of space. In the last case
    // `trap '' XFSZ` makes the shell ignore the signal; ignored signals stay ignored across exec,
    // so the write past the limit returns an error instead of ending the process.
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
        // The first case has no arguments, so args[0] may be read only after the check.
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
    // Unlike the test above, no trap shields the program from SIGXFSZ here: it has to cope with
    // the signal itself. 181 angles at 101 frequencies make the CSV outgrow the 100 blocks.
    const tests::ProcessResult r = sim_after(
        "ulimit -f 100 && exec", {"--angle", "-90:1:90", "--csv", (folder / "all.csv").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tamblor-sim: Cannot write \"" + (folder / "all.csv").string() +
                         "\": File too large\n");
    // Neither a cut-off CSV nor a temporary file may remain.
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

// When the system refuses threads, the sum runs on fewer and gives the same bits. Here 100 MB
// stacks in a 400 MB address space leave room for three threads at most.
TEST(TamblorSim, FewerThreadsSameResult) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    // 200 + 2 · (5 · 80) = 1000 wires and 181 angles give the threads a sum worth sharing.
    const std::vector<std::string> args = {"--json", "--segment", "200 80 80 80 80 80", "--angle",
                                           "-180:2:180"};
    const tests::ProcessResult all = sim_with(args);
    // Both limits are in KiB. A new thread takes the stack limit as its stack size, and four
    // stacks of 102 400 would need 409 600, more than the 400 000 of address space. The program
    // must go on with the threads it got, and without a word on standard error.
    const tests::ProcessResult limited =
        sim_after("ulimit -v 400000 && ulimit -s 102400 && exec", args);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.err, "");
    // A plain comparison, so that a failure does not print both documents in full. The arguments
    // are the same, so the recorded settings must match as well.
    EXPECT_TRUE(limited.out == all.out) << "the results differ";
#endif
}

// A file's name with a line break or an escape sequence in it keeps the message on one line.
TEST(DesignFile, NamesAreShownOnOneLine) {
    // The second argument serves as the name in the message; the text to parse is passed in, so no
    // such file has to exist.
    try {
        (void)sim::parse_design_json("{broken", "a\nb\x1b[2J.json");
        ADD_FAILURE() << "accepted";
    } catch (const model::Error& e) {
        EXPECT_THAT(e.what(), StartsWith(R"(Design file "a\nb\x1b[2J.json": not JSON)"));
    }
}

// The version is named as the rule requires it, and shown as the field messages show texts.
TEST(DesignFile, VersionMessages) {
    // The object is left open here; each case adds its last member and the closing brace.
    const std::string head = R"({"format": "tamblor design", )";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("version": "1"})",
         R"(version "1" is not supported ("version" must be the number 1, 2, 3 or 4, not a text))"},
        {R"("version": 5})",
         R"(version 5 is not supported ("version" must be the number 1, 2, 3 or 4))"},
        {R"("version": 1.5})", "version 1.5 is not supported"},
        {"\"version\": \"1\\n\\u001b[2J" + std::string(1'000'000, 'x') + "\"}",
         R"(version "1\n\x1b[2J)" + std::string(34, 'x') + "…\" is not supported"},
        {R"("fields": {}})", R"("version" is missing (it must be the number 1, 2, 3 or 4))"},
        {R"("version": [1]})", R"("version" must be the number 1, 2, 3 or 4, not a list)"},
    };
    // In the case with a million x's the cut counts the characters of the value, not of its
    // escaped form: "1", the line break, the escape character and "[2J" are 6, and 34 x's make 40.
    // The size limit below proves that the rest is not echoed.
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
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20261218);
    std::string bytes(2000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(1 + random() % 255); // arguments cannot hold NUL
    }
    // 120 000 characters: close to the kernel's limit of 128 KiB for one argument.
    const std::vector<std::string> garbage = {
        bytes, std::string(120'000, '7') + "x", "1e999", "[1 2", "1;2", "$(rm -rf /)", "0:1e-12:1"};
    // Going through field_infos covers a newly added field without a change here. Among the texts,
    // "1e999" is too large for a double, and "0:1e-12:1" is a range of about 10^12 values, which
    // has to be refused instead of being filled in.
    for (const auto& info : sim::field_infos()) {
        for (const std::string& text : garbage) {
            const tests::ProcessResult r = sim_with({"--" + std::string(info.option), text});
            // Cut to 20 characters, as one of the texts is 120 001 long.
            SCOPED_TRACE(std::string(info.option) + " = " + text.substr(0, 20));
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_THAT(r.err, StartsWith("tamblor-sim: " + std::string(info.label) + ": expects"));
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        }
    }
}

// Whatever a value holds, its echo is one line of valid UTF-8 with nothing raw for the terminal
// to act on, cut after 40 characters, never inside one.
TEST(TamblorSim, EchoedValuesAreShownVisibly) {
    // 41 characters: the 40th is an Ω of two bytes, which must be kept whole, and the second Ω
    // gives way to "…".
    const std::string omegas = std::string(39, 'a') + "ΩΩ";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--directivity", "--grid", "x\ny"}, R"(--grid: expects dense or press, got "x\ny")"},
        {{"--directivity", "--step", "x\x1b[31mRED"}, R"(got "x\x1b[31mRED")"},
        {{"--drive", "--breakdown=" + omegas}, "got \"" + std::string(39, 'a') + "Ω…\""},
        {{"--threads", "\x9b"
                       "2J"},
         R"(--threads: expects a whole number from 0 (every usable core) to 1024, got "\x9b2J")"},
        {{"--segmentation", "\xc2\x9b"
                            "2J"},
         R"(got "\u009b2J")"},
        {{"--radiation", "3d\u202e"}, R"(got "3d\u202e")"},
        {{"--angle", "1\r2"}, R"(got "1\r2")"},
        {{"--optimise", "--target-beamwidth", "60", "--series", "E\t6\\"}, R"(got "E\t6\\")"},
        {{"--bogus\x7f"}, R"(unknown option "--bogus\x7f")"},
    };
    for (const auto& [args, shown] : cases) {
        SCOPED_TRACE(shown);
        const tests::ProcessResult r = sim_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(shown));
        ASSERT_FALSE(r.err.empty());
        // The length 5 is needed because the list starts with a NUL, which would otherwise end it
        // at once.
        EXPECT_EQ(r.err.find_first_of(std::string("\x00\x1b\r\t\x7f", 5)), std::string::npos);
        // The first line break is also the last character, so there is exactly one. The check for
        // empty text above matters because size() - 1 would wrap round at 0.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
        EXPECT_TRUE(valid_utf8(r.err)) << r.err;
    }
}

// Every --json document says how it was made.
TEST(TamblorSim, JsonRecordsTheSettingsItUsed) {
    const TempFolder temp;
    // A path is not always UTF-8; the document must stay valid JSON.
    const fs::path design = temp.path / "panel\xff.json";
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::height] = "1.5";
    sim::save_design(design.string(), texts);
    const tests::ProcessResult r =
        sim_with({"--design", design.string(), "--json", "--threads", "2", "--radiation", "3d",
                  "--strip", "band", "--drive", "--input-voltage", "5", "--static=4000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(valid_utf8(r.out));
    const QJsonObject s = json_of(r.out)["settings"].toObject();
    // The byte ff cannot occur in UTF-8, so it is recorded as the replacement character U+FFFD.
    EXPECT_EQ(s["design_file"].toString().toStdString(), (temp.path / "panel\uFFFD.json").string());
    EXPECT_EQ(s["fields"]["height"].toString(), "1.5");
    EXPECT_EQ(s["fields"]["static"].toString(), "4000");
    // Fields left at their defaults are recorded as well, so the document alone tells which design
    // was run.
    EXPECT_EQ(s["fields"]["segment"].toString(), "16 8 8 8 8 8");
    EXPECT_EQ(s["segmentation"].toString(), "ladder");
    EXPECT_EQ(s["radiation"]["radiation"].toString(), "3d");
    EXPECT_EQ(s["radiation"]["strip"].toString(), "band");
    EXPECT_EQ(s["radiation"]["curvature"].toString(), "inf");
    // --input-voltage belongs to the drive: the 5 appears under "drive" below, and this value
    // keeps the model's own constant.
    EXPECT_EQ(s["input_voltage_v"].toDouble(), model::drive_voltage);
    EXPECT_EQ(s["grid"].toString(), "press");
    EXPECT_EQ(s["threads"].toInt(), 2);
    EXPECT_EQ(s["drive"]["input-voltage"].toString(), "5");
    EXPECT_EQ(s["drive"]["leakage"].toString(), "0");
    // A section for a part that did not run is left out, not written empty; the second run checks
    // the same for "drive".
    EXPECT_FALSE(s.contains("directivity"));

    const tests::ProcessResult d =
        sim_with({"--json", "--directivity", "--grid", "press", "--step", "5"});
    ASSERT_EQ(d.status, 0) << d.err;
    const QJsonObject ds = json_of(d.out)["settings"].toObject();
    // Without --threads the record says 0, which stands for every usable core, not the number of
    // threads that ran.
    EXPECT_EQ(ds["threads"].toInt(), 0);
    EXPECT_EQ(ds["directivity"]["grid"].toString(), "press");
    EXPECT_EQ(ds["directivity"]["step_deg"].toDouble(), 5);
    EXPECT_EQ(ds["radiation"]["radiation"].toString(), "2d");
    EXPECT_FALSE(ds.contains("drive"));
}

// --threads N: the same bits on any number of threads; a bad count is named.
TEST(TamblorSim, ThreadsOption) {
    const std::vector<std::string> args = {"--json", "--directivity", "--grid",
                                           "press",  "--step",        "10"};
    // The settings record the thread count, 1 against 3, so the documents are compared up to that
    // member; comparing them whole would fail even with equal results.
    const auto before_settings = [](const tests::ProcessResult& r) {
        return r.out.substr(0, r.out.find(", \"settings\""));
    };
    std::vector<std::string> one = args;
    one.insert(one.end(), {"--threads", "1"});
    std::vector<std::string> three = args;
    three.insert(three.end(), {"--threads=3"});
    const tests::ProcessResult r1 = sim_with(one);
    const tests::ProcessResult r3 = sim_with(three);
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r3.status, 0) << r3.err;
    EXPECT_TRUE(before_settings(r1) == before_settings(r3)) << "the results differ";
    // 1025 is one past the upper limit of 1024. "-1" and the empty text must reach the check as
    // values, not count as a missing one.
    for (const std::string bad : {"-1", "1.5", "1025", "", "two"}) {
        SCOPED_TRACE(bad);
        const tests::ProcessResult r = sim_with({"--threads", bad});
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, StartsWith("tamblor-sim: --threads: expects a whole number"));
    }
}

} // namespace
