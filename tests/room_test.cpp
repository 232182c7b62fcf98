#include "model/constants.hpp"
#include "model/error.hpp"
#include "sim/room.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

using model::pi;
using ::testing::HasSubstr;

sim::RadiationSettings three_d() {
    sim::RadiationSettings s;
    s.three_d = true;
    return s;
}

// One strip 1 cm tall: a point dipole below a few kHz.
sim::Design small_panel() {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::height] = "0.01";
    texts[sim::Field::segment] = "1";
    texts[sim::Field::resistor] = "1";
    return sim::design_from_texts(texts);
}

sim::RoomTexts room_texts(const std::string& reflection, const std::string& order = "2",
                          const std::string& toe_in = "0") {
    sim::RoomTexts t;
    t[sim::RoomSetting::room] = "5 6 2.6";
    t[sim::RoomSetting::panel_position] = "1.5 1.1 1.0";
    t[sim::RoomSetting::toe_in] = toe_in;
    t[sim::RoomSetting::seat] = "2.5 4 1.2";
    t[sim::RoomSetting::reflection] = reflection;
    t[sim::RoomSetting::order] = order;
    return t;
}

model::Vector frequencies() {
    model::Vector f(5);
    f << 50, 210, 1000, 4300, 15000;
    return f;
}

// The panel's field at one point of its own frame, by the 3-D sum directly.
Eigen::ArrayXcd field_at(const sim::Design& design, const model::Vector& f,
                         const model::ListenerPoint& point) {
    const sim::StripDrive drive = sim::strip_drive(design, f);
    return sim::radiate(design, three_d(), drive, {point}, {}, 1).col(0);
}

TEST(Room, WithoutReflectionsItIsTheFreeField) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const sim::RoomPlacement room = sim::room_from_texts(room_texts("0 0 0 0 0 0"), design);
    const sim::RoomResponse r = sim::room_response(design, three_d(), room, frequencies());
    // Panel at (1.5, 1.1, 1.0) facing +Y: the seat is 1 m to its right, 2.9 m ahead, 0.2 m up.
    const Eigen::ArrayXcd free = field_at(design, frequencies(), {1.0, 2.9, 0.2});
    for (Eigen::Index k = 0; k < free.size(); ++k) {
        EXPECT_EQ(r.total(k), r.direct(k));
        EXPECT_NEAR(std::abs(r.direct(k) - free(k)), 0, 1e-12 * std::abs(free(k)));
    }
    EXPECT_TRUE(r.reflections.empty());
    // Order 2 has 6 first and 18 second reflections.
    EXPECT_EQ(sim::image_paths(room).size(), 25u);
}

// One surface at 1 and the rest at 0: the direct sound plus the panel's field at the seat
// mirrored in that surface, computed here by hand.
TEST(Room, OneRigidSurfaceAddsTheMirroredSeat) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    struct Case {
        const char* reflection;
        model::ListenerPoint mirrored; // in the panel's frame
        double delay_ms;
    };
    const double direct = std::hypot(1.0, 2.9, 0.2);
    const auto delay = [&](double x, double y, double z) {
        return (std::hypot(x, y, z) - direct) / model::speed_of_sound * 1000;
    };
    // Seat (2.5, 4, 1.2), panel (1.5, 1.1, 1.0), room 5 × 6 × 2.6.
    const std::vector<Case> cases{
        {"1 0 0 0 0 0", {1.0, -4 - 1.1, 0.2}, delay(1.0, -5.1, 0.2)},       // front: y → −y
        {"0 1 0 0 0 0", {1.0, 12 - 4 - 1.1, 0.2}, delay(1.0, 6.9, 0.2)},    // back: 2L − y
        {"0 0 1 0 0 0", {-2.5 - 1.5, 2.9, 0.2}, delay(-4.0, 2.9, 0.2)},     // left
        {"0 0 0 1 0 0", {10 - 2.5 - 1.5, 2.9, 0.2}, delay(6.0, 2.9, 0.2)},  // right
        {"0 0 0 0 1 0", {1.0, 2.9, -1.2 - 1.0}, delay(1.0, 2.9, -2.2)},     // floor
        {"0 0 0 0 0 1", {1.0, 2.9, 5.2 - 1.2 - 1.0}, delay(1.0, 2.9, 3.0)}, // ceiling
    };
    const model::Vector f = frequencies();
    const Eigen::ArrayXcd free = field_at(design, f, {1.0, 2.9, 0.2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reflection);
        const sim::RoomPlacement room = sim::room_from_texts(room_texts(c.reflection), design);
        const sim::RoomResponse r = sim::room_response(design, three_d(), room, f);
        const Eigen::ArrayXcd expected = free + field_at(design, f, c.mirrored);
        for (Eigen::Index k = 0; k < f.size(); ++k) {
            EXPECT_NEAR(std::abs(r.total(k) - expected(k)), 0, 1e-12 * std::abs(expected(k)));
        }
        int found = 0;
        for (const sim::Reflection& refl : r.reflections) {
            if (refl.order == 1) {
                ++found;
                EXPECT_NEAR(refl.delay_ms, c.delay_ms, 1e-12);
            }
        }
        EXPECT_EQ(found, 1);
    }
}

// A point dipole between two parallel rigid walls (front and back) and N reflections: the
// image series written out by hand.
TEST(Room, TwoRigidWallsGiveTheImageSeriesOfAPointDipole) {
    const sim::Design design = small_panel();
    constexpr double L = 6;
    constexpr double ys = 4;
    constexpr double yp = 1.1;
    // The seat's images along Y up to three reflections, by order.
    const std::vector<std::vector<double>> images{
        {ys},
        {-ys, 2 * L - ys},
        {ys - 2 * L, ys + 2 * L},
        {-ys - 2 * L, 4 * L - ys},
    };
    const double dx = 1.0;
    const double dz = 0.2;
    const auto dipole = [&](double k, double y) {
        const double R = std::hypot(dx, y - yp, dz);
        return (y - yp) / R * std::complex<double>(1, k * R) * std::polar(1.0, -k * R) / (R * R);
    };
    const model::Vector f = frequencies().head(4);
    for (int order = 0; order <= 3; ++order) {
        SCOPED_TRACE(order);
        const sim::RoomPlacement room =
            sim::room_from_texts(room_texts("1 1 0 0 0 0", std::to_string(order)), design);
        const sim::RoomResponse r = sim::room_response(design, three_d(), room, f);
        for (Eigen::Index k = 0; k < f.size(); ++k) {
            const double wavenumber = 2 * pi * f(k) / model::speed_of_sound;
            std::complex<double> sum = 0;
            for (int n = 0; n <= order; ++n) {
                for (const double y : images[static_cast<std::size_t>(n)]) {
                    sum += dipole(wavenumber, y);
                }
            }
            const std::complex<double> expected = sum / dipole(wavenumber, ys);
            EXPECT_NEAR(std::abs(r.total(k) / r.direct(k) - expected), 0, 1e-4 * std::abs(expected))
                << f(k);
        }
    }
}

// A small dipole facing the seat with a rigid wall behind it: the rear wave cancels the front
// where its longer path is a whole wavelength, f = c / (2·distance to the wall).
TEST(Room, TheRearWaveNotchFallsWhereThePathIsAWavelengthLonger) {
    const sim::Design design = small_panel();
    sim::RoomTexts texts = room_texts("1 0 0 0 0 0", "1");
    texts[sim::RoomSetting::panel_position] = "2.5 0.8 1.2";
    const sim::RoomPlacement room = sim::room_from_texts(texts, design);
    const double expected = model::speed_of_sound / (2 * 0.8);
    const model::Vector f = model::Vector::LinSpaced(2001, 0.8 * expected, 1.2 * expected);
    const sim::RoomResponse r = sim::room_response(design, three_d(), room, f);
    Eigen::Index deepest = 0;
    (r.total / r.direct).abs().minCoeff(&deepest);
    EXPECT_NEAR(f(deepest), expected, 0.005 * expected);
    // It leaves from the rear.
    ASSERT_EQ(r.reflections.size(), 1u);
    for (const sim::Reflection& refl : r.reflections) {
        if (refl.surfaces == "front") {
            EXPECT_NEAR(refl.leaves_at_deg, 180, 1e-9);
        }
    }
}

TEST(Room, ToeInTurnsThePanelTowardsTheCentreLine) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    sim::RoomTexts texts = room_texts("0 0 0 0 0 0", "0");
    // The seat 1 m right of and 2.9 m ahead of the panel: a toe-in of atan(1/2.9) aims at it.
    char toe[32];
    std::snprintf(toe, sizeof toe, "%.17g", std::atan(1 / 2.9) * 180 / pi);
    texts[sim::RoomSetting::toe_in] = toe;
    const sim::RoomPlacement room = sim::room_from_texts(texts, design);
    const model::ListenerPoint seat = sim::to_panel(sim::panel_frame(room), room.seat);
    EXPECT_NEAR(seat.x, 0, 1e-12);
    EXPECT_NEAR(seat.y, std::hypot(1.0, 2.9), 1e-12);
    // A panel right of the centre line turns the other way.
    texts[sim::RoomSetting::panel_position] = "3.5 1.1 1.0";
    texts[sim::RoomSetting::seat] = "2.5 4 1.2";
    const sim::RoomPlacement mirrored = sim::room_from_texts(texts, design);
    EXPECT_NEAR(sim::to_panel(sim::panel_frame(mirrored), mirrored.seat).x, 0, 1e-12);
}

TEST(Room, BadSettingsAreRefusedWithTheSettingNamed) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    struct Case {
        sim::RoomSetting setting;
        const char* text;
        const char* named;
    };
    const std::vector<Case> cases{
        {sim::RoomSetting::room, "5 6", "Room width"},
        {sim::RoomSetting::room, "5 -6 2.6", "Room width"},
        {sim::RoomSetting::panel_position, "0.05 1 1",
         "Panel centre"}, // half outside the left wall
        {sim::RoomSetting::panel_position, "1.5 1 0.3", "Panel centre"}, // through the floor
        {sim::RoomSetting::seat, "2.5 7 1", "Seat"},
        {sim::RoomSetting::reflection, "1 1 1 1 1 1.5", "ceiling is outside"},
        {sim::RoomSetting::reflection, "1 1 1", "Reflection"},
        {sim::RoomSetting::order, "4", "Reflection order"},
        {sim::RoomSetting::order, "1.5", "Reflection order"},
        {sim::RoomSetting::toe_in, "nan", "Toe-in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::RoomTexts texts = room_texts("0 0 0 0 0 0");
        texts[c.setting] = c.text;
        try {
            (void)sim::room_from_texts(texts, design);
            ADD_FAILURE() << "accepted";
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.named));
        }
    }
    const sim::RoomPlacement room = sim::room_from_texts(room_texts("0 0 0 0 0 0"), design);
    EXPECT_THROW((void)sim::room_response(design, sim::RadiationSettings{}, room, frequencies()),
                 model::Error);
}

} // namespace
