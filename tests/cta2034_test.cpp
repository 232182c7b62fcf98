/*
 * Checks the CTA-2034 curves against values worked out separately: means over hand-listed points,
 * the cosine law of a point dipole and a dense integral over a sphere. The mean-square pressures
 * go in as a matrix with a row for each frequency and a column for each spin point, in the order
 * of spin_points(), and come out as curves in dB. Averages are therefore formed on mean squares
 * and turned into dB last. The remaining tests cover the points themselves, their sound power
 * weights and the refusal of the 2-D model.
 */
#include "model/constants.hpp"
#include "model/error.hpp"
#include "sim/cta2034.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

namespace {

using model::pi;
using ::testing::HasSubstr;

// Settings made by default select the 2-D model, which sim::cta2034 refuses, so the tests that
// need real curves start from here.
sim::RadiationSettings three_d() {
    sim::RadiationSettings s;
    s.three_d = true;
    return s;
}

// Squared because the curves average mean-square pressure. The sign of the angle drops out, so one
// call serves both sides of the axis.
double cos2(int degrees) {
    const double c = std::cos(degrees * pi / 180);
    return c * c;
}

TEST(Spin, SeventyDistinctPointsOnTwoOrbits) {
    const auto& points = sim::spin_points();
    std::set<std::pair<int, int>> seen;
    for (const sim::SpinPoint& p : points) {
        seen.insert({static_cast<int>(p.orbit), p.angle});
        EXPECT_EQ(p.angle % 10, 0);
    }
    // Two orbits in steps of 10° have 36 points each. The two directions they share are counted
    // once: 2 * 36 - 2 = 70.
    EXPECT_EQ(seen.size(), 70u);
    // Every listener is r from the reference point and the orbits meet only at 0° and 180°.
    const auto listeners = sim::spin_listeners(2, 0.5);
    for (const auto& l : listeners) {
        // The second argument of spin_listeners raises the reference point to z = 0.5, so that
        // height is taken off before measuring the distance.
        EXPECT_NEAR(std::hypot(l.x, l.y, l.z - 0.5), 2, 1e-12);
    }
}

// Each group is the plain mean of its points' mean-square pressures: a field whose value at
// every point is distinct shows a point missing, doubled or taken from the wrong orbit.
TEST(Spin, GroupsAreThePlainMeansOfTheirPoints) {
    const auto& points = sim::spin_points();
    model::RealMatrix ms(1, sim::spin_point_count);
    std::map<std::pair<char, int>, double> value;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The remainder makes the values jump about from point to point: i = 9 gives 81 % 71 = 10
        // and so 4.7. Starting from 1 keeps each one positive for the logarithm.
        const double v = 1 + static_cast<double>(i * i % 71) * 0.37;
        ms(0, static_cast<Eigen::Index>(i)) = v;
        value[{points[i].orbit == sim::Orbit::horizontal ? 'h' : 'v', points[i].angle}] = v;
    }
    // The points at 0° and 180° belong to both orbits but are stored under 'h' only. Looking them
    // up under 'v' would make the map insert a zero.
    const auto at = [&](char orbit, int a) {
        return (a == 0 || a == 180) ? value[{'h', a}] : value[{orbit, a}];
    };
    struct Group {
        const char* name;
        std::vector<std::pair<char, int>> members;
        std::size_t curve;
    };
    const std::vector<Group> groups{
        {"listening window",
         {{'h', 0},
          {'v', 10},
          {'v', -10},
          {'h', 10},
          {'h', -10},
          {'h', 20},
          {'h', -20},
          {'h', 30},
          {'h', -30}},
         1},
        {"floor bounce", {{'v', -20}, {'v', -30}, {'v', -40}}, 7},
        {"ceiling bounce", {{'v', 40}, {'v', 50}, {'v', 60}}, 8},
        {"front wall",
         {{'h', 0}, {'h', 10}, {'h', -10}, {'h', 20}, {'h', -20}, {'h', 30}, {'h', -30}},
         9},
        {"side wall",
         {{'h', 40},
          {'h', -40},
          {'h', 50},
          {'h', -50},
          {'h', 60},
          {'h', -60},
          {'h', 70},
          {'h', -70},
          {'h', 80},
          {'h', -80}},
         10},
        {"rear wall", {{'h', 180}, {'h', 90}, {'h', -90}}, 11},
    };
    // A single frequency, so each curve has just the value at index 0.
    const sim::Cta2034 c = sim::cta2034_from_mean_squares(model::Vector::Constant(1, 100), ms);
    double er = 0;
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        double sum = 0;
        for (const auto& [orbit, a] : g.members) {
            sum += at(orbit, a);
        }
        const double mean = sum / static_cast<double>(g.members.size());
        EXPECT_NEAR(sim::curve(c, g.curve)(0), 10 * std::log10(mean), 1e-12);
        // Curves 7 to 11 are the five early reflections. Their means are averaged with equal
        // weight, a fifth each, and not over the 26 points together: the three floor points count
        // as much as the ten of the side wall.
        if (g.curve >= 7) {
            er += mean / 5;
        }
    }
    EXPECT_NEAR(c.early_reflections(0), 10 * std::log10(er), 1e-12);
    EXPECT_NEAR(c.on_axis(0), 10 * std::log10(value[{'h', 0}]), 1e-12);
    EXPECT_NEAR(c.early_reflections_di(0), c.listening_window(0) - c.early_reflections(0), 1e-12);
    EXPECT_NEAR(c.sound_power_di(0), c.listening_window(0) - c.sound_power(0), 1e-12);
    EXPECT_NEAR(c.di_sphere(0), c.on_axis(0) - c.sound_power(0), 1e-12);
    // The in-room estimate mixes mean squares, not decibels, so the curves are turned back first.
    // The shares 0.12, 0.44 and 0.44 add up to 1, and the tolerance scales with the result.
    const auto ms_of = [](double db) { return std::pow(10.0, db / 10); };
    EXPECT_NEAR(ms_of(c.estimated_in_room(0)),
                0.12 * ms_of(c.listening_window(0)) + 0.44 * ms_of(c.early_reflections(0)) +
                    0.44 * ms_of(c.sound_power(0)),
                1e-9 * ms_of(c.estimated_in_room(0)));
}

// A strip 1 cm tall and one pitch wide, far below its wavelength, is a point dipole whose
// pressure goes as the cosine of the angle off its axis at every distance: each curve relative
// to on axis is the same mean of cos² that the definitions give.
TEST(Spin, APointDipoleGivesTheCurvesOfCosine) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::height] = "0.01";
    texts[sim::Field::segment] = "1";
    texts[sim::Field::resistor] = "1";
    const sim::Design design = sim::design_from_texts(texts);
    const sim::Cta2034 c = sim::cta2034(design, three_d(), sim::GridKind::press, 0);

    // On axis counts once, and each other term stands for a pair at plus and minus its angle. The
    // 10° pair appears twice, once for each orbit, which makes 9 points.
    const double lw = (1 + 2 * cos2(10) + 2 * cos2(10) + 2 * cos2(20) + 2 * cos2(30)) / 9;
    const double front = (1 + 2 * cos2(10) + 2 * cos2(20) + 2 * cos2(30)) / 7;
    const double floor = (cos2(20) + cos2(30) + cos2(40)) / 3;
    const double ceiling = (cos2(40) + cos2(50) + cos2(60)) / 3;
    const double side =
        (2 * cos2(40) + 2 * cos2(50) + 2 * cos2(60) + 2 * cos2(70) + 2 * cos2(80)) / 10;
    // Straight behind, cos² is 1 again, and at 90° to either side it is 0. The mean of 1/3 is
    // about 4.8 dB below on axis.
    const double rear = (1 + 0 + 0) / 3.0;
    const double er = (floor + ceiling + front + side + rear) / 5;
    double weighted = 0;
    double total = 0;
    for (const sim::SpinPoint& p : sim::spin_points()) {
        weighted += sim::sound_power_weight(p.angle) * cos2(p.angle);
        total += sim::sound_power_weight(p.angle);
    }
    // Dividing by the total matters: weights that sum to 0.9964 would shift the level by about
    // 0.016 dB, more than the 0.01 allowed below.
    const double sp = weighted / total;
    const auto db = [](double x) { return 10 * std::log10(x); };
    // Stops at the first frequency above 1000 Hz, so f must be rising. The wavelength there is
    // still about 34 cm, far more than the 1 cm strip.
    for (Eigen::Index k = 0; k < c.f.size() && c.f(k) <= 1000; ++k) {
        SCOPED_TRACE(c.f(k));
        const double on = c.on_axis(k);
        EXPECT_NEAR(c.listening_window(k) - on, db(lw), 0.01);
        EXPECT_NEAR(c.front_wall(k) - on, db(front), 0.01);
        EXPECT_NEAR(c.floor_bounce(k) - on, db(floor), 0.01);
        EXPECT_NEAR(c.ceiling_bounce(k) - on, db(ceiling), 0.01);
        EXPECT_NEAR(c.side_wall(k) - on, db(side), 0.01);
        EXPECT_NEAR(c.rear_wall(k) - on, db(rear), 0.01);
        EXPECT_NEAR(c.early_reflections(k) - on, db(er), 0.01);
        EXPECT_NEAR(c.sound_power(k) - on, db(sp), 0.01);
        // The seventy weights stand for the sphere: cos² averages 1/3 over it.
        EXPECT_NEAR(c.di_sphere(k), -db(1.0 / 3), 0.4);
    }
}

// (1/4π)∮|q|² over a sphere about the reference point, by the midpoint rule on a 1° grid of
// one octant: a flat panel's |q|² is even in x, in z (listener height 0) and front to back.
model::Vector dense_sphere_mean_square(const sim::Design& design, const model::Vector& f) {
    const sim::RadiationSettings settings = three_d();
    std::vector<model::ListenerPoint> points;
    std::vector<double> area;
    constexpr int n = 90;
    const double step = pi / 2 / n;
    for (int i = 0; i < n; ++i) {
        // Midpoints keep the samples off the pole, where the area would be zero, and off the
        // planes that bound the octant. With 90 steps each way there are 8100 points.
        const double theta = (i + 0.5) * step; // from +z
        for (int j = 0; j < n; ++j) {
            const double phi = (j + 0.5) * step; // from +x towards +y
            points.push_back({design.r * std::sin(theta) * std::cos(phi),
                              design.r * std::sin(theta) * std::sin(phi),
                              design.r * std::cos(theta)});
            // The area is that on a unit sphere. The radius is left out because it would cancel in
            // the mean.
            area.push_back(std::sin(theta) * step * step);
        }
    }
    const sim::StripDrive drive = sim::strip_drive(design, f);
    const model::RealMatrix ms = sim::radiate(design, settings, drive, points, {}, 0).abs2();
    model::Vector out = model::Vector::Zero(f.size());
    for (std::size_t p = 0; p < points.size(); ++p) {
        out += ms.col(static_cast<Eigen::Index>(p)) * area[p];
    }
    // The octant covers 4π / 8 = π / 2 of solid angle, so dividing by it turns the sum into the
    // mean over the whole sphere.
    return out / (pi / 2);
}

TEST(Spin, SoundPowerOfTheDefaultPanelIsNearTheSphereIntegral) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    model::Vector f(2);
    f << 50, 100;
    const sim::StripDrive drive = sim::strip_drive(design, f);
    const model::RealMatrix ms =
        sim::radiate(design, three_d(), drive, sim::spin_listeners(design.r, 0), {}, 0).abs2();
    const sim::Cta2034 c = sim::cta2034_from_mean_squares(f, ms);
    const model::Vector dense = dense_sphere_mean_square(design, f);
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        SCOPED_TRACE(f(k));
        // Compares absolute levels, not levels relative to on axis. Half a decibel, about 12 % in
        // mean square, is the room given to seventy points standing in for 8100.
        EXPECT_NEAR(c.sound_power(k), 10 * std::log10(dense(k)), 0.5);
    }
}

TEST(Spin, TheTwoDimensionalModelIsRefusedWithAReason) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    try {
        (void)sim::cta2034(design, sim::RadiationSettings{}, sim::GridKind::press);
        FAIL() << "the 2-D model gave CTA-2034 curves";
    } catch (const model::Error& e) {
        // The message has to name both the model that is needed and the direction the 2-D one
        // lacks.
        EXPECT_THAT(e.what(), HasSubstr("3-D"));
        EXPECT_THAT(e.what(), HasSubstr("vertical"));
    }
}

TEST(Spin, WeightsAreSymmetricAndCoverTheSphere) {
    double total = 0;
    for (const sim::SpinPoint& p : sim::spin_points()) {
        total += sim::sound_power_weight(p.angle);
        EXPECT_EQ(sim::sound_power_weight(p.angle), sim::sound_power_weight(-p.angle));
        // Angles can be negative, so the argument here goes past 180: for -90 it is 270. The
        // function has to fold such angles back, and the match is exact, without a tolerance.
        EXPECT_EQ(sim::sound_power_weight(p.angle), sim::sound_power_weight(180 - p.angle));
    }
    // The published table sums to 0.9964 over the seventy points.
    EXPECT_NEAR(total, 1, 0.005);
    // An angle between the 10° steps is refused, not interpolated or rounded.
    EXPECT_THROW((void)sim::sound_power_weight(15), model::Error);
}

} // namespace
