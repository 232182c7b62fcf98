#include "model/stator_field.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <vector>

namespace model {

double coated_wire_surface_field(double V, double a, double t, double permittivity, double s,
                                 double d) {
    const double b = a + t;
    if (!(a > 0) || !(t >= 0) || !(permittivity >= 1) || !(2 * b < s) || !(b < d)) {
        throw Error("wire", "Stator wire field: expects a radius above 0, a coating of 0 or more "
                            "with a permittivity of at least 1, coated wires narrower than the "
                            "pitch and clear of the film");
    }
    // The field in the air from line charges inside the coating's outer surface, as for the
    // bare wire; at the surface each Fourier mode of the air's potential meets the coating's
    // annulus (r^n − a^2n·r^−n for n ≥ 1, V + B·ln(r/a) for n = 0) through its ε-weighted
    // normal derivative. M equations for M charges, one per mode.
    constexpr int m = 48;
    const std::complex<double> wire(0, d);
    std::vector<std::complex<double>> at(m);
    std::vector<std::complex<double>> unit(m);
    for (int i = 0; i < m; ++i) {
        unit[static_cast<std::size_t>(i)] = std::polar(1.0, two_pi * i / m);
        at[static_cast<std::size_t>(i)] = wire + 0.7 * b * unit[static_cast<std::size_t>(i)];
    }
    // dF/dz of a unit charge's row at w and its image row: φ = Re F, E = −conj(F′).
    const auto slope = [s](std::complex<double> z, std::complex<double> w) {
        return (pi / s) *
               (1.0 / std::tan(pi * (z - std::conj(w)) / s) - 1.0 / std::tan(pi * (z - w) / s));
    };
    const auto potential = [s](std::complex<double> z, std::complex<double> w) {
        return std::log(std::abs(std::sin(pi * (z - std::conj(w)) / s))) -
               std::log(std::abs(std::sin(pi * (z - w) / s)));
    };
    Eigen::MatrixXd P(m, m); // potential at surface point j of charge i
    Eigen::MatrixXd D(m, m); // its derivative along the outward radius, times b
    for (int j = 0; j < m; ++j) {
        const std::complex<double> u = unit[static_cast<std::size_t>(j)];
        const std::complex<double> z = wire + b * u;
        for (int i = 0; i < m; ++i) {
            const std::complex<double> w = at[static_cast<std::size_t>(i)];
            P(j, i) = potential(z, w);
            D(j, i) = b * (slope(z, w) * u).real();
        }
    }
    // Real Fourier analysis of the samples: the mean, then cos nθ and sin nθ, then cos(Mθ/2).
    Eigen::MatrixXd C(m, m);
    for (int j = 0; j < m; ++j) {
        const double theta = two_pi * j / m;
        C(0, j) = 1.0 / m;
        for (int n = 1; n < m / 2; ++n) {
            C(2 * n - 1, j) = 2.0 / m * std::cos(n * theta);
            C(2 * n, j) = 2.0 / m * std::sin(n * theta);
        }
        C(m - 1, j) = std::cos(m / 2 * theta) / m;
    }
    const Eigen::MatrixXd CP = C * P;
    const Eigen::MatrixXd CD = C * D;
    Eigen::MatrixXd A(m, m);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(m);
    const double rho = (a / b) * (a / b);
    // Mode 0: φ(b) = V + (b·ln(b/a)/ε)·∂φ/∂r.
    A.row(0) = CP.row(0) - std::log(b / a) / permittivity * CD.row(0);
    rhs(0) = V;
    // Mode n: (1 − ρⁿ)·(b/n)·∂φ/∂r = ε·(1 + ρⁿ)·φ, ρ = (a/b)²; a bare wire (ρ = 1) holds φ = 0.
    for (int row = 1; row < m; ++row) {
        const int n = (row + 1) / 2;
        const double rn = std::pow(rho, n);
        A.row(row) = (1 - rn) / n * CD.row(row) - permittivity * (1 + rn) * CP.row(row);
    }
    const Eigen::VectorXd q = A.partialPivLu().solve(rhs);
    // The grid is mirrored about the wire's vertical: half the surface, from the point facing
    // the film to the one facing away, in steps of half a degree.
    double peak = 0;
    for (int j = -180; j <= 180; ++j) {
        const std::complex<double> z = wire + std::polar(b, pi * j / 360);
        std::complex<double> dF = 0;
        for (int i = 0; i < m; ++i) {
            dF += q(i) * slope(z, at[static_cast<std::size_t>(i)]);
        }
        peak = std::max(peak, std::abs(dF));
    }
    return peak;
}

} // namespace model
