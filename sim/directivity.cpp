#include "sim/directivity.hpp"

#include "model/error.hpp"
#include "platform/numtext.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace sim {

namespace {

constexpr double pi = 3.141592653589793;

// Where each angle's response comes from: a summed angle in [0°, 90°] and a sign.
struct Reduction {
    std::vector<double> summed;       // degrees
    std::vector<Eigen::Index> source; // per angle, an index into summed
    std::vector<double> sign;         // per angle
};

// Every panel is mirrored about its centre (the segments run Ns … 2, 1, 2 … Ns), so
// q(−φ) = q(φ); every strip is a dipole, so q(180° − φ) = −q(φ). Angles within 1e-9° of one
// another share one sum: closer than that they differ only in the last bits of the listener's
// position. Angles up to 90° are taken first, so each sum is at an angle as given where one is.
Reduction reduce(const model::Vector& angles) {
    Reduction r;
    const auto n = static_cast<std::size_t>(angles.size());
    r.source.assign(n, 0);
    r.sign.assign(n, 1);
    std::map<long long, Eigen::Index> slot;
    for (const bool far_side : {false, true}) {
        for (std::size_t i = 0; i < n; ++i) {
            double m = std::abs(angles(static_cast<Eigen::Index>(i)));
            if ((m > 90) != far_side) {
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

model::ComplexMatrix circle_response(const Design& design, const model::Vector& f,
                                     const model::Vector& angles, unsigned threads) {
    const Reduction reduction = reduce(angles);
    Design summed = design;
    summed.phi = Eigen::Map<const model::Vector>(
        reduction.summed.data(), static_cast<Eigen::Index>(reduction.summed.size()));
    const model::ComplexMatrix q_summed = simulate_at(summed, f, threads).q;
    const Eigen::Index nf = f.size();
    model::ComplexMatrix q(nf, angles.size());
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

Directivity directivity(const Design& design, GridKind kind, double step, unsigned threads) {
    check_angle_step(step, "Angle step");
    Directivity d;
    d.grid = kind;
    d.f = grid_frequencies(kind);
    d.angles = circle_angles(step);
    const model::Vector window = listening_window_angles();
    model::Vector all(d.angles.size() + window.size());
    all << d.angles, window;
    const model::ComplexMatrix q_all = circle_response(design, d.f, all, threads);
    if (!q_all.isFinite().all()) {
        throw model::Error(std::string(field_info(Field::distance).tag),
                           std::string(field_info(Field::distance).label) +
                               ": the response round the circle is not finite at " +
                               platform::general_number_text(design.r) +
                               " m (is the listener on a strip?)");
    }
    d.q = q_all.leftCols(d.angles.size());
    d.level = model::db(d.q);
    const model::RealMatrix window_power = q_all.rightCols(window.size()).abs2();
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
        const double circle = circle_power(d.angles, power.row(k).transpose());
        d.power(k) = 10 * std::log10(circle);
        d.di(k) = 10 * std::log10(power(k, zero) / circle);
        const model::Vector level = d.level.row(k).transpose();
        d.beamwidth_3db(k) = beamwidth(d.angles, level, 3);
        d.beamwidth_6db(k) = beamwidth(d.angles, level, 6);
    }
    return d;
}

std::string grid_name(GridKind kind) {
    return kind == GridKind::press ? "press" : "dense";
}

} // namespace sim
