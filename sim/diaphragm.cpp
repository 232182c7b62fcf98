#include "sim/diaphragm.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

namespace sim {

namespace {

using model::pi;
using model::two_pi;

constexpr std::array<DiaphragmSettingInfo, diaphragm_setting_count> infos{{
    {"film-thickness", "Film thickness (µm)", "6", ""},
    {"film-density", "Film density (kg/m³)", "1390", ""},
    {"tension", "Film tension (N/m)", "300", ""},
    {"support-spacing", "Support spacing along the height (mm)", "", "the panel's height"},
    {"supports", "Vertical supports (mm from the centre)", "", "none"},
    {"damping", "Film damping (Pa·s/m)", "0", ""},
    {"excursion-limit", "Excursion limit (fraction of the spacing)", "1/3", ""},
}};

constexpr double max_thickness_um = 1000;
constexpr double max_density = 25'000;
constexpr double max_tension = 100'000;
constexpr double max_spacing_mm = 100'000;
constexpr double max_damping = 1e6;

[[noreturn]] void reject(const DiaphragmTexts& texts, DiaphragmSetting setting,
                         const std::string& expects) {
    const DiaphragmSettingInfo& info = diaphragm_setting_info(setting);
    throw model::Error(std::string(info.option), std::string(info.label) + ": expects " + expects +
                                                     ", got " +
                                                     platform::quoted_text(texts[setting]));
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

std::optional<double> one_number(std::string_view text) {
    const std::vector<double> values = platform::text_to_numbers(text);
    if (values.size() != 1 || !std::isfinite(values[0])) {
        return std::nullopt;
    }
    return values[0];
}

std::string number_text(double value) {
    return platform::general_number_text(value);
}

// A number from lo to hi (lo itself allowed when `closed`).
double ranged(const DiaphragmTexts& texts, DiaphragmSetting setting, double lo, bool closed,
              double hi) {
    const auto value = one_number(texts[setting]);
    if (!value || (closed ? *value < lo : *value <= lo) || *value > hi) {
        reject(texts, setting,
               std::string("one number ") + (closed ? "from " : "above ") + number_text(lo) +
                   (closed ? " to " : " up to ") + number_text(hi));
    }
    return *value;
}

// A fraction as a number or a ratio "a/b", strictly between 0 and 1.
double fraction(const DiaphragmTexts& texts, DiaphragmSetting setting) {
    const std::string& text = texts[setting];
    std::optional<double> value;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        value = one_number(text);
    } else {
        const auto num = one_number(std::string_view(text).substr(0, slash));
        const auto den = one_number(std::string_view(text).substr(slash + 1));
        if (num && den && *den != 0) {
            value = *num / *den;
        }
    }
    if (!value || !(*value > 0) || !(*value < 1)) {
        reject(texts, setting, "a fraction above 0 and below 1 (a number or a ratio such as 1/3)");
    }
    return *value;
}

double panel_width(const Design& design) {
    return model::wire_count(design.Nx) * design.dx;
}

// Speed of the film's own (tension) wave, m/s.
double film_wave_speed(const DiaphragmSettings& s) {
    return std::sqrt(s.tension / (s.thickness * s.density));
}

double slowest_wave(const DiaphragmSettings& s) {
    return std::min(model::speed_of_sound, film_wave_speed(s));
}

Eigen::Index strip_count(const Design& design) {
    return static_cast<Eigen::Index>(model::wire_count(design.Nx));
}

Eigen::Index node_estimate(const Design& design, int elements) {
    return (strip_count(design) + 2) * elements + 1;
}

// Runs body(i) for i in [0, n) on up to `threads` threads (0: one per hardware thread); a fault
// in one stops the others and is rethrown once all have been joined.
template <typename Body> void for_each_index(std::size_t n, unsigned threads, const Body& body) {
    const unsigned available =
        threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
    const std::size_t count = std::min<std::size_t>(available, std::max<std::size_t>(n, 1));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::exception_ptr> faults(count);
    const auto work = [&](std::size_t slot) noexcept {
        try {
            for (std::size_t i = next++; i < n && !stop; i = next++) {
                body(i);
            }
        } catch (...) {
            faults[slot] = std::current_exception();
            stop = true;
        }
    };
    {
        std::vector<std::jthread> pool;
        for (std::size_t t = 1; t < count; ++t) {
            try {
                pool.emplace_back(work, t);
            } catch (const std::system_error&) {
                break;
            }
        }
        work(0);
    }
    for (const std::exception_ptr& fault : faults) {
        if (fault) {
            std::rethrow_exception(fault);
        }
    }
}

} // namespace

const std::array<DiaphragmSettingInfo, diaphragm_setting_count>& diaphragm_setting_infos() {
    return infos;
}

const DiaphragmSettingInfo& diaphragm_setting_info(DiaphragmSetting setting) {
    return infos[static_cast<std::size_t>(setting)];
}

DiaphragmSettings diaphragm_from_texts(const DiaphragmTexts& texts, const Design& design) {
    using S = DiaphragmSetting;
    DiaphragmSettings s;
    s.thickness = ranged(texts, S::thickness, 0, false, max_thickness_um) * 1e-6;
    s.density = ranged(texts, S::density, 0, false, max_density);
    s.tension = ranged(texts, S::tension, 0, false, max_tension);
    s.support_spacing = blank(texts[S::support_spacing])
                            ? design.h
                            : ranged(texts, S::support_spacing, 0, false, max_spacing_mm) * 1e-3;
    if (!blank(texts[S::supports])) {
        const std::vector<double> mm = platform::text_to_numbers(texts[S::supports]);
        const double half_mm = panel_width(design) / 2 * 1e3;
        const std::string expects = "positions in mm from the panel's centre, each inside the "
                                    "panel (between -" +
                                    number_text(half_mm) + " and " + number_text(half_mm) + ")";
        if (mm.empty()) {
            reject(texts, S::supports, expects);
        }
        for (const double x : mm) {
            // Typed positions on the edge itself (a rounding away from it) are outside too.
            if (!(std::abs(x) < half_mm * (1 - 1e-12))) {
                reject(texts, S::supports, expects);
            }
            s.supports.push_back(x * 1e-3);
        }
        std::sort(s.supports.begin(), s.supports.end());
    }
    s.damping = ranged(texts, S::damping, 0, true, max_damping);
    s.excursion_limit = fraction(texts, S::excursion_limit);
    return s;
}

model::Film film_of(const Design& design, const DiaphragmSettings& s) {
    return {s.thickness * s.density, s.tension, s.support_spacing, s.damping, design.d,
            design.Vstatic};
}

int elements_per_strip(const Design& design, const DiaphragmSettings& settings,
                       const FilmDiscretisation& mesh, double w) {
    const double wanted = std::ceil(w / slowest_wave(settings) * design.dx / mesh.wave_fraction);
    return static_cast<int>(std::clamp(wanted, static_cast<double>(mesh.min_elements),
                                       static_cast<double>(mesh.max_elements)));
}

model::FilmStability diaphragm_stability(const Design& design, const DiaphragmSettings& settings) {
    // The finest mesh a run uses: the figures converge from above as it refines.
    const model::FilmMesh mesh = model::film_mesh(
        strip_count(design), design.dx, FilmDiscretisation{}.max_elements, settings.supports);
    return model::film_stability(mesh, film_of(design, settings));
}

model::ComplexMatrix film_response(const Design& design, const RadiationSettings& radiation,
                                   const model::Vector& f, const model::ComplexMatrix& air_load,
                                   unsigned threads) {
    const Eigen::Index n = f.size();
    StripDrive drive;
    drive.f = f;
    drive.w_ext = with_step_below(f) * two_pi; // row 0 is dropped, as strip_drive's
    drive.p.resize(n + 1, air_load.cols());
    drive.p.row(0) = air_load.row(0) / 2;
    drive.p.bottomRows(n) = air_load / 2;
    const auto points = model::horizontal_points(design.phi, design.r, radiation.listener_height);
    return radiate(design, radiation, drive, points, design.phi, threads);
}

namespace {

// The checks every film run makes: the film holds the bias, and the mesh is not too large.
// Returns the elements per strip at each frequency.
std::vector<int> checked_elements(const Design& design, const DiaphragmSettings& settings,
                                  const model::FilmStability& st, const model::Vector& f,
                                  const FilmDiscretisation& discretisation) {
    if (f.size() < 1) {
        throw model::Error("diaphragm", "Diaphragm: no frequencies to run");
    }
    if (!st.stable()) {
        std::string message = "Diaphragm: the film collapses onto a stator at " +
                              number_text(design.Vstatic) + " V bias: this tension holds up to " +
                              number_text(st.pull_in_bias) + " V; a tension of " +
                              number_text(st.tension_needed) + " N/m";
        if (std::isfinite(st.spacing_needed)) {
            message += " or supports every " + number_text(st.spacing_needed * 1e3) +
                       " mm along the height";
        }
        throw model::Error("diaphragm",
                           message + " would hold " + number_text(design.Vstatic) + " V");
    }
    std::vector<int> elements;
    int finest = discretisation.min_elements;
    for (Eigen::Index i = 0; i < f.size(); ++i) {
        elements.push_back(elements_per_strip(design, settings, discretisation, two_pi * f(i)));
        finest = std::max(finest, elements.back());
    }
    if (static_cast<double>(node_estimate(design, finest)) > max_film_nodes) {
        throw model::Error("diaphragm", "Diaphragm: " + std::to_string(strip_count(design)) +
                                            " strips at " + std::to_string(finest) +
                                            " elements each would take far too long to solve "
                                            "(at most " +
                                            number_text(max_film_nodes) + " nodes)");
    }
    return elements;
}

// The film's strip means under the strip pressures `drive` (rows one step below f(0) first).
struct FilmSolution {
    model::ComplexMatrix velocity;
    model::ComplexMatrix air_load;
    model::RealMatrix excursion_peak;
    model::Vector power_to_air;
};

FilmSolution solve_strips(const Design& design, const DiaphragmSettings& settings,
                          const StripDrive& drive, const std::vector<int>& elements,
                          unsigned threads) {
    const model::Vector& f = drive.f;
    const Eigen::Index nf = f.size();
    const Eigen::Index strips = strip_count(design);
    // One operator per mesh fineness, built before the threads share them.
    std::map<int, model::AirOperator> operators;
    for (const int e : elements) {
        if (!operators.contains(e)) {
            operators.emplace(
                e, model::air_operator(model::film_mesh(strips, design.dx, e, settings.supports)));
        }
    }
    const model::Film film = film_of(design, settings);
    FilmSolution out;
    out.velocity.resize(nf, strips);
    out.air_load.resize(nf, strips);
    out.excursion_peak.resize(nf, strips);
    out.power_to_air.resize(nf);
    for_each_index(static_cast<std::size_t>(nf), threads, [&](std::size_t k) {
        const auto i = static_cast<Eigen::Index>(k);
        const model::AirOperator& air = operators.at(elements[k]);
        const double w = two_pi * f(i);
        // Twice the one-face pressure p, in Pa: the force per area on the film.
        const Eigen::VectorXcd force =
            (drive.p.row(i + 1).transpose() * (2 * model::reference_pressure)).matrix();
        const model::FilmState state =
            model::solve_film(air, film, w, force, model::air_density, model::speed_of_sound);
        out.velocity.row(i) = model::strip_means(air.mesh, state.v).transpose().array();
        out.air_load.row(i) =
            model::strip_means(air.mesh, state.mu).transpose().array() / model::reference_pressure;
        out.excursion_peak.row(i) =
            model::strip_peaks(air.mesh, state.v).transpose().array() * (std::sqrt(2.0) / w);
        out.power_to_air(i) = model::width_integral(air.mesh, state.mu, state.v).real();
    });
    return out;
}

} // namespace

DiaphragmResult run_diaphragm(const Design& design, const DiaphragmSettings& settings,
                              const RadiationSettings& radiation, const model::Vector& f,
                              const FilmDiscretisation& discretisation, unsigned threads) {
    const Eigen::Index nf = f.size();
    DiaphragmResult result;
    result.f = f;
    result.stability = diaphragm_stability(design, settings);
    result.elements = checked_elements(design, settings, result.stability, f, discretisation);
    result.resolved_to_hz = discretisation.wave_fraction * discretisation.max_elements *
                            slowest_wave(settings) / design.dx / two_pi;
    result.excursion_limit = settings.excursion_limit * design.d;

    FilmSolution solved =
        solve_strips(design, settings, strip_drive(design, f), result.elements, threads);
    result.velocity = std::move(solved.velocity);
    result.air_load = std::move(solved.air_load);
    result.excursion_peak = std::move(solved.excursion_peak);
    result.power_to_air = std::move(solved.power_to_air);
    result.max_excursion = result.excursion_peak.rowwise().maxCoeff();
    result.excursion_voltage = model::drive_voltage * result.excursion_limit / result.max_excursion;
    result.q = film_response(design, radiation, f, result.air_load, threads);

    // The air-loaded resonance: the peak of the width-mean velocity, searched between the grid
    // peak's neighbours; at an end of the grid it lies outside, and only the end is known.
    const model::Vector mean_v = result.velocity.rowwise().mean().abs();
    Eigen::Index top = 0;
    mean_v.maxCoeff(&top);
    result.resonance_air_hz = f(top);
    result.resonance_q = std::numeric_limits<double>::quiet_NaN();
    if (top > 0 && top + 1 < nf) {
        const AirResonance peak =
            air_resonance(design, settings, f(top - 1), f(top + 1), discretisation);
        result.resonance_air_hz = peak.hz;
        result.resonance_q = peak.q;
    }
    return result;
}

StripDrive film_strip_drive(const Design& design, const DiaphragmSettings& settings,
                            const StripDrive& network, unsigned threads,
                            const FilmDiscretisation& discretisation) {
    const std::vector<int> elements = checked_elements(
        design, settings, diaphragm_stability(design, settings), network.f, discretisation);
    const FilmSolution solved = solve_strips(design, settings, network, elements, threads);
    StripDrive drive;
    drive.f = network.f;
    drive.w_ext = network.w_ext;
    drive.p.resize(network.f.size() + 1, solved.air_load.cols());
    drive.p.row(0) = solved.air_load.row(0) / 2;
    drive.p.bottomRows(network.f.size()) = solved.air_load / 2;
    return drive;
}

AirResonance air_resonance(const Design& design, const DiaphragmSettings& settings, double lo_hz,
                           double hi_hz, const FilmDiscretisation& discretisation) {
    const model::AirOperator air = model::air_operator(model::film_mesh(
        strip_count(design), design.dx,
        elements_per_strip(design, settings, discretisation, two_pi * hi_hz), settings.supports));
    const model::Film film = film_of(design, settings);
    const Eigen::VectorXcd force = Eigen::VectorXcd::Ones(air.mesh.strips);
    const auto response = [&](double log_f) {
        const double w = two_pi * std::exp(log_f);
        const model::FilmState s =
            model::solve_film(air, film, w, force, model::air_density, model::speed_of_sound);
        return std::abs(model::strip_means(air.mesh, s.v).mean());
    };
    // Golden section for the peak in log frequency.
    constexpr int steps = 40;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = std::log(lo_hz);
    double b = std::log(hi_hz);
    double x1 = b - g * (b - a);
    double x2 = a + g * (b - a);
    double y1 = response(x1);
    double y2 = response(x2);
    for (int i = 0; i < steps; ++i) {
        if (y1 > y2) {
            b = x2;
            x2 = x1;
            y2 = y1;
            x1 = b - g * (b - a);
            y1 = response(x1);
        } else {
            a = x1;
            x1 = x2;
            y1 = y2;
            x2 = a + g * (b - a);
            y2 = response(x2);
        }
    }
    const double x_peak = (a + b) / 2;
    const double half_power = response(x_peak) / std::sqrt(2.0);
    // Each half-power point by bisection, the search widened by octaves until it is inside.
    const auto crossing = [&](double step) {
        double inside = x_peak;
        double outside = x_peak + step;
        for (int i = 0; i < 6 && response(outside) > half_power; ++i) {
            inside = outside;
            outside += step;
        }
        for (int i = 0; i < steps; ++i) {
            const double mid = (inside + outside) / 2;
            (response(mid) > half_power ? inside : outside) = mid;
        }
        return std::exp((inside + outside) / 2);
    };
    const double below = crossing(-std::log(2.0));
    const double above = crossing(std::log(2.0));
    return {std::exp(x_peak), std::exp(x_peak) / (above - below)};
}

} // namespace sim
