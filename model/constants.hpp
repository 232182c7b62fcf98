#pragma once

#include <numbers>

// The physical constants and the fixed band every part of the model shares.
namespace model {

inline constexpr double pi = std::numbers::pi;
inline constexpr double two_pi = 2 * std::numbers::pi;

// m/s, in air at about 20 °C: the radiation sum's and every delay's.
inline constexpr double speed_of_sound = 343;
// kg/m³, dry air at 20 °C and 101.325 kPa.
inline constexpr double air_density = 1.204;
// F/m. Six digits, as the panel model has always used: the CODATA value 8.8541878128e-12
// would move every level by 1e-6 dB and every stored reference with it.
inline constexpr double epsilon0 = 8.85419e-12;
// Pa, the reference pressure of every dB level.
inline constexpr double reference_pressure = 2e-05;
// V rms at the transformer's input: √8 V, the 1 W into 8 Ω of loudspeaker sensitivities
// ("2.83 V"). sqrt is correctly rounded, so this is exactly std::sqrt(8.0).
inline constexpr double drive_voltage = 2.8284271247461903;

// Hz, the band of every plot and grid.
inline constexpr double band_low_hz = 10;
inline constexpr double band_high_hz = 100000;

} // namespace model
