#pragma once

#include "model/model.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A measured curve as measurement and crossover tools write it: a frequency response (dB and
// optionally degrees) or an impedance (Ω and optionally degrees).
enum class MeasurementKind { response, impedance };
[[nodiscard]] std::string_view measurement_kind_name(MeasurementKind kind);

// Where a file of an off-axis set was measured, read from its name.
enum class MeasurementPlane { horizontal, vertical };
struct SetAngle {
    MeasurementPlane plane = MeasurementPlane::horizontal;
    double degrees = 0;
};

struct Measurement {
    std::string name; // the file's name without folder and extension, or as renamed
    MeasurementKind kind = MeasurementKind::response;
    model::Vector f;     // Hz, strictly rising
    model::Vector value; // dB or Ω as written
    model::Vector phase; // degrees; empty when the file has two columns
    std::optional<SetAngle> angle;
};

// Files larger than this are refused before they are read.
inline constexpr std::size_t max_measurement_bytes = 1 << 20;

// Reads FRD, ZMA and CSV text: lines of "frequency value [phase]" separated by blanks, tabs
// or commas (or semicolons in CSV), comment lines beginning with '*', '#' or ';', blank lines,
// at most one header line of words before the data, CRLF line ends and a UTF-8 byte-order
// mark. Every row must hold the same two or three finite numbers, frequencies above 0 and
// strictly rising. `kind` is the caller's reading of the file name; a header naming Ω or
// "impedance" makes it an impedance. Throws model::Error whose message names `name` and the
// line.
[[nodiscard]] Measurement parse_measurement(std::string_view text, const std::string& name,
                                            MeasurementKind kind);

// Reads one file through the program's one reader: the kind from the extension (.zma is an
// impedance, every other a response unless its header says otherwise), the set angle from the
// name. Throws model::Error naming the file.
[[nodiscard]] Measurement read_measurement(const std::filesystem::path& path);

// The angle of a file of an off-axis set, from names such as "panel hor 30", "panel_H 30",
// "panel 30_H", "panel ver -20" or "panel_V -20" (with or without extension); nothing for a
// name that is not one of a set.
[[nodiscard]] std::optional<SetAngle> set_angle(std::string_view stem);

} // namespace sim
