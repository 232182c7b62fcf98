#pragma once

#include "model/radiation3d.hpp"
#include "sim/diaphragm_settings.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The five radiation settings beyond the press: which model, the listener's height, the strips'
// shape across their width, the panel's curvature and the film (ideal, or a membrane with mass
// and tension loaded by the air).
enum class RadiationSetting : std::size_t { radiation, listener_height, strip, curvature, film };
inline constexpr std::size_t radiation_setting_count = 5;

struct RadiationSettingInfo {
    std::string_view key;          // the tamblor-sim option without "--", and the design key
    std::string_view label;        // how controls and messages name it
    std::string_view default_text; // the press's own model
};

[[nodiscard]] const std::array<RadiationSettingInfo, radiation_setting_count>&
radiation_setting_infos();
[[nodiscard]] const RadiationSettingInfo& radiation_setting_info(RadiationSetting setting);

// The settings as typed; the defaults are the press's model.
struct RadiationTexts {
    std::array<std::string, radiation_setting_count> text{"2d", "0", "line", "inf", "ideal"};

    [[nodiscard]] const std::string& operator[](RadiationSetting s) const {
        return text[static_cast<std::size_t>(s)];
    }
    std::string& operator[](RadiationSetting s) { return text[static_cast<std::size_t>(s)]; }
};

inline constexpr double max_listener_height = 1000; // m, either way
inline constexpr double min_curvature = 0.01;       // m
inline constexpr double max_curvature = 1e6;        // m

struct RadiationSettings {
    bool three_d = false;
    double listener_height = 0; // m above the panel's centre; the 2-D model has no height
    model::StripShape strip = model::StripShape::line;
    double curvature = std::numeric_limits<double>::infinity(); // m; infinite: flat
    // The film as a membrane with mass and tension loaded by the air; none: the ideal film,
    // whose strip pressures reach the air unchanged.
    std::optional<DiaphragmSettings> film;

    // The press's own geometry: 2-D lines on a flat panel (whatever the film).
    [[nodiscard]] bool is_press_model() const;
};

// Checks every text; throws model::Error naming the setting by its label, what it expects and
// what was typed. A membrane film gets the default film settings: a design's own film comes
// from the overload below.
[[nodiscard]] RadiationSettings radiation_from_texts(const RadiationTexts& texts);
// The radiation settings of a design with its film's texts: those are read (diaphragm_from_texts,
// its errors naming the film's setting) only when the film is the membrane.
[[nodiscard]] RadiationSettings
radiation_from_texts(const RadiationTexts& texts, const DiaphragmTexts& film, const Design& design);

// One line for file headers and status texts: "3-D radiation, band strips, listener 0.3 m up,
// curvature radius 2 m, membrane film".
[[nodiscard]] std::string radiation_summary(const RadiationSettings& settings);

// The panel as the strip models see it; throws model::Error naming the curvature when the arc
// would close on itself.
[[nodiscard]] model::PanelShape panel_shape(const Design& design,
                                            const RadiationSettings& settings);

// The strip pressures a run needs, on the grid `f` (Hz) with every row at its own frequency.
struct StripDrive {
    model::Vector f;        // Hz
    model::Vector w_ext;    // rad/s, one step below f(0) first, as simulate_at runs the networks
    model::ComplexMatrix p; // w_ext.size() rows
};
[[nodiscard]] StripDrive strip_drive(const Design& design, const model::Vector& f);
// The strip drive every listener figure radiates: the network's, or with the film set the film's
// strip-mean air load over two (μ̄/2 in place of p, the radiation sums taking 2p as the double
// layer's density), so every radiation model follows the film unchanged. Row 0, one step below
// f(0), is dropped by every sum and repeats row 1. Throws run_diaphragm's model::Error when the
// film collapses under the bias. `threads` as for the radiation sum.
[[nodiscard]] StripDrive strip_drive(const Design& design, const RadiationSettings& settings,
                                     const model::Vector& f, unsigned threads);

// The listener response at `points` for every row of drive.f with the chosen model. With the
// press's model and points of the horizontal plane at the design's distance, pass their angles
// as `phi` and the press's own sum runs, so the values are those simulate_at gives.
[[nodiscard]] model::ComplexMatrix radiate(const Design& design, const RadiationSettings& settings,
                                           const StripDrive& drive,
                                           const std::vector<model::ListenerPoint>& points,
                                           const model::Vector& phi, unsigned threads);

// simulate and simulate_at with the chosen radiation model and film for q (p is the press's
// either way).
[[nodiscard]] SimulationResult simulate(const Design& design, const RadiationSettings& settings,
                                        unsigned threads);
[[nodiscard]] SimulationResult simulate_at(const Design& design, const RadiationSettings& settings,
                                           const model::Vector& f, unsigned threads);

} // namespace sim
