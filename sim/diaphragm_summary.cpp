/*
 * Turns finished film figures into sentences for a designer and solves nothing itself. One
 * function words the stability verdict, which needs no run; the other words a completed run's
 * resonance and excursion. Both convert SI metres to millimetres as they print and leave number
 * formatting to the small helpers, so rounding stays alike across the lines.
 */
#include "sim/diaphragm_summary.hpp"

#include "model/constants.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

std::string short_number(double value) {
    return platform::short_number_text(value);
}

std::string volts(double v) {
    return platform::whole_number_text(v) + " V";
}

std::string hertz(double hz) {
    return platform::frequency_text(hz);
}

} // namespace

// `st` must come from this same `design` and `settings`: the bias, tension and spacing quoted
// beside its figures are read from them, not from `st`.
std::vector<std::string> stability_summary(const Design& design, const DiaphragmSettings& settings,
                                           const model::FilmStability& st) {
    const std::string margin = "margin " + short_number(st.margin) + ": ";
    std::vector<std::string> lines{
        "Pull-in bias: " + volts(st.pull_in_bias) + " (" + margin +
            (st.stable()
                 ? "the film holds the " + volts(design.Vstatic) + " bias"
                 : "the film collapses onto a stator at the " + volts(design.Vstatic) + " bias") +
            ")",
        "Tension needed for " + volts(design.Vstatic) + ": " + short_number(st.tension_needed) +
            " N/m (typed " + platform::general_number_text(settings.tension) + " N/m)"};
    // A spacing that is not finite leaves the clause out. This extends the tension line through
    // back(), so it must run before the resonance line is pushed. A needed 0.4 m reads "400 mm".
    if (std::isfinite(st.spacing_needed)) {
        lines.back() += ", or supports every " + short_number(st.spacing_needed * 1e3) +
                        " mm along the height (typed " +
                        platform::general_number_text(settings.support_spacing * 1e3) + " mm)";
    }
    lines.push_back("Resonance in vacuum: " + (st.stable() ? hertz(st.resonance_vacuum_hz)
                                                           : std::string("none, the film is "
                                                                         "unstable")));
    return lines;
}

std::vector<std::string> response_summary(const Design& design, const DiaphragmResult& r) {
    // A NaN Q marks a peak not inside the grid; the frequency is then reported only as where the
    // velocity is largest.
    const bool inside = std::isfinite(r.resonance_q);
    std::vector<std::string> lines{
        "Resonance with the air: " +
        (inside ? hertz(r.resonance_air_hz) + ", Q " + short_number(r.resonance_q)
                : "outside " + hertz(r.f(0)) + "–" + hertz(r.f(r.f.size() - 1)) +
                      ", the largest velocity at " + hertz(r.resonance_air_hz))};
    // First the frequency row with the largest excursion, then the strip within that row; `strip`
    // counts from 0, so the text adds 1. The result must hold at least one frequency.
    Eigen::Index k = 0;
    const double largest = r.max_excursion.maxCoeff(&k);
    Eigen::Index strip = 0;
    r.excursion_peak.row(k).maxCoeff(&strip);
    // The lowest voltage over the grid is the one that reaches the limit first: 0.5 mm at 2.83 V
    // against a 1 mm limit gives 5.66 V.
    lines.push_back("Largest excursion at " + short_number(model::drive_voltage) +
                    " V: " + short_number(largest * 1e3) + " mm peak at " + hertz(r.f(k)) +
                    " (strip " + std::to_string(strip + 1) + "); the limit " +
                    short_number(r.excursion_limit * 1e3) + " mm (" +
                    short_number(r.excursion_limit / design.d) + " of the spacing) is reached at " +
                    short_number(r.excursion_voltage.minCoeff()) + " V in");
    return lines;
}

} // namespace sim
