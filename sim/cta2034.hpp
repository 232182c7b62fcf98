#pragma once

#include "model/model.hpp"
#include "model/radiation3d.hpp"
#include "sim/directivity.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/simulation.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace sim {

// The 70 points of a loudspeaker "spin" (CTA-2034-A): the horizontal orbit at 10° steps
// (−170…180°, 36 points) and the vertical orbit at 10° steps less the 0° and 180° that both
// share (34 points). Positive horizontal angles lie to the panel's right as tamblor's angles
// do; positive vertical angles look up (the orbits of sim/directivity.hpp).
struct SpinPoint {
    Orbit orbit = Orbit::horizontal;
    int angle = 0; // degrees, −170…180
};
inline constexpr int spin_point_count = 70;
[[nodiscard]] const std::array<SpinPoint, spin_point_count>& spin_points();

// Where the spin's points lie: both orbits r metres about the reference point on the panel's
// plane at `height` metres above its centre (the listener height), so that their 0° and 180°
// are one point each.
[[nodiscard]] std::vector<model::ListenerPoint> spin_listeners(double r, double height);

// The weight of a point `angle` degrees off the reference axis in the sound power's sum:
// the area of the sphere it stands for (CTA-2034-A, Appendix C), the same for ±angle and on
// either orbit.
[[nodiscard]] double sound_power_weight(int angle);

// The curves, each a level in dB (10·log10 of a mean-square pressure in the unit of q
// squared) or a difference of levels, one value per frequency.
struct Cta2034 {
    model::Vector f; // Hz
    model::Vector on_axis;
    model::Vector listening_window;
    model::Vector early_reflections;
    model::Vector sound_power;
    model::Vector early_reflections_di; // listening window − early reflections
    model::Vector sound_power_di;       // listening window − sound power
    model::Vector estimated_in_room;    // 0.12·LW + 0.44·ER + 0.44·SP, in mean-square pressure
    model::Vector floor_bounce;
    model::Vector ceiling_bounce;
    model::Vector front_wall;
    model::Vector side_wall;
    model::Vector rear_wall;
    model::Vector di_sphere; // on axis − sound power
};

// The names of the curves as the JSON keys and the CSV columns give them, in Cta2034's order.
inline constexpr std::array<std::string_view, 13> cta2034_curve_names{"on_axis",
                                                                      "listening_window",
                                                                      "early_reflections",
                                                                      "sound_power",
                                                                      "early_reflections_di",
                                                                      "sound_power_di",
                                                                      "estimated_in_room",
                                                                      "floor_bounce",
                                                                      "ceiling_bounce",
                                                                      "front_wall",
                                                                      "side_wall",
                                                                      "rear_wall",
                                                                      "di_sphere"};
[[nodiscard]] const model::Vector& curve(const Cta2034& c, std::size_t index);

// The curves from the mean-square pressures of the 70 points (frequencies × points, in the
// order of spin_points()). Every average is a plain mean of mean-square pressures, the sound
// power a weighted one (weights normalised to their sum).
[[nodiscard]] Cta2034 cta2034_from_mean_squares(const model::Vector& f,
                                                const model::RealMatrix& mean_square);

// The curves of a design with the 3-D radiation at the design's distance on grid `kind`.
// Throws model::Error when the settings are not 3-D: the 2-D model has no vertical orbit.
[[nodiscard]] Cta2034 cta2034(const Design& design, const RadiationSettings& settings,
                              GridKind kind, unsigned threads = 1);

} // namespace sim
