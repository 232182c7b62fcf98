/*
 * Places the panel and a seat in a box-shaped room and adds the wall reflections to the direct
 * sound by mirroring the seat. room_from_texts checks the typed values, image_paths lists the
 * mirrored seats with their surface hits, and to_panel moves them into the panel's axes for one
 * radiate call. room_response weights and sums the columns and describes the reflections, and
 * placement_map repeats that over panel distances with one shared strip drive. The direct path
 * must come first in the list, which the sort in image_paths ensures.
 */
#include "sim/room.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Mid-band (500 Hz–1 kHz) pressure reflection coefficients √(1 − α) of a furnished living
// room: front wall with shelves (α ≈ 0.2), back wall behind a sofa (α ≈ 0.35), side walls of
// painted plaster with some curtain (α ≈ 0.2), carpeted floor (α ≈ 0.35), plaster ceiling
// (α ≈ 0.1).
constexpr std::array<RoomSettingInfo, room_setting_count> infos{{
    {"room", "Room width, length, height (m)", "5 6 2.6"},
    {"panel-position", "Panel centre X, Y, Z (m)", "1.2 1 0.9"},
    {"toe-in", "Toe-in (degrees)", "20"},
    {"seat", "Seat X, Y, ear height Z (m)", "2.5 4 1"},
    {"reflection", "Reflection front, back, left, right, floor, ceiling",
     "0.9 0.8 0.9 0.9 0.8 0.95"},
    {"order", "Reflection order", "2"},
}};

// The typed coefficients and the hits array filled in image_paths use this same order, so a change
// here has to be made in both.
constexpr std::array<std::string_view, surface_count> surface_names{"front", "back",  "left",
                                                                    "right", "floor", "ceiling"};

[[noreturn]] void reject(const RoomTexts& texts, RoomSetting s, const std::string& expects) {
    const RoomSettingInfo& info = infos[static_cast<std::size_t>(s)];
    throw model::Error(std::string(info.key), std::string(info.label) + ": expects " + expects +
                                                  ", got " + platform::quoted_text(texts[s]));
}

std::vector<double> numbers(const RoomTexts& texts, RoomSetting s, std::size_t count,
                            const std::string& expects) {
    const std::vector<double> v = platform::text_to_numbers(texts[s]);
    // The count must match exactly. Non-finite values are stopped here because a NaN would slip
    // through the range checks that follow: comparisons such as x <= 0 and x > 1000 are both false
    // for it.
    if (v.size() != count ||
        std::any_of(v.begin(), v.end(), [](double x) { return !std::isfinite(x); })) {
        reject(texts, s, expects);
    }
    return v;
}

// The boundary counts as inside, so a seat or a panel corner may touch a wall.
bool inside(const RoomPoint& p, const RoomPoint& size) {
    return p.x >= 0 && p.x <= size.x && p.y >= 0 && p.y <= size.y && p.z >= 0 && p.z <= size.z;
}

// The images along one axis of a box [0, a] of the coordinate s: (1 − 2u)·s + 2l·a meets the
// wall at 0 |l − u| times and the wall at a |l| times.
struct AxisImage {
    double position;
    int low_hits;
    int high_hits;
};
// For s = 4, a = 6 and order 1 this gives 4 (no hit), −4 (one hit on the wall at 0) and 8 (one hit
// on the wall at 6). Since |l| is itself a hit count, no l beyond the order could qualify.
std::vector<AxisImage> axis_images(double s, double a, int order) {
    std::vector<AxisImage> out;
    for (int u = 0; u <= 1; ++u) {
        for (int l = -order; l <= order; ++l) {
            const int low = std::abs(l - u);
            const int high = std::abs(l);
            if (low + high <= order) {
                out.push_back({(1 - 2 * u) * s + 2 * l * a, low, high});
            }
        }
    }
    return out;
}

double distance(const RoomPoint& a, const RoomPoint& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// Names come in the fixed surface order, not in the order the sound meets them, and repeat for
// repeated hits: two on the front and one on the back give "front + front + back".
std::string surfaces_text(const std::array<int, surface_count>& hits) {
    std::string out;
    for (std::size_t s = 0; s < surface_count; ++s) {
        for (int n = 0; n < hits[s]; ++n) {
            out += (out.empty() ? "" : " + ") + std::string(surface_names[s]);
        }
    }
    return out;
}

} // namespace

std::string_view surface_name(Surface s) {
    return surface_names[static_cast<std::size_t>(s)];
}

const std::array<RoomSettingInfo, room_setting_count>& room_setting_infos() {
    return infos;
}

RoomTexts::RoomTexts() {
    for (std::size_t i = 0; i < room_setting_count; ++i) {
        text[i] = std::string(infos[i].default_text);
    }
}

// The normal has unit length, which to_panel needs to preserve distances. With the default texts
// the panel stands at X = 1.2 in a room 5 m wide, so side is 1 and 20 degrees give about (0.342,
// 0.940), turned towards X = 2.5. A negative toe-in turns it away from the centre line.
PanelFrame panel_frame(const RoomPlacement& room) {
    // Toe-in turns the front normal towards the room's centre line X = width/2.
    const double side = room.panel.x <= room.size.x / 2 ? 1 : -1;
    const double a = room.toe_in * model::pi / 180;
    return {room.panel, side * std::sin(a), std::cos(a)};
}

// A shift and a rotation about the vertical. In the result y is the distance in front of the panel
// and turns negative behind it. Without toe-in only the shift is left: a panel at (1.2, 1, 0.9)
// sees a seat at (2.5, 4, 1) at (1.3, 3, 0.1).
model::ListenerPoint to_panel(const PanelFrame& frame, const RoomPoint& p) {
    const double dx = p.x - frame.centre.x;
    const double dy = p.y - frame.centre.y;
    // The panel's x axis is its normal turned a quarter to the right of the seat's view.
    return {dx * frame.ny - dy * frame.nx, dx * frame.nx + dy * frame.ny, p.z - frame.centre.z};
}

// The room's size is read first because the seat and the panel are tested against it, and the
// panel's corners come last because they also need the toe-in. The first failing check throws.
RoomPlacement room_from_texts(const RoomTexts& texts, const Design& design) {
    RoomPlacement room;
    const auto size = numbers(texts, RoomSetting::room, 3, "three lengths in metres, W L H");
    room.size = {size[0], size[1], size[2]};
    if (room.size.x <= 0 || room.size.y <= 0 || room.size.z <= 0 || room.size.x > 1000 ||
        room.size.y > 1000 || room.size.z > 1000) {
        reject(texts, RoomSetting::room, "three lengths above 0 and at most 1000 m");
    }
    const auto panel =
        numbers(texts, RoomSetting::panel_position, 3, "three coordinates in metres, X Y Z");
    room.panel = {panel[0], panel[1], panel[2]};
    const auto toe = numbers(texts, RoomSetting::toe_in, 1, "one angle in degrees");
    room.toe_in = toe[0];
    if (std::abs(room.toe_in) > 90) {
        reject(texts, RoomSetting::toe_in, "an angle from -90 to 90 degrees");
    }
    const auto seat = numbers(texts, RoomSetting::seat, 3, "three coordinates in metres, X Y Z");
    room.seat = {seat[0], seat[1], seat[2]};
    if (!inside(room.seat, room.size)) {
        reject(texts, RoomSetting::seat, "a seat inside the room");
    }
    const auto reflection =
        numbers(texts, RoomSetting::reflection, surface_count,
                "six coefficients from 0 to 1 (front back left right floor ceiling)");
    for (std::size_t s = 0; s < surface_count; ++s) {
        if (reflection[s] < 0 || reflection[s] > 1) {
            reject(texts, RoomSetting::reflection,
                   "six coefficients from 0 to 1 (" + std::string(surface_names[s]) +
                       " is outside)");
        }
        room.reflection[s] = reflection[s];
    }
    const auto order = numbers(texts, RoomSetting::order, 1, "a whole number from 0 to 3");
    // The floor comparison refuses 1.5, so the cast below loses nothing. The message spells out
    // the limit and must follow max_reflection_order.
    if (order[0] != std::floor(order[0]) || order[0] < 0 || order[0] > max_reflection_order) {
        reject(texts, RoomSetting::order, "a whole number from 0 to 3");
    }
    room.order = static_cast<int>(order[0]);

    // The panel's corners: its width turned by the toe-in, its height about its centre.
    const double half_width = model::wire_count(design.Nx) * design.dx / 2;
    const PanelFrame frame = panel_frame(room);
    // Steps along the panel's own x axis (ny, −nx), the one to_panel uses. With 20 degrees of
    // toe-in and a half width of 0.5 m, the edges lie about 0.47 m to either side in X and 0.17 m
    // nearer and farther in Y. The room is a box, so a flat panel whose four corners are inside is
    // inside as a whole.
    for (const double along : {-half_width, half_width}) {
        for (const double up : {-design.h / 2, design.h / 2}) {
            const RoomPoint corner{room.panel.x + along * frame.ny, room.panel.y - along * frame.nx,
                                   room.panel.z + up};
            if (!inside(corner, room.size)) {
                reject(texts, RoomSetting::panel_position,
                       "a position where the whole panel (" +
                           platform::general_number_text(2 * half_width) + " m wide, " +
                           platform::general_number_text(design.h) +
                           " m tall, turned by the toe-in) stands inside the room");
            }
        }
    }
    return room;
}

// Mirroring the seat instead of the panel leaves one panel radiating to many points, so a single
// sum serves the whole list. Order 1 gives 7 paths (the direct one and one per surface), order 2
// gives 25.
std::vector<ImagePath> image_paths(const RoomPlacement& room) {
    std::vector<ImagePath> out;
    const auto xs = axis_images(room.seat.x, room.size.x, room.order);
    const auto ys = axis_images(room.seat.y, room.size.y, room.order);
    const auto zs = axis_images(room.seat.z, room.size.z, room.order);
    for (const AxisImage& x : xs) {
        for (const AxisImage& y : ys) {
            for (const AxisImage& z : zs) {
                ImagePath path;
                path.seat = {x.position, y.position, z.position};
                // Y runs from front to back, X from left to right and Z from floor to ceiling, so
                // the y hits come first to match surface_names.
                path.hits = {y.low_hits,  y.high_hits, x.low_hits,
                             x.high_hits, z.low_hits,  z.high_hits};
                for (std::size_t s = 0; s < surface_count; ++s) {
                    path.order += path.hits[s];
                    // Hits on the front and the left wall at 0.9 each contribute a factor of 0.81.
                    // A surface that is not hit contributes 1 even when its coefficient is 0, as
                    // pow(0, 0) is 1.
                    path.coefficient *= std::pow(room.reflection[s], path.hits[s]);
                }
                // axis_images limits the hits per axis only: with order 1, one hit on each of the
                // three axes passes there but adds up to 3.
                if (path.order <= room.order) {
                    out.push_back(path);
                }
            }
        }
    }
    // Only the unmirrored seat has order 0, so it ends up at index 0, where room_response expects
    // the direct path. Being stable, the sort keeps paths of equal order as generated.
    std::stable_sort(out.begin(), out.end(),
                     [](const ImagePath& a, const ImagePath& b) { return a.order < b.order; });
    return out;
}

namespace {

void check_three_d(const RadiationSettings& settings) {
    if (!settings.three_d) {
        throw model::Error("radiation", "the room needs the 3-D radiation: the 2-D model's "
                                        "panel is endlessly tall and has no floor or ceiling "
                                        "(choose 3-D in the radiation settings)");
    }
}

} // namespace

RoomResponse room_response(const Design& design, const RadiationSettings& settings,
                           const RoomPlacement& room, const model::Vector& f, unsigned threads) {
    // Checked before strip_drive so that 2-D settings fail without the network or film being
    // computed first.
    check_three_d(settings);
    return room_response(design, settings, room, strip_drive(design, settings, f, threads),
                         threads);
}

// For callers that already hold a drive. It must come from the same design and settings, as
// nothing here compares them.
RoomResponse room_response(const Design& design, const RadiationSettings& settings,
                           const RoomPlacement& room, const StripDrive& drive, unsigned threads) {
    check_three_d(settings);
    const model::Vector& f = drive.f;
    const std::vector<ImagePath> paths = image_paths(room);
    const PanelFrame frame = panel_frame(room);
    std::vector<model::ListenerPoint> points;
    points.reserve(paths.size());
    for (const ImagePath& path : paths) {
        points.push_back(to_panel(frame, path.seat));
    }
    // Column i of q belongs to paths[i]. The empty phi goes with points that do not lie on the
    // design's listening circle.
    const model::ComplexMatrix q = radiate(design, settings, drive, points, {}, threads);

    RoomResponse out;
    out.f = f;
    out.direct = q.col(0);
    out.total = Eigen::ArrayXcd::Zero(f.size());
    const double direct_distance = distance(paths[0].seat, room.panel);
    const auto in_band = [&](Eigen::Index k) {
        return f(k) >= reflection_band_low && f(k) <= reflection_band_high;
    };
    // The energy of the direct sound inside the band, the reference for the reflections' levels.
    // Both sums run over the same frequencies, so their ratio needs no division by the number of
    // points.
    double direct_band = 0;
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        direct_band += in_band(k) ? std::norm(out.direct(k)) : 0;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto col = static_cast<Eigen::Index>(i);
        // Added before the skip below, so the direct path is part of the total although it is not
        // listed as a reflection.
        out.total += paths[i].coefficient * q.col(col);
        if (i == 0 || paths[i].coefficient == 0) {
            continue; // a path that a fully absorbing surface ends is no reflection
        }
        double band = 0;
        for (Eigen::Index k = 0; k < f.size(); ++k) {
            band += in_band(k) ? std::norm(paths[i].coefficient * q(k, col)) : 0;
        }
        const model::ListenerPoint local = points[i];
        // to_panel keeps lengths, so r is the distance from the panel's centre to the mirrored
        // seat and can be compared with direct_distance. A path 3.4 m longer arrives roughly 10 ms
        // later.
        const double r = std::hypot(local.x, local.y, local.z);
        Reflection reflection;
        reflection.surfaces = surfaces_text(paths[i].hits);
        reflection.order = paths[i].order;
        reflection.delay_ms = (r - direct_distance) / model::speed_of_sound * 1000;
        // A quarter of the direct energy gives about −6 dB. If the grid has no frequency inside
        // the band both sums are 0, and the level becomes minus infinity instead of the result of
        // 0 / 0.
        reflection.level_db = band > 0 && direct_band > 0
                                  ? 10 * std::log10(band / direct_band)
                                  : -std::numeric_limits<double>::infinity();
        // The angle from the panel's front normal: 0 is straight ahead, 90 lies in the panel's
        // plane and more than 90 is behind it. The clamp keeps a ratio rounded just past 1 from
        // turning acos into NaN.
        reflection.leaves_at_deg = std::acos(std::clamp(local.y / r, -1.0, 1.0)) * 180 / model::pi;
        out.reflections.push_back(reflection);
    }
    return out;
}

model::RealMatrix placement_map(const Design& design, const RadiationSettings& settings,
                                const RoomPlacement& room, const model::Vector& distances,
                                const model::Vector& f, unsigned threads) {
    check_three_d(settings);
    return placement_map(design, settings, room, distances,
                         strip_drive(design, settings, f, threads), threads);
}

// The strip drive does not depend on where the panel stands, so one serves the whole map. Each
// distance replaces the panel's Y, measured from the front wall, and fills one column. The moved
// panel is not tested against the room again, so the caller has to supply distances that fit.
model::RealMatrix placement_map(const Design& design, const RadiationSettings& settings,
                                const RoomPlacement& room, const model::Vector& distances,
                                const StripDrive& drive, unsigned threads) {
    model::RealMatrix out(drive.f.size(), distances.size());
    for (Eigen::Index i = 0; i < distances.size(); ++i) {
        RoomPlacement moved = room;
        moved.panel.y = distances(i);
        const RoomResponse r = room_response(design, settings, moved, drive, threads);
        // The floor of 1e-10 caps a full cancellation at −200 dB, where log10 of 0 would give
        // minus infinity.
        out.col(i) = 20 * r.total.abs().max(1e-10).log10();
    }
    return out;
}

} // namespace sim
