#pragma once

#include "sim/drive.hpp"

#include <string>
#include <string_view>

namespace sim {

// The drive's film run (DriveFilm) as a child hands it to the window that started it: a text
// header, then raw little-endian doubles, every value exactly as computed. The layout:
// "tamblor-drive-film 1\n", then "NF NS STATUS_BYTES\n" (decimal: frequencies, strips and the
// status's length in bytes), the status text, and with no status f, max_excursion,
// excursion_voltage (NF each) and air_load's real then imaginary parts (NF × NS each, frequency
// rows). A film that collapses carries its status and no numbers (NF and NS both 0).
[[nodiscard]] std::string drive_film_bytes(const DriveFilm& film);

// Reads what drive_film_bytes wrote; throws model::Error("drive-film", …) for anything else: a
// wrong first line, a header that is not three counts, counts beyond the bytes, or bytes that
// end early or go on past the figures.
[[nodiscard]] DriveFilm drive_film_from_bytes(std::string_view bytes);

} // namespace sim
