#include "sim/optimise.hpp"

#include "model/drive.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"
#include "platform/text.hpp"
#include "sim/directivity.hpp"
#include "sim/simulation.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlopt.hpp>
#include <numeric>
#include <random>
#include <span>
#include <system_error>
#include <thread>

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

// Runs task(i) for i < n over up to `threads` threads; each task writes only its own slot, so
// the outcome does not depend on which thread ran what. A thread that cannot be started leaves
// its share to the others.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < n; i = next++) {
            task(i);
        }
    };
    const unsigned count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(n)));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
}

// A uniform double in [0, 1) from 53 bits: the same on every platform for the same seed.
double unit(std::mt19937_64& rng) {
    return static_cast<double>(rng() >> 11) * 0x1p-53;
}

// The search's variables: log10 of every typed resistor, then with wire counts one share per
// outer segment.
struct Layout {
    Eigen::Index segments = 0;
    bool wires = false;
    model::Vector centre_and_total; // the centre's wire count, the outer segments' total
    [[nodiscard]] std::size_t size() const {
        return static_cast<std::size_t>(segments + (wires ? segments - 1 : 0));
    }
};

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
    p.resistors.resize(layout.segments);
    for (Eigen::Index i = 0; i < layout.segments; ++i) {
        p.resistors(i) = std::pow(10.0, x[static_cast<std::size_t>(i)]);
    }
    p.wires = layout.wires ? wires_from_shares(layout, x.data() + layout.segments) : design.Nx;
    return p;
}

Design with(const Design& design, const Point& p) {
    Design d = design;
    d.R = p.resistors;
    d.Nx = p.wires;
    return d;
}

// Evaluations shared by every thread: the count, the best so far and the clock.
class Tracker {
public:
    Tracker(const Objective& objective, const Design& design, const Layout& layout,
            const SearchSettings& settings, const std::function<void(const Progress&)>& progress)
        : objective_(objective), design_(design), layout_(layout), settings_(settings),
          progress_(progress), start_(std::chrono::steady_clock::now()) {}

    // The objective at x, or failed_objective when the design cannot be evaluated.
    double operator()(const std::vector<double>& x) {
        if (out_of_time()) {
            return failed_objective;
        }
        double value = failed_objective;
        try {
            value = objective_.evaluate(with(design_, point_of(layout_, design_, x))).objective;
        } catch (const model::Error&) {
        }
        const long count = ++evaluations_;
        std::scoped_lock lock(mutex_);
        if (value < best_) {
            best_ = value;
            if (progress_) {
                progress_({count, settings_.max_evaluations, value, elapsed()});
            }
        }
        return value;
    }
    [[nodiscard]] bool out_of_time() {
        if (elapsed() > settings_.max_seconds) {
            stopped_ = true;
        }
        return stopped_;
    }
    [[nodiscard]] double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    [[nodiscard]] long evaluations() const { return evaluations_; }
    [[nodiscard]] bool stopped() const { return stopped_; }

private:
    const Objective& objective_;
    const Design& design_;
    const Layout& layout_;
    const SearchSettings& settings_;
    const std::function<void(const Progress&)>& progress_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<long> evaluations_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    double best_ = std::numeric_limits<double>::infinity();
};

struct LocalRun {
    Tracker* tracker = nullptr;
    std::vector<double> best_x;
    double best = std::numeric_limits<double>::infinity();
    nlopt::opt* opt = nullptr;
};

double local_objective(const std::vector<double>& x, std::vector<double>& /*grad*/, void* data) {
    auto& run = *static_cast<LocalRun*>(data);
    if (run.tracker->out_of_time()) {
        run.opt->force_stop();
        return failed_objective;
    }
    const double value = (*run.tracker)(x);
    if (value < run.best) {
        run.best = value;
        run.best_x = x;
    }
    return value;
}

// Sbplx from x within the bounds for at most `budget` evaluations; the best point it met.
std::pair<std::vector<double>, double> local_search(Tracker& tracker, std::vector<double> x,
                                                    const std::vector<double>& lower,
                                                    const std::vector<double>& upper,
                                                    const std::vector<double>& step, int budget) {
    nlopt::opt opt(nlopt::LN_SBPLX, static_cast<unsigned>(x.size()));
    LocalRun run;
    run.tracker = &tracker;
    run.opt = &opt;
    run.best_x = x;
    opt.set_lower_bounds(lower);
    opt.set_upper_bounds(upper);
    opt.set_initial_step(step);
    opt.set_maxeval(std::max(1, budget));
    opt.set_xtol_abs(1e-4);
    opt.set_min_objective(&local_objective, &run);
    double f = 0;
    try {
        (void)opt.optimize(x, f);
    } catch (const std::exception&) {
        // A forced stop or a roundoff-limited end: the best point met still stands.
    }
    return {run.best_x, run.best};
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
    const Eigen::Index n_circle = angles_.size() - listening_window_angles().size();
    const model::Vector circle = angles_.head(n_circle);
    const model::ComplexMatrix q = circle_response(design, f_, angles_, 1);
    if (!q.isFinite().all()) {
        throw model::Error("optimise", "the response round the circle is not finite");
    }
    const Eigen::Index zero = n_circle / 2;
    const Eigen::Index nf = f_.size();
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
        throw model::Error("optimise", "the objective is not finite");
    }
    return e;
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
    check_search_settings(settings);
    if (design.Ntrafo == 0) {
        throw model::Error(std::string(field_info(Field::trafo).tag),
                           std::string(field_info(Field::trafo).label) +
                               ": optimising needs a ratio other than 0, got 0");
    }
    Layout layout;
    layout.segments = design.Nx.size();
    layout.wires = settings.wires && layout.segments >= 3;
    layout.centre_and_total.resize(2);
    layout.centre_and_total << design.Nx(0), design.Nx.tail(layout.segments - 1).sum();
    const unsigned threads = settings.threads != 0
                                 ? settings.threads
                                 : std::max(1u, std::thread::hardware_concurrency());

    OptimiseResult result;
    // The typed resistors the network uses: the ladder ignores any beyond the segments.
    const model::Vector start_r = design.R.head(layout.segments);
    result.initial = candidate(objective, design, start_r, design.Nx);

    const std::size_t dim = layout.size();
    std::vector<double> lower(dim, 0);
    std::vector<double> upper(dim, 1);
    std::vector<double> step(dim, 0.1);
    std::vector<double> x0(dim, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(layout.segments); ++i) {
        lower[i] = std::log10(min_search_resistor);
        upper[i] = std::log10(max_search_resistor);
        step[i] = 0.3;
        x0[i] = std::clamp(std::log10(std::max(start_r(static_cast<Eigen::Index>(i)), 1e-300)),
                           lower[i], upper[i]);
    }
    for (std::size_t i = static_cast<std::size_t>(layout.segments); i < dim; ++i) {
        x0[i] = design.Nx(static_cast<Eigen::Index>(i) - layout.segments + 1) /
                layout.centre_and_total(1);
    }

    Tracker tracker(objective, design, layout, settings, on_progress);

    // Global stage: the design as given and seeded random points over the whole box.
    const auto n_global = static_cast<std::size_t>(
        std::max(1.0, std::floor(global_share * static_cast<double>(settings.max_evaluations))));
    std::vector<std::vector<double>> points(n_global, x0);
    std::mt19937_64 rng(settings.seed);
    for (std::size_t k = 1; k < n_global; ++k) {
        for (std::size_t i = 0; i < dim; ++i) {
            points[k][i] = lower[i] + unit(rng) * (upper[i] - lower[i]);
        }
    }
    std::vector<double> values(n_global, failed_objective);
    parallel_for(n_global, threads, [&](std::size_t k) { values[k] = tracker(points[k]); });

    // Local stage from the best starts, ties broken by their place in the sequence.
    std::vector<std::size_t> order(n_global);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    const std::size_t starts = std::min(local_starts, n_global);
    const long remaining = settings.max_evaluations - static_cast<long>(n_global);
    const int per_start = static_cast<int>(std::max(0L, remaining) / static_cast<long>(starts));
    std::vector<std::pair<std::vector<double>, double>> local(starts);
    if (per_start > 0) {
        parallel_for(starts, threads, [&](std::size_t s) {
            local[s] = local_search(tracker, points[order[s]], lower, upper, step, per_start);
        });
    } else {
        for (std::size_t s = 0; s < starts; ++s) {
            local[s] = {points[order[s]], values[order[s]]};
        }
    }
    std::size_t winner = 0;
    for (std::size_t s = 1; s < starts; ++s) {
        if (local[s].second < local[winner].second) {
            winner = s;
        }
    }
    const Point best = point_of(layout, design, local[winner].first);
    result.best = candidate(objective, design, rounded(best.resistors), best.wires);
    if (objective.evaluate(with(design, {rounded(start_r), design.Nx})).objective <
        result.best.evaluation.objective) {
        // Nothing found beats the design as given.
        result.best = candidate(objective, design, rounded(start_r), design.Nx);
    }
    if (settings.series) {
        result.snapped =
            candidate(objective, design, snap_resistors(result.best.resistors, *settings.series),
                      result.best.wires);
    }
    result.evaluations = tracker.evaluations();
    result.seconds = tracker.elapsed();
    result.stopped_by_time = tracker.stopped();
    return result;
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
