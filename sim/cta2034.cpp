/*
 * Turns the pressures at 70 points around a panel into thirteen curves in dB. cta2034() radiates
 * the design to spin_listeners(), squares the complex pressures and hands them to
 * cta2034_from_mean_squares(), which averages first and takes logarithms last. The constant table
 * `points` ties these stages together: its order is the order of the listeners and so of the
 * matrix columns, which index_of() finds by orbit and angle.
 */
#include "sim/cta2034.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace sim {

namespace {

// The horizontal points take places 0 to 35 and the vertical ones 36 to 69, so horizontal 0° is
// place 17 and vertical 10° place 53. Evaluated at compile time, a point too many would not
// compile; one too few would leave a default horizontal 0° entry at the end.
constexpr std::array<SpinPoint, spin_point_count> make_spin_points() {
    std::array<SpinPoint, spin_point_count> out{};
    std::size_t i = 0;
    for (int a = -170; a <= 180; a += 10) {
        out[i++] = {Orbit::horizontal, a};
    }
    for (int a = -170; a <= 170; a += 10) {
        if (a != 0) {
            out[i++] = {Orbit::vertical, a};
        }
    }
    return out;
}

constexpr std::array<SpinPoint, spin_point_count> points = make_spin_points();

// Index of a point in spin_points(); the 0° and 180° of the vertical orbit are the
// horizontal orbit's.
std::size_t index_of(Orbit orbit, int angle) {
    if (angle == 0 || angle == 180 || angle == -180) {
        orbit = Orbit::horizontal;
        // The table starts at −170°, so −180° is found under its other name, 180°.
        angle = angle == -180 ? 180 : angle;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].orbit == orbit && points[i].angle == angle) {
            return i;
        }
    }
    throw model::Error("cta2034", "no spin point at " + std::to_string(angle) + "°");
}

// The plain mean of the mean-square pressures of the points of one orbit at `angles`.
model::Vector mean_of(const model::RealMatrix& ms, Orbit orbit, std::initializer_list<int> angles) {
    model::Vector sum = model::Vector::Zero(ms.rows());
    for (const int a : angles) {
        sum += ms.col(static_cast<Eigen::Index>(index_of(orbit, a)));
    }
    // `angles` must not be empty, and an angle listed twice would count twice.
    return sum / static_cast<double>(angles.size());
}

// Levels below −200 dB re 20 µPa (a silent panel) are counted as −200 dB, as model::db does.
model::Vector level(const model::Vector& mean_square) {
    // 1e-20 is that limit, as 10·log10(1e-20) = −200; without it a zero would give −inf and the
    // differences of levels NaN.
    return 10 * mean_square.max(1e-20).log10();
}

} // namespace

const std::array<SpinPoint, spin_point_count>& spin_points() {
    return points;
}

std::vector<model::ListenerPoint> spin_listeners(double r, double height) {
    std::vector<model::ListenerPoint> out;
    out.reserve(points.size());
    for (const SpinPoint& p : points) {
        // orbit_points() takes a list of angles, so a list of one is passed and its first point
        // kept; listener i is thus points[i].
        out.push_back(orbit_points(p.orbit, model::Vector::Constant(1, p.angle), r, height)[0]);
    }
    return out;
}

double sound_power_weight(int angle) {
    // CTA-2034-A Appendix C: 0°, 10°, … 90°; mirrored about 90°.
    constexpr std::array<double, 10> weights{0.000604486, 0.004730189, 0.008955027, 0.012387354,
                                             0.014989611, 0.016868154, 0.018165962, 0.019006744,
                                             0.019477787, 0.019629373};
    // Folds the angle into 0…90°: −130 becomes 130, then 50, and so weights[5]; 350 becomes 10,
    // and so weights[1].
    int a = std::abs(angle) % 360;
    a = a > 180 ? 360 - a : a;
    a = a > 90 ? 180 - a : a;
    // The folds subtract from 360 and 180, which keeps whole tens whole, so the test may follow
    // them; 15° is refused, not interpolated.
    if (a % 10 != 0) {
        throw model::Error("cta2034",
                           "the sound power's weights are for whole tens of degrees, not " +
                               std::to_string(angle) + "°");
    }
    return weights[static_cast<std::size_t>(a / 10)];
}

const model::Vector& curve(const Cta2034& c, std::size_t index) {
    // The order must be that of cta2034_curve_names, since callers pair name and curve by index. A
    // name added without its field here would leave a null pointer at the end; an index past the
    // end throws from at().
    const std::array<const model::Vector*, cta2034_curve_names.size()> all{&c.on_axis,
                                                                           &c.listening_window,
                                                                           &c.early_reflections,
                                                                           &c.sound_power,
                                                                           &c.early_reflections_di,
                                                                           &c.sound_power_di,
                                                                           &c.estimated_in_room,
                                                                           &c.floor_bounce,
                                                                           &c.ceiling_bounce,
                                                                           &c.front_wall,
                                                                           &c.side_wall,
                                                                           &c.rear_wall,
                                                                           &c.di_sphere};
    return *all.at(index);
}

Cta2034 cta2034_from_mean_squares(const model::Vector& f, const model::RealMatrix& mean_square) {
    if (mean_square.cols() != spin_point_count || mean_square.rows() != f.size()) {
        throw model::Error("cta2034", "the spin needs 70 points at every frequency");
    }
    const Orbit h = Orbit::horizontal;
    const Orbit v = Orbit::vertical;
    const model::Vector on = mean_square.col(static_cast<Eigen::Index>(index_of(h, 0)));
    // Undoing each mean with its count (7 and 2) and dividing by 9 gives the plain mean of nine
    // points, with the shared 0° counted once.
    const model::Vector lw = (mean_of(mean_square, h, {0, -10, 10, -20, 20, -30, 30}) * 7 +
                              mean_of(mean_square, v, {-10, 10}) * 2) /
                             9;
    // Negative vertical angles look down, hence the floor; the ceiling takes positive ones.
    const model::Vector floor = mean_of(mean_square, v, {-20, -30, -40});
    const model::Vector ceiling = mean_of(mean_square, v, {40, 50, 60});
    const model::Vector front = mean_of(mean_square, h, {0, -10, 10, -20, 20, -30, 30});
    const model::Vector side =
        mean_of(mean_square, h, {-40, 40, -50, 50, -60, 60, -70, 70, -80, 80});
    const model::Vector rear = mean_of(mean_square, h, {180, -90, 90});
    // A mean of five means, so the reflections weigh alike however many points they have: a floor
    // point counts 1/15, a side wall point 1/50.
    const model::Vector er = (floor + ceiling + front + side + rear) / 5;

    model::Vector sp = model::Vector::Zero(f.size());
    double total = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double w = sound_power_weight(points[i].angle);
        sp += w * mean_square.col(static_cast<Eigen::Index>(i));
        total += w;
    }
    // The weights of the 70 points sum to about 0.9964, so without this a uniform field would read
    // some 0.016 dB low and its directivity indices would not be 0.
    sp /= total;

    Cta2034 c;
    c.f = f;
    c.on_axis = level(on);
    c.listening_window = level(lw);
    c.early_reflections = level(er);
    c.sound_power = level(sp);
    c.early_reflections_di = c.listening_window - c.early_reflections;
    c.sound_power_di = c.listening_window - c.sound_power;
    // The shares sum to 1 and mix pressures before the logarithm; mixing the dB curves would give
    // another result.
    c.estimated_in_room = level(0.12 * lw + 0.44 * er + 0.44 * sp);
    c.floor_bounce = level(floor);
    c.ceiling_bounce = level(ceiling);
    c.front_wall = level(front);
    c.side_wall = level(side);
    c.rear_wall = level(rear);
    c.di_sphere = c.on_axis - c.sound_power;
    return c;
}

Cta2034 cta2034(const Design& design, const RadiationSettings& settings, GridKind kind,
                unsigned threads) {
    // Tested before the drive and radiation are computed, so a wrong setting fails at once.
    if (!settings.three_d) {
        throw model::Error("radiation", "CTA-2034 curves need the 3-D radiation: the 2-D model has "
                                        "no vertical orbit (choose 3-D in the radiation settings)");
    }
    const model::Vector f = grid_frequencies(kind);
    const StripDrive drive = strip_drive(design, settings, f, threads);
    const auto listeners = spin_listeners(design.r, settings.listener_height);
    const model::ComplexMatrix q = radiate(design, settings, drive, listeners, {}, threads);
    // abs2() is |q|², used as the mean square with no factor of one half; rows are frequencies and
    // columns the listeners.
    return cta2034_from_mean_squares(f, q.abs2());
}

} // namespace sim
