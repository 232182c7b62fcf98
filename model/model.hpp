#pragma once

#include "model/constants.hpp"

#include <Eigen/Core>
#include <complex>
#include <cstddef>

namespace model {

// Rows are grid frequencies, columns are wire strips (p) or listening angles (q).
using ComplexMatrix = Eigen::ArrayXXcd;
using RealMatrix = Eigen::ArrayXXd;
// A list of numbers: the frequency grid, wire counts, resistors, angles.
using Vector = Eigen::ArrayXd;

// Angular frequencies in rad/s of the 101-point grid from 10 Hz to 100 kHz, 25 per decade.
[[nodiscard]] Vector omega();

// 20·log10 of every magnitude, magnitudes below 1e-10 counted as 1e-10; same shape out.
[[nodiscard]] RealMatrix db(const ComplexMatrix& A);
[[nodiscard]] RealMatrix db(const RealMatrix& A);

// Strip pressures in units of 20 µPa at the diaphragm for 2.83 V at the transformer input,
// nf rows × ndraden strips across the panel. Inputs in SI units: w in rad/s, d, h and dx in m,
// Nx wires per segment (centre first), R in Ω, Ntrafo a ratio, Vstatic in V. The inputs are
// copies: the caller's w and R never change.
// Ladder network: each segment is fed from the node of the segment inside it.
[[nodiscard]] ComplexMatrix eslfilt(Vector w, double d, double h, double dx, Vector Nx, Vector R,
                                    double Ntrafo, double Vstatic);
// Parallel network: every segment is fed from the transformer through its own resistor.
[[nodiscard]] ComplexMatrix eslfiltpar(Vector w, double d, double h, double dx, Vector Nx, Vector R,
                                       double Ntrafo, double Vstatic);

// Pressure at a listener r metres from the panel's centre at each angle phi (degrees), the
// strips radiating as 2-D line dipoles; nf rows × one column per angle, in the unit of p.
[[nodiscard]] ComplexMatrix eslout(const Vector& w, const ComplexMatrix& p, double dx,
                                   const Vector& phi, double r);
// The same sum spread over `threads` threads (0: one per usable CPU) when the work is
// large enough to pay for them. Every element is summed in the same order whatever the count,
// so the result is bit-identical to the single-threaded one.
[[nodiscard]] ComplexMatrix eslout(const Vector& w, const ComplexMatrix& p, double dx,
                                   const Vector& phi, double r, unsigned threads);

// Hankel function of the second kind of order 1, J1(x) − j·Y1(x), for real x ≥ 0.
[[nodiscard]] std::complex<double> hankel2_1(double x);
// The same for many arguments at once (vectorised where the processor allows): out[i] is
// H1(2)(x[i]); x and out have the same length.
void hankel2_1(const double* x, std::complex<double>* out, std::size_t n);

// Segment number (1 = centre) of every strip across the panel: Ns … 2, 1, 2 … Ns, segment n
// repeated Nx(n) times.
[[nodiscard]] Vector strip_index(const Vector& Nx);

// Whole wire count of a panel: Nx(1) + 2·(Nx(2) + … + Nx(Ns)).
[[nodiscard]] double wire_count(const Vector& Nx);

} // namespace model
