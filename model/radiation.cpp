#include "model/error.hpp"
#include "model/model.hpp"

#include <cmath>
#include <string>

namespace model {

ComplexMatrix eslout(const Vector &w, const ComplexMatrix &p, double dx, const Vector &phi,
                     double r) {
    if (p.rows() != w.size()) {
        throw Error("eslout", "eslout: p has " + std::to_string(p.rows()) +
                                  " rows but the frequency grid has " + std::to_string(w.size()) +
                                  " frequencies");
    }
    if (w.size() < 2) {
        throw Error("eslout", "eslout: the frequency grid needs at least two frequencies");
    }
    constexpr double pi = 3.141592653589793;
    const Eigen::Index nf = w.size();
    const Eigen::Index nx = p.cols();

    // Strip centres across the panel's width, centred on 0.
    Vector xx = Vector::LinSpaced(nx, 1.0, static_cast<double>(nx)) * dx;
    if (nx > 0) {
        xx -= xx.mean();
    }
    constexpr double vs = 343; // m/s
    Vector K = w / vs;         // rad/m
    K(0) = K(1);

    const std::complex<double> minus_j_pi(0, -pi);
    ComplexMatrix q = ComplexMatrix::Zero(nf, phi.size());
    for (Eigen::Index i = 0; i < phi.size(); ++i) {
        const double theta = phi(i) * pi / 180;
        const double xr = r * std::sin(theta);
        const double yr = r * std::cos(theta);
        const Vector R = ((xr - xx).square() + yr * yr).sqrt();
        const Vector CS = yr / R;
        for (Eigen::Index f = 0; f < nf; ++f) {
            std::complex<double> sum = 0;
            for (Eigen::Index n = 0; n < nx; ++n) {
                sum += minus_j_pi * p(f, n) * (K(f) * CS(n)) * hankel2_1(K(f) * R(n));
            }
            q(f, i) = sum;
        }
    }
    q = q * dx;
    q = q / 2;
    q = q / pi;
    return q;
}

} // namespace model
