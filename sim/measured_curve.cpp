/*
 * Brings measured curves to the model's level and turns them into text and file names for keeping.
 * alignment_db checks the settings and sums the corrections; aligned_values adds that sum to a
 * response, and alignment_summary spells it out term by term. fitted_offset_db instead derives an
 * offset from the model's curve. The text and the name belong together: the text carries the
 * numbers, the name the kind and angle that read_measurement looks for.
 */
#include "sim/measured_curve.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

std::string signed_db(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%+.2f dB", v);
    return buffer;
}

// Seventeen significant digits bring a double back to the same value; the longest such text, 24
// characters, fits the buffer.
std::string exact(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// An unset value gives `otherwise` back untested. The negated test refuses NaN as well as zero,
// negatives and infinities.
double positive(const std::optional<double>& v, const char* what, double otherwise) {
    if (!v) {
        return otherwise;
    }
    if (!(std::isfinite(*v) && *v > 0)) {
        throw model::Error(what, std::string(what) + ": expects a number above 0, got " +
                                     platform::exact_number_text(*v));
    }
    return *v;
}

} // namespace

// An unset distance or voltage makes its ratio 1 and its term 0 dB. An offset of 1 dB with a curve
// taken at 2 m for a design at 1 m gives 1 + 20·log10(2) = 7.02 dB. design_distance must be above
// 0.
double alignment_db(const MeasurementAlignment& a, double design_distance) {
    if (!std::isfinite(a.offset_db)) {
        throw model::Error("Level offset", "Level offset: expects a number of dB");
    }
    const double distance = positive(a.distance, "Measured distance", design_distance);
    const double voltage = positive(a.input_voltage, "Input voltage", model::drive_voltage);
    // Pressure falls as 1/r and rises with the drive voltage.
    return a.offset_db + 20 * std::log10(distance / design_distance) +
           20 * std::log10(model::drive_voltage / voltage);
}

model::Vector aligned_values(const MeasuredCurve& m, double design_distance) {
    // Returns before alignment_db, so bad alignment settings do not throw for an impedance.
    if (m.curve.kind == MeasurementKind::impedance) {
        return m.curve.value;
    }
    return m.curve.value + alignment_db(m.alignment, design_distance);
}

std::string alignment_summary(const MeasurementAlignment& a, double design_distance) {
    // Comes first because it throws on bad settings, before the logarithms below use them.
    const double total = alignment_db(a, design_distance);
    std::string parts = "offset " + signed_db(a.offset_db);
    if (a.distance) {
        parts += ", " + platform::general_number_text(*a.distance) + " m → " +
                 platform::general_number_text(design_distance) + " m " +
                 signed_db(20 * std::log10(*a.distance / design_distance));
    }
    if (a.input_voltage) {
        parts += ", " + platform::general_number_text(*a.input_voltage) + " V → 2.83 V " +
                 signed_db(20 * std::log10(model::drive_voltage / *a.input_voltage));
    }
    return signed_db(total) + " (" + parts + ")";
}

// All three vectors are indexed alike, one entry per frequency. Differences of 2, 3 and 7 dB give
// 4 dB. The result is relative to measured_db as passed, so an offset already in it is not counted
// again.
double fitted_offset_db(const model::Vector& measured_db, const model::Vector& model_db,
                        const model::Vector& f, double f_low, double f_high) {
    double sum = 0;
    int n = 0;
    for (Eigen::Index i = 0; i < f.size(); ++i) {
        const double d = model_db(i) - measured_db(i);
        // Both band edges count. A point without a finite difference is left out, as it would
        // spoil the whole mean; if no point remains, the band is refused.
        if (f(i) >= f_low && f(i) <= f_high && std::isfinite(d)) {
            sum += d;
            ++n;
        }
    }
    if (n == 0) {
        throw model::Error("Offset band", "Offset band: no measured point lies between " +
                                              platform::general_number_text(f_low) + " and " +
                                              platform::general_number_text(f_high) + " Hz");
    }
    return sum / n;
}

std::string measurement_file_text(const Measurement& m) {
    // The leading '*' makes parse_measurement skip this line, so the word "impedance" in it does
    // not set the kind on reading; the .zma extension does.
    std::string text = "* " + m.name + " (" + std::string(measurement_kind_name(m.kind)) +
                       "), kept in a tamblor design\n";
    for (Eigen::Index i = 0; i < m.f.size(); ++i) {
        text += exact(m.f(i)) + " " + exact(m.value(i));
        if (m.phase.size() == m.f.size()) {
            text += " " + exact(m.phase(i));
        }
        text += "\n";
    }
    return text;
}

std::string measurement_file_name(const Measurement& m, const std::string& stem) {
    if (m.kind == MeasurementKind::impedance) {
        return stem + ".zma";
    }
    if (!m.angle) {
        return stem + ".frd";
    }
    // The blanks around the plane are what set_angle matches: stem "box" at 30° gives "box hor
    // 30.frd", read back as horizontal 30.
    const char* plane = m.angle->plane == MeasurementPlane::vertical ? " ver " : " hor ";
    return stem + plane + platform::general_number_text(m.angle->degrees) + ".frd";
}

} // namespace sim
