// Measurements kept in a design: the design file's list, the level alignment and the files the
// fit reads them back from.
#include "model/error.hpp"
#include "sim/design_file.hpp"
#include "sim/measured_curve.hpp"
#include "sim/measurement.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

// A response with every optional part filled in. 1000/3 and 0.1 + 0.2 have no short decimal form,
// so a writer that rounded to fewer digits than a double needs would be caught. The alignment
// holds offset, distance and voltage, in that order, each away from its default.
sim::MeasuredCurve response_at(double degrees) {
    sim::MeasuredCurve m;
    m.curve.name = "panel hor " + std::to_string(static_cast<int>(degrees));
    m.curve.f = model::Vector{{20.0, 1000.0 / 3, 19999.5}};
    m.curve.value = model::Vector{{71.25, 0.1 + 0.2, -3.0e-7}};
    m.curve.phase = model::Vector{{-179.9, 12.5, 180.0}};
    m.curve.angle = sim::SetAngle{sim::MeasurementPlane::horizontal, degrees};
    m.alignment = {-2.5, 2.0, 5.0};
    return m;
}

// The counterpart of response_at: with no angle, no phase and an untouched alignment, it checks
// that what is absent is still absent after reading back.
sim::MeasuredCurve impedance() {
    sim::MeasuredCurve m;
    m.curve.name = "panel";
    m.curve.kind = sim::MeasurementKind::impedance;
    m.curve.f = model::Vector{{10.0, 100.0}};
    m.curve.value = model::Vector{{8.5, 120.25}};
    return m; // no phase, default alignment
}

// A std::vector compares its length as well as its elements and is printed by gtest on failure,
// whereas Eigen's element-wise comparison requires equal sizes beforehand.
std::vector<double> v(const model::Vector& x) {
    return {x.begin(), x.end()};
}

void expect_same(const sim::MeasuredCurve& a, const sim::MeasuredCurve& b) {
    EXPECT_EQ(a.curve.name, b.curve.name);
    EXPECT_EQ(a.curve.kind, b.curve.kind);
    EXPECT_EQ(v(a.curve.f), v(b.curve.f)); // to the bit
    EXPECT_EQ(v(a.curve.value), v(b.curve.value));
    EXPECT_EQ(v(a.curve.phase), v(b.curve.phase));
    // An assertion, because the block below dereferences both angles once a has one. It returns
    // from this helper only; the calling test goes on.
    ASSERT_EQ(a.curve.angle.has_value(), b.curve.angle.has_value());
    if (a.curve.angle) {
        EXPECT_EQ(a.curve.angle->plane, b.curve.angle->plane);
        EXPECT_EQ(a.curve.angle->degrees, b.curve.angle->degrees);
    }
    EXPECT_EQ(a.alignment, b.alignment);
}

TEST(DesignFileMeasurements, RoundTripEveryNumberAndReadOlderVersions) {
    const std::vector<sim::MeasuredCurve> kept{response_at(0), response_at(30), impedance()};
    const std::string json =
        sim::design_json(sim::default_texts(), sim::default_drive_texts(), {}, {}, kept);
    EXPECT_THAT(json, HasSubstr("\"version\": 4"));
    const sim::DesignFile back = sim::parse_design_file(json, "a.tamblor");
    ASSERT_EQ(back.measurements.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(back.measurements[i], kept[i]);
    }
    // A design without measurements writes no list, and a version 2 file reads without any.
    const std::string plain = sim::design_json(sim::default_texts());
    EXPECT_EQ(plain.find("measurements"), std::string::npos);
    std::string v2 = plain;
    // The 12 characters replaced are exactly the key, colon, space and digit, so the file differs
    // from a current one in its version number alone.
    v2.replace(v2.find("\"version\": 4"), 12, "\"version\": 2");
    EXPECT_TRUE(sim::parse_design_file(v2, "v2.tamblor").measurements.empty());
}

// A dense set of a dozen angles is more than the 1 MiB a design without measurements is held
// to; it saves and opens all the same.
TEST(DesignFileMeasurements, ADenseSetSavesAndOpens) {
    // 12 angles of 1660 points with three numbers each make 59,760 numbers. The uneven end values
    // give most of them long decimals, which is what carries the file past 1 MiB.
    std::vector<sim::MeasuredCurve> set;
    for (int k = 0; k < 12; ++k) {
        sim::MeasuredCurve m = response_at(15.0 * k);
        const Eigen::Index n = 1660;
        m.curve.f = model::Vector::LinSpaced(n, 10, 100000);
        m.curve.value = model::Vector::LinSpaced(n, 60.123456789, 90.987654321);
        m.curve.phase = model::Vector::LinSpaced(n, -179.123456789, 179.987654321);
        set.push_back(m);
    }
    // The process id in the name keeps test processes running side by side from writing to the
    // same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tamblor-dense-" + std::to_string(::getpid()) + ".tamblor");
    sim::save_design(path.string(), sim::default_texts(), sim::default_drive_texts(), {}, {}, set);
    // This guards the test itself: should the file shrink below 1,048,576 bytes, opening it would
    // no longer show anything about the limit.
    EXPECT_GT(std::filesystem::file_size(path), static_cast<std::uintmax_t>(1 << 20));
    const sim::DesignFile back = sim::load_design_file(path.string());
    ASSERT_EQ(back.measurements.size(), set.size());
    // The last entry is compared because it sits furthest into the list, where a file cut short
    // would show first.
    expect_same(back.measurements.back(), set.back());
    std::filesystem::remove(path);
}

TEST(DesignFileMeasurements, RefusesABrokenEntryNamingIt) {
    const std::string good = sim::design_json(sim::default_texts(), sim::default_drive_texts(), {},
                                              {}, {response_at(0)});
    // Builds a broken design from a good one by letting the caller edit its single measurement.
    // Qt's toArray and toObject return copies, so the changed object has to be put back into the
    // list and the list into the root before the text is written.
    const auto with = [&](const std::function<void(QJsonObject&)>& change) {
        QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(good)).object();
        QJsonArray list = root["measurements"].toArray();
        QJsonObject m = list[0].toObject();
        change(m);
        list[0] = m;
        root["measurements"] = list;
        return QJsonDocument(root).toJson().toStdString();
    };
    struct Case {
        const char* what;
        std::string json;
        const char* message;
    };
    const std::vector<Case> cases{
        {"falling", with([](QJsonObject& m) {
             // Entries are counted from 1 in the messages: the 10 after the 20 is entry 2.
             m["f"] = QJsonArray{20, 10, 30};
         }),
         "measurement 1 (\"panel hor 0\"): the frequencies must be above 0 and rising, not at "
         "entry 2"},
        {"short", with([](QJsonObject& m) {
             // Two values against the three frequencies of response_at.
             m["values"] = QJsonArray{1, 2};
         }),
         "must hold as many numbers"},
        {"text", with([](QJsonObject& m) {
             m["values"] = QJsonArray{1, "x", 3};
         }),
         "\"values\" holds something other than a number at entry 2"},
        {"kind", with([](QJsonObject& m) { m["kind"] = "spl"; }),
         "\"kind\" must be \"response\" or \"impedance\""},
        {"distance", with([](QJsonObject& m) {
             m["alignment"] = QJsonObject{{"distance", 0}};
         }),
         "\"distance\" must be a number above 0 or null"},
        {"list",
         [&] {
             // The list is wrapped in an object by editing the text: 17 characters open it, and
             // the last ']' gains a closing brace. That relies on the last ']' of the document
             // belonging to this list; otherwise the text would fail as bad JSON before its type
             // was looked at.
             std::string s = good;
             s.replace(s.find("\"measurements\": ["), 17, "\"measurements\": {\"a\": [");
             s.replace(s.rfind(']'), 1, "]}");
             return s;
         }(),
         "\"measurements\" is not a list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)sim::parse_design_file(c.json, "bad.tamblor");
            // Reached only when the parser accepted the broken text. Without it a case that threw
            // nothing would pass unnoticed.
            ADD_FAILURE() << "read";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), HasSubstr("bad.tamblor"));
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

TEST(MeasurementAlignment, ScalesByDistanceAndVoltage) {
    struct Case {
        sim::MeasurementAlignment a;
        double design_distance;
        double db;
    };
    // The level is offset + 20·log10(measured distance / design distance) + 20·log10(2.83 V /
    // measured voltage), where an absent distance or voltage adds nothing. In the last case, 0.5 m
    // against 2 m gives -12.04 dB and 1 V against 2.83 V gives +9.03 dB, so with the offset of -1
    // the sum is -4.01 dB.
    const std::vector<Case> cases{
        {{}, 1, 0},
        {{1.5, std::nullopt, std::nullopt}, 3, 1.5},
        {{0, 2.0, std::nullopt}, 1, 6.0206},                     // twice as far: 6 dB quieter there
        {{0, std::nullopt, 2 * 2.8284271247461903}, 1, -6.0206}, // twice the drive
        {{-1, 0.5, 1.0}, 2, -1 - 12.0412 + 9.0309},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(sim::alignment_db(c.a, c.design_distance), c.db, 1e-4);
    }
    sim::MeasuredCurve z = impedance();
    // An offset of 10 dB would show at once if it were added to ohms.
    z.alignment.offset_db = 10;
    EXPECT_EQ(v(sim::aligned_values(z, 1)), v(z.curve.value)); // an impedance is drawn as read
    EXPECT_THAT(sim::alignment_summary({1, 2.0, 5.0}, 1),
                HasSubstr("offset +1.00 dB, 2 m → 1 m +6.02 dB, 5 V → 2.83 V -4.95 dB"));
    // Zero and negative values have no usable logarithm, so they are refused by an exception and
    // do not come back as an infinite or NaN level.
    EXPECT_THROW((void)sim::alignment_db({0, 0.0, std::nullopt}, 1), model::Error);
    EXPECT_THROW((void)sim::alignment_db({0, std::nullopt, -2.0}, 1), model::Error);
}

TEST(MeasurementAlignment, FittedOffsetIsTheMeanDifferenceInTheBand) {
    const model::Vector f{{100.0, 200.0, 400.0, 800.0}};
    const model::Vector measured{{80.0, 82.0, 84.0, 0.0}};
    const model::Vector modelled{{90.0, 91.0, NAN, 99.0}};
    // Worked through: 100 Hz differs by 10 dB and 200 Hz by 9 dB, 400 Hz is skipped because the
    // model has no number there, and 800 Hz lies outside the band. The mean of 10 and 9 is 9.5.
    // The point at 100 Hz counts, so the lower band edge is inclusive.
    EXPECT_DOUBLE_EQ(sim::fitted_offset_db(measured, modelled, f, 100, 400), 9.5);
    // No frequency falls between 1000 and 2000 Hz, which leaves nothing to average; that is an
    // error and not an offset of 0.
    EXPECT_THROW((void)sim::fitted_offset_db(measured, modelled, f, 1000, 2000), model::Error);
}

// What the fit's child reads back: the same numbers, kind and angle.
TEST(MeasurementFiles, ReadBackByTheOneReader) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("tamblor-measured-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    sim::MeasuredCurve vertical = response_at(-20);
    // Only the plane changes and the curve's name still says "hor", so the plane read back is
    // right only if the file is written from the angle and not from the name. The negative degrees
    // check that the sign survives.
    vertical.curve.angle->plane = sim::MeasurementPlane::vertical;
    for (const sim::MeasuredCurve& m : {response_at(30), vertical, impedance()}) {
        const auto path = folder / sim::measurement_file_name(m.curve, "m");
        // The temporary stream closes at the end of the statement, so the whole text is written
        // before read_measurement opens the file.
        std::ofstream(path) << sim::measurement_file_text(m.curve);
        const sim::Measurement back = sim::read_measurement(path);
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(back.kind, m.curve.kind);
        EXPECT_EQ(v(back.f), v(m.curve.f));
        EXPECT_EQ(v(back.value), v(m.curve.value));
        EXPECT_EQ(v(back.phase), v(m.curve.phase));
        ASSERT_EQ(back.angle.has_value(), m.curve.angle.has_value());
        if (m.curve.angle) {
            EXPECT_EQ(back.angle->plane, m.curve.angle->plane);
            EXPECT_EQ(back.angle->degrees, m.curve.angle->degrees);
        }
    }
    std::filesystem::remove_all(folder);
}

} // namespace
