#pragma once

// The finite-height sum's inner loops over many wavenumbers at once, compiled for AVX-512, AVX2
// and the baseline and chosen at run time. Each follows the one-value pieces in radiation3d.cpp
// step by step (the same quadrature nodes, each wavenumber's series summed to at least its own
// term count), so the two agree to rounding: within 1e-12 of the integral, 1e-11 where a
// stretch's phase k·d nears the series' limit of 12 and the alternating series carries the
// rounding of terms some 1e4 times its sum (a test over nine geometries and 401 wavenumbers in
// scrambled order). The sine and cosine reduce the phase by π/2 in three exact parts up to
// 1e6 rad (within 1.9e-16 of long double values over ±1e6, a million random phases) and take
// the C library's beyond it and for a phase that is not finite; the exponential and hyperbolic
// functions of the moments are within 4.9e-16 relative (two million arguments in [0, 40]).
// NaN in gives NaN out.
#include <cstddef>

namespace model::detail {

// One stretch of a strip's height summed from its moments: e^(−jk·R_a)·Σ_m (−jP)^m·(a_m + jk·b_m)
// with P = k·d, the term count at P that of the scalar sum (reach[m] < P takes terms m, m + 1).
struct SeriesPiece {
    const double* moment_a;
    const double* moment_b;
    int terms; // even
    const double* reach;
    double d;
    double R_a;
};

// One stretch's tail from R_b to infinity along the path of steepest descent, by the
// Gauss–Laguerre rule (x, w) of `nodes` nodes.
struct TailPiece {
    double d;
    double R_b;
    double rho;
    const double* x;
    const double* w;
    int nodes;
    double sign; // the value's factor: −1 gives minus the tail
};

// The values at k[0 … n − 1] into out as n pairs (real, imaginary): the layout of
// std::complex<double>[n].
void series_values(const SeriesPiece& piece, const double* k, std::size_t n, double* out);
void tail_values(const TailPiece& piece, const double* k, std::size_t n, double* out);

// The moments of a stretch: for m < terms, moment_a[m] = Σ_i a_i·u_i^m/m! and likewise b, over
// the nodes s_a + offset[i] (offset ≥ 0) with weights weight[i], u = (R − R_a)/d,
// a = weight/(rho²·cosh² s), b = weight/(rho·cosh s).
void piece_moments(double rho, double s_a, double d, const double* offset, const double* weight,
                   std::size_t nodes, int terms, double* moment_a, double* moment_b);

} // namespace model::detail
