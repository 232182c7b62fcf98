#include "sim/diaphragm.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "model/film_modes.hpp"
#include "model/parallel.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace sim {

namespace {

using model::pi;
using model::two_pi;

// The rows stand in the order of DiaphragmSetting, since diaphragm_setting_info indexes by the
// enum's value. The default texts are repeated in DiaphragmTexts' initialiser, so a change here
// must be made there too.
constexpr std::array<DiaphragmSettingInfo, diaphragm_setting_count> infos{{
    {"film-thickness", "Film thickness (µm)", "6", ""},
    {"film-density", "Film density (kg/m³)", "1390", ""},
    {"tension", "Film tension (N/m)", "300", ""},
    {"support-spacing", "Support spacing along the height (mm)", "", "the panel's height"},
    {"supports", "Vertical supports (mm from the centre)", "", "none"},
    {"damping", "Film damping (Pa·s/m)", "0", ""},
    {"excursion-limit", "Excursion limit (fraction of the spacing)", "1/3", ""},
}};

// Upper limits in the units typed (µm, mm), compared before the conversion to SI.
constexpr double max_thickness_um = 1000;
constexpr double max_density = 25'000;
constexpr double max_tension = 100'000;
constexpr double max_spacing_mm = 100'000;
constexpr double max_damping = 1e6;

// The option name goes in as the error's first argument, while the message uses the label and
// quotes the text as typed.
[[noreturn]] void reject(const DiaphragmTexts& texts, DiaphragmSetting setting,
                         const std::string& expects) {
    const DiaphragmSettingInfo& info = diaphragm_setting_info(setting);
    throw model::Error(std::string(info.option), std::string(info.label) + ": expects " + expects +
                                                     ", got " +
                                                     platform::quoted_text(texts[setting]));
}

// Spaces and tabs count as blank, so a field holding just these takes its blank meaning instead of
// being rejected.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Anything other than exactly one finite number gives an empty result, so callers need no separate
// test for NaN or infinity.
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
    // With `closed` a value equal to lo passes, which is how a damping of 0 is accepted while a
    // thickness of 0 is refused. hi itself is allowed either way.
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
    // Splits at the first slash: "1/3" gives 1 and 3, hence 0.333. A missing part or a zero
    // denominator leaves value empty, and the range check below rejects it.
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

// Each strip is dx wide, so the width is the strip count times dx, in metres.
double panel_width(const Design& design) {
    return model::wire_count(design.Nx) * design.dx;
}

// Speed of the film's own (tension) wave, m/s.
double film_wave_speed(const DiaphragmSettings& s) {
    // Thickness times density is the mass per area. The default film has 6e-6 × 1390 = 0.00834
    // kg/m², and at 300 N/m its wave runs at about 190 m/s, slower than sound.
    return std::sqrt(s.tension / (s.thickness * s.density));
}

// At a given frequency the slower wave is the shorter one, so it decides how fine the mesh must
// be.
double slowest_wave(const DiaphragmSettings& s) {
    return std::min(model::speed_of_sound, film_wave_speed(s));
}

Eigen::Index strip_count(const Design& design) {
    return static_cast<Eigen::Index>(model::wire_count(design.Nx));
}

// Used to refuse a run before any mesh is built. At 8 elements a strip, 372 strips give 2993 nodes
// and pass max_film_nodes, while 373 give 3001 and do not.
Eigen::Index node_estimate(const Design& design, int elements) {
    return (strip_count(design) + 2) * elements + 1;
}

// The most elements per strip a run uses: the discretisation's most, or fewer where that keeps
// one solve within max_film_nodes (a wide panel then resolves the film's wave less far).
int most_elements(const Design& design, const FilmDiscretisation& mesh) {
    const auto within = static_cast<int>(
        std::min<Eigen::Index>(mesh.max_elements, static_cast<Eigen::Index>(max_film_nodes - 1) /
                                                      (strip_count(design) + 2)));
    return std::max(mesh.min_elements, within);
}

// Seconds one core takes for one frequency on a mesh of n nodes (upper figures for the machine
// of the README's speed note, measured on the dense grid). In the film's modes (a film held at
// its ends alone): the air's rows and about ten GMRES steps of three O(n²) passes each. Otherwise
// the air matrix and about a dozen preconditioned steps, O(n²), and a factorisation of the
// mirrored half, O(n³), about every eighth frequency.
double seconds_per_frequency(Eigen::Index nodes, bool modal) {
    const auto n = static_cast<double>(nodes);
    if (modal) {
        return 8e-9 * n * n + 1e-4;
    }
    return 2.5e-8 * n * n + (4e-10 * n * n * n / 8 + 3e-8 * n * n) / 8;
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
    // A blank spacing takes the design's height, already in metres, so it skips both the range
    // check and the conversion from mm.
    s.support_spacing = blank(texts[S::support_spacing])
                            ? design.h
                            : ranged(texts, S::support_spacing, 0, false, max_spacing_mm) * 1e-3;
    if (!blank(texts[S::supports])) {
        const std::vector<double> mm = platform::text_to_numbers(texts[S::supports]);
        // Positions count from the panel's centre, so a panel 0.6 m wide takes positions between
        // -300 and 300 mm.
        const double half_mm = panel_width(design) / 2 * 1e3;
        const std::string expects = "positions in mm from the panel's centre, each inside the "
                                    "panel (between -" +
                                    number_text(half_mm) + " and " + number_text(half_mm) + ")";
        // A text that is not blank yet yields no numbers is an error, whereas a blank one means no
        // supports.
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
        // Positions may be typed in any order, but DiaphragmSettings promises them ascending.
        // Repeated positions are kept.
        std::sort(s.supports.begin(), s.supports.end());
    }
    s.damping = ranged(texts, S::damping, 0, true, max_damping);
    s.excursion_limit = fraction(texts, S::excursion_limit);
    return s;
}

model::Film film_of(const Design& design, const DiaphragmSettings& s) {
    // Filled by position, so the order must follow model::Film's members: mass per area, tension,
    // support spacing, damping, the gap d and the bias.
    return {s.thickness * s.density, s.tension, s.support_spacing, s.damping, design.d,
            design.Vstatic};
}

int elements_per_strip(const Design& design, const DiaphragmSettings& settings,
                       const FilmDiscretisation& mesh, double w) {
    const double wanted = std::ceil(w / slowest_wave(settings) * design.dx / mesh.wave_fraction);
    return static_cast<int>(std::clamp(wanted, static_cast<double>(mesh.min_elements),
                                       static_cast<double>(most_elements(design, mesh))));
}

model::FilmStability diaphragm_stability(const Design& design, const DiaphragmSettings& settings) {
    // Finer than any run's mesh (the figures converge from above, O(h²)), and cheap: the
    // tension's operator is tridiagonal.
    constexpr int elements = 8;
    const model::FilmMesh mesh =
        model::film_mesh(strip_count(design), design.dx, elements, settings.supports);
    return model::film_stability(mesh, film_of(design, settings));
}

model::ComplexMatrix film_response(const Design& design, const RadiationSettings& radiation,
                                   const model::Vector& f, const model::ComplexMatrix& air_load,
                                   unsigned threads) {
    const Eigen::Index n = f.size();
    StripDrive drive;
    drive.f = f;
    drive.w_ext = with_step_below(f) * two_pi; // row 0 is dropped, as strip_drive's
    // One row more than f, to match w_ext with its extra step below the grid; that row repeats the
    // first frequency's load. The halves turn the load on both faces into the one-face pressure
    // StripDrive holds, the reverse of the doubling in run_diaphragm.
    drive.p.resize(n + 1, air_load.cols());
    drive.p.row(0) = air_load.row(0) / 2;
    drive.p.bottomRows(n) = air_load / 2;
    const auto points = model::horizontal_points(design.phi, design.r, radiation.listener_height);
    return radiate(design, radiation, drive, points, design.phi, threads);
}

namespace {

// The air-loaded resonance on a given mesh (and its modes, when the caller has them).
AirResonance resonance_on(const model::AirOperator& air,
                          std::shared_ptr<const model::FilmModes> modes, const model::Film& film,
                          double lo_hz, double hi_hz,
                          std::unique_ptr<model::ModalWorkspace> workspace = nullptr) {
    const Eigen::VectorXcd force = Eigen::VectorXcd::Ones(air.mesh.strips);
    model::FilmSolver solver(air, film, model::air_density, model::speed_of_sound, std::move(modes),
                             std::move(workspace));
    return response_resonance(
        [&](double hz) {
            const model::FilmState s = solver.solve(two_pi * hz, force);
            return model::strip_means(air.mesh, s.v).mean();
        },
        lo_hz, hi_hz);
}

// The film's solve on drive.f; `whole` adds the listener response and the resonance search,
// which a caller wanting only the air load goes without.
DiaphragmResult film_run(const Design& design, const DiaphragmSettings& settings,
                         const RadiationSettings& radiation, const StripDrive& drive,
                         const FilmDiscretisation& discretisation, unsigned threads,
                         const FilmProgress& progress, bool whole) {
    const model::Vector& f = drive.f;
    const Eigen::Index nf = f.size();
    const Eigen::Index strips = strip_count(design);
    if (nf < 1) {
        throw model::Error("diaphragm", "Diaphragm: no frequencies to run");
    }
    DiaphragmResult result;
    result.f = f;
    result.stability = diaphragm_stability(design, settings);
    const model::FilmStability& st = result.stability;
    if (!st.stable()) {
        std::string message = "Diaphragm: the film collapses onto a stator at " +
                              number_text(design.Vstatic) + " V bias: this tension holds up to " +
                              platform::short_number_text(st.pull_in_bias) + " V; a tension of " +
                              platform::short_number_text(st.tension_needed) + " N/m";
        if (std::isfinite(st.spacing_needed)) {
            message += " or supports every " +
                       platform::short_number_text(st.spacing_needed * 1e3) +
                       " mm along the height";
        }
        throw model::Error("diaphragm",
                           message + " would hold " + number_text(design.Vstatic) + " V");
    }
    if (static_cast<double>(node_estimate(design, discretisation.min_elements)) > max_film_nodes) {
        throw model::Error("diaphragm",
                           "Diaphragm: " + std::to_string(strips) + " strips at " +
                               std::to_string(discretisation.min_elements) +
                               " elements each would take far too long to solve (at most " +
                               number_text(max_film_nodes) + " nodes): fewer strips would do");
    }
    double seconds = 0;
    const bool modal = settings.supports.empty();
    for (Eigen::Index i = 0; i < nf; ++i) {
        result.elements.push_back(
            elements_per_strip(design, settings, discretisation, two_pi * f(i)));
        seconds += seconds_per_frequency(node_estimate(design, result.elements.back()), modal);
    }
    // The resonance search, in the bass: about 10 solves on one solver.
    if (whole) {
        seconds +=
            12 * seconds_per_frequency(node_estimate(design, result.elements.front()), modal);
    }
    seconds /= model::thread_count(threads);
    if (seconds > max_film_seconds) {
        throw model::Error("diaphragm", "Diaphragm: " + std::to_string(strips) + " strips on " +
                                            std::to_string(nf) +
                                            " frequencies would take too long to solve (about " +
                                            number_text(std::round(seconds)) + " s, at most " +
                                            number_text(max_film_seconds) +
                                            "): fewer strips or frequencies, or more threads, "
                                            "would do");
    }
    result.resolved_to_hz = discretisation.wave_fraction * most_elements(design, discretisation) *
                            slowest_wave(settings) / design.dx / two_pi;
    result.excursion_limit = settings.excursion_limit * design.d;

    // One operator per mesh fineness, its kernel tables reaching the highest frequency the mesh
    // serves (the resonance search stays below that too), and the film's modes on it (a film
    // held at its ends alone), built before the threads share them.
    std::map<int, double> highest_hz; // at least 1 kHz: below, the tables cost nothing anyway
    for (Eigen::Index i = 0; i < nf; ++i) {
        double& hz = highest_hz[result.elements[static_cast<std::size_t>(i)]];
        hz = std::max({hz, f(i), 1e3});
    }
    std::map<int, model::AirOperator> operators;
    std::map<int, std::shared_ptr<const model::FilmModes>> modes;
    for (const int e : result.elements) {
        if (!operators.contains(e)) {
            const model::AirOperator& air =
                operators
                    .emplace(e, model::air_operator(
                                    model::film_mesh(strips, design.dx, e, settings.supports),
                                    two_pi * highest_hz.at(e) / model::speed_of_sound))
                    .first->second;
            if (model::has_film_modes(air.mesh)) {
                modes.emplace(e, std::make_shared<const model::FilmModes>(
                                     model::film_modes(air, model::is_mirrored(air.mesh))));
            }
        }
    }
    const auto modes_of = [&modes](int elements) {
        const auto found = modes.find(elements);
        return found == modes.end() ? nullptr : found->second;
    };
    const model::Film film = film_of(design, settings);
    result.velocity.resize(nf, strips);
    result.air_load.resize(nf, strips);
    result.excursion_peak.resize(nf, strips);
    result.power_to_air.resize(nf);
    // Runs of frequencies at one mesh fineness, cut into blocks of at most block_size: each block
    // on one thread, its solver (with a support inside) reusing one factorisation from frequency
    // to frequency. The blocks depend on the grid alone, so the answers do not depend on the
    // thread count.
    const Eigen::Index block_size = std::max(1, discretisation.block_size);
    std::vector<std::pair<Eigen::Index, Eigen::Index>> blocks; // [first, last)
    for (Eigen::Index i = 0; i < nf;) {
        Eigen::Index end = i + 1;
        while (end < nf && end - i < block_size &&
               result.elements[static_cast<std::size_t>(end)] ==
                   result.elements[static_cast<std::size_t>(i)]) {
            ++end;
        }
        blocks.emplace_back(i, end);
        i = end;
    }
    std::mutex progress_lock;
    std::size_t solved = 0;
    // The longest blocks start first, so that the last to start are short ones: by the mesh's
    // nodes³ for a block's first factorisation and nodes² for each further frequency, and of
    // equal estimates the higher frequencies first (their solvers factorise more often).
    std::vector<double> work; // from the last block to the first
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        const auto n = static_cast<double>(
            operators.at(result.elements[static_cast<std::size_t>(block->first)]).mesh.nodes());
        work.push_back(n * n * n + static_cast<double>(block->second - block->first - 1) * n * n);
    }
    const std::vector<std::size_t> order = model::longest_first(work);
    // The modal solves' buffers handed from block to block of a mesh (at most one set a thread),
    // so that each block does not allocate them and fault them in afresh.
    std::mutex workspaces_lock;
    std::map<int, std::vector<std::unique_ptr<model::ModalWorkspace>>> workspaces;
    const auto take_workspace = [&](int elements) {
        const std::scoped_lock lock(workspaces_lock);
        std::vector<std::unique_ptr<model::ModalWorkspace>>& kept = workspaces[elements];
        std::unique_ptr<model::ModalWorkspace> workspace;
        if (!kept.empty()) {
            workspace = std::move(kept.back());
            kept.pop_back();
        }
        return workspace;
    };
    model::parallel_for(blocks.size(), threads, [&](std::size_t k) {
        const auto [first, end] = blocks[blocks.size() - 1 - order[k]];
        const int elements = result.elements[static_cast<std::size_t>(first)];
        const model::AirOperator& air = operators.at(elements);
        model::FilmSolver solver(air, film, model::air_density, model::speed_of_sound,
                                 modes_of(elements), take_workspace(elements));
        for (Eigen::Index i = first; i < end; ++i) {
            const double w = two_pi * f(i);
            // Twice the one-face pressure p, in Pa: the force per area on the film.
            const Eigen::VectorXcd force =
                (drive.p.row(i + 1).transpose() * (2 * model::reference_pressure)).matrix();
            const model::FilmState state = solver.solve(w, force);
            result.velocity.row(i) = model::strip_means(air.mesh, state.v).transpose().array();
            result.air_load.row(i) = model::strip_means(air.mesh, state.mu).transpose().array() /
                                     model::reference_pressure;
            result.excursion_peak.row(i) =
                model::strip_peaks(air.mesh, state.v).transpose().array() * (std::sqrt(2.0) / w);
            result.power_to_air(i) = model::width_integral(air.mesh, state.mu, state.v).real();
            if (progress) {
                const std::scoped_lock lock(progress_lock);
                progress(++solved, static_cast<std::size_t>(nf));
            }
        }
        std::unique_ptr<model::ModalWorkspace> released = solver.release_workspace();
        if (released != nullptr) {
            const std::scoped_lock lock(workspaces_lock);
            workspaces[elements].push_back(std::move(released));
        }
    });
    result.max_excursion = result.excursion_peak.rowwise().maxCoeff();
    result.excursion_voltage = model::drive_voltage * result.excursion_limit / result.max_excursion;
    if (!whole) {
        return result;
    }
    result.q = film_response(design, radiation, f, result.air_load, threads);

    // The air-loaded resonance: the peak of the width-mean velocity, searched between the grid
    // peak's neighbours; at an end of the grid it lies outside, and only the end is known.
    const model::Vector mean_v = result.velocity.rowwise().mean().abs();
    Eigen::Index top = 0;
    mean_v.maxCoeff(&top);
    result.resonance_air_hz = f(top);
    result.resonance_q = std::numeric_limits<double>::quiet_NaN();
    if (top > 0 && top + 1 < nf) {
        // On the run's own mesh at the upper neighbour, with its modes.
        const int elements = result.elements[static_cast<std::size_t>(top + 1)];
        const AirResonance peak = resonance_on(operators.at(elements), modes_of(elements), film,
                                               f(top - 1), f(top + 1), take_workspace(elements));
        result.resonance_air_hz = peak.hz;
        result.resonance_q = peak.q;
    }
    return result;
}

} // namespace

DiaphragmResult run_diaphragm(const Design& design, const DiaphragmSettings& settings,
                              const RadiationSettings& radiation, const model::Vector& f,
                              const FilmDiscretisation& discretisation, unsigned threads,
                              const FilmProgress& progress) {
    return run_diaphragm(design, settings, radiation, strip_drive(design, f), discretisation,
                         threads, progress);
}

DiaphragmResult run_diaphragm(const Design& design, const DiaphragmSettings& settings,
                              const RadiationSettings& radiation, const StripDrive& drive,
                              const FilmDiscretisation& discretisation, unsigned threads,
                              const FilmProgress& progress) {
    return film_run(design, settings, radiation, drive, discretisation, threads, progress, true);
}

StripDrive film_strip_drive(const Design& design, const DiaphragmSettings& settings,
                            const StripDrive& network, unsigned threads,
                            const FilmDiscretisation& discretisation) {
    const DiaphragmResult solved = film_run(design, settings, RadiationSettings{}, network,
                                            discretisation, threads, {}, false);
    StripDrive drive;
    drive.f = network.f;
    drive.w_ext = network.w_ext;
    drive.p.resize(network.f.size() + 1, solved.air_load.cols());
    drive.p.row(0) = solved.air_load.row(0) / 2;
    drive.p.bottomRows(network.f.size()) = solved.air_load / 2;
    return drive;
}

namespace {

struct Sample {
    double f;
    std::complex<double> y;
};

// f/y through three samples: a quadratic in f, which a mass–spring–damper's f·Z is, and near
// an isolated resonance any response's nearly is.
class LocalFit {
public:
    LocalFit(const Sample& s0, const Sample& s1, const Sample& s2) {
        const std::complex<double> p0 = s0.f / s0.y;
        const std::complex<double> d01 = (s1.f / s1.y - p0) / (s1.f - s0.f);
        const std::complex<double> d12 = (s2.f / s2.y - s1.f / s1.y) / (s2.f - s1.f);
        a_ = (d12 - d01) / (s2.f - s0.f);
        b_ = d01 - a_ * (s0.f + s1.f);
        c_ = p0 - s0.f * (d01 - a_ * s1.f);
    }
    // |y| of the fit at f.
    [[nodiscard]] double magnitude(double f) const { return f / std::abs(value(f)); }
    // Negative below the fit's peak of |y|, positive above: the sign of d(|f/y|²/f²)/df.
    [[nodiscard]] double rising(double f) const {
        const std::complex<double> p = value(f);
        return ((2.0 * a_ * f + b_) * std::conj(p)).real() * f - std::norm(p);
    }
    // Negative where the fit's |y| is above level, positive where below.
    [[nodiscard]] double below(double f, double level) const {
        return std::norm(value(f)) - f * f / (level * level);
    }
    // The resonance's half-width in Hz: the imaginary part of the fit's zero nearest f (for a
    // mass–spring–damper r/(4πm), half the half-power points' distance).
    [[nodiscard]] double half_width(double f) const {
        if (std::abs(a_) * f <= 1e-12 * std::abs(b_)) {
            return std::abs((-c_ / b_).imag());
        }
        const std::complex<double> root = std::sqrt(b_ * b_ - 4.0 * a_ * c_);
        const std::complex<double> z1 = (-b_ + root) / (2.0 * a_);
        const std::complex<double> z2 = (-b_ - root) / (2.0 * a_);
        return std::abs((std::abs(z1 - f) < std::abs(z2 - f) ? z1 : z2).imag());
    }

private:
    [[nodiscard]] std::complex<double> value(double f) const { return (a_ * f + b_) * f + c_; }
    std::complex<double> a_; // f/y = a·f² + b·f + c
    std::complex<double> b_;
    std::complex<double> c_;
};

// The root of g between a, where it is negative, and b, where it is positive, by bisection (g
// is a fit: cheap); none when g is not so.
template <typename G> std::optional<double> rise_between(const G& g, double a, double b) {
    if (!(g(a) < 0 && g(b) > 0)) {
        return std::nullopt;
    }
    for (int i = 0; i < 200; ++i) {
        const double mid = (a + b) / 2;
        if (mid == a || mid == b) {
            break;
        }
        (g(mid) < 0 ? a : b) = mid;
    }
    return (a + b) / 2;
}

// The search's samples of the response and the fits through them.
class ResonanceSearch {
public:
    explicit ResonanceSearch(const FrequencyResponse& response) : response_(response) {}

    [[nodiscard]] int solves() const { return static_cast<int>(samples_.size()); }

    double magnitude_at(double f) {
        const std::complex<double> y = response_(f);
        samples_.push_back({f, y});
        return std::abs(y);
    }

    // A fit through the three samples nearest f, of samples within the gap of one another only
    // the newest (nearer ones would fit the solve's rounding); none when there are not three.
    [[nodiscard]] std::optional<LocalFit> fit_near(double f) {
        std::vector<const Sample*> kept;
        for (auto s = samples_.rbegin(); s != samples_.rend(); ++s) {
            if (std::abs(s->y) > 0 && std::isfinite(std::abs(s->y)) &&
                std::none_of(kept.begin(), kept.end(),
                             [&](const Sample* k) { return std::abs(k->f - s->f) <= gap_; })) {
                kept.push_back(&*s);
            }
        }
        if (kept.size() < 3) {
            return std::nullopt;
        }
        std::partial_sort(kept.begin(), kept.begin() + 3, kept.end(),
                          [f](const Sample* a, const Sample* b) {
                              return std::abs(a->f - f) < std::abs(b->f - f);
                          });
        const LocalFit fit(*kept[0], *kept[1], *kept[2]);
        const double width = fit.half_width(f);
        if (std::isfinite(width)) {
            gap_ = std::max(1e-5 * width, 1e-12 * f);
        }
        return fit;
    }

    // The peak of |y| between lo and hi.
    double peak(double lo, double hi) {
        magnitude_at(lo);
        magnitude_at(std::sqrt(lo * hi));
        magnitude_at(hi);
        constexpr int fitted_steps = 10; // then golden section alone
        double last = std::numeric_limits<double>::quiet_NaN();
        for (int step = 0; step < 60; ++step) {
            const Sample best = *std::max_element(
                samples_.begin(), samples_.end(),
                [](const Sample& a, const Sample& b) { return std::abs(a.y) < std::abs(b.y); });
            std::optional<LocalFit> fit;
            if (step < fitted_steps) {
                fit = fit_near(best.f);
            }
            // The peak lies between the best sample's neighbours (those within the gap
            // differ from it by the solve's rounding only).
            double a = lo;
            double b = hi;
            for (const Sample& s : samples_) {
                if (s.f < best.f - gap_) {
                    a = std::max(a, s.f);
                } else if (s.f > best.f + gap_) {
                    b = std::min(b, s.f);
                }
            }
            std::optional<double> next;
            if (fit) {
                next = rise_between([&](double x) { return fit->rising(x); }, a, b);
            }
            const bool fitted = next.has_value();
            if (!next) {
                constexpr double g = 0.3819660112501051; // 1 − 1/φ
                next =
                    best.f - a > b - best.f ? best.f - g * (best.f - a) : best.f + g * (b - best.f);
            }
            if (std::abs(*next - last) <= 1e-8 * *next || b - a <= 1e-8 * *next || known(*next)) {
                return *next;
            }
            last = *next;
            magnitude_at(last);
            if (fitted) {
                fitted_.push_back(last);
            }
        }
        return last;
    }

    // Where |y| falls to `level` on the side of `peak` that `octave` (±ln 2) points to, within
    // seven octaves.
    double crossing(double peak, double level, double octave) {
        const double limit = peak * std::exp(7 * octave);
        const auto beyond = [octave](double x, double from) { return (x - from) * octave > 0; };
        // What the samples say already: the nearest one below the level on this side, and the
        // farthest above it nearer than that.
        double inside = peak;
        double outside = std::numeric_limits<double>::quiet_NaN();
        for (const Sample& s : samples_) {
            if (beyond(s.f, peak) && std::abs(s.y) < level &&
                (std::isnan(outside) || beyond(outside, s.f))) {
                outside = s.f;
            }
        }
        for (const Sample& s : samples_) {
            if (beyond(s.f, inside) && std::abs(s.y) >= level &&
                (std::isnan(outside) || beyond(outside, s.f))) {
                inside = s.f;
            }
        }
        constexpr int fitted_steps = 10; // then bisection alone
        double last = std::numeric_limits<double>::quiet_NaN();
        for (int step = 0; step < 80; ++step) {
            const double end = std::isnan(outside) ? limit : outside;
            std::optional<double> next;
            if (step < fitted_steps) {
                if (const auto fit = fit_near(std::isnan(last) ? inside : last)) {
                    const auto g = [&](double x) { return fit->below(x, level); };
                    // Outwards from inside an eighth of an octave at a time.
                    for (double x = inside; !next && beyond(end, x);) {
                        double further = x * std::exp(octave / 8);
                        if (!beyond(end, further)) {
                            further = end;
                        }
                        next = rise_between(g, x, further);
                        x = further;
                    }
                }
            }
            const bool fitted = next.has_value();
            if (!next) {
                if (inside == limit) {
                    return limit;
                }
                next = std::isnan(outside)
                           ? (beyond(inside * std::exp(octave), limit) ? limit
                                                                       : inside * std::exp(octave))
                           : std::sqrt(inside * outside);
            }
            if (std::abs(*next - last) <= 1e-6 * std::abs(*next - peak) ||
                std::abs(end - inside) <= 1e-9 * peak || known(*next)) {
                return *next;
            }
            last = *next;
            (magnitude_at(last) >= level ? inside : outside) = last;
            if (fitted) {
                fitted_.push_back(last);
            }
        }
        return last;
    }

    // A fitted step has been solved within the gap of f already: the fits have come back to
    // it (solving there again would only take its place in them).
    [[nodiscard]] bool known(double f) const {
        return std::any_of(fitted_.begin(), fitted_.end(),
                           [&](double x) { return std::abs(x - f) <= gap_; });
    }

    // The fit's |y| at f.
    [[nodiscard]] double magnitude_near(double f) {
        const auto fit = fit_near(f);
        return fit ? fit->magnitude(f) : std::abs(samples_.back().y);
    }

private:
    const FrequencyResponse& response_;
    std::vector<Sample> samples_;
    std::vector<double> fitted_; // where fitted steps have solved
    double gap_ = 0;             // samples nearer to one another than this do not both enter a fit
};

} // namespace

AirResonance response_resonance(const FrequencyResponse& response, double lo_hz, double hi_hz) {
    ResonanceSearch search(response);
    const double peak = search.peak(lo_hz, hi_hz);
    const double half_power = search.magnitude_near(peak) / std::sqrt(2.0);
    const double below = search.crossing(peak, half_power, -std::log(2.0));
    const double above = search.crossing(peak, half_power, std::log(2.0));
    return {peak, peak / (above - below), search.solves()};
}

AirResonance air_resonance(const Design& design, const DiaphragmSettings& settings, double lo_hz,
                           double hi_hz, const FilmDiscretisation& discretisation) {
    const model::AirOperator air = model::air_operator(model::film_mesh(
        strip_count(design), design.dx,
        elements_per_strip(design, settings, discretisation, two_pi * hi_hz), settings.supports));
    return resonance_on(air, nullptr, film_of(design, settings), lo_hz, hi_hz);
}

} // namespace sim
