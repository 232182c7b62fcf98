/*
 * Builds a polar map from separately measured curves in two passes: each usable file is aligned
 * and resampled along frequency, then every requested angle is filled from the resampled columns.
 * NaN stands for "no data" and survives the arithmetic, so a cell between two measured angles has
 * a level only where both neighbours have one. The angle pass searches a sorted list, so files are
 * collected, sorted and joined across ±180° before it runs.
 */
#include "sim/measured_map.hpp"

#include "model/error.hpp"
#include "platform/numtext.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace sim {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct AtAngle {
    double degrees = 0;
    model::Vector level; // at the map's frequencies
};

const char* plane_text(MeasurementPlane plane) {
    return plane == MeasurementPlane::vertical ? "vertical" : "horizontal";
}

} // namespace

// The binary search needs `from` in rising order, and the logarithms need frequencies above 0.
// With 80 dB at 100 Hz and 86 dB at 400 Hz, 200 Hz gives t = log 2 / log 4 = 0.5, hence 83 dB.
model::Vector at_frequencies(const model::Vector& from, const model::Vector& values,
                             const model::Vector& to) {
    model::Vector out = model::Vector::Constant(to.size(), nan);
    if (from.size() == 0) {
        return out;
    }
    for (Eigen::Index i = 0; i < to.size(); ++i) {
        const double* begin = from.data();
        const double* end = begin + from.size();
        const double* hi = std::lower_bound(begin, end, to(i));
        if (hi == end) {
            continue;
        }
        const auto k = hi - begin;
        // An exact hit is copied; this is also how the first point gets its value, since it has no
        // left neighbour to interpolate from.
        if (*hi == to(i)) {
            out(i) = values(k);
        } else if (k > 0) {
            const double t = std::log(to(i) / from(k - 1)) / std::log(from(k) / from(k - 1));
            out(i) = values(k - 1) + t * (values(k) - values(k - 1));
        }
    }
    return out;
}

MeasuredMap measured_map(const std::vector<MeasuredCurve>& set, MeasurementPlane plane,
                         const model::Vector& f, const model::Vector& angles,
                         double design_distance) {
    std::vector<AtAngle> measured;
    MeasuredMap out;
    // Starts unbounded so that each file narrows it to the common range: 200–20000 Hz and
    // 300–15000 Hz leave 300–15000 Hz. Files that share no frequencies leave f_low above f_high.
    out.f_low = 0;
    out.f_high = std::numeric_limits<double>::infinity();
    for (const MeasuredCurve& m : set) {
        // Unsuitable curves are skipped without an error; ruling out empty ones here keeps the
        // first and last frequency reads below within bounds.
        if (m.curve.kind != MeasurementKind::response || !m.curve.angle ||
            m.curve.angle->plane != plane || m.curve.f.size() == 0) {
            continue;
        }
        const double degrees = m.curve.angle->degrees;
        // The comparison is exact and treats −180 and 180 as different, so a set may hold both
        // ends.
        if (std::any_of(measured.begin(), measured.end(),
                        [&](const AtAngle& a) { return a.degrees == degrees; })) {
            throw model::Error("directivity_measured",
                               std::string("Measured map: two files of the set are at ") +
                                   platform::general_number_text(degrees) + "° " +
                                   plane_text(plane) + "; keep one of them");
        }
        measured.push_back(
            {degrees, at_frequencies(m.curve.f, aligned_values(m, design_distance), f)});
        out.f_low = std::max(out.f_low, m.curve.f(0));
        out.f_high = std::min(out.f_high, m.curve.f(m.curve.f.size() - 1));
    }
    // Counted before the ±180° copy is added, so that copy is not reported as a file.
    out.files = measured.size();
    if (measured.size() < 2) {
        throw model::Error("directivity_measured",
                           "Measured map: the set has " + std::to_string(measured.size()) +
                               " file" + (measured.size() == 1 ? "" : "s") + " in the " +
                               plane_text(plane) +
                               " plane; a map needs files at two angles or more");
    }
    std::sort(measured.begin(), measured.end(),
              [](const AtAngle& a, const AtAngle& b) { return a.degrees < b.degrees; });
    // Taken before the circle is closed, so the limit for bridging the seam comes from measured
    // steps alone.
    for (std::size_t j = 0; j + 1 < measured.size(); ++j) {
        out.widest_step = std::max(out.widest_step, measured[j + 1].degrees - measured[j].degrees);
    }
    // One direction, two names: the file at one end of the circle stands for the other end too,
    // and the cells between it and its neighbour are filled when no wider than the set's steps.
    std::optional<AtAngle> end_only;
    if (plane == MeasurementPlane::horizontal) {
        const double front = measured.front().degrees;
        const double back = measured.back().degrees;
        if (back == 180 && front != -180) {
            // Files from −170° to 180° every 10° leave a gap of 10°, so −180° joins the list and
            // the cells up to −170° are filled. Files from 0° to 180° leave 180°, so only the
            // −180° column itself is set.
            if (front + 180 <= out.widest_step) {
                measured.insert(measured.begin(), {-180, measured.back().level});
            } else {
                end_only = AtAngle{-180, measured.back().level};
            }
        } else if (front == -180 && back != 180) {
            if (180 - back <= out.widest_step) {
                measured.push_back({180, measured.front().level});
            } else {
                end_only = AtAngle{180, measured.front().level};
            }
        }
    }
    // Includes an end joined to the list above, but not one held in end_only.
    out.angle_low = measured.front().degrees;
    out.angle_high = measured.back().degrees;
    out.level = model::RealMatrix::Constant(f.size(), angles.size(), nan);
    for (Eigen::Index i = 0; i < angles.size(); ++i) {
        const double a = angles(i);
        const auto hi = std::lower_bound(measured.begin(), measured.end(), a,
                                         [](const AtAngle& m, double v) { return m.degrees < v; });
        if (hi == measured.end()) {
            continue;
        }
        if (hi->degrees == a) {
            out.level.col(i) = hi->level;
        } else if (hi != measured.begin()) {
            // In pressure, not dB: a deep null at one file would otherwise reach far into the
            // step beside it.
            const AtAngle& lo = *(hi - 1);
            // Halfway between 0 dB and −20 dB the pressures 1 and 0.1 average 0.55, about −5.2 dB,
            // where a mean in dB would give −10.
            const double t = (a - lo.degrees) / (hi->degrees - lo.degrees);
            const model::Vector low = Eigen::pow(10.0, lo.level / 20);
            const model::Vector high = Eigen::pow(10.0, hi->level / 20);
            out.level.col(i) = 20 * (low + t * (high - low)).log10();
        }
    }
    // Kept out of the sorted list because the loop above would otherwise interpolate across the
    // wide gap.
    if (end_only) {
        for (Eigen::Index i = 0; i < angles.size(); ++i) {
            if (angles(i) == end_only->degrees) {
                out.level.col(i) = end_only->level;
            }
        }
    }
    return out;
}

} // namespace sim
