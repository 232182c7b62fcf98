#pragma once

#include "model/model.hpp"
#include "model/radiation3d.hpp"
#include "sim/parameters.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/simulation.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// Angle steps of the full circle: views default to 1°, response sets to 5°.
inline constexpr double default_view_step = 1;
inline constexpr double default_set_step = 5;
inline constexpr double min_angle_step = 0.1;
inline constexpr double max_angle_step = 90;

// Throws model::Error naming `setting` unless `step` is from min_angle_step to max_angle_step.
void check_angle_step(double step, const std::string& setting);

// −180…180 degrees, both ends included, ascending. When the step divides 180 the angles above
// 90° are written as 180° minus those below, so that the two halves of a dipole meet exactly.
[[nodiscard]] model::Vector circle_angles(double step);

// The full vertical orbit through the panel's centre, the rear included: −180…180 degrees of
// elevation as circle_angles gives them (beyond ±90° the listener is behind the panel).
[[nodiscard]] model::Vector elevation_angles(double step);

// The two orbits round a panel: the horizontal one at a height, the vertical one in the plane
// of the panel's axis. Positive horizontal angles lie to the panel's right, positive vertical
// ones look up; beyond ±90° both lie behind the panel.
enum class Orbit { horizontal, vertical };
// Listeners r metres from the point `height` metres above the panel's centre on its plane, at
// `angles` (degrees) round `orbit`.
[[nodiscard]] std::vector<model::ListenerPoint>
orbit_points(Orbit orbit, const model::Vector& angles, double r, double height);

// The listening window's angles: ±30° in 10° steps.
[[nodiscard]] model::Vector listening_window_angles();

// The listener response at `angles` (degrees) and the frequencies `f` (Hz, every row at its
// own frequency), at the design's distance; design.phi is ignored. Angles that the panel's
// symmetries map onto one another (q(−φ) = q(φ), q(180° − φ) = −q(φ)) are summed once.
[[nodiscard]] model::ComplexMatrix circle_response(const Design& design, const model::Vector& f,
                                                   const model::Vector& angles,
                                                   unsigned threads = 1);
// The same with the chosen radiation model. A curved panel is no dipole front to back, so
// only the left–right mirror q(−φ) = q(φ) is used there.
[[nodiscard]] model::ComplexMatrix
circle_response(const Design& design, const RadiationSettings& settings, const model::Vector& f,
                const model::Vector& angles, unsigned threads = 1);

// The total angle between the first angles either side of 0° where `level` (dB, one value per
// angle of `angles`, ascending, 0° among them) lies `drop` dB below its 0° value, interpolated
// linearly in dB between grid angles; 360 when it never falls that far on one side.
[[nodiscard]] double beamwidth(const model::Vector& angles, const model::Vector& level,
                               double drop);

// (1/2π)∮|q|²dθ by the trapezoidal rule over the circle (`angles` ascending, the interval
// back round to the first angle included), in units of q squared.
[[nodiscard]] double circle_power(const model::Vector& angles, const model::Vector& magnitude2);

// The horizontal power is integrated on an angle grid of its own, fine enough for each frequency
// whatever step the map uses: |q|² round the circle holds angular harmonics up to about
// 2·k·min(r, a) (a the panel's half width), and the trapezoidal rule is exact for those below
// its point count. Each frequency's integral is checked against the rule on every second point
// and refined until the two agree to power_tolerance_db.
inline constexpr double power_tolerance_db = 0.001;
// Intervals of the power grid over the span the panel's symmetry leaves (0…90° flat, 0…180°
// curved) at `f` Hz: at least 8, even. `radiating_half_width` (m) is how far out strips still
// radiate at that frequency; 0: the whole panel (the most the grid can need). Round the vertical
// orbit the panel's half height takes the half width's place (every strip radiates all of it).
[[nodiscard]] Eigen::Index power_intervals(const Design& design, const RadiationSettings& settings,
                                           double f, double radiating_half_width = 0,
                                           Orbit orbit = Orbit::horizontal);

// The size of a directivity run before it starts: listener positions × frequencies × strip
// lines, and the seconds it would take on the machine the per-term costs were measured on
// (a 15-core AVX2 Xeon, one core, bench/directivity_bench.cpp's `term_cost`) spread over two
// cores.
struct DirectivityWork {
    double terms = 0;   // one strip line at one frequency and one listener position
    double seconds = 0; // on two cores
};
[[nodiscard]] DirectivityWork directivity_work(const Design& design,
                                               const RadiationSettings& settings, GridKind kind,
                                               double step, bool with_power = true);
// The largest run accepted: about a minute.
inline constexpr double max_directivity_seconds = 60;
// Throws model::Error with the estimate and what to change when the run would take longer than
// max_directivity_seconds.
void check_directivity_size(const Design& design, const RadiationSettings& settings, GridKind kind,
                            double step, bool with_power = true);

// Everything the Directivity window and tamblor-sim show.
struct Directivity {
    GridKind grid = GridKind::dense;
    model::Vector f;                // Hz
    model::Vector angles;           // degrees, −180…180
    model::ComplexMatrix q;         // frequencies × angles, units of 20 µPa
    model::RealMatrix level;        // dB re 20 µPa, frequencies × angles
    model::Vector on_axis;          // dB at 0°
    model::Vector listening_window; // dB, power average of listening_window_angles()
    model::Vector power;            // dB, horizontal power: |q|² averaged round the circle,
                                    // on the power grid (power_intervals), not the map's angles
    model::Vector di;               // dB, horizontal DI: on axis over the horizontal power
    model::Vector beamwidth_3db;    // degrees
    model::Vector beamwidth_6db;    // degrees
    RadiationSettings radiation;    // the model all of it was computed with
    // Why the levels, power and DI are no numbers ("no sound: the bias is 0"); then they are
    // empty. Empty when they are numbers.
    std::string status;
    // The vertical plane through the axis, with the 3-D model only (else empty): elevations
    // at the listener distance from the panel's centre, round the whole orbit.
    model::Vector elevations;             // degrees, −180…180 (elevation_angles)
    model::ComplexMatrix q_vertical;      // frequencies × elevations
    model::RealMatrix level_vertical;     // dB re 20 µPa
    model::Vector power_vertical;         // dB, vertical power: |q|² averaged round the vertical
                                          // orbit on its own power grid (empty without the power)
    model::Vector di_vertical;            // dB, vertical DI: 0° elevation over the vertical power
    model::Vector beamwidth_3db_vertical; // degrees, round the vertical orbit
    model::Vector beamwidth_6db_vertical; // degrees
};

// Where each angle's response comes from: an angle actually summed, and a sign.
struct AngleReduction {
    std::vector<double> summed;       // degrees
    std::vector<Eigen::Index> source; // per angle, an index into summed
    std::vector<double> sign;         // per angle
};

// The computation of a Directivity in steps of a few listener positions each, so that a window
// can run it between events: construct (runs the networks, and the film's solve on `threads`
// when the film is set), advance until finished, take the result. Throws model::Error from the
// constructor for a bad step or radiation setting, a film that collapses, or a run too large
// (check_directivity_size). Without `with_power` the power and DI are not computed (they stay
// empty), as response sets need neither; with the 3-D model they are computed round both
// orbits.
class DirectivityJob {
public:
    DirectivityJob(const Design& design, const RadiationSettings& settings, GridKind kind,
                   double step, bool with_power = true, unsigned threads = 1);
    // The same at the frequencies `f` (Hz, ascending) instead of a grid's.
    DirectivityJob(const Design& design, const RadiationSettings& settings, const model::Vector& f,
                   double step, bool with_power = true, unsigned threads = 1);

    // Listener positions to sum in all (the map's, then the horizontal and vertical power grids'),
    // and those summed so far.
    [[nodiscard]] std::size_t total() const { return points_.size() + power_points_; }
    [[nodiscard]] std::size_t done() const { return done_; }
    [[nodiscard]] bool finished() const { return done_ == total(); }

    // Sums the next `count` positions (fewer at the end) on `threads` threads.
    void advance(std::size_t count, unsigned threads = 1);

    // Once finished: the figures, worked out on `threads` threads. Throws model::Error when a
    // response is not finite.
    [[nodiscard]] Directivity result(unsigned threads = 1) const;

private:
    Design design_;
    RadiationSettings settings_;
    GridKind kind_;
    model::Vector angles_;     // the circle and then the listening window
    model::Vector elevations_; // empty with the 2-D model
    AngleReduction horizontal_;
    AngleReduction vertical_;
    StripDrive drive_;
    std::vector<model::ListenerPoint> points_; // horizontal sums, then vertical ones
    model::ComplexMatrix summed_;              // frequencies × points
    // The horizontal power grid: frequencies that share a number of intervals, with |q|² at
    // each angle.
    struct PowerBand {
        Eigen::Index first = 0; // the first frequency's row
        Eigen::Index rows = 0;
        Eigen::Index intervals = 0;
        model::RealMatrix magnitude2; // rows × (intervals + 1)
    };
    std::vector<PowerBand> power_;
    // The vertical power grid (3-D only): every frequency's a power of two of intervals, at
    // least the one before's, so that each is every stride-th point of the finest and one sum
    // at a point serves every frequency from its first_row on (the 3-D sum's cost is mostly per
    // strip and listener, not per frequency).
    struct NestedPower {
        Eigen::Index finest = 0;             // intervals of the finest grid
        std::vector<Eigen::Index> intervals; // per frequency
        std::vector<Eigen::Index> first_row; // per point of the finest grid
        model::RealMatrix magnitude2;        // frequencies × (finest + 1), where summed
    };
    NestedPower vertical_power_;
    double power_span_ = 90; // degrees the power grid covers
    std::size_t power_points_ = 0;
    std::size_t done_ = 0;

    void sum_power(std::size_t first, std::size_t last, unsigned threads);
    [[nodiscard]] double refined_power(Orbit orbit, Eigen::Index row, Eigen::Index intervals,
                                       model::Vector magnitude2) const;
};

// The full circle at `step` degrees on the grid of `kind`. Throws model::Error when the step is
// out of range or a response is not finite.
[[nodiscard]] Directivity directivity(const Design& design, GridKind kind, double step,
                                      unsigned threads = 1);
[[nodiscard]] Directivity directivity(const Design& design, const RadiationSettings& settings,
                                      GridKind kind, double step, unsigned threads = 1,
                                      bool with_power = true);

// The horizontal power (dB) and DI (dB) at the frequencies `f` (Hz, ascending) on the power
// grid, as the Directivity computes them, for callers that sample the circle coarsely for
// beamwidths (the optimiser at 2°) but need the power right.
struct HorizontalPower {
    model::Vector power; // dB
    model::Vector di;    // dB
};
[[nodiscard]] HorizontalPower horizontal_power(const Design& design,
                                               const RadiationSettings& settings,
                                               const model::Vector& f, unsigned threads = 1);

// "dense" or "press".
[[nodiscard]] std::string grid_name(GridKind kind);

} // namespace sim
