#pragma once

#include "model/model.hpp"
#include "sim/measurement.hpp"

#include <optional>
#include <string>

namespace sim {

// How a measured response is brought to the model's conditions: the model draws dB re 20 µPa at
// the design's distance for 2.83 V at the input, a measurement is taken at its own distance and
// drive. Impedances are drawn as read.
struct MeasurementAlignment {
    double offset_db = 0;                // added as typed or fitted
    std::optional<double> distance;      // m, where it was measured; none: the design's
    std::optional<double> input_voltage; // V at the input when measured; none: 2.83 V
    friend bool operator==(const MeasurementAlignment&, const MeasurementAlignment&) = default;
};

// A measurement as a design keeps it: the curve as read and how it is aligned.
struct MeasuredCurve {
    Measurement curve;
    MeasurementAlignment alignment;
};

// The dB added to a response: the offset, 20·log10(distance / design distance) and
// 20·log10(2.83 V / input voltage). Throws model::Error naming the setting for a distance or a
// voltage that is not above 0, or an offset that is not finite.
[[nodiscard]] double alignment_db(const MeasurementAlignment& alignment, double design_distance);
// The values to draw: a response with alignment_db added, an impedance as read.
[[nodiscard]] model::Vector aligned_values(const MeasuredCurve& measured, double design_distance);
// "+3.50 dB (offset +1.00 dB, 2 m → 1 m +6.02 dB, 5 V → 2.83 V -4.95 dB)", for the status line.
[[nodiscard]] std::string alignment_summary(const MeasurementAlignment& alignment,
                                            double design_distance);

// The offset in dB that best fits a measured response to the model's curve at its frequencies
// (least squares: the mean difference) over the points in [f_low, f_high]; throws model::Error
// naming the band when no point lies in it.
[[nodiscard]] double fitted_offset_db(const model::Vector& measured_db,
                                      const model::Vector& model_db, const model::Vector& f,
                                      double f_low, double f_high);

// The curve as a file the one reader reads back to the same numbers: '*' comment lines, then
// "frequency value [phase]" per row, every number to 17 digits.
[[nodiscard]] std::string measurement_file_text(const Measurement& m);
// A file name that read_measurement reads with this kind and angle: "<stem> hor <angle>.frd",
// "<stem>.frd" or "<stem>.zma".
[[nodiscard]] std::string measurement_file_name(const Measurement& m, const std::string& stem);

} // namespace sim
