#include "sim/directivity.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace sim {

namespace {

using model::pi;

// Every panel is mirrored about its centre (the segments run Ns … 2, 1, 2 … Ns), so
// q(−φ) = q(φ); every strip is a dipole, so q(180° − φ) = −q(φ). Angles within 1e-9° of one
// another share one sum: closer than that they differ only in the last bits of the listener's
// position. Angles up to 90° are taken first, so each sum is at an angle as given where one is.
// Without `front_back` (a curved panel) only the mirror is used.
AngleReduction reduce(const model::Vector& angles, bool front_back = true) {
    AngleReduction r;
    const auto n = static_cast<std::size_t>(angles.size());
    r.source.assign(n, 0);
    r.sign.assign(n, 1);
    std::map<long long, Eigen::Index> slot;
    for (const bool far_side : {false, true}) {
        for (std::size_t i = 0; i < n; ++i) {
            double m = std::abs(angles(static_cast<Eigen::Index>(i)));
            if ((m > 90 && front_back) != far_side) {
                continue;
            }
            if (far_side) {
                m = 180 - m;
                r.sign[i] = -1;
            }
            const auto [it, added] =
                slot.try_emplace(std::llround(m * 1e9), static_cast<Eigen::Index>(r.summed.size()));
            if (added) {
                r.summed.push_back(m);
            }
            r.source[i] = it->second;
        }
    }
    return r;
}

double power_average_db(const model::Vector& magnitude2) {
    return 10 * std::log10(magnitude2.mean());
}

Eigen::Index index_of_zero(const model::Vector& angles) {
    for (Eigen::Index i = 0; i < angles.size(); ++i) {
        if (angles(i) == 0) {
            return i;
        }
    }
    throw model::Error("directivity", "the angles do not include 0 degrees");
}

// Runs body(begin, end) over [0, n) split into one block per thread (0: one per hardware
// thread); each block writes only its own rows. A thread that cannot be started leaves its
// block to the caller; a fault is rethrown here once all have been joined.
template <class Body> void split_rows(Eigen::Index n, unsigned threads, const Body& body) {
    const unsigned available =
        threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
    const auto blocks = static_cast<Eigen::Index>(std::min<Eigen::Index>(available, n));
    if (blocks <= 1) {
        body(Eigen::Index{0}, n);
        return;
    }
    std::vector<std::exception_ptr> faults(static_cast<std::size_t>(blocks));
    const auto run = [&](Eigen::Index b) noexcept {
        try {
            body(n * b / blocks, n * (b + 1) / blocks);
        } catch (...) {
            faults[static_cast<std::size_t>(b)] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> pool;
        Eigen::Index started = 1;
        for (; started < blocks; ++started) {
            try {
                pool.emplace_back(run, started);
            } catch (const std::system_error&) {
                break;
            }
        }
        run(0);
        for (Eigen::Index b = started; b < blocks; ++b) {
            run(b);
        }
    }
    for (const std::exception_ptr& fault : faults) {
        if (fault) {
            std::rethrow_exception(fault);
        }
    }
}

// The horizontal orbit lies at the listener's height, the vertical one through the panel's centre.
double orbit_height(const RadiationSettings& settings, Orbit orbit) {
    return orbit == Orbit::horizontal ? settings.listener_height : 0;
}

// m from the strips' centre to the outer edge of the outermost strip.
double half_width(const Design& design) {
    return (model::wire_count(design.Nx) + 1) * design.dx / 2;
}

// The trapezoidal mean of |q|² over a span cut into `intervals`, every `stride`-th point.
double trapezoid_mean(const model::Vector& magnitude2, Eigen::Index intervals,
                      Eigen::Index stride) {
    double sum = (magnitude2(0) + magnitude2(intervals)) / 2;
    for (Eigen::Index j = stride; j < intervals; j += stride) {
        sum += magnitude2(j);
    }
    return sum * static_cast<double>(stride) / static_cast<double>(intervals);
}

bool agrees(double fine, double coarse) {
    return fine == coarse || std::abs(10 * std::log10(fine / coarse)) <= power_tolerance_db;
}

// The reason a design makes no sound at all, in words.
std::string silence_reason(const Design& design) {
    if (design.Vstatic == 0) {
        return "no sound: the bias is 0";
    }
    if (design.Ntrafo == 0) {
        return "no sound: the transformer ratio is 0";
    }
    return "no sound at the listener, " + platform::general_number_text(design.r) +
           " m from the panel's centre";
}

// Sub-lines per band strip at wavenumbers up to k_max, as the band model chooses them: more for
// the phase across a band and for a listener close to a strip (the circle of listeners meets a
// flat panel wider than twice the distance).
double lines_per_strip(const Design& design, const RadiationSettings& settings, double k_max) {
    if (settings.strip == model::StripShape::line) {
        return 1;
    }
    const double a = half_width(design);
    const double closest = design.r > a ? design.r - a : 0;
    const double needed = 6 + 0.6 * k_max * design.dx + 2 * design.dx / std::max(closest, 1e-9);
    return std::clamp(std::ceil(needed), 6.0, 64.0);
}

// ns per term on one core of the 15-core AVX2 Xeon, measured by `term_cost` in
// bench/directivity_bench.cpp (96 strips, dense grid): the press's sum, the 2-D and the 3-D sums.
constexpr double press_ns_per_term = 4.5;
constexpr double sum_2d_ns_per_term = 12;
constexpr double sum_3d_ns_per_term = 120;
constexpr double cores_assumed = 2;

} // namespace

Eigen::Index power_intervals(const Design& design, const RadiationSettings& settings, double f,
                             double radiating_half_width, Orbit orbit) {
    // Round the vertical orbit a point t up a strip plays the part of a strip x from the centre
    // round the horizontal one, and the orbit passes the panel's top and bottom edges.
    const double edge = orbit == Orbit::horizontal ? half_width(design) : design.h / 2;
    const double a =
        orbit == Orbit::horizontal && radiating_half_width > 0 ? radiating_half_width : edge;
    const double k = 2 * pi * f / model::speed_of_sound;
    // The distance to a strip x from the centre turns at most min(r, |x|) m per radian round the
    // circle, so q's phase holds harmonics up to k·min(r, a); a listener passing close to a
    // strip (beyond the outer ones, or between two where the circle crosses a wide panel) adds
    // fast changes of amplitude. Every second point must resolve them too, for the check.
    const double closest = design.r > edge ? design.r - edge : design.dx / 2;
    const double passing = std::min(4 * design.r / closest, 1e5);
    const double harmonics = 2 * k * std::min(design.r, a) + 8 + passing;
    const double span = std::isinf(settings.curvature) ? 90 : 180;
    const double needed = 2 * (1.25 * harmonics + 32) * span / 360;
    // Four steps an octave, every count even so that every second point is a grid of its own.
    Eigen::Index n = 8;
    while (static_cast<double>(n) < needed) {
        Eigen::Index octave = 8;
        while (2 * octave <= n) {
            octave *= 2;
        }
        n += octave / 4;
    }
    return n;
}

namespace {

// The vertical grid's intervals at `f` Hz: the power of two at or above power_intervals'.
Eigen::Index nested_intervals(const Design& design, const RadiationSettings& settings, double f) {
    const Eigen::Index needed = power_intervals(design, settings, f, 0, Orbit::vertical);
    Eigen::Index n = 8;
    while (n < needed) {
        n *= 2;
    }
    return n;
}

DirectivityWork work_at(const Design& design, const RadiationSettings& settings,
                        const model::Vector& f, double step, bool with_power) {
    const double strips = model::wire_count(design.Nx);
    const double k_max = 2 * pi * f.maxCoeff() / model::speed_of_sound;
    // Both orbits fold onto 0…90° on a flat panel, 0…180° on a curved one.
    const double horizontal = std::isinf(settings.curvature) ? 90 / step + 1 : 180 / step + 1;
    const double vertical = settings.three_d ? horizontal : 0;
    const double window = 4;
    DirectivityWork work;
    const double map_terms = (horizontal + vertical + window) * static_cast<double>(f.size()) *
                             strips * lines_per_strip(design, settings, k_max);
    const double map_ns = settings.is_press_model() ? press_ns_per_term
                          : settings.three_d        ? sum_3d_ns_per_term
                                                    : sum_2d_ns_per_term;
    double power_terms = 0;
    if (with_power) {
        for (const double hz : f) {
            const double k = 2 * pi * hz / model::speed_of_sound;
            double positions = static_cast<double>(power_intervals(design, settings, hz) + 1);
            if (settings.three_d) {
                positions += static_cast<double>(nested_intervals(design, settings, hz) + 1);
            }
            power_terms += positions * strips * lines_per_strip(design, settings, k);
        }
    }
    const double power_ns = settings.three_d ? sum_3d_ns_per_term : sum_2d_ns_per_term;
    work.terms = map_terms + power_terms;
    work.seconds = (map_terms * map_ns + power_terms * power_ns) * 1e-9 / cores_assumed;
    return work;
}

void check_size_at(const Design& design, const RadiationSettings& settings, const model::Vector& f,
                   bool dense, double step, bool with_power);

} // namespace

DirectivityWork directivity_work(const Design& design, const RadiationSettings& settings,
                                 GridKind kind, double step, bool with_power) {
    return work_at(design, settings, grid_frequencies(kind), step, with_power);
}

void check_directivity_size(const Design& design, const RadiationSettings& settings, GridKind kind,
                            double step, bool with_power) {
    check_size_at(design, settings, grid_frequencies(kind), kind == GridKind::dense, step,
                  with_power);
}

namespace {

void check_size_at(const Design& design, const RadiationSettings& settings, const model::Vector& f,
                   bool dense, double step, bool with_power) {
    const DirectivityWork work = work_at(design, settings, f, step, with_power);
    if (work.seconds <= max_directivity_seconds) {
        return;
    }
    const DirectivityWork map_only = work_at(design, settings, f, step, false);
    char power_part[96] = "";
    if (with_power) {
        std::snprintf(power_part, sizeof power_part, " (%.0f s of it the power's fine angle grid)",
                      work.seconds - map_only.seconds);
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "Directivity: %.3g strip terms would take about %.0f s on a 2-core machine%s; "
                  "at most about %.0f s is done. Use a coarser angle step (now %g°), fewer wires "
                  "(now %.0f)%s%s",
                  work.terms, work.seconds, power_part, max_directivity_seconds, step,
                  model::wire_count(design.Nx), dense ? ", the press's frequency grid" : "",
                  settings.is_press_model() ? ""
                                            : ", or a simpler radiation model (2d, line strips)");
    throw model::Error("directivity", text);
}

} // namespace

void check_angle_step(double step, const std::string& setting) {
    if (!(step >= min_angle_step && step <= max_angle_step)) {
        throw model::Error(setting, setting + ": expects an angle step in degrees from " +
                                        platform::general_number_text(min_angle_step) + " to " +
                                        platform::general_number_text(max_angle_step) + ", got " +
                                        platform::general_number_text(step));
    }
}

model::Vector circle_angles(double step) {
    // Steps that divide 180 up to rounding end on ±180 exactly.
    const double steps = 180 / step;
    const auto half = static_cast<Eigen::Index>(std::floor(steps + 1e-9));
    model::Vector angles(2 * half + 1);
    for (Eigen::Index k = -half; k <= half; ++k) {
        angles(k + half) = static_cast<double>(k) * step;
    }
    if (std::abs(static_cast<double>(half) - steps) < 1e-9) {
        angles(0) = -180;
        angles(2 * half) = 180;
    }
    return angles;
}

model::Vector listening_window_angles() {
    return model::Vector::LinSpaced(7, -30, 30);
}

model::Vector elevation_angles(double step) {
    return circle_angles(step);
}

std::vector<model::ListenerPoint> orbit_points(Orbit orbit, const model::Vector& angles, double r,
                                               double height) {
    return orbit == Orbit::horizontal ? model::horizontal_points(angles, r, height)
                                      : model::vertical_points(angles, r, height);
}

model::ComplexMatrix circle_response(const Design& design, const model::Vector& f,
                                     const model::Vector& angles, unsigned threads) {
    return circle_response(design, RadiationSettings{}, f, angles, threads);
}

model::ComplexMatrix circle_response(const Design& design, const RadiationSettings& settings,
                                     const model::Vector& f, const model::Vector& angles,
                                     unsigned threads) {
    const AngleReduction reduction = reduce(angles, std::isinf(settings.curvature));
    const model::Vector summed = Eigen::Map<const model::Vector>(
        reduction.summed.data(), static_cast<Eigen::Index>(reduction.summed.size()));
    const model::ComplexMatrix q_summed =
        radiate(design, settings, strip_drive(design, settings, f, threads),
                orbit_points(Orbit::horizontal, summed, design.r, settings.listener_height), summed,
                threads);
    model::ComplexMatrix q(f.size(), angles.size());
    for (Eigen::Index i = 0; i < angles.size(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        q.col(i) = reduction.sign[at] * q_summed.col(reduction.source[at]);
    }
    return q;
}

double beamwidth(const model::Vector& angles, const model::Vector& level, double drop) {
    const Eigen::Index zero = index_of_zero(angles);
    const double target = level(zero) - drop;
    // The first crossing walking from 0° by `direction`, as an angle from 0°; none: 180.
    const auto side = [&](Eigen::Index direction) {
        for (Eigen::Index i = zero + direction; i >= 0 && i < angles.size(); i += direction) {
            if (level(i) <= target) {
                const Eigen::Index prev = i - direction;
                const double t = (level(prev) - target) / (level(prev) - level(i));
                return std::abs(angles(prev) + t * (angles(i) - angles(prev)));
            }
        }
        return 180.0;
    };
    const double left = side(-1);
    const double right = side(1);
    return left == 180 || right == 180 ? 360 : left + right;
}

double circle_power(const model::Vector& angles, const model::Vector& magnitude2) {
    const Eigen::Index n = angles.size();
    double sum = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index next = (i + 1) % n;
        const double span = next == 0 ? angles(0) + 360 - angles(i) : angles(next) - angles(i);
        sum += span * (magnitude2(i) + magnitude2(next)) / 2;
    }
    return sum / 360;
}

DirectivityJob::DirectivityJob(const Design& design, const RadiationSettings& settings,
                               GridKind kind, double step, bool with_power, unsigned threads)
    : DirectivityJob(design, settings, grid_frequencies(kind), step, with_power, threads) {
    kind_ = kind;
}

DirectivityJob::DirectivityJob(const Design& design, const RadiationSettings& settings,
                               const model::Vector& f, double step, bool with_power,
                               unsigned threads)
    : design_(design), settings_(settings), kind_(GridKind::dense) {
    check_angle_step(step, "Angle step");
    (void)panel_shape(design, settings); // refuses an arc that closes on itself
    check_size_at(design, settings, f, f.size() > 101, step, with_power);
    const model::Vector circle = circle_angles(step);
    const model::Vector window = listening_window_angles();
    angles_.resize(circle.size() + window.size());
    angles_ << circle, window;
    const bool flat = std::isinf(settings.curvature);
    const auto summed_points = [&](Orbit orbit, const AngleReduction& reduction) {
        const model::Vector at = Eigen::Map<const model::Vector>(
            reduction.summed.data(), static_cast<Eigen::Index>(reduction.summed.size()));
        const auto more = orbit_points(orbit, at, design.r, orbit_height(settings, orbit));
        points_.insert(points_.end(), more.begin(), more.end());
    };
    horizontal_ = reduce(angles_, flat);
    summed_points(Orbit::horizontal, horizontal_);
    if (settings.three_d) {
        // The panel is centred on its height, so q(−elevation) = q(elevation), and a flat one is
        // a dipole up and down the orbit's rear as round the horizontal one.
        elevations_ = elevation_angles(step);
        vertical_ = reduce(elevations_, flat);
        summed_points(Orbit::vertical, vertical_);
    }
    drive_ = strip_drive(design, settings, f, threads);
    summed_ =
        model::ComplexMatrix::Zero(drive_.f.size(), static_cast<Eigen::Index>(points_.size()));
    if (with_power) {
        // Mirrored, |q|² repeats every 90° on a flat panel (q(180° − φ) = −q(φ)) and every 180°
        // on a curved one, so the span's trapezoid is the whole circle's.
        // The same holds round the vertical orbit.
        power_span_ = flat ? 90 : 180;
        for (Eigen::Index k = 0; k < drive_.f.size(); ++k) {
            // Outer segments rolled off by 80 dB or more add nothing the check would see.
            const auto strips = drive_.p.cols();
            const double loudest = drive_.p.row(k + 1).abs().maxCoeff();
            double reach = 0;
            for (Eigen::Index m = 0; m < strips; ++m) {
                if (std::abs(drive_.p(k + 1, m)) >= 1e-4 * loudest) {
                    const double x = (static_cast<double>(m) - static_cast<double>(strips - 1) / 2);
                    reach = std::max(reach, (std::abs(x) + 1) * design.dx);
                }
            }
            const Eigen::Index n = power_intervals(design, settings, drive_.f(k), reach);
            if (power_.empty() || power_.back().intervals != n) {
                power_.push_back({k, 0, n, {}});
            }
            ++power_.back().rows;
        }
        for (PowerBand& band : power_) {
            band.magnitude2.resize(band.rows, band.intervals + 1);
            power_points_ += static_cast<std::size_t>(band.intervals + 1);
        }
        if (settings.three_d) {
            NestedPower& v = vertical_power_;
            for (Eigen::Index k = 0; k < drive_.f.size(); ++k) {
                const Eigen::Index n = nested_intervals(design, settings, drive_.f(k));
                v.intervals.push_back(v.intervals.empty() ? n : std::max(n, v.intervals.back()));
            }
            v.finest = v.intervals.back();
            // Point j lies on the grid of n intervals when the stride finest/n divides it, and
            // then on every finer grid: the frequencies from the first such one on.
            v.first_row.assign(static_cast<std::size_t>(v.finest + 1), drive_.f.size());
            for (Eigen::Index k = drive_.f.size() - 1; k >= 0; --k) {
                const Eigen::Index stride = v.finest / v.intervals[static_cast<std::size_t>(k)];
                for (Eigen::Index j = 0; j <= v.finest; j += stride) {
                    v.first_row[static_cast<std::size_t>(j)] = k;
                }
            }
            v.magnitude2 = model::RealMatrix::Zero(drive_.f.size(), v.finest + 1);
            power_points_ += static_cast<std::size_t>(v.finest + 1);
        }
    }
}

namespace {

// The listener response round `orbit` at the design's distance for rows [first, first + rows)
// of the drive, with the chosen model's own sum.
model::ComplexMatrix radiate_rows(const Design& design, const RadiationSettings& settings,
                                  const StripDrive& drive, Eigen::Index first, Eigen::Index rows,
                                  const model::Vector& angles, Orbit orbit, unsigned threads) {
    const Eigen::Index nf = drive.f.size();
    const model::Vector k = drive.w_ext.tail(nf).segment(first, rows) / model::speed_of_sound;
    model::ComplexMatrix p = drive.p.bottomRows(nf).middleRows(first, rows);
    const model::PanelShape shape = panel_shape(design, settings);
    if (orbit == Orbit::vertical && settings.three_d) {
        // On the panel's centre plane a strip and its mirror are seen alike: one of each pair
        // carries both, the other is silent and skipped.
        const Eigen::Index n = p.cols();
        bool mirrored = true;
        for (Eigen::Index m = 0; mirrored && m < n / 2; ++m) {
            mirrored = (p.col(m).array() == p.col(n - 1 - m).array()).all();
        }
        for (Eigen::Index m = 0; mirrored && m < n / 2; ++m) {
            p.col(n - 1 - m) += p.col(m);
            p.col(m).setZero();
        }
    }
    const auto points = orbit_points(orbit, angles, design.r, orbit_height(settings, orbit));
    return settings.three_d ? model::radiate_3d(k, p, shape, points, threads)
                            : model::radiate_2d(k, p, shape, points, threads);
}

} // namespace

void DirectivityJob::advance(std::size_t count, unsigned threads) {
    const std::size_t first = done_;
    const std::size_t last = std::min(total(), first + count);
    if (last == first) {
        return;
    }
    const std::size_t map_last = std::min(last, points_.size());
    const std::size_t round = horizontal_.summed.size();
    const std::size_t horizontal_last = std::min(map_last, round);
    if (first < horizontal_last) {
        const std::vector<model::ListenerPoint> chunk(
            points_.begin() + static_cast<std::ptrdiff_t>(first),
            points_.begin() + static_cast<std::ptrdiff_t>(horizontal_last));
        // The press's own sum takes the horizontal angles themselves.
        const model::Vector phi = Eigen::Map<const model::Vector>(
            horizontal_.summed.data() + first, static_cast<Eigen::Index>(horizontal_last - first));
        summed_.middleCols(static_cast<Eigen::Index>(first),
                           static_cast<Eigen::Index>(horizontal_last - first)) =
            radiate(design_, settings_, drive_, chunk, phi, threads);
    }
    const std::size_t vertical_first = std::max(first, round);
    if (vertical_first < map_last) {
        const model::Vector up =
            Eigen::Map<const model::Vector>(vertical_.summed.data() + (vertical_first - round),
                                            static_cast<Eigen::Index>(map_last - vertical_first));
        summed_.middleCols(static_cast<Eigen::Index>(vertical_first), up.size()) = radiate_rows(
            design_, settings_, drive_, 0, drive_.f.size(), up, Orbit::vertical, threads);
    }
    if (last > points_.size()) {
        sum_power(std::max(first, points_.size()) - points_.size(), last - points_.size(), threads);
    }
    done_ = last;
}

// Power-grid positions [first, last), counted over the bands in order.
void DirectivityJob::sum_power(std::size_t first, std::size_t last, unsigned threads) {
    std::size_t offset = 0;
    for (PowerBand& band : power_) {
        const auto columns = static_cast<std::size_t>(band.intervals + 1);
        const std::size_t lo = std::max(first, offset);
        const std::size_t hi = std::min(last, offset + columns);
        if (lo < hi) {
            model::Vector angles(static_cast<Eigen::Index>(hi - lo));
            for (std::size_t j = lo; j < hi; ++j) {
                angles(static_cast<Eigen::Index>(j - lo)) = power_span_ *
                                                            static_cast<double>(j - offset) /
                                                            static_cast<double>(band.intervals);
            }
            band.magnitude2.middleCols(static_cast<Eigen::Index>(lo - offset), angles.size()) =
                radiate_rows(design_, settings_, drive_, band.first, band.rows, angles,
                             Orbit::horizontal, threads)
                    .abs2();
        }
        offset += columns;
    }
    // Then the vertical grid's points, those that serve the same frequencies summed together.
    NestedPower& v = vertical_power_;
    const std::size_t lo = std::max(first, offset);
    const std::size_t hi = std::min(last, offset + v.first_row.size());
    const Eigen::Index nf = drive_.f.size();
    std::map<Eigen::Index, std::vector<Eigen::Index>> by_row; // first row, points
    for (std::size_t j = lo; j < hi; ++j) {
        by_row[v.first_row[j - offset]].push_back(static_cast<Eigen::Index>(j - offset));
    }
    for (const auto& [row, at] : by_row) {
        model::Vector angles(static_cast<Eigen::Index>(at.size()));
        for (std::size_t i = 0; i < at.size(); ++i) {
            angles(static_cast<Eigen::Index>(i)) =
                power_span_ * static_cast<double>(at[i]) / static_cast<double>(v.finest);
        }
        const model::RealMatrix m2 = radiate_rows(design_, settings_, drive_, row, nf - row, angles,
                                                  Orbit::vertical, threads)
                                         .abs2();
        for (std::size_t i = 0; i < at.size(); ++i) {
            v.magnitude2.col(at[i]).tail(nf - row) = m2.col(static_cast<Eigen::Index>(i));
        }
    }
}

// Halves the intervals of one frequency's grid until its integral agrees with the one on every
// second point.
double DirectivityJob::refined_power(Orbit orbit, Eigen::Index row, Eigen::Index intervals,
                                     model::Vector magnitude2) const {
    constexpr Eigen::Index most_intervals = Eigen::Index{1} << 18;
    while (intervals < most_intervals) {
        model::Vector odd(intervals);
        for (Eigen::Index j = 0; j < intervals; ++j) {
            odd(j) = power_span_ * (2 * static_cast<double>(j) + 1) /
                     (2 * static_cast<double>(intervals));
        }
        const model::Vector new_values =
            radiate_rows(design_, settings_, drive_, row, 1, odd, orbit, 1)
                .row(0)
                .abs2()
                .transpose();
        model::Vector finer(2 * intervals + 1);
        for (Eigen::Index j = 0; j < intervals; ++j) {
            finer(2 * j) = magnitude2(j);
            finer(2 * j + 1) = new_values(j);
        }
        finer(2 * intervals) = magnitude2(intervals);
        intervals *= 2;
        magnitude2 = finer;
        const double fine = trapezoid_mean(magnitude2, intervals, 1);
        if (agrees(fine, trapezoid_mean(magnitude2, intervals, 2))) {
            return fine;
        }
    }
    throw model::Error(
        std::string(field_info(Field::distance).tag),
        std::string(field_info(Field::distance).label) +
            (orbit == Orbit::horizontal ? ": the horizontal power" : ": the vertical power") +
            " does not converge at " + platform::general_number_text(drive_.f(row)) +
            " Hz (is the listener on a strip?)");
}

Directivity DirectivityJob::result(unsigned threads) const {
    if (!finished()) {
        throw model::Error("directivity", "the directivity has not been computed yet");
    }
    Directivity d;
    d.grid = kind_;
    d.f = drive_.f;
    d.radiation = settings_;
    const Eigen::Index nf = d.f.size();
    const Eigen::Index circle = angles_.size() - listening_window_angles().size();
    const Eigen::Index window = angles_.size() - circle;
    const auto vertical = static_cast<Eigen::Index>(vertical_.source.size());
    const auto vertical_offset = static_cast<Eigen::Index>(horizontal_.summed.size());
    d.angles = angles_.head(circle);
    d.elevations = elevations_;
    const Eigen::Index zero = index_of_zero(d.angles);
    const Eigen::Index zero_up = vertical > 0 ? index_of_zero(d.elevations) : 0;
    d.q.resize(nf, circle);
    d.q_vertical.resize(nf, vertical);
    d.level.resize(nf, circle);
    d.level_vertical.resize(nf, vertical);
    d.on_axis.resize(nf);
    d.listening_window.resize(nf);
    d.beamwidth_3db.resize(nf);
    d.beamwidth_6db.resize(nf);
    if (vertical > 0) {
        d.beamwidth_3db_vertical.resize(nf);
        d.beamwidth_6db_vertical.resize(nf);
    }
    const bool with_power = !power_.empty();
    const std::size_t orbits = vertical > 0 ? 2 : 1;
    // Each frequency's horizontal power band and its row there.
    std::vector<std::pair<std::size_t, Eigen::Index>> band_of(static_cast<std::size_t>(nf));
    for (std::size_t b = 0; b < power_.size(); ++b) {
        for (Eigen::Index r = 0; r < power_[b].rows; ++r) {
            band_of[static_cast<std::size_t>(power_[b].first + r)] = {b, r};
        }
    }
    // One frequency's power grid round an orbit (0 horizontal, 1 vertical): its intervals and
    // |q|² at its points.
    const auto grid_of = [&](std::size_t o, Eigen::Index k) {
        const auto at = static_cast<std::size_t>(k);
        if (o == 0) {
            const auto [b, r] = band_of[at];
            return std::pair{power_[b].intervals,
                             model::Vector(power_[b].magnitude2.row(r).transpose())};
        }
        const NestedPower& v = vertical_power_;
        const Eigen::Index n = v.intervals[at];
        const Eigen::Index stride = v.finest / n;
        model::Vector m2(n + 1);
        for (Eigen::Index j = 0; j <= n; ++j) {
            m2(j) = v.magnitude2(k, j * stride);
        }
        return std::pair{n, m2};
    };
    std::array<std::vector<char>, 2> unsettled;
    unsettled.fill(std::vector<char>(static_cast<std::size_t>(nf), 0));
    std::vector<char> not_finite(static_cast<std::size_t>(nf), 0);
    std::array<model::Vector, 2> mean_power{model::Vector::Zero(nf), model::Vector::Zero(nf)};
    std::vector<char> silent(static_cast<std::size_t>(nf), 0);
    // Every block of frequencies on its own thread: the angles the symmetries give from the sums,
    // then the figures.
    split_rows(nf, threads, [&](Eigen::Index begin, Eigen::Index end) {
        const Eigen::Index rows = end - begin;
        const auto unfold = [&](const AngleReduction& reduction, Eigen::Index offset,
                                Eigen::Index first, Eigen::Index count, model::ComplexMatrix& out) {
            for (Eigen::Index i = 0; i < count; ++i) {
                const auto at = static_cast<std::size_t>(first + i);
                out.col(i).segment(begin, rows) =
                    reduction.sign[at] *
                    summed_.col(offset + reduction.source[at]).segment(begin, rows);
            }
        };
        unfold(horizontal_, 0, 0, circle, d.q);
        model::ComplexMatrix q_window(nf, window);
        unfold(horizontal_, 0, circle, window, q_window);
        unfold(vertical_, vertical_offset, 0, vertical, d.q_vertical);
        d.level.middleRows(begin, rows) = model::db(d.q.middleRows(begin, rows));
        d.level_vertical.middleRows(begin, rows) = model::db(d.q_vertical.middleRows(begin, rows));
        for (Eigen::Index k = begin; k < end; ++k) {
            const auto at = static_cast<std::size_t>(k);
            not_finite[at] = d.q.row(k).isFinite().all() && q_window.row(k).isFinite().all() &&
                                     d.q_vertical.row(k).isFinite().all()
                                 ? 0
                                 : 1;
            silent[at] = (d.q.row(k).abs2() == 0).all() ? 1 : 0;
            d.on_axis(k) = d.level(k, zero);
            const model::Vector window_power = q_window.row(k).abs2().transpose();
            d.listening_window(k) = power_average_db(window_power);
            const model::Vector level = d.level.row(k).transpose();
            d.beamwidth_3db(k) = beamwidth(d.angles, level, 3);
            d.beamwidth_6db(k) = beamwidth(d.angles, level, 6);
            if (vertical > 0) {
                const model::Vector up = d.level_vertical.row(k).transpose();
                d.beamwidth_3db_vertical(k) = beamwidth(d.elevations, up, 3);
                d.beamwidth_6db_vertical(k) = beamwidth(d.elevations, up, 6);
            }
            for (std::size_t o = 0; with_power && o < orbits; ++o) {
                const auto [n, m2] = grid_of(o, k);
                not_finite[at] = m2.isFinite().all() ? not_finite[at] : 1;
                const double fine = trapezoid_mean(m2, n, 1);
                mean_power[o](k) = fine;
                unsettled[o][at] = agrees(fine, trapezoid_mean(m2, n, 2)) ? 0 : 1;
            }
        }
    });
    if (std::find(not_finite.begin(), not_finite.end(), 1) != not_finite.end()) {
        throw model::Error(std::string(field_info(Field::distance).tag),
                           std::string(field_info(Field::distance).label) +
                               ": the response round the circle is not finite at " +
                               platform::general_number_text(design_.r) +
                               " m (is the listener on a strip?)");
    }
    if (with_power) {
        // The rare frequency whose grid falls short is refined on its own, spread over threads.
        std::vector<std::pair<std::size_t, Eigen::Index>> short_rows; // orbit, frequency
        for (std::size_t o = 0; o < orbits; ++o) {
            for (Eigen::Index k = 0; k < nf; ++k) {
                if (unsettled[o][static_cast<std::size_t>(k)] != 0) {
                    short_rows.emplace_back(o, k);
                }
            }
        }
        split_rows(static_cast<Eigen::Index>(short_rows.size()), threads,
                   [&](Eigen::Index begin, Eigen::Index end) {
                       for (Eigen::Index i = begin; i < end; ++i) {
                           const auto [o, k] = short_rows[static_cast<std::size_t>(i)];
                           const auto [n, m2] = grid_of(o, k);
                           mean_power[o](k) = refined_power(
                               o == 0 ? Orbit::horizontal : Orbit::vertical, k, n, m2);
                       }
                   });
        d.power = 10 * mean_power[0].log10();
        d.di = 10 * (d.q.col(zero).abs2() / mean_power[0]).log10();
        if (vertical > 0) {
            d.power_vertical = 10 * mean_power[1].log10();
            d.di_vertical = 10 * (d.q_vertical.col(zero_up).abs2() / mean_power[1]).log10();
        }
    }
    // Silence is an answer: said in words, in place of the figures that are then no numbers.
    const bool finite = d.listening_window.isFinite().all() && d.power.isFinite().all() &&
                        d.di.isFinite().all() && d.power_vertical.isFinite().all() &&
                        d.di_vertical.isFinite().all();
    if (std::find(silent.begin(), silent.end(), 0) == silent.end()) {
        d.status = silence_reason(design_);
    } else if (!finite) {
        d.status = "no sound at the listener at some frequencies";
    }
    return d;
}

Directivity directivity(const Design& design, GridKind kind, double step, unsigned threads) {
    return directivity(design, RadiationSettings{}, kind, step, threads);
}

Directivity directivity(const Design& design, const RadiationSettings& settings, GridKind kind,
                        double step, unsigned threads, bool with_power) {
    DirectivityJob job(design, settings, kind, step, with_power, threads);
    job.advance(job.total(), threads);
    return job.result(threads);
}

HorizontalPower horizontal_power(const Design& design, const RadiationSettings& settings,
                                 const model::Vector& f, unsigned threads) {
    // The coarsest map: 0 and 90° and the listening window beside the power grid.
    DirectivityJob job(design, settings, f, max_angle_step, true, threads);
    job.advance(job.total(), threads);
    Directivity d = job.result(threads);
    return {std::move(d.power), std::move(d.di)};
}

std::string grid_name(GridKind kind) {
    return kind == GridKind::press ? "press" : "dense";
}

} // namespace sim
