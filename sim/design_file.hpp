#pragma once

#include "sim/diaphragm_settings.hpp"
#include "sim/drive.hpp"
#include "sim/measured_curve.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/room.hpp"

#include <string>
#include <vector>

namespace sim {

// A saved design: a small JSON file holding the ten field texts as typed, the network, and the
// drive and radiation settings as typed,
//   {"format": "tamblor design", "version": 2,
//    "fields": {"height": "1.2", …, "angle": "0 15 30"}, "segmentation": "ladder",
//    "drive": {"input-voltage": "2.83", …, "drive-grid": "dense"},
//    "radiation": {"radiation": "2d", "listener-height": "0", "strip": "line", "curvature": "inf"},
//    "room": {"room": "5 6 2.6", "panel-position": "1.2 1 0.9", …, "order": "2"},
//    "written_by": "tamblor 0.1.0"}
// with the fields and settings named like tamblor-sim's options. Nothing else is stored.
// "written_by" names the program and version that saved the file; reading ignores what it
// says (a file without it, or with anything in it, reads the same), so adding it left the
// file version as it was.
// Version 1 files (without "drive") read with the default drive settings; a file without
// "radiation" reads with the default radiation settings, and one without "room" (every file
// before version 3) with the default room.
// Version 3 adds an optional "room" object (the six room texts) and an optional "measurements"
// list: each imported curve itself (not its path),
//   {"name": "panel hor 30", "kind": "response", "f": [...], "values": [...], "phase": [...],
//    "angle": {"plane": "horizontal", "degrees": 30} or null,
//    "alignment": {"offset_db": 0, "distance": 2 or null, "input_voltage": 5 or null}}
// so that a design file carries its evidence.
// Version 4 adds the radiation object's "film" ("ideal" or "membrane") and an optional
// "diaphragm" object, the film's seven texts keyed by their options,
//   "diaphragm": {"film-thickness": "6", "film-density": "1390", …, "excursion-limit": "1/3"};
// a file without either (every file before version 4) reads with the ideal film and the
// default film texts.
inline constexpr int design_file_version = 4;
inline constexpr long long max_design_file_bytes = 1 << 20; // without measurements
// With its measurements a design file may be larger (a dense set of 1660 points an angle takes
// about 150 kB an angle); no field text is longer than max_design_file_bytes all the same.
inline constexpr long long max_design_file_read_bytes = 64LL << 20;

// Everything a design file holds.
struct DesignFile {
    FieldTexts texts;
    DriveTexts drive = default_drive_texts();
    RadiationTexts radiation;
    std::string written_by; // as the file says, or empty
    RoomTexts room;
    std::vector<MeasuredCurve> measurements;
    DiaphragmTexts diaphragm;
};

// "tamblor VERSION", as saved files record it.
[[nodiscard]] std::string written_by();

[[nodiscard]] std::string design_json(const FieldTexts& texts,
                                      const DriveTexts& drive = default_drive_texts(),
                                      const RadiationTexts& radiation = {},
                                      const RoomTexts& room = {},
                                      const std::vector<MeasuredCurve>& measurements = {},
                                      const DiaphragmTexts& diaphragm = {});
// Throws model::Error naming the file and what is wrong with it.
[[nodiscard]] DesignFile parse_design_file(const std::string& json, const std::string& file);
[[nodiscard]] FieldTexts parse_design_json(const std::string& json, const std::string& file);

void save_design(const std::string& path, const FieldTexts& texts,
                 const DriveTexts& drive = default_drive_texts(),
                 const RadiationTexts& radiation = {}, const RoomTexts& room = {},
                 const std::vector<MeasuredCurve>& measurements = {},
                 const DiaphragmTexts& diaphragm = {}); // atomic
[[nodiscard]] DesignFile load_design_file(const std::string& path);
[[nodiscard]] FieldTexts load_design(const std::string& path);

// One measurement as the design file's "measurements" list holds it, as compact JSON text, and
// back (throws model::Error naming `file` and the measurement).
[[nodiscard]] std::string measurement_json(const MeasuredCurve& measured);
[[nodiscard]] MeasuredCurve parse_measurement_json(const std::string& json,
                                                   const std::string& file);

} // namespace sim
