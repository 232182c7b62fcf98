#include "sim/optimise.hpp"

#include "model/drive.hpp"
#include "model/error.hpp"
#include "model/parallel.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/directivity.hpp"
#include "sim/simulation.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <nlopt.hpp>
#include <numeric>
#include <random>
#include <span>

namespace sim {

namespace {

constexpr std::array<double, 12> e12{10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82};
constexpr std::array<double, 24> e24{10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30,
                                     33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91};
constexpr std::array<double, 96> e96{
    100, 102, 105, 107, 110, 113, 115, 118, 121, 124, 127, 130, 133, 137, 140, 143,
    147, 150, 154, 158, 162, 165, 169, 174, 178, 182, 187, 191, 196, 200, 205, 210,
    215, 221, 226, 232, 237, 243, 249, 255, 261, 267, 274, 280, 287, 294, 301, 309,
    316, 324, 332, 340, 348, 357, 365, 374, 383, 392, 402, 412, 422, 432, 442, 453,
    464, 475, 487, 499, 511, 523, 536, 549, 562, 576, 590, 604, 619, 634, 649, 665,
    681, 698, 715, 732, 750, 768, 787, 806, 825, 845, 866, 887, 909, 931, 953, 976};

// What an evaluation that fails (a design whose response is not finite) counts as.
constexpr double failed_objective = 1e9;

// Starts of the local stage: fixed, so that the result does not depend on the core count.
constexpr std::size_t local_starts = 16;
constexpr double global_share = 0.3; // of the evaluation budget

[[noreturn]] void refuse(const std::string& setting, const std::string& expects,
                         const std::string& got) {
    throw model::Error(setting, setting + ": expects " + expects + ", got " + got);
}

std::string number(double value) {
    return platform::general_number_text(value);
}

// Six significant digits, for a message.
std::string short_number(double value) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.6g", value);
    return buffer.data();
}

double rms(const model::Vector& v) {
    return v.size() == 0 ? 0 : std::sqrt(v.square().mean());
}

double round_significant(double value, int digits) {
    if (value == 0 || !std::isfinite(value)) {
        return value;
    }
    const double scale =
        std::pow(10.0, digits - 1 - static_cast<int>(std::floor(std::log10(std::abs(value)))));
    return std::round(value * scale) / scale;
}

// Each task writes only its own slot, so the outcome does not depend on which thread ran what.
using model::parallel_for;

// A uniform double in [0, 1) from 53 bits: the same on every platform for the same seed.
double unit(std::mt19937_64& rng) {
    return static_cast<double>(rng() >> 11) * 0x1p-53;
}

// The search's variables: log10 of every typed resistor, then with wire counts one share per
// outer segment. With a monotonic taper every resistor but the centre one is instead a
// fraction of the way from the one inside it (as wired) to the upper bound, so that every
// point of the box is a taper and every taper a point of it.
struct Layout {
    Eigen::Index segments = 0;
    bool wires = false;
    bool monotonic = false;
    model::Vector centre_and_total; // the centre's wire count, the outer segments' total
    [[nodiscard]] std::size_t size() const {
        return static_cast<std::size_t>(segments + (wires ? segments - 1 : 0));
    }
};

const double log_low = std::log10(min_search_resistor);
const double log_high = std::log10(max_search_resistor);
const double log_two = std::log10(2.0);

// The typed resistors (Ω) of a point's first `segments` variables.
model::Vector resistors_of(const Layout& layout, const double* x) {
    model::Vector r(layout.segments);
    if (!layout.monotonic) {
        for (Eigen::Index i = 0; i < layout.segments; ++i) {
            r(i) = std::pow(10.0, x[i]);
        }
        return r;
    }
    r(0) = std::pow(10.0, x[0]);
    double wired = x[0] + log_two; // log10 of the resistor inside, as wired
    for (Eigen::Index i = 1; i < layout.segments; ++i) {
        const double low = std::max(log_low, wired);
        wired = low + std::clamp(x[i], 0.0, 1.0) * std::max(0.0, log_high - low);
        r(i) = std::pow(10.0, wired);
    }
    return r;
}

// The variables of typed resistors, each first clamped into the box (and with a taper, to at
// least the one inside it).
void set_resistor_variables(const Layout& layout, const model::Vector& typed, double* x) {
    const auto log_of = [](double ohms) { return std::log10(std::max(ohms, 1e-300)); };
    if (!layout.monotonic) {
        for (Eigen::Index i = 0; i < layout.segments; ++i) {
            x[i] = std::clamp(log_of(typed(i)), log_low, log_high);
        }
        return;
    }
    const double centre_high = layout.segments > 1 ? log_high - log_two : log_high;
    x[0] = std::clamp(log_of(typed(0)), log_low, centre_high);
    double wired = x[0] + log_two;
    for (Eigen::Index i = 1; i < layout.segments; ++i) {
        const double low = std::max(log_low, wired);
        const double span = log_high - low;
        const double here = std::clamp(log_of(typed(i)), low, log_high);
        x[i] = span > 0 ? (here - low) / span : 0;
        wired = low + x[i] * std::max(0.0, span);
    }
}

// Outer wire counts from shares: at least one wire each, the rest split by share with the
// largest remainders rounded up, so that the total is kept exactly.
model::Vector wires_from_shares(const Layout& layout, const double* shares) {
    const Eigen::Index outer = layout.segments - 1;
    const double centre = layout.centre_and_total(0);
    const double total = layout.centre_and_total(1);
    model::Vector nx(layout.segments);
    nx(0) = centre;
    double sum = 0;
    for (Eigen::Index i = 0; i < outer; ++i) {
        sum += std::max(0.0, shares[i]);
    }
    const double spare = total - static_cast<double>(outer);
    std::vector<std::pair<double, Eigen::Index>> remainders;
    double given = 0;
    for (Eigen::Index i = 0; i < outer; ++i) {
        const double share =
            sum > 0 ? std::max(0.0, shares[i]) / sum : 1.0 / static_cast<double>(outer);
        const double exact_count = spare * share;
        const double whole = std::floor(exact_count);
        nx(i + 1) = 1 + whole;
        given += whole;
        remainders.emplace_back(exact_count - whole, i);
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; given < spare && k < remainders.size(); ++k, ++given) {
        nx(remainders[k].second + 1) += 1;
    }
    return nx;
}

struct Point {
    model::Vector resistors; // Ω as typed
    model::Vector wires;
};

Point point_of(const Layout& layout, const Design& design, const std::vector<double>& x) {
    Point p;
    p.resistors = resistors_of(layout, x.data());
    p.wires = layout.wires ? wires_from_shares(layout, x.data() + layout.segments) : design.Nx;
    return p;
}

Design with(const Design& design, const Point& p) {
    Design d = design;
    d.R = p.resistors;
    d.Nx = p.wires;
    return d;
}

using Clock = std::chrono::steady_clock;

// Evaluations shared by every thread: the count, the best so far, the clock and whether
// memory ran out. Once the time is up or memory ran out every evaluation ends at once. The
// time is up when what is left of the limit would no longer hold the final evaluations,
// which run side by side and take about as long as one evaluation has taken so far (the
// first one, or the mean of the search's, whichever is longer: a loaded machine slows them).
class Tracker {
public:
    Tracker(const Objective& objective, const Design& design, const Layout& layout,
            const SearchSettings& settings, const std::function<void(const Progress&)>& progress,
            Clock::time_point start, double first_evaluation)
        : objective_(objective), design_(design), layout_(layout), settings_(settings),
          progress_(progress), start_(start), first_(first_evaluation), reserve_(first_evaluation) {
    }

    // The objective at x; failed_objective when the design cannot be evaluated, and when the
    // search has been halted (not counted then).
    double operator()(const std::vector<double>& x) {
        if (halted()) {
            return failed_objective;
        }
        try {
            const Clock::time_point began = Clock::now();
            double value = failed_objective;
            try {
                const std::optional<Evaluation> e = objective_.evaluate(
                    with(design_, point_of(layout_, design_, x)), [this] { return halted(); });
                if (!e) {
                    return failed_objective;
                }
                value = e->objective;
            } catch (const model::Error&) {
            }
            const long count = ++evaluations_;
            std::scoped_lock lock(mutex_);
            total_ += std::chrono::duration<double>(Clock::now() - began).count();
            reserve_ = std::max(first_, total_ / static_cast<double>(++timed_));
            if (value < best_) {
                best_ = value;
                if (progress_) {
                    progress_({count, settings_.max_evaluations, value, elapsed()});
                }
            }
            return value;
        } catch (const std::bad_alloc&) {
            ran_out_of_memory();
            return failed_objective;
        }
    }
    [[nodiscard]] bool halted() {
        if (!stopped_ && elapsed() + reserve_ > settings_.max_seconds) {
            stopped_ = true;
        }
        return stopped_ || out_of_memory_;
    }
    void ran_out_of_memory() { out_of_memory_ = true; }
    // After the threads have ended: memory that ran out in any of them ends the run here.
    void throw_if_out_of_memory() const {
        if (out_of_memory_) {
            throw std::bad_alloc();
        }
    }
    [[nodiscard]] double elapsed() const {
        return std::chrono::duration<double>(Clock::now() - start_).count();
    }
    [[nodiscard]] double seconds_left() const {
        return settings_.max_seconds - reserve_ - elapsed();
    }
    [[nodiscard]] long evaluations() const { return evaluations_; }
    [[nodiscard]] bool stopped() const { return stopped_; }

private:
    const Objective& objective_;
    const Design& design_;
    const Layout& layout_;
    const SearchSettings& settings_;
    const std::function<void(const Progress&)>& progress_;
    Clock::time_point start_;
    double first_;                // s, the first evaluation
    std::atomic<double> reserve_; // s, kept for the final evaluations
    double total_ = 0;            // s, of the search's evaluations, under mutex_
    long timed_ = 0;              // how many of them
    std::atomic<long> evaluations_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> out_of_memory_{false};
    std::mutex mutex_;
    double best_ = std::numeric_limits<double>::infinity();
};

struct LocalRun {
    Tracker* tracker = nullptr;
    std::vector<double> best_x;
    double best = std::numeric_limits<double>::infinity();
    long evaluations = 0;
    nlopt::opt* opt = nullptr;
};

double local_objective(const std::vector<double>& x, std::vector<double>& /*grad*/, void* data) {
    auto& run = *static_cast<LocalRun*>(data);
    if (run.tracker->halted()) {
        run.opt->force_stop();
        return failed_objective;
    }
    const double value = (*run.tracker)(x);
    ++run.evaluations;
    if (value < run.best) {
        run.best = value;
        run.best_x = x;
    }
    return value;
}

// A point of the search with its objective; `order` breaks ties, so that which thread found
// it never matters.
struct Found {
    double value = failed_objective;
    std::size_t order = 0;
    std::vector<double> x;
    long evaluations = 0; // what finding it cost, for a local search
};

bool better(const Found& a, const Found& b) {
    return a.value < b.value || (a.value == b.value && a.order < b.order);
}

// Keeps the `size` best of `kept` and `more`, best first.
void keep_best(std::vector<Found>& kept, std::vector<Found>& more, std::size_t size) {
    kept.insert(kept.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
    std::sort(kept.begin(), kept.end(), better);
    if (kept.size() > size) {
        kept.resize(size);
    }
}

// Sbplx from x within the bounds for at most `budget` evaluations; the best point it met.
Found local_search(Tracker& tracker, const Found& from, const std::vector<double>& lower,
                   const std::vector<double>& upper, const std::vector<double>& step, int budget) {
    nlopt::opt opt(nlopt::LN_SBPLX, static_cast<unsigned>(from.x.size()));
    LocalRun run;
    run.tracker = &tracker;
    run.opt = &opt;
    run.best_x = from.x;
    run.best = from.value;
    opt.set_lower_bounds(lower);
    opt.set_upper_bounds(upper);
    opt.set_initial_step(step);
    opt.set_maxeval(std::max(1, budget));
    opt.set_maxtime(std::max(1e-3, tracker.seconds_left()));
    opt.set_xtol_abs(1e-4);
    opt.set_min_objective(&local_objective, &run);
    std::vector<double> x = from.x;
    double f = 0;
    try {
        (void)opt.optimize(x, f);
    } catch (const std::bad_alloc&) {
        tracker.ran_out_of_memory();
    } catch (const std::exception&) {
        // A forced stop or a roundoff-limited end: the best point met still stands.
    }
    return {run.best, from.order, run.best_x, run.evaluations};
}

// Runs task(i) for i < n on the pool, the first exception of any task (by index) rethrown
// here once every thread has ended; memory that ran out anywhere ends the run.
void run_all(std::size_t n, unsigned threads, Tracker& tracker,
             const std::function<void(std::size_t)>& task) {
    std::vector<std::exception_ptr> failures(n);
    parallel_for(n, threads, [&](std::size_t i) {
        try {
            task(i);
        } catch (const std::bad_alloc&) {
            tracker.ran_out_of_memory();
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    tracker.throw_if_out_of_memory();
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

Candidate candidate(const Objective& objective, const Design& design, model::Vector resistors,
                    model::Vector wires) {
    Candidate c;
    c.resistors = std::move(resistors);
    c.wires = std::move(wires);
    c.evaluation = objective.evaluate(with(design, {c.resistors, c.wires}));
    return c;
}

// The typed resistors rounded to four significant digits in kΩ, as the field will read them.
model::Vector rounded(const model::Vector& ohms) {
    return ohms.unaryExpr([](double r) { return round_significant(r / 1000, 4) * 1000; });
}

// The smallest four-digit kΩ value at least `ohms`.
double rounded_up(double ohms) {
    const double r = round_significant(ohms / 1000, 4) * 1000;
    if (r >= ohms * (1 - 1e-12)) {
        return r;
    }
    const double kohm = ohms / 1000;
    const double unit = std::pow(10.0, static_cast<int>(std::floor(std::log10(kohm))) - 3);
    return round_significant(std::ceil(kohm / unit) * unit, 4) * 1000;
}

// Wired as the network wires them: the centre one twice its typed value.
double wired(const model::Vector& typed, Eigen::Index i) {
    return i == 0 ? 2 * typed(0) : typed(i);
}

// Rounding can put a resistor just below the one inside it (the centre one doubles after its
// rounding): raises such a one to the next four-digit value, so that the taper still holds.
model::Vector kept_taper(model::Vector typed) {
    for (Eigen::Index i = 1; i < typed.size(); ++i) {
        const double inside = wired(typed, i - 1);
        if (typed(i) < inside * (1 - 1e-12)) {
            typed(i) = rounded_up(inside);
        }
    }
    return typed;
}

constexpr std::size_t global_block = 2048; // points generated, then evaluated, at a time
constexpr std::size_t start_pool = 4 * local_starts;

} // namespace

Target constant_target(TargetKind kind, double value) {
    Target t;
    t.kind = kind;
    t.value = {value};
    return t;
}

Target parse_target_curve(std::string_view text, TargetKind kind, const std::string& what) {
    Target t;
    t.kind = kind;
    // Editors on some systems begin a UTF-8 file with a byte order mark: not part of line 1.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '*' || line[first] == '#' ||
            line[first] == ';') {
            continue;
        }
        const std::vector<double> v = platform::text_to_numbers(line);
        const bool ascending = t.f.empty() || (v.size() == 2 && v[0] > t.f.back());
        if (v.size() != 2 || !(v[0] > 0) || !std::isfinite(v[1]) || !ascending) {
            throw model::Error(what, what + ": line " + std::to_string(line_number) +
                                         " expects a frequency in Hz above the line before and " +
                                         (kind == TargetKind::di ? "a DI in dB" : "degrees") +
                                         ", got " + platform::quoted_text(line));
        }
        t.f.push_back(v[0]);
        t.value.push_back(v[1]);
    }
    if (t.f.empty()) {
        throw model::Error(what, what + ": expects lines of two columns (Hz, " +
                                     (kind == TargetKind::di ? "dB" : "degrees") + "), got none");
    }
    return t;
}

double target_at(const Target& target, double f) {
    if (target.f.empty() || f <= target.f.front()) {
        return target.value.front();
    }
    if (f >= target.f.back()) {
        return target.value.back();
    }
    const auto hi = static_cast<std::size_t>(std::upper_bound(target.f.begin(), target.f.end(), f) -
                                             target.f.begin());
    const std::size_t lo = hi - 1;
    const double t = std::log(f / target.f[lo]) / std::log(target.f[hi] / target.f[lo]);
    return target.value[lo] + t * (target.value[hi] - target.value[lo]);
}

void check_objective_settings(const ObjectiveSettings& s) {
    const model::Vector dense = grid_frequencies(GridKind::dense);
    const std::string band = "Band";
    const std::string band_got = number(s.f_low) + ":" + number(s.f_high);
    if (!(s.f_low >= dense(0) && s.f_high <= dense(dense.size() - 1) && s.f_low < s.f_high)) {
        refuse(band, "F1:F2 in Hz with 10 <= F1 < F2 <= 100000", band_got);
    }
    if (((dense >= s.f_low) && (dense <= s.f_high)).count() < 2) {
        refuse(band, "a band holding at least two frequencies of the dense grid", band_got);
    }
    for (const auto& [name, w] : {std::pair{"flatness", s.weights.flatness},
                                  {"power", s.weights.power},
                                  {"load", s.weights.load}}) {
        if (!(w >= 0 && std::isfinite(w))) {
            refuse("Weights", std::string("a weight of 0 or more for ") + name, number(w));
        }
    }
    if (!(s.min_load >= 0 && std::isfinite(s.min_load))) {
        refuse("Minimum load", "ohms, 0 (no limit) or more", number(s.min_load));
    }
    check_angle_step(s.step, "Angle step");
    const bool di = s.target.kind == TargetKind::di;
    for (const double v : s.target.value) {
        if (di ? !std::isfinite(v) : !(v > 0 && v <= 360)) {
            refuse(di ? "Target DI" : "Target beamwidth",
                   di ? "a finite DI in dB" : "degrees greater than 0 and at most 360", number(v));
        }
    }
    if (s.target.value.empty()) {
        throw model::Error("Target", "Target: none given");
    }
}

Objective::Objective(ObjectiveSettings settings) : settings_(std::move(settings)) {
    check_objective_settings(settings_);
    const model::Vector dense = grid_frequencies(GridKind::dense);
    std::vector<double> band;
    for (const double f : dense) {
        if (f >= settings_.f_low && f <= settings_.f_high) {
            band.push_back(f);
        }
    }
    f_ = Eigen::Map<const model::Vector>(band.data(), static_cast<Eigen::Index>(band.size()));
    target_ = f_.unaryExpr([this](double f) { return target_at(settings_.target, f); });
    const model::Vector circle = circle_angles(settings_.step);
    const model::Vector window = listening_window_angles();
    angles_.resize(circle.size() + window.size());
    angles_ << circle, window;
    drive_f_ = grid_frequencies(settings_.drive.grid);
}

Evaluation Objective::evaluate(const Design& design) const {
    return *evaluate(design, {});
}

std::optional<Evaluation> Objective::evaluate(const Design& design,
                                              const std::function<bool()>& stop) const {
    const Eigen::Index n_circle = angles_.size() - listening_window_angles().size();
    const model::Vector circle = angles_.head(n_circle);
    const Eigen::Index nf = f_.size();
    // Every row is computed at its own frequency, so blocks give the same numbers as one call.
    constexpr Eigen::Index block = 48;
    model::ComplexMatrix q(nf, angles_.size());
    for (Eigen::Index first = 0; first < nf; first += block) {
        if (stop && stop()) {
            return std::nullopt;
        }
        const Eigen::Index n = std::min(block, nf - first);
        q.middleRows(first, n) =
            circle_response(design, model::Vector(f_.segment(first, n)), angles_, 1);
    }
    if (!q.isFinite().all()) {
        throw model::Error("optimise", "the response round the circle is not finite");
    }
    const Eigen::Index zero = n_circle / 2;
    Evaluation e;
    e.f = f_;
    e.beamwidth_6db.resize(nf);
    e.di.resize(nf);
    model::Vector flat(nf);
    for (Eigen::Index k = 0; k < nf; ++k) {
        const model::Vector power = q.row(k).head(n_circle).abs2().transpose();
        const model::Vector level = 10 * power.max(1e-20).log10();
        e.beamwidth_6db(k) = beamwidth(circle, level, 6);
        e.di(k) = 10 * std::log10(power(zero) / circle_power(circle, power));
        flat(k) = settings_.flatness == Flatness::on_axis
                      ? level(zero)
                      : 10 * std::log10(q.row(k).tail(angles_.size() - n_circle).abs2().mean());
    }
    if (settings_.target.kind == TargetKind::di) {
        // A DI target needs the power right: the 2° circle misses it by up to 1.5 dB on a wide
        // panel, so the DI comes from the power on its own converged angle grid.
        if (stop && stop()) {
            return std::nullopt;
        }
        e.di = horizontal_power(design, RadiationSettings{}, f_, 1).di;
    }
    const model::Vector& achieved =
        settings_.target.kind == TargetKind::di ? e.di : e.beamwidth_6db;
    e.terms.target = rms(achieved - target_);
    e.terms.flatness = rms(flat - flat.mean());

    model::Transformer transformer = settings_.drive.transformer;
    transformer.ratio = design.Ntrafo;
    const model::DriveState s =
        model::drive_state(drive_f_, design.d, design.h, design.dx, design.Nx, design.R,
                           design.segtype == parallel, transformer, settings_.drive.input_voltage);
    model::RealMatrix p = s.resistor_current.abs2();
    for (Eigen::Index n = 0; n < p.cols(); ++n) {
        p.col(n) *= s.resistance(n);
    }
    const model::Vector largest = p.colwise().maxCoeff().transpose();
    e.max_resistor_power = largest.maxCoeff();
    e.terms.power = (largest / settings_.drive.resistor_rating - 1).max(0).sum();
    e.min_load = s.z_primary.abs().minCoeff();
    e.terms.load = settings_.min_load > 0 ? std::max(0.0, settings_.min_load / e.min_load - 1) : 0;
    const Weights& w = settings_.weights;
    e.objective = e.terms.target + w.flatness * e.terms.flatness + w.power * e.terms.power +
                  w.load * e.terms.load;
    if (!std::isfinite(e.objective)) {
        throw model::Error("optimise", not_finite_message(e, design));
    }
    return e;
}

std::string Objective::not_finite_message(const Evaluation& e, const Design& design) const {
    const std::string bias(field_info(Field::bias).label);
    const std::string trafo(field_info(Field::trafo).label);
    const auto drive = [](DriveSetting s) { return std::string(drive_setting_info(s).label); };
    const bool di = settings_.target.kind == TargetKind::di;
    const std::string silent = design.Vstatic == 0  ? bias + " is 0, so the panel is silent"
                               : design.Ntrafo == 0 ? trafo + " is 0, so the panel is silent"
                                                    : "no level in the band to compare: check " +
                                                          bias + ", " + trafo + " and Band";
    std::vector<std::string> why;
    if (!std::isfinite(e.terms.target)) {
        why.push_back((di ? "the DI term (" : "the beamwidth term (") + silent + ")");
    }
    if (!std::isfinite(e.terms.flatness)) {
        why.push_back("the flatness term (" + silent + ")");
    }
    if (!std::isfinite(e.terms.power)) {
        why.push_back("the power term (" + drive(DriveSetting::input_voltage) + " " +
                      short_number(settings_.drive.input_voltage) + " against " +
                      drive(DriveSetting::resistor_rating) + " " +
                      short_number(settings_.drive.resistor_rating) + ")");
    }
    if (!std::isfinite(e.terms.load)) {
        why.push_back("the load term (Minimum load " + short_number(settings_.min_load) +
                      " Ω against a smallest load of " + short_number(e.min_load) + " Ω)");
    }
    std::string text = "the objective is not finite: ";
    if (why.empty()) {
        const Weights& w = settings_.weights;
        return text + "Weights flatness=" + short_number(w.flatness) +
               ", power=" + short_number(w.power) + ", load=" + short_number(w.load) +
               " overflow the sum of the terms";
    }
    for (std::size_t i = 0; i < why.size(); ++i) {
        text += (i ? "; " : "") + why[i];
    }
    return text;
}

bool is_series_name(std::string_view name) {
    return name == "E12" || name == "E24" || name == "E96";
}

double snap_to_series(double ohms, std::string_view series) {
    const std::span<const double> mantissas = series == "E12"   ? std::span<const double>(e12)
                                              : series == "E24" ? std::span<const double>(e24)
                                                                : std::span<const double>(e96);
    // The decade's values from mantissas.front() · decade up, and the next decade's first one.
    const double decade = std::pow(10.0, std::floor(std::log10(ohms / mantissas.front())));
    double best = 0;
    double distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i <= mantissas.size(); ++i) {
        const double value =
            (i == mantissas.size() ? 10 * mantissas.front() : mantissas[i]) * decade;
        const double d = std::abs(std::log(ohms / value));
        if (d <= distance) {
            distance = d;
            best = value;
        }
    }
    return round_significant(best, 3);
}

model::Vector snap_resistors(const model::Vector& typed, std::string_view series) {
    model::Vector out = typed;
    for (Eigen::Index i = 0; i < typed.size(); ++i) {
        const double wired = i == 0 ? 2 * typed(i) : typed(i);
        const double snapped = snap_to_series(wired, series);
        out(i) = i == 0 ? snapped / 2 : snapped;
    }
    return out;
}

void check_search_settings(const SearchSettings& s) {
    if (s.max_evaluations < 1) {
        refuse("Evaluations", "a whole number of at least 1", std::to_string(s.max_evaluations));
    }
    if (!(s.max_seconds > 0 && std::isfinite(s.max_seconds))) {
        refuse("Time limit", "seconds greater than 0", number(s.max_seconds));
    }
    if (s.series && !is_series_name(*s.series)) {
        refuse("Series", "E12, E24 or E96", platform::quoted_text(*s.series));
    }
}

OptimiseResult optimise(const Design& design, const Objective& objective,
                        const SearchSettings& settings,
                        const std::function<void(const Progress&)>& on_progress) {
    const Clock::time_point start = Clock::now();
    check_search_settings(settings);
    if (design.Ntrafo == 0) {
        throw model::Error(std::string(field_info(Field::trafo).tag),
                           std::string(field_info(Field::trafo).label) +
                               ": optimising needs a ratio other than 0, got 0");
    }
    Layout layout;
    layout.segments = design.Nx.size();
    layout.wires = settings.wires && layout.segments >= 3;
    layout.monotonic = settings.monotonic;
    layout.centre_and_total.resize(2);
    layout.centre_and_total << design.Nx(0), design.Nx.tail(layout.segments - 1).sum();
    const unsigned threads = model::thread_count(settings.threads);

    OptimiseResult result;
    result.budget = settings.max_evaluations;
    // The typed resistors the network uses: the ladder ignores any beyond the segments.
    const model::Vector start_r = design.R.head(layout.segments);
    result.initial = candidate(objective, design, start_r, design.Nx);
    const double first_evaluation = std::chrono::duration<double>(Clock::now() - start).count();

    const std::size_t dim = layout.size();
    std::vector<double> lower(dim, 0);
    std::vector<double> upper(dim, 1);
    std::vector<double> step(dim, 0.1);
    std::vector<double> x0(dim, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(layout.segments); ++i) {
        const bool fraction = layout.monotonic && i > 0;
        lower[i] = fraction ? 0 : log_low;
        upper[i] = fraction ? 1 : log_high;
        step[i] = fraction ? 0.1 : 0.3;
    }
    if (layout.monotonic && layout.segments > 1) {
        upper[0] = log_high - log_two; // room for the next one, wired at least as large
    }
    set_resistor_variables(layout, start_r, x0.data());
    for (std::size_t i = static_cast<std::size_t>(layout.segments); i < dim; ++i) {
        x0[i] = design.Nx(static_cast<Eigen::Index>(i) - layout.segments + 1) /
                layout.centre_and_total(1);
    }
    // A seeded random point over the whole box; with a taper the same resistors in order.
    std::mt19937_64 rng(settings.seed);
    const auto random_point = [&] {
        std::vector<double> x(dim);
        for (std::size_t i = 0; i < dim; ++i) {
            x[i] = lower[i] + unit(rng) * (upper[i] - lower[i]);
        }
        if (layout.monotonic) {
            model::Vector logs(layout.segments);
            for (std::size_t i = 0; i < static_cast<std::size_t>(layout.segments); ++i) {
                logs(static_cast<Eigen::Index>(i)) =
                    log_low + (x[i] - lower[i]) / (upper[i] - lower[i]) * (log_high - log_low);
            }
            logs(0) += log_two; // as wired
            std::sort(logs.begin(), logs.end());
            logs(0) -= log_two;
            set_resistor_variables(layout, Eigen::pow(10.0, logs), x.data());
        }
        return x;
    };

    Tracker tracker(objective, design, layout, settings, on_progress, start, first_evaluation);

    // Global stage: the design as given and seeded random points over the whole box, a block
    // at a time, keeping only the best of them as starts.
    const auto n_global = static_cast<std::size_t>(
        std::max(1.0, std::floor(global_share * static_cast<double>(settings.max_evaluations))));
    std::vector<Found> pool;
    for (std::size_t first = 0; first < n_global && !tracker.halted(); first += global_block) {
        std::vector<Found> block(std::min(global_block, n_global - first));
        for (std::size_t k = 0; k < block.size(); ++k) {
            block[k].order = first + k;
            block[k].x = first + k == 0 ? x0 : random_point();
        }
        run_all(block.size(), threads, tracker,
                [&](std::size_t k) { block[k].value = tracker(block[k].x); });
        keep_best(pool, block, start_pool);
    }
    if (pool.empty()) { // the time was up before the first block
        pool.push_back({failed_objective, 0, x0, 0});
    }

    // Local stage: Sbplx from the best starts, the budget shared out exactly; what a round
    // leaves (searches that converge early) goes to a round from the next starts, and once
    // those are spent to a finer round from the best points found.
    long used = tracker.evaluations();
    std::vector<Found> found;
    std::size_t next = 0;
    int finer = 0;
    std::size_t order = 0;
    while (used < settings.max_evaluations && !tracker.halted() && !pool.empty()) {
        std::vector<Found> from;
        if (next < pool.size()) {
            const std::size_t count = std::min(local_starts, pool.size() - next);
            from.assign(pool.begin() + static_cast<std::ptrdiff_t>(next),
                        pool.begin() + static_cast<std::ptrdiff_t>(next + count));
            next += count;
        } else {
            from = found;
            finer = std::min(finer + 1, 10);
        }
        const long left = settings.max_evaluations - used;
        from.resize(std::min<std::size_t>(from.size(), static_cast<std::size_t>(left)));
        const auto starts = static_cast<long>(from.size());
        std::vector<double> round_step = step;
        for (double& v : round_step) {
            v = std::ldexp(v, -finer);
        }
        std::vector<Found> out(from.size());
        run_all(from.size(), threads, tracker, [&](std::size_t s) {
            const long share = left / starts + (static_cast<long>(s) < left % starts ? 1 : 0);
            out[s] = local_search(
                tracker, from[s], lower, upper, round_step,
                static_cast<int>(std::min<long>(share, std::numeric_limits<int>::max())));
        });
        long round_used = 0;
        for (Found& f : out) {
            round_used += f.evaluations;
            f.order = order++;
        }
        if (round_used == 0) {
            break; // nothing left to try: the result says so
        }
        used += round_used;
        keep_best(found, out, local_starts);
    }
    const Found& winner =
        found.empty() || better(pool.front(), found.front()) ? pool.front() : found.front();

    // The winner and the design as given, rounded as the field will read them (and snapped),
    // evaluated side by side; the better of the two is the result.
    const Point best = point_of(layout, design, winner.x);
    model::Vector best_r = rounded(best.resistors);
    model::Vector given_r = rounded(start_r);
    if (layout.monotonic) {
        best_r = kept_taper(best_r);
        given_r = kept_taper(rounded(resistors_of(layout, x0.data())));
    }
    std::vector<std::pair<model::Vector, model::Vector>> sets{{best_r, best.wires},
                                                              {given_r, design.Nx}};
    if (settings.series) {
        sets.emplace_back(snap_resistors(best_r, *settings.series), best.wires);
        sets.emplace_back(snap_resistors(given_r, *settings.series), design.Nx);
    }
    std::vector<Candidate> finals(sets.size());
    run_all(sets.size(), threads, tracker, [&](std::size_t k) {
        finals[k] = candidate(objective, design, sets[k].first, sets[k].second);
    });
    // Nothing found beats the design as given: it stays.
    const std::size_t pick =
        finals[1].evaluation.objective < finals[0].evaluation.objective ? 1 : 0;
    result.best = finals[pick];
    if (settings.series) {
        result.snapped = finals[2 + pick];
    }
    result.evaluations = tracker.evaluations();
    result.seconds = tracker.elapsed();
    result.stopped_by_time = tracker.stopped();
    return result;
}

namespace {

std::string count_word(Eigen::Index n) {
    static constexpr std::array<const char*, 11> words{
        "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    return n >= 0 && n < static_cast<Eigen::Index>(words.size())
               ? words[static_cast<std::size_t>(n)]
               : std::to_string(n);
}

// "segment 3", "segments 3–5", "segments 2, 4–5" for zero-based indices in order.
std::string segment_list(const std::vector<Eigen::Index>& at) {
    std::string text = at.size() == 1 ? "segment " : "segments ";
    for (std::size_t i = 0; i < at.size();) {
        std::size_t j = i;
        while (j + 1 < at.size() && at[j + 1] == at[j] + 1) {
            ++j;
        }
        text += (i ? ", " : "") + std::to_string(at[i] + 1);
        if (j > i) {
            text += (j == i + 1 ? ", " : "–") + std::to_string(at[j] + 1);
        }
        i = j + 1;
    }
    return text;
}

} // namespace

std::string bound_note(const model::Vector& typed, bool parallel_network) {
    // On a bound: within 1 % in log terms, which covers rounding and series snapping.
    const auto on = [](double ohms, double bound) {
        return std::abs(std::log10(ohms / bound)) < 0.01;
    };
    std::vector<Eigen::Index> low;
    std::vector<Eigen::Index> high;
    for (Eigen::Index i = 0; i < typed.size(); ++i) {
        if (on(typed(i), min_search_resistor)) {
            low.push_back(i);
        } else if (on(typed(i), max_search_resistor)) {
            high.push_back(i);
        }
    }
    if (low.empty() && high.empty()) {
        return {};
    }
    const Eigen::Index n = typed.size();
    Eigen::Index effective = 0;
    if (parallel_network) {
        // Segments fed straight from the source play as one; silenced ones not at all.
        effective = n - static_cast<Eigen::Index>(low.size() + high.size()) + (low.empty() ? 0 : 1);
    } else {
        // A ladder ends at its first silenced segment; a tied one joins the one inside it.
        const Eigen::Index end = high.empty() ? n : high.front();
        effective = end;
        for (const Eigen::Index i : low) {
            effective -= i > 0 && i < end ? 1 : 0;
        }
    }
    std::string text;
    if (!low.empty()) {
        text = segment_list(low) + " at " + number(min_search_resistor / 1000) +
               " kΩ, the search's lower bound";
    }
    if (!high.empty()) {
        text += (text.empty() ? "" : ", and ") + segment_list(high) + " at " +
                number(max_search_resistor / 1e6) + " MΩ, " +
                (low.empty() ? "the search's" : "its") + " upper bound";
    }
    if (effective == n) {
        return text;
    }
    if (effective == 0) {
        return text + ": the panel is all but silent";
    }
    return text + ": the optimum is effectively a" +
           (effective == 8 || effective == 11 || effective == 18 ? "n " : " ") +
           count_word(effective) + "-segment panel";
}

LevelChange level_change(const model::Vector& f, const model::Vector& before,
                         const model::Vector& after, double f_low, double f_high) {
    LevelChange c;
    double sum_before = 0;
    double sum_after = 0;
    int in_band = 0;
    c.largest_fall = std::numeric_limits<double>::infinity();
    c.largest_rise = -std::numeric_limits<double>::infinity();
    for (Eigen::Index k = 0; k < f.size(); ++k) {
        const double d = after(k) - before(k);
        if (d > c.largest_rise) {
            c.largest_rise = d;
            c.rise_f = f(k);
        }
        if (d < c.largest_fall) {
            c.largest_fall = d;
            c.fall_f = f(k);
        }
        if (f(k) >= f_low && f(k) <= f_high) {
            sum_before += before(k);
            sum_after += after(k);
            ++in_band;
        }
    }
    c.largest_rise = std::max(0.0, c.largest_rise);
    c.largest_fall = std::min(0.0, c.largest_fall);
    c.band_before = in_band ? sum_before / in_band : 0;
    c.band_after = in_band ? sum_after / in_band : 0;
    return c;
}

bool is_monotonic(const model::Vector& typed) {
    for (Eigen::Index i = 1; i < typed.size(); ++i) {
        if (typed(i) < wired(typed, i - 1) * (1 - 1e-12)) {
            return false;
        }
    }
    return true;
}

std::string resistor_field_text(const model::Vector& ohms) {
    std::string out;
    for (Eigen::Index i = 0; i < ohms.size(); ++i) {
        out += (i ? " " : "") + platform::exact_number_text(round_significant(ohms(i) / 1000, 4));
    }
    return out;
}

std::string wire_field_text(const model::Vector& wires) {
    std::string out;
    for (Eigen::Index i = 0; i < wires.size(); ++i) {
        out += (i ? " " : "") + platform::whole_number_text(wires(i));
    }
    return out;
}

} // namespace sim
