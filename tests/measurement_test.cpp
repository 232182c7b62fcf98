/*
 * Exercises the measurement reader from the inside out: text in memory first, then files on disk,
 * then the file names that carry an angle. The parser tests are tables of small samples, one of
 * accepted text with the expected rows, phase and kind, the other of refused text with a fragment
 * of the expected message. The file test writes into a folder named after the process and removes
 * it at the end. A refusal is expected as a model::Error throughout.
 */
#include "model/error.hpp"
#include "sim/measurement.hpp"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Samples written from the formats' descriptions: FRD and ZMA as crossover and measurement
// tools write them, CSV as spreadsheets do.
TEST(MeasurementReader, ReadsTheFormatsToolsWrite) {
    // kind is what the caller passes in and read_as what must come out. They differ for the CSV
    // whose header names ohms: it goes in as a response and is read as an impedance.
    struct Case {
        const char* what;
        std::string text;
        sim::MeasurementKind kind;
        std::size_t rows;
        bool phase;
        sim::MeasurementKind read_as;
    };
    const auto response = sim::MeasurementKind::response;
    const auto impedance = sim::MeasurementKind::impedance;
    const std::vector<Case> cases{
        {"FRD, star comments, blanks", "* made by a tool\n* 3 m\n20 80.5 -10\n40 81 -20\n",
         response, 2, true, response},
        {"hash and semicolon comments, tabs", "# a\n; b\n20\t80.5\t-10\n40\t81\t-20\n", response, 2,
         true, response},
        {"commas with blanks", "20, 80.5, -10\n40 ,81 , -20\n", response, 2, true, response},
        {"two columns", "20 80.5\n40 81\n100 82\n", response, 3, false, response},
        {"header line of words", "Freq Spl Phase\n20 80.5 -10\n40 81 -20\n", response, 2, true,
         response},
        {"CRLF and a trailing blank line", "* x\r\n20 80.5 -10\r\n40 81 -20\r\n\r\n", response, 2,
         true, response},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "20 80.5 -10\n40 81 -20\n",
         response, 2, true, response},
        {"ZMA impedance", "* impedance\n10 6.2 -3\n20 7.1 -12\n", impedance, 2, true, impedance},
        {"CSV header naming ohms",
         "Frequency (Hz),Impedance (Ohm),Phase (deg)\n10,6.2,-3\n20,7.1,-12\n", response, 2, true,
         impedance},
        {"CSV with semicolons", "f;dB\n20;80.5\n40;81\n", response, 2, false, response},
        {"exponents and signs", "2e1 +8.05e1 -1e1\n4.0E1 81 -20\n", response, 2, true, response},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sim::Measurement m = sim::parse_measurement(c.text, "panel", c.kind);
        EXPECT_EQ(static_cast<std::size_t>(m.f.size()), c.rows);
        EXPECT_EQ(m.phase.size() > 0, c.phase);
        EXPECT_EQ(m.kind, c.read_as);
        // The impedance samples start at 10 and 6.2, the others at 20 and 80.5, so read_as also
        // picks the expected first row.
        EXPECT_DOUBLE_EQ(m.f(0), c.read_as == impedance ? 10 : 20);
        EXPECT_DOUBLE_EQ(m.value(0), c.read_as == impedance ? 6.2 : 80.5);
    }
}

TEST(MeasurementReader, RefusesWhatIsNotAMeasurementSayingWhereAndWhy) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    // Line numbers count from 1 and refer to the offending row, not the one before it. A header of
    // words passes as the first line but not as the third. The binary sample gives its length, 9
    // (six characters of text and three control bytes), because a string built from the literal
    // alone would end at the zero byte.
    const std::vector<Case> cases{
        {"descending frequencies", "20 80\n40 81\n30 82\n", "line 3: frequencies must rise"},
        {"a repeated frequency", "20 80\n20 81\n", "line 2: frequencies must rise"},
        {"a text cell", "20 80\n40 loud\n", "line 2: expects numbers"},
        {"a NaN", "20 80\n40 nan\n", "line 2"},
        {"an infinity", "20 80\n40 inf\n", "line 2"},
        {"an empty file", "", "holds no rows"},
        {"only comments", "* a\n# b\n", "holds no rows"},
        {"one column", "20\n40\n", "line 1: expects two or three columns"},
        {"four columns", "20 1 2 3\n", "line 1: expects two or three columns"},
        {"rows of different widths", "20 80 1\n40 81\n", "line 2: has 2 columns"},
        {"a second header", "f db\n20 80\nf db\n", "line 3: expects numbers"},
        {"a zero frequency", "0 80\n", "line 1: expects a frequency above 0"},
        {"binary", std::string("20 80\n\0\x01\x02", 9), "line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)sim::parse_measurement(c.text, "meas", sim::MeasurementKind::response);
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            // The name handed to the parser must appear in quotes, so that a user with several
            // measurements can tell which one was refused.
            EXPECT_THAT(e.what(), HasSubstr("\"meas\""));
        }
    }
}

TEST(MeasurementReader, RefusesLargeFilesAndFoldersBeforeReading) {
    const fs::path dir = fs::temp_directory_path() / ("tamblor-meas-" + std::to_string(getpid()));
    // Creates a directory whose name ends like a measurement file, so its extension alone does not
    // give it away.
    fs::create_directories(dir / "folder.frd");
    {
        std::ofstream big(dir / "big.frd");
        const std::string row = "1000 80.000000 -10.000000\n";
        // A row is 26 bytes. 2097152 / 26 rounds down to 80659, and one more row makes 2097160
        // bytes, just 8 above 2 MiB.
        for (std::size_t n = 0; n < (2u << 20) / row.size() + 1; ++n) {
            big << row;
        }
    }
    EXPECT_THROW((void)sim::read_measurement(dir / "big.frd"), model::Error);
    EXPECT_THROW((void)sim::read_measurement(dir / "folder.frd"), model::Error);
    {
        // The inner block closes the stream, so both rows are written out before the file is read.
        std::ofstream z(dir / "panel.zma");
        z << "10 6 0\n20 7 0\n";
    }
    const sim::Measurement m = sim::read_measurement(dir / "panel.zma");
    // No kind is passed here, so the reader has to work it out from the file itself; the name
    // comes from the file name without its extension.
    EXPECT_EQ(m.kind, sim::MeasurementKind::impedance);
    EXPECT_EQ(m.name, "panel");
    fs::remove_all(dir);
}

TEST(MeasurementReader, RecognisesTheNamesOfOffAxisSets) {
    struct Case {
        const char* stem;
        bool is_set;
        sim::MeasurementPlane plane;
        double degrees;
    };
    const auto h = sim::MeasurementPlane::horizontal;
    const auto v = sim::MeasurementPlane::vertical;
    // A set name needs both a plane mark and a number, in either order: "panel 30" lacks the
    // plane, and "horizon" begins with "hor" but has no number. For the rows marked false, the
    // plane and degrees are fillers and are not compared.
    const std::vector<Case> cases{
        {"panel hor 30", true, h, 30}, {"panel hor -30", true, h, -30},
        {"panel_H 30", true, h, 30},   {"panel _H 30", true, h, 30},
        {"panel 30_H", true, h, 30},   {"panel_V -20", true, v, -20},
        {"panel ver 10", true, v, 10}, {"panel -10_V", true, v, -10},
        {"panel", false, h, 0},        {"panel 30", false, h, 0},
        {"horizon", false, h, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const auto angle = sim::set_angle(c.stem);
        // Ends the test on a mismatch, so the dereferences below run just when an angle was both
        // expected and found.
        ASSERT_EQ(angle.has_value(), c.is_set);
        if (angle) {
            EXPECT_EQ(angle->plane, c.plane);
            EXPECT_DOUBLE_EQ(angle->degrees, c.degrees);
        }
    }
}

} // namespace
