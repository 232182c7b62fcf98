#pragma once

#include "model/model.hpp"

#include <complex>
#include <limits>
#include <vector>

namespace model {

// How each strip radiates across its width: as a line at its centre or as a continuous band
// as wide as the wire pitch.
enum class StripShape { line, band };

// Where the strips lie. The centre of the panel is the origin, y points from the panel's front
// to a listener on axis, z up. A flat panel lies along x; a curved one on an arc of radius
// `curvature` whose centre is behind the panel at (0, −curvature), the arc length between strip
// centres equal to the pitch and each strip's dipole axis along its own normal.
struct PanelShape {
    double dx = 0.003;   // wire pitch, m
    double height = 1.2; // m; the 3-D model's strips run from −height/2 to height/2
    double curvature = std::numeric_limits<double>::infinity(); // m; infinite: flat
    StripShape strip = StripShape::line;
};

struct ListenerPoint {
    double x = 0;
    double y = 0;
    double z = 0;
};

// Listeners r metres from the panel's centre at each horizontal angle phi (degrees), z metres
// above the centre's height.
[[nodiscard]] std::vector<ListenerPoint> horizontal_points(const Vector& phi, double r, double z);
// Listeners r metres from a point z metres above the panel's centre, in the plane of its axis,
// at each elevation (degrees, positive up; beyond ±90° behind the panel).
[[nodiscard]] std::vector<ListenerPoint> vertical_points(const Vector& elevation, double r,
                                                         double z = 0);

// Pressure at every point (columns) for every wavenumber k (rad/m, rows, each row at its own
// k) from the strip pressures p (rows as k, one column per strip, in the unit of the result),
// each strip a 2-D dipole line (infinitely tall) or band. With a flat panel of line strips this
// is the radiation sum eslout computes, at the given wavenumbers. `threads` as for eslout.
[[nodiscard]] ComplexMatrix radiate_2d(const Vector& k, const ComplexMatrix& p,
                                       const PanelShape& shape,
                                       const std::vector<ListenerPoint>& points,
                                       unsigned threads = 1);

// The same with every strip of the panel's height: a sheet of 3-D dipoles whose pressure
// difference is twice the strip's p, so that a tall panel tends to the 2-D model. A strip whose
// p is 0 at every k is skipped: it adds nothing.
[[nodiscard]] ComplexMatrix radiate_3d(const Vector& k, const ComplexMatrix& p,
                                       const PanelShape& shape,
                                       const std::vector<ListenerPoint>& points,
                                       unsigned threads = 1);

// ∫ from t1 to t2 of (1 + jkR)·e^(−jkR)/R³ dt with R² = rho² + t², for rho > 0 and t1 ≤ t2:
// the height integral of one strip seen from rho metres away, t measured from the listener's
// height.
[[nodiscard]] std::complex<double> height_integral(double k, double rho, double t1, double t2);

} // namespace model
