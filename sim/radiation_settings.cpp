/*
 * Turns the typed radiation texts into checked settings and computes the listener response those
 * settings choose. radiation_from_texts stops at the first bad text; panel_shape joins the result
 * to a design's dimensions, strip_drive gives the strip pressures per frequency, and radiate sums
 * them at the listener points. simulate and simulate_at run the press's own simulation first and
 * then overwrite q where the settings ask for a film or another geometry, leaving p as it was. The
 * film is tested before the geometry because its path goes through radiate, which handles both.
 */
#include "sim/radiation_settings.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/diaphragm.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace sim {

namespace {

using model::pi;

// Indexed by the enum's value, so the rows must keep the order of RadiationSetting. The default
// texts repeat those in RadiationTexts and have to change together with them.
constexpr std::array<RadiationSettingInfo, radiation_setting_count> infos{{
    {"radiation", "Radiation model", "2d"},
    {"listener-height", "Listener height (m)", "0"},
    {"strip", "Strip model", "line"},
    {"curvature", "Curvature radius (m)", "inf"},
    {"film", "Diaphragm", "ideal"},
}};

// The message is built from the text as typed, outer blanks included, not from the trimmed view
// the checks compare.
[[noreturn]] void reject(const RadiationTexts& texts, RadiationSetting setting,
                         const std::string& expects) {
    const RadiationSettingInfo& info = radiation_setting_info(setting);
    throw model::Error(std::string(info.key), std::string(info.label) + ": expects " + expects +
                                                  ", got " + platform::quoted_text(texts[setting]));
}

// Strips blanks and tabs only; a newline stays and makes the later comparison fail. The result is
// a view into the caller's string and must not outlive it. A text of nothing but blanks gives an
// empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One plain decimal number (no "inf", no "nan"), or nothing.
std::optional<double> number(std::string_view text) {
    const std::string_view t = trimmed(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars stops at the first character it cannot use, so "2 m" yields 2 with end short of
    // the text's end and is refused. It takes no leading plus sign, but it does accept "inf" and
    // "nan", hence the finite check.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string setting_text(RadiationSetting setting) {
    return std::string(radiation_setting_info(setting).label);
}

} // namespace

const std::array<RadiationSettingInfo, radiation_setting_count>& radiation_setting_infos() {
    return infos;
}

// The index is not checked, so the setting must be one of the enumerators.
const RadiationSettingInfo& radiation_setting_info(RadiationSetting setting) {
    return infos[static_cast<std::size_t>(setting)];
}

// Neither the film nor the listener's height counts here: a membrane on flat 2-D line strips is
// still the press's geometry, so callers that care about the film test it separately.
bool RadiationSettings::is_press_model() const {
    return !three_d && strip == model::StripShape::line && std::isinf(curvature);
}

// Starts from the default settings and assigns only what departs from them, so "line", "ideal" and
// "2d" need no branch of their own beyond being accepted. With several bad texts, the order of the
// checks decides which one is reported.
RadiationSettings radiation_from_texts(const RadiationTexts& texts) {
    RadiationSettings s;
    const std::string_view model_text = trimmed(texts[RadiationSetting::radiation]);
    if (model_text == "3d" || model_text == "3D") {
        s.three_d = true;
    } else if (model_text != "2d" && model_text != "2D") {
        reject(texts, RadiationSetting::radiation, "2d or 3d");
    }
    const auto height = number(texts[RadiationSetting::listener_height]);
    // The bounds are inclusive: 1000 passes and 1000.5 does not. The height is checked for the 2-D
    // model too, although it has no effect there.
    if (!height || std::abs(*height) > max_listener_height) {
        reject(texts, RadiationSetting::listener_height,
               "one number from -" + platform::general_number_text(max_listener_height) + " to " +
                   platform::general_number_text(max_listener_height));
    }
    s.listener_height = *height;
    const std::string_view strip_text = trimmed(texts[RadiationSetting::strip]);
    if (strip_text == "band") {
        s.strip = model::StripShape::band;
    } else if (strip_text != "line") {
        reject(texts, RadiationSetting::strip, "line or band");
    }
    const std::string_view curvature_text = trimmed(texts[RadiationSetting::curvature]);
    // The two words for a flat panel are caught before number sees the text, since number refuses
    // "inf"; the radius then keeps its infinite default. A negative radius such as -2 fails the
    // lower bound.
    if (curvature_text != "inf" && curvature_text != "flat") {
        const auto radius = number(curvature_text);
        if (!radius || *radius < min_curvature || *radius > max_curvature) {
            reject(texts, RadiationSetting::curvature,
                   "inf (flat) or a radius from " + platform::general_number_text(min_curvature) +
                       " to " + platform::general_number_text(max_curvature));
        }
        s.curvature = *radius;
    }
    const std::string_view film_text = trimmed(texts[RadiationSetting::film]);
    if (film_text == "membrane") {
        s.film = DiaphragmSettings{};
    } else if (film_text != "ideal") {
        reject(texts, RadiationSetting::film, "ideal or membrane");
    }
    return s;
}

RadiationSettings radiation_from_texts(const RadiationTexts& texts, const DiaphragmTexts& film,
                                       const Design& design) {
    RadiationSettings s = radiation_from_texts(texts);
    // The first overload fills film with default settings, which here only mark that the membrane
    // was chosen; the design's own values replace them. With the ideal film its texts are not
    // read, so a bad one among them raises no error.
    if (s.film) {
        s.film = diaphragm_from_texts(film, design);
    }
    return s;
}

std::string radiation_summary(const RadiationSettings& s) {
    std::string out = s.three_d ? "3-D radiation" : "2-D radiation";
    out += s.strip == model::StripShape::band ? ", band strips" : ", line strips";
    if (s.three_d) {
        out += ", listener at " + platform::general_number_text(s.listener_height) + " m height";
    }
    out += std::isinf(s.curvature)
               ? ", flat"
               : ", curvature radius " + platform::general_number_text(s.curvature) + " m";
    if (s.film) {
        out += ", membrane film";
    }
    return out;
}

model::PanelShape panel_shape(const Design& design, const RadiationSettings& settings) {
    const model::PanelShape shape{design.dx, design.h, settings.curvature, settings.strip};
    const double width = model::wire_count(design.Nx) * design.dx;
    // The panel is bent into an arc, so its width may not exceed the full circle 2πR. With a
    // radius of 0.1 m the circle is about 0.628 m: a panel 0.6 m wide passes and one of 0.7 m is
    // refused.
    if (!std::isinf(settings.curvature) && width > 2 * pi * settings.curvature) {
        throw model::Error(std::string(radiation_setting_info(RadiationSetting::curvature).key),
                           setting_text(RadiationSetting::curvature) +
                               ": expects a radius whose circle is at least the panel's width (" +
                               platform::general_number_text(width) + " m), got " +
                               platform::general_number_text(settings.curvature));
    }
    return shape;
}

StripDrive strip_drive(const Design& design, const model::Vector& f) {
    StripDrive drive;
    drive.f = f;
    // with_step_below puts one extra frequency in front, so w_ext and p have one row more than f:
    // 200 frequencies give 201 rows. Whoever reads p must take its bottom f.size() rows to line up
    // with f.
    drive.w_ext = with_step_below(f) * 2 * pi;
    const auto network = design.segtype == parallel ? model::eslfiltpar : model::eslfilt;
    drive.p = network(drive.w_ext, design.d, design.h, design.dx, design.Nx, design.R,
                      design.Ntrafo, design.Vstatic);
    return drive;
}

StripDrive strip_drive(const Design& design, const RadiationSettings& settings,
                       const model::Vector& f, unsigned threads) {
    // The film's drive is built from the network's, so the network runs in both cases; without a
    // film, threads is not used.
    if (!settings.film) {
        return strip_drive(design, f);
    }
    // Only the film's air load is wanted: the caller's sums radiate it.
    return film_strip_drive(design, *settings.film, strip_drive(design, f), threads);
}

model::ComplexMatrix radiate(const Design& design, const RadiationSettings& settings,
                             const StripDrive& drive,
                             const std::vector<model::ListenerPoint>& points,
                             const model::Vector& phi, unsigned threads) {
    const Eigen::Index n = drive.f.size();
    // Only the sizes are compared, so phi must hold the angles of points in the same order. An
    // empty phi with points given forces the general sums below. The press's sum takes the
    // extended grid, so its extra first row is dropped afterwards.
    if (settings.is_press_model() && phi.size() == static_cast<Eigen::Index>(points.size())) {
        return model::eslout(drive.w_ext, drive.p, design.dx, phi, design.r, threads).bottomRows(n);
    }
    const model::PanelShape shape = panel_shape(design, settings);
    // The general sums treat each row on its own wavenumber, so k and p both lose the extra first
    // row and stay paired.
    const model::Vector k = drive.w_ext.tail(n) / model::speed_of_sound;
    const model::ComplexMatrix p = drive.p.bottomRows(n);
    return settings.three_d ? model::radiate_3d(k, p, shape, points, threads)
                            : model::radiate_2d(k, p, shape, points, threads);
}

namespace {

// The result's q from the chosen model, at wavenumbers k.
void replace_response(SimulationResult& result, const model::Vector& k, const Design& design,
                      const RadiationSettings& settings, unsigned threads) {
    // k needs one entry per row of result.p, because the two are paired row by row.
    const auto points = model::horizontal_points(design.phi, design.r, settings.listener_height);
    const model::PanelShape shape = panel_shape(design, settings);
    result.q = settings.three_d ? model::radiate_3d(k, result.p, shape, points, threads)
                                : model::radiate_2d(k, result.p, shape, points, threads);
    check_finite(result, design);
}

// The result's q from the film's drive at result.f's rows from `first` on; the rows before
// repeat row `first`, as the press's grid computes its first row at its second frequency.
void replace_with_film(SimulationResult& result, Eigen::Index first, const Design& design,
                       const RadiationSettings& settings, unsigned threads) {
    // With 200 frequencies and first = 1, the drive is computed for the last 199, their responses
    // fill rows 1 to 199 of q, and row 0 copies row 1.
    const Eigen::Index n = result.f.size() - first;
    const StripDrive drive = strip_drive(design, settings, result.f.tail(n), threads);
    const auto points = model::horizontal_points(design.phi, design.r, settings.listener_height);
    const model::ComplexMatrix q = radiate(design, settings, drive, points, design.phi, threads);
    result.q.bottomRows(n) = q;
    for (Eigen::Index i = 0; i < first; ++i) {
        result.q.row(i) = q.row(0);
    }
    check_finite(result, design);
}

} // namespace

SimulationResult simulate(const Design& design, const RadiationSettings& settings,
                          unsigned threads) {
    SimulationResult result = simulate(design, threads);
    if (settings.film) {
        // A single frequency has no second row to borrow from. Skipping one there would leave an
        // empty grid and no row to copy, so first is 0.
        replace_with_film(result, result.f.size() > 1 ? 1 : 0, design, settings, threads);
    } else if (!settings.is_press_model()) {
        // The press's grid and its convention: the first row at the second row's wavenumber.
        model::Vector k = result.w / model::speed_of_sound;
        k(0) = k(1);
        replace_response(result, k, design, settings, threads);
    }
    return result;
}

SimulationResult simulate_at(const Design& design, const RadiationSettings& settings,
                             const model::Vector& f, unsigned threads) {
    // The base run supplies p and the other fields even when q is replaced. Here each row keeps
    // its own frequency, so no row is copied from its neighbour as in simulate.
    SimulationResult result = simulate_at(design, f, threads);
    if (settings.film) {
        replace_with_film(result, 0, design, settings, threads);
    } else if (!settings.is_press_model()) {
        replace_response(result, result.w / model::speed_of_sound, design, settings, threads);
    }
    return result;
}

} // namespace sim
