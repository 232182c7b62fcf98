#pragma once

#include "sim/drive.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/room.hpp"

#include <string>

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
inline constexpr int design_file_version = 3;
inline constexpr long long max_design_file_bytes = 1 << 20;

// Everything a design file holds.
struct DesignFile {
    FieldTexts texts;
    DriveTexts drive = default_drive_texts();
    RadiationTexts radiation;
    std::string written_by; // as the file says, or empty
    RoomTexts room;
};

// "tamblor VERSION", as saved files record it.
[[nodiscard]] std::string written_by();

[[nodiscard]] std::string design_json(const FieldTexts& texts,
                                      const DriveTexts& drive = default_drive_texts(),
                                      const RadiationTexts& radiation = {},
                                      const RoomTexts& room = {});
// Throws model::Error naming the file and what is wrong with it.
[[nodiscard]] DesignFile parse_design_file(const std::string& json, const std::string& file);
[[nodiscard]] FieldTexts parse_design_json(const std::string& json, const std::string& file);

void save_design(const std::string& path, const FieldTexts& texts,
                 const DriveTexts& drive = default_drive_texts(),
                 const RadiationTexts& radiation = {}, const RoomTexts& room = {}); // atomic
[[nodiscard]] DesignFile load_design_file(const std::string& path);
[[nodiscard]] FieldTexts load_design(const std::string& path);

} // namespace sim
