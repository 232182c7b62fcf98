/*
 * Builds the grid of 101 angular frequencies, evenly spaced in logarithm between the band's
 * limits, and converts real or complex magnitudes to decibels.
 */
#include "model/model.hpp"

#include <cmath>

namespace model {

Vector omega() {
    constexpr Eigen::Index nf = 101;
    const Vector exponents =
        Vector::LinSpaced(nf, std::log10(band_low_hz), std::log10(band_high_hz));
    return two_pi * exponents.unaryExpr([](double e) { return std::pow(10.0, e); });
}

namespace {

RealMatrix level_of_magnitudes(RealMatrix magnitude) {
    // The floor keeps the logarithm finite: a zero magnitude comes out as −200 dB.
    constexpr double floor = 1e-10;
    constexpr double factor = 20;
    // A NaN compares false and so stays NaN.
    magnitude = magnitude.unaryExpr([](double m) { return m < floor ? floor : m; });
    return factor * magnitude.log10();
}

} // namespace

RealMatrix db(const ComplexMatrix& A) {
    return level_of_magnitudes(A.abs());
}

RealMatrix db(const RealMatrix& A) {
    return level_of_magnitudes(A.abs());
}

} // namespace model
