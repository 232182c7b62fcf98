#include "sim/directivity.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "platform/numtext.hpp"

#include <algorithm>
#include <cmath>
#include <map>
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
    const double steps = 90 / step;
    const auto half = static_cast<Eigen::Index>(std::floor(steps + 1e-9));
    model::Vector angles(2 * half + 1);
    for (Eigen::Index k = -half; k <= half; ++k) {
        angles(k + half) = static_cast<double>(k) * step;
    }
    if (std::abs(static_cast<double>(half) - steps) < 1e-9) {
        angles(0) = -90;
        angles(2 * half) = 90;
    }
    return angles;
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
    const model::ComplexMatrix q_summed = radiate(
        design, settings, strip_drive(design, f),
        model::horizontal_points(summed, design.r, settings.listener_height), summed, threads);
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
                               GridKind kind, double step)
    : design_(design), settings_(settings), kind_(kind) {
    check_angle_step(step, "Angle step");
    (void)panel_shape(design, settings); // refuses an arc that closes on itself
    const model::Vector circle = circle_angles(step);
    const model::Vector window = listening_window_angles();
    angles_.resize(circle.size() + window.size());
    angles_ << circle, window;
    horizontal_ = reduce(angles_, std::isinf(settings.curvature));
    for (const double phi : horizontal_.summed) {
        const double theta = phi * pi / 180;
        points_.push_back(
            {design.r * std::sin(theta), design.r * std::cos(theta), settings.listener_height});
    }
    if (settings.three_d) {
        // The panel is centred on its height: q(−elevation) = q(elevation).
        elevations_ = elevation_angles(step);
        vertical_ = reduce(elevations_.abs(), false);
        for (const double e : vertical_.summed) {
            const double theta = e * pi / 180;
            points_.push_back({0, design.r * std::cos(theta), design.r * std::sin(theta)});
        }
    }
    drive_ = strip_drive(design, grid_frequencies(kind));
    summed_ =
        model::ComplexMatrix::Zero(drive_.f.size(), static_cast<Eigen::Index>(points_.size()));
}

void DirectivityJob::advance(std::size_t count, unsigned threads) {
    const std::size_t first = done_;
    const std::size_t last = std::min(points_.size(), first + count);
    if (last == first) {
        return;
    }
    const std::vector<model::ListenerPoint> chunk(
        points_.begin() + static_cast<std::ptrdiff_t>(first),
        points_.begin() + static_cast<std::ptrdiff_t>(last));
    // The press's own sum takes the horizontal angles themselves.
    model::Vector phi;
    if (last <= horizontal_.summed.size()) {
        phi = Eigen::Map<const model::Vector>(horizontal_.summed.data() + first,
                                              static_cast<Eigen::Index>(last - first));
    }
    summed_.middleCols(static_cast<Eigen::Index>(first), static_cast<Eigen::Index>(last - first)) =
        radiate(design_, settings_, drive_, chunk, phi, threads);
    done_ = last;
}

Directivity DirectivityJob::result() const {
    if (!finished()) {
        throw model::Error("directivity", "the directivity has not been computed yet");
    }
    const auto columns = [&](const AngleReduction& reduction, Eigen::Index offset) {
        model::ComplexMatrix q(summed_.rows(), static_cast<Eigen::Index>(reduction.source.size()));
        for (std::size_t i = 0; i < reduction.source.size(); ++i) {
            q.col(static_cast<Eigen::Index>(i)) =
                reduction.sign[i] * summed_.col(offset + reduction.source[i]);
        }
        return q;
    };
    const model::ComplexMatrix q_all = columns(horizontal_, 0);
    const model::ComplexMatrix q_vertical =
        columns(vertical_, static_cast<Eigen::Index>(horizontal_.summed.size()));
    if (!q_all.isFinite().all() || !q_vertical.isFinite().all()) {
        throw model::Error(std::string(field_info(Field::distance).tag),
                           std::string(field_info(Field::distance).label) +
                               ": the response round the circle is not finite at " +
                               platform::general_number_text(design_.r) +
                               " m (is the listener on a strip?)");
    }
    Directivity d;
    d.grid = kind_;
    d.f = drive_.f;
    d.radiation = settings_;
    const Eigen::Index circle = angles_.size() - listening_window_angles().size();
    d.angles = angles_.head(circle);
    d.q = q_all.leftCols(circle);
    d.level = model::db(d.q);
    d.elevations = elevations_;
    d.q_vertical = q_vertical;
    d.level_vertical = model::db(q_vertical);
    const model::RealMatrix window_power = q_all.rightCols(q_all.cols() - circle).abs2();
    const model::RealMatrix power = d.q.abs2();
    const Eigen::Index nf = d.f.size();
    const Eigen::Index zero = index_of_zero(d.angles);
    d.on_axis = d.level.col(zero);
    d.listening_window.resize(nf);
    d.power.resize(nf);
    d.di.resize(nf);
    d.beamwidth_3db.resize(nf);
    d.beamwidth_6db.resize(nf);
    for (Eigen::Index k = 0; k < nf; ++k) {
        d.listening_window(k) = power_average_db(window_power.row(k).transpose());
        const double total = circle_power(d.angles, power.row(k).transpose());
        d.power(k) = 10 * std::log10(total);
        d.di(k) = 10 * std::log10(power(k, zero) / total);
        const model::Vector level = d.level.row(k).transpose();
        d.beamwidth_3db(k) = beamwidth(d.angles, level, 3);
        d.beamwidth_6db(k) = beamwidth(d.angles, level, 6);
    }
    return d;
}

Directivity directivity(const Design& design, GridKind kind, double step, unsigned threads) {
    return directivity(design, RadiationSettings{}, kind, step, threads);
}

Directivity directivity(const Design& design, const RadiationSettings& settings, GridKind kind,
                        double step, unsigned threads) {
    DirectivityJob job(design, settings, kind, step);
    job.advance(job.total(), threads);
    return job.result();
}

std::string grid_name(GridKind kind) {
    return kind == GridKind::press ? "press" : "dense";
}

} // namespace sim
