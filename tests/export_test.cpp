/*
 * Checks how a simulation is written to disk: as FRD files, one per listening angle, and as one
 * CSV with every strip and listener curve. The fixture turns field texts into a design and the
 * design into a result, so a test that changes the angles has to rebuild them in that order before
 * it writes. Output is read back and compared with the result in memory, and one test compares
 * that result with a direct run of the model. The remaining checks cover file names, refused input
 * and what is left in the folder after a failure.
 */
#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/files.hpp"
#include "sim/export.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A fresh empty folder per test, removed afterwards.
class Export : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tamblor-export-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer it is given, so it needs the writable
        // string, and the folder's real name can be copied only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        texts[sim::Field::angle] = "0 -45 7.5";
        design = sim::design_from_texts(texts);
        result = sim::simulate_at(design, sim::grid_frequencies(sim::GridKind::press));
    }
    void TearDown() override { fs::remove_all(folder); }

    // A file that cannot be opened reads as empty text, so a missing file shows up as a failed
    // comparison in the caller.
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path folder;
    sim::FieldTexts texts = sim::default_texts();
    sim::Design design{};
    sim::SimulationResult result;
};

TEST_F(Export, FrdFilesRoundTrip) {
    const auto paths = sim::write_frd_files(folder, "Panel A", texts, design, result);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[1].filename(), "Panel A hor -45.frd");
    EXPECT_EQ(paths[2].filename(), "Panel A hor 7.5.frd");
    for (Eigen::Index i = 0; i < 3; ++i) {
        std::istringstream in(read(paths[static_cast<std::size_t>(i)]));
        std::string line;
        bool data_started = false;
        std::vector<std::array<double, 3>> rows;
        while (std::getline(in, line)) {
            if (line.starts_with("*")) {
                EXPECT_FALSE(data_started) << "comment after data: " << line;
                continue;
            }
            data_started = true;
            std::istringstream fields(line);
            std::array<double, 3> row{};
            std::string rest;
            ASSERT_TRUE(fields >> row[0] >> row[1] >> row[2]) << line;
            // Reading a fourth field must fail, which proves the row ends after frequency, level
            // and phase.
            EXPECT_FALSE(fields >> rest) << "three columns only: " << line;
            rows.push_back(row);
        }
        ASSERT_EQ(rows.size(), 101u);
        const model::RealMatrix levels = model::db(result.q);
        for (std::size_t f = 0; f < rows.size(); ++f) {
            const auto fi = static_cast<Eigen::Index>(f);
            if (f > 0) {
                EXPECT_GT(rows[f][0], rows[f - 1][0]) << "ascending";
            }
            EXPECT_DOUBLE_EQ(rows[f][0], result.f(fi));
            EXPECT_NEAR(rows[f][1], levels(fi, i), 1e-9);
            // The README's rule for the absolute phase: arg q = FRD phase − 360·f·r/c.
            const long double restored =
                rows[f][2] - 360.0L * rows[f][0] * 3 / model::speed_of_sound;
            const long double want = std::arg(result.q(fi, i)) * 180.0L / model::pi;
            EXPECT_NEAR(static_cast<double>(std::remainder(restored - want, 360.0L)), 0, 1e-10)
                << rows[f][0] << " Hz";
        }
        // The header's delay restores it too, to 0.01° at the top of the band.
        const std::string text = read(paths[static_cast<std::size_t>(i)]);
        const std::string key = "* Delay removed: ";
        const double delay_ms = std::stod(text.substr(text.find(key) + key.size()));
        const std::array<double, 3>& top = rows.back();
        ASSERT_EQ(top[0], 1e5);
        // Dividing by 1000 turns milliseconds into seconds. At 100 kHz one millisecond is 36000°,
        // so staying within 0.01° needs the printed delay to be right to about 2.8e-7 ms; a header
        // rounded to a few decimals would fail.
        const double from_header = top[2] - 360 * top[0] * delay_ms / 1000;
        EXPECT_NEAR(std::remainder(from_header - std::arg(result.q(100, i)) * 180 / model::pi, 360),
                    0, 0.01);
    }
    const std::string text = read(paths[1]);
    EXPECT_THAT(text, HasSubstr("* Angle: -45 degrees\n"));
    EXPECT_THAT(text, HasSubstr("* Wires per segment: 16 8 8 8 8 8\n"));
    EXPECT_THAT(text, HasSubstr("* Drive: 2.83 V"));
    EXPECT_THAT(text, HasSubstr("* Freq(Hz) SPL(dB) Phase(deg)\n"));
    EXPECT_THAT(text, HasSubstr("* Delay removed: 8.746355685131196 ms (3 m at 343 m/s)\n"));
}

TEST_F(Export, EveryRowIsAtItsOwnFrequency) {
    // The networks compute a grid's lowest row at its second frequency; a run one step lower
    // puts the 10 Hz row where it belongs.
    const model::Vector w =
        (model::Vector(2) << 2 * 3.141592653589793 * 9, 2 * 3.141592653589793 * 10).finished();
    const model::ComplexMatrix p10 = model::eslfilt(w, design.d, design.h, design.dx, design.Nx,
                                                    design.R, design.Ntrafo, design.Vstatic);
    const model::ComplexMatrix q10 = model::eslout(w, p10, design.dx, design.phi, design.r);
    EXPECT_EQ(result.f(0), 10);
    EXPECT_LT((result.p.row(0) - p10.row(1)).abs().maxCoeff(), 1e-12 * p10.abs().maxCoeff());
    EXPECT_LT((result.q.row(0) - q10.row(1)).abs().maxCoeff(), 1e-12 * q10.abs().maxCoeff());
    // simulate() leaves the lowest row as the networks give it, so its row 0 must differ clearly
    // from the one simulate_at() corrected. Row 1 must be identical, which shows that the
    // correction does not reach it.
    const sim::SimulationResult press = sim::simulate(design);
    EXPECT_GT((press.p.row(0) - result.p.row(0)).abs().maxCoeff(), 1e-6 * p10.abs().maxCoeff());
    EXPECT_EQ(press.p.row(1).matrix(), result.p.row(1).matrix());
}

TEST_F(Export, PhaseIsContinuousOnTheDenseGrid) {
    const model::Vector f = sim::grid_frequencies(sim::GridKind::dense);
    ASSERT_EQ(f.size(), 639);
    texts[sim::Field::angle] = "0 30 60";
    design = sim::design_from_texts(texts);
    result = sim::simulate_at(design, f);
    const auto paths = sim::write_frd_files(folder, "dense", texts, design, result);
    for (const auto& path : paths) {
        std::istringstream in(read(path));
        // NaN stands for no previous row; the first row skips the comparison, so it never enters
        // one.
        double last = NAN;
        int rows = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("*")) {
                continue;
            }
            double hz = 0, db = 0, phase = 0;
            std::istringstream(line) >> hz >> db >> phase;
            if (rows++ > 0) {
                const double step = std::remainder(phase - last, 360.0);
                EXPECT_LT(std::abs(step), 180) << path << " at " << hz << " Hz";
            }
            last = phase;
        }
        EXPECT_EQ(rows, 639);
    }
}

TEST_F(Export, FileNamesTellAnglesApart) {
    struct Case {
        const char* angles;
        std::vector<std::string> names;
    };
    // The second case has two angles that differ only in the fifth decimal. Names rounded to four
    // decimals would make both 10, and two curves would claim one file.
    for (const Case& c : {Case{"0 -45 7.5", {"P hor 0.frd", "P hor -45.frd", "P hor 7.5.frd"}},
                          Case{"10.00001 10.00004 20",
                               {"P hor 10.00001.frd", "P hor 10.00004.frd", "P hor 20.frd"}}}) {
        texts[sim::Field::angle] = c.angles;
        EXPECT_EQ(sim::frd_file_names("P", sim::design_from_texts(texts).phi), c.names);
    }
    // The repeated angle is not next to its twin, so comparing neighbours alone would miss it.
    texts[sim::Field::angle] = "10 20 10";
    EXPECT_THAT([&] { (void)sim::frd_file_names("P", sim::design_from_texts(texts).phi); },
                ::testing::ThrowsMessage<model::Error>(
                    HasSubstr("Listening angles (degrees): 10 is given twice")));
}

TEST_F(Export, CsvHoldsEveryCurve) {
    const std::string csv = sim::csv_text(result, design);
    sim::write_csv(folder / "all.csv", result, design); // row by row, the same bytes
    // A plain true-or-false check keeps a failure from printing both texts, each with 102 long
    // lines.
    EXPECT_TRUE(read(folder / "all.csv") == csv);
    std::istringstream in(csv);
    std::string header;
    std::getline(in, header);
    ASSERT_TRUE(header.ends_with('\r'));
    header.pop_back();
    // After the frequency come two columns for each of the 96 strips and 3 listeners: 2·99 = 198
    // commas, so 199 columns.
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 2 * (96 + 3));
    EXPECT_THAT(header, ::testing::StartsWith("frequency_hz,strip 1 dB,strip 1 deg,"));
    EXPECT_THAT(header, HasSubstr(",listener -45 deg dB,listener -45 deg phase deg,"));
    std::string row;
    int rows = 0;
    while (std::getline(in, row)) {
        std::vector<double> values;
        std::istringstream cells(row);
        ASSERT_TRUE(row.ends_with('\r'));
        row.pop_back();
        for (std::string cell; std::getline(cells, cell, ',');) {
            // The stream copied the row before its \r was removed, so the last cell still carries
            // it; stod stops at the first character that cannot belong to the number.
            values.push_back(std::stod(cell));
        }
        ASSERT_EQ(values.size(), 1u + 2 * (96 + 3));
        EXPECT_EQ(values[0], result.f(rows));
        // Column 193 is the first listener's level: one frequency cell and 192 strip cells come
        // before it. Exact equality requires the CSV to print enough digits to restore the same
        // double.
        EXPECT_EQ(values[1 + 2 * 96], model::db(result.q)(rows, 0));
        ++rows;
    }
    EXPECT_EQ(rows, 101);
}

// The CSV goes out a row at a time, and each piece reaches the file as it is handed over, so
// neither the text nor the file's bytes are ever held whole; a source that fails leaves the
// old file and no temporary.
TEST_F(Export, CsvIsWrittenAsItIsFormed) {
    std::size_t pieces = 0;
    sim::csv_rows(result, design, [&](std::string_view row) {
        ++pieces;
        EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1);
    });
    EXPECT_EQ(pieces, 102u);

    // Counts files in subfolders too, so a temporary is included wherever below the folder it is
    // being written.
    const auto bytes_in_folder = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        }
        return bytes;
    };
    const fs::path file = folder / "streamed.csv";
    platform::write_file(file, "old\n");
    platform::write_file(file, [&](const platform::ByteSink& sink) {
        sink("first row\r\n");
        // The old file's 4 bytes are still in place while the new row's 11, with its \r\n, are
        // already in the temporary: 15 in total.
        EXPECT_EQ(bytes_in_folder(), 4u + 11u) << "the first row waits in memory";
        sink("second row\r\n");
    });
    EXPECT_EQ(read(file), "first row\r\nsecond row\r\n");
    EXPECT_THROW(platform::write_file(file,
                                      [](const platform::ByteSink& sink) {
                                          sink("half");
                                          throw model::Error("export", "the source failed");
                                      }),
                 model::Error);
    EXPECT_EQ(read(file), "first row\r\nsecond row\r\n");
    EXPECT_EQ(bytes_in_folder(), 23u);
    // The byte count above cannot reveal an empty temporary file or folder, so the entries are
    // counted as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Export, BadNamesAreRefused) {
    for (const std::string& name :
         {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string(""),
          std::string("."), std::string(".."), std::string("tab\there"), std::string(101, 'n')}) {
        EXPECT_THAT([&] { (void)sim::write_frd_files(folder, name, texts, design, result); },
                    ::testing::ThrowsMessage<model::Error>(HasSubstr("Design name: expects")))
            << name;
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

// The limit counts characters, not bytes; a refused name is echoed cut between characters.
TEST_F(Export, DesignNamesCountCharacters) {
    std::string emoji;
    std::string accents;
    for (int i = 0; i < 60; ++i) {
        emoji += "🔊"; // 4 bytes each
    }
    for (int i = 0; i < 100; ++i) {
        accents += "é";
    }
    // Both names are over 100 bytes but within 100 characters: 60 emoji take 240 bytes, and 100
    // accented letters take 200.
    for (const std::string& name : {emoji, accents}) {
        EXPECT_NO_THROW(sim::check_design_name(name)) << name;
    }
    try {
        sim::check_design_name(accents + "é");
        ADD_FAILURE() << "101 characters accepted";
    } catch (const model::Error& e) {
        std::string forty;
        for (int i = 0; i < 40; ++i) {
            forty += "é";
        }
        EXPECT_THAT(e.what(), ::testing::EndsWith("got \"" + forty + "…\""));
    }
}

TEST_F(Export, NonFiniteResponsesWriteNothing) {
    result.q(5, 1) = NAN; // the model refuses such results; the writer must not rely on it
    EXPECT_THAT([&] { (void)sim::write_frd_files(folder, "odd", texts, design, result); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("-45 degrees is not finite")));
    // Column 1 is the -45 degree listener, so the file for 0 degrees had only finite values. It
    // must be absent too, which means that the whole set is checked before any file is put in
    // place.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Export, FailedWriteKeepsWhatWasThere) {
    const fs::path file = folder / "kept.csv";
    platform::write_file(file, "old contents\n");
    platform::write_file(file, "new contents\n");
    EXPECT_EQ(read(file), "new contents\n");
    // A folder in the way of the rename: the write fails and leaves no temporary file.
    const fs::path blocked = folder / "blocked";
    fs::create_directories(blocked / "inside");
    EXPECT_THAT([&] { platform::write_file(blocked, "x"); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("not a regular file")));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_THAT([&] { platform::write_file(folder / "missing" / "a.csv", "x"); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("does not exist")));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before the comparison. The
    // exact list also shows that the refused write did not create the folder "missing".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked", "kept.csv"}));
}

} // namespace
