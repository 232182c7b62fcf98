#pragma once

#include "model/model.hpp"
#include "sim/drive.hpp"
#include "sim/parameters.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What the search aims the beam at: the −6 dB beamwidth (degrees) or the DI (dB), constant
// (one value) or a curve through (frequency, value) points, interpolated linearly in log
// frequency and held constant beyond its ends.
enum class TargetKind { beamwidth, di };
struct Target {
    TargetKind kind = TargetKind::beamwidth;
    std::vector<double> f;     // Hz, ascending; empty for a constant
    std::vector<double> value; // degrees or dB; one value for a constant
};

[[nodiscard]] Target constant_target(TargetKind kind, double value);
// Two columns per line (Hz, then degrees or dB), blanks or commas between them; empty lines
// and lines starting with '*', '#' or ';' are skipped. Throws model::Error naming `what` and
// the line that does not read.
[[nodiscard]] Target parse_target_curve(std::string_view text, TargetKind kind,
                                        const std::string& what);
[[nodiscard]] double target_at(const Target& target, double f);

// Which level the flatness term holds to its own band average.
enum class Flatness { on_axis, listening_window };

// Multiplies each penalty before it joins the target's RMS: degrees (or dB for a DI target)
// per dB of flatness, per unit of relative excess power or load shortfall.
struct Weights {
    double flatness = 1;
    double power = 100;
    double load = 100;
};

struct ObjectiveSettings {
    Target target;
    double f_low = 2000; // Hz, the band: the dense grid's frequencies within it
    double f_high = 16000;
    double step = 2; // degrees, the full circle's angle step
    Flatness flatness = Flatness::on_axis;
    Weights weights;
    DriveSettings drive; // the input voltage, resistor rating and transformer of the penalties
    double min_load = 0; // Ω the amplifier may see at least; 0: no limit
};

// Throws model::Error naming the setting unless the band lies within the dense grid and holds
// at least two of its frequencies, the weights are finite and 0 or more and the limits fit.
void check_objective_settings(const ObjectiveSettings& settings);

// Every term of the objective, each unweighted.
struct Terms {
    double target = 0; // RMS over the band of beamwidth − target (degrees) or DI − target (dB)
    double flatness = 0; // dB, RMS of the level's deviation from its band average
    double power = 0;    // Σ over resistors of max(0, largest sine power / rating − 1)
    double load = 0;     // max(0, minimum load / smallest |Z| − 1)
};

struct Evaluation {
    Terms terms;
    double objective = 0; // target + weighted penalties
    model::Vector f;      // Hz, the band
    model::Vector beamwidth_6db;
    model::Vector di;
    double max_resistor_power = 0; // W, the largest sine power of any resistor over the drive grid
    double min_load = 0;           // Ω, the smallest |Z| the amplifier sees on the drive grid
};

// The objective for one design: its band, angles and target precomputed.
class Objective {
public:
    explicit Objective(ObjectiveSettings settings); // checks the settings
    // Throws model::Error when the response is not finite, and when the objective is not,
    // naming the terms and the settings behind them.
    [[nodiscard]] Evaluation evaluate(const Design& design) const;
    // The same, asking `stop` between blocks of frequencies: none once it says so, so that a
    // time limit holds even when one evaluation takes long.
    [[nodiscard]] std::optional<Evaluation> evaluate(const Design& design,
                                                     const std::function<bool()>& stop) const;
    [[nodiscard]] const ObjectiveSettings& settings() const { return settings_; }
    [[nodiscard]] const model::Vector& band() const { return f_; }

private:
    [[nodiscard]] std::string not_finite_message(const Evaluation& e, const Design& design) const;

    ObjectiveSettings settings_;
    model::Vector f_;       // Hz
    model::Vector target_;  // per band frequency
    model::Vector angles_;  // the full circle
    model::Vector drive_f_; // Hz, the drive grid
};

// Resistor bounds of the search, as typed (kΩ · 1000 = Ω).
inline constexpr double min_search_resistor = 100; // Ω
inline constexpr double max_search_resistor = 1e7; // Ω

// The E series a resistor can be snapped to: "E12", "E24" or "E96".
[[nodiscard]] bool is_series_name(std::string_view name);
// The nearest value of the series in log terms (ties to the larger); `ohms` > 0.
[[nodiscard]] double snap_to_series(double ohms, std::string_view series);
// Snaps every resistor as the network wires it: the centre one as twice its typed value.
[[nodiscard]] model::Vector snap_resistors(const model::Vector& typed, std::string_view series);

struct SearchSettings {
    std::uint64_t seed = 1;
    std::optional<std::string> series; // snap the result to this E series
    bool wires = false;                // the outer segments' wire counts vary too
    // Each resistor at least the one inside it, as the network wires them (the centre one
    // counts twice its typed value).
    bool monotonic = false;
    long max_evaluations = 12000;
    double max_seconds = 60; // the whole call, the final evaluations included
    unsigned threads = 0;    // 0: every CPU the process may use
};

// One line of progress: sent whenever the best objective improves.
struct Progress {
    long evaluations = 0;
    long budget = 0;
    double best = 0;
    double elapsed = 0; // s
};

struct Candidate {
    model::Vector resistors; // Ω as typed, one per segment
    model::Vector wires;     // per segment
    Evaluation evaluation;
};

struct OptimiseResult {
    Candidate initial; // the design as given
    Candidate best;    // resistors rounded to 4 significant digits
    std::optional<Candidate> snapped;
    long evaluations = 0; // the search's, the budget unless the time limit or a stall ended it
    long budget = 0;
    double seconds = 0;
    bool stopped_by_time = false;
};

// Throws model::Error naming the setting for a budget or time that is not positive or a series
// that is not E12, E24 or E96.
void check_search_settings(const SearchSettings& settings);

// Chooses the segment resistors (and with `wires` the outer segments' wire counts, their total
// kept) that minimise the objective: a seeded multi-start over log resistances, then Sbplx from
// the best starts, spread over threads, until the evaluation budget is spent (further rounds
// start from the next-best points, then again from the best found). The same seed gives the
// same result whatever the thread count, unless max_seconds cuts the search short. Memory
// does not grow with the budget. Throws std::bad_alloc (after every thread has ended) when
// memory runs out.
[[nodiscard]] OptimiseResult optimise(const Design& design, const Objective& objective,
                                      const SearchSettings& settings,
                                      const std::function<void(const Progress&)>& on_progress = {});

// Whether each resistor is at least the one inside it, as wired (the centre one twice typed).
[[nodiscard]] bool is_monotonic(const model::Vector& typed);

// Resistors that ended on a bound of the search, and what that leaves of the panel: "segments
// 3–5 at 0.1 kΩ: the optimum is effectively a three-segment panel". A resistor at the lower
// bound ties its segment to the one inside it (ladder) or to the source (parallel); one at the
// upper bound silences its segment (and, in a ladder, those outside it). Empty when none is on
// a bound.
[[nodiscard]] std::string bound_note(const model::Vector& typed, bool parallel_network);

// How a change of design moves the on-axis level: the band's mean (the sensitivity there) and
// the largest rise and fall at any frequency of `f`.
struct LevelChange {
    double band_before = 0; // dB, mean on-axis level within [f_low, f_high]
    double band_after = 0;
    double largest_rise = 0; // dB, after − before, at its frequency
    double rise_f = 0;       // Hz
    double largest_fall = 0; // dB, ≤ 0
    double fall_f = 0;       // Hz
};
[[nodiscard]] LevelChange level_change(const model::Vector& f, const model::Vector& before,
                                       const model::Vector& after, double f_low, double f_high);

// "1 33 82.5": resistors in kΩ, each as short as it reads.
[[nodiscard]] std::string resistor_field_text(const model::Vector& ohms);
[[nodiscard]] std::string wire_field_text(const model::Vector& wires);

} // namespace sim
