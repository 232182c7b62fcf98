#pragma once

#include "model/model.hpp"
#include "sim/diaphragm_settings.hpp"
#include "sim/drive.hpp"
#include "sim/measurement.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One parameter the fit may move, named as tamblor-sim's option without the dashes
// ("spacing", "static", "trafo", "resistor3", "leakage", …), in that option's unit, between
// `low` and `high`.
struct FitParameter {
    std::string name;
    std::optional<double> low;
    std::optional<double> high;
};

// "spacing, static:3000:6000, resistor3": names with optional bounds. Throws model::Error
// naming --fit-parameters.
[[nodiscard]] std::vector<FitParameter> parse_fit_parameters(std::string_view text);

// The names a fit can move, for messages and --help; with `film` also the membrane film's
// settings (tension, film-thickness, film-density, support-spacing, damping).
[[nodiscard]] std::vector<std::string> fit_parameter_names(const FieldTexts& texts,
                                                           bool film = false);

// Writes `value` where the parameter lives (its field, its drive setting, its film setting or
// its place in the resistor list), as the fit writes its result. Throws model::Error for a name
// that is none.
void set_fit_parameter(const std::string& name, double value, FieldTexts& texts, DriveTexts& drive,
                       DiaphragmTexts& film);
void set_fit_parameter(const std::string& name, double value, FieldTexts& texts, DriveTexts& drive);

// What a fit starts from: the design's field texts and drive settings, the radiation model,
// the measured curves, the parameters and the band of frequencies compared. With the membrane
// film on (radiation.film set) the model's film is read from `film` at every trial point, so
// that its settings can be fitted; with the ideal film `film` is not used.
struct FitProblem {
    FieldTexts texts;
    DriveTexts drive;
    RadiationSettings radiation;
    DiaphragmTexts film;
    std::vector<Measurement> measured;
    std::vector<FitParameter> parameters;
    double f_low = 20;     // Hz
    double f_high = 20000; // Hz
    int max_evaluations = 2000;
};

struct FittedParameter {
    std::string name;
    double start = 0;
    double fitted = 0;
    double low = 0;
    double high = 0;
    // RMS dB change of the model over the compared points for a 1 % change of this parameter.
    double sensitivity_db_per_percent = 0;
    // One standard error in percent at the residual left (Gauss–Newton, the others free);
    // infinite where the data cannot tell this parameter from the others.
    double uncertainty_percent = 0;
};

struct FitResult {
    std::vector<FittedParameter> parameters;
    double rms_db_before = 0;
    double rms_db_after = 0;
    int evaluations = 0;
    std::size_t points = 0; // measured points compared
    // Trial points at which the film collapsed under the bias: each was given a penalty above
    // the start's difference, so the search turned back, and the fit went on.
    int collapsed = 0;
    FieldTexts texts; // the design with the fitted values
    DriveTexts drive;
    DiaphragmTexts film;
};

// The model's curve for one measurement with `texts` and `drive`: dB re 20 µPa at the design's
// distance for 2.83 V at the input (a response at its set angle, 0° without one) or 20·log10
// of |Z| (an impedance), at the measurement's frequencies. With the membrane film on, the film
// is driven by the strip pressures of the drive settings' transformer. Throws model::Error
// when the film collapses under the bias.
[[nodiscard]] model::Vector model_curve(const FieldTexts& texts, const DriveTexts& drive,
                                        const RadiationSettings& radiation,
                                        const Measurement& measured, unsigned threads = 1);

// Minimises the RMS dB difference over the band (a global search then a local polish, NLopt).
// `progress` (may be empty) hears the evaluations done and the best RMS so far; returning
// false stops the fit, which then reports its best point. Throws model::Error for a parameter
// that does not exist, a film setting while the film is ideal, a start of 0 without bounds,
// bounds that do not hold the start, a band that holds no measured point, or a film that
// collapses at the start.
[[nodiscard]] FitResult fit(const FitProblem& problem,
                            const std::function<bool(int, double)>& progress = {},
                            unsigned threads = 1);

} // namespace sim
