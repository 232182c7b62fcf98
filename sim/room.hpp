#pragma once

#include "model/model.hpp"
#include "model/radiation3d.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/simulation.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A rectangular room in its own coordinates: X across from the left wall (seen from the seat,
// facing the front wall), Y into the room from the front wall, Z up from the floor; metres.
struct RoomPoint {
    double x = 0;
    double y = 0;
    double z = 0;
};

enum class Surface : std::size_t { front, back, left, right, floor, ceiling };
inline constexpr std::size_t surface_count = 6;
[[nodiscard]] std::string_view surface_name(Surface s);

// The room settings as typed: tamblor-sim's options without "--" are the keys.
enum class RoomSetting : std::size_t { room, panel_position, toe_in, seat, reflection, order };
inline constexpr std::size_t room_setting_count = 6;
struct RoomSettingInfo {
    std::string_view key;
    std::string_view label;
    std::string_view default_text;
};
[[nodiscard]] const std::array<RoomSettingInfo, room_setting_count>& room_setting_infos();

struct RoomTexts {
    std::array<std::string, room_setting_count> text;
    RoomTexts();
    [[nodiscard]] const std::string& operator[](RoomSetting s) const {
        return text[static_cast<std::size_t>(s)];
    }
    std::string& operator[](RoomSetting s) { return text[static_cast<std::size_t>(s)]; }
};

inline constexpr int max_reflection_order = 3;

struct RoomPlacement {
    RoomPoint size;    // width, length, height
    RoomPoint panel;   // the panel's centre
    double toe_in = 0; // degrees about the vertical, positive towards the centre line
    RoomPoint seat;    // the listener's ears
    std::array<double, surface_count> reflection{}; // pressure reflection coefficients, 0…1
    int order = 2;
};

// Checks every text, and that the panel (its width turned by the toe-in, its height) and the
// seat lie inside the room; throws model::Error naming the setting.
[[nodiscard]] RoomPlacement room_from_texts(const RoomTexts& texts, const Design& design);

// The panel's own frame: origin at its centre, y along its front normal, z up.
struct PanelFrame {
    RoomPoint centre;
    double nx = 0; // the front normal in the room, horizontal
    double ny = 1;
};
[[nodiscard]] PanelFrame panel_frame(const RoomPlacement& room);
[[nodiscard]] model::ListenerPoint to_panel(const PanelFrame& frame, const RoomPoint& p);

// One image of the seat: the seat mirrored once per reflection of the path, the product of the
// surfaces' coefficients, and how often the path meets each surface.
struct ImagePath {
    RoomPoint seat;
    std::array<int, surface_count> hits{};
    int order = 0;
    double coefficient = 1;
};
// Every path up to the room's order, the direct one (order 0) first, then by order.
[[nodiscard]] std::vector<ImagePath> image_paths(const RoomPlacement& room);

// What the reflections list shows of one path.
struct Reflection {
    std::string surfaces; // "front", "floor + ceiling", …
    int order = 0;
    double delay_ms = 0;      // after the direct sound
    double level_db = 0;      // relative to the direct sound, mean square over reflection_band
    double leaves_at_deg = 0; // off the panel's front axis: above 90° it leaves from the rear
};
// Hz: the band of the reflections' levels, where the ear judges them and the panel's width is
// still a few wavelengths.
inline constexpr double reflection_band_low = 300;
inline constexpr double reflection_band_high = 3000;

struct RoomResponse {
    model::Vector f;                     // Hz
    Eigen::ArrayXcd direct;              // pressure at the seat in units of 20 µPa, as q
    Eigen::ArrayXcd total;               // with every path of the room's order
    std::vector<Reflection> reflections; // every path but the direct one that returns sound
};

// The response at the seat with the 3-D radiation on the frequencies f. Throws model::Error
// when the settings are not 3-D: the 2-D model has no floor or ceiling.
[[nodiscard]] RoomResponse room_response(const Design& design, const RadiationSettings& settings,
                                         const RoomPlacement& room, const model::Vector& f,
                                         unsigned threads = 1);
// The same from a strip drive made once (strip_drive with the settings): the film's solve is
// shared by every placement.
[[nodiscard]] RoomResponse room_response(const Design& design, const RadiationSettings& settings,
                                         const RoomPlacement& room, const StripDrive& drive,
                                         unsigned threads = 1);

// |total| in dB at the seat for the panel moved to each distance from the front wall (its
// centre's Y, m), frequencies × distances; distances where the panel would not fit throw.
[[nodiscard]] model::RealMatrix
placement_map(const Design& design, const RadiationSettings& settings, const RoomPlacement& room,
              const model::Vector& distances, const model::Vector& f, unsigned threads = 1);
[[nodiscard]] model::RealMatrix
placement_map(const Design& design, const RadiationSettings& settings, const RoomPlacement& room,
              const model::Vector& distances, const StripDrive& drive, unsigned threads = 1);

} // namespace sim
