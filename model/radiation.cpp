#include "model/error.hpp"
#include "model/hankel_kernel.hpp"
#include "model/model.hpp"
#include "model/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace model {

namespace {

// Below this many terms (frequencies × strips × angles) threads cost more than they save.
constexpr double min_terms_per_thread = 100'000;
constexpr std::size_t chunk = detail::pass_length; // strips per pass; a multiple of 4

// Distance and cosine from every strip to the listener at one angle.
struct AngleGeometry {
    std::vector<double> R;  // m
    std::vector<double> CS; // cosine between the panel's normal and the line to the listener
    // ln R, 1/R and 1/sqrt(R): with those of K they give ln(K·R/2), 1/(K·R) and 1/sqrt(π·K·R)
    // without a logarithm, division or square root per term.
    std::vector<double> log_R;
    std::vector<double> inv_R;
    std::vector<double> root_R;
};

AngleGeometry angle_geometry(const Vector& xx, double phi_degrees, double r) {
    const double theta = phi_degrees * pi / 180;
    const double xr = r * std::sin(theta);
    const double yr = r * std::cos(theta);
    AngleGeometry g;
    g.R.resize(static_cast<std::size_t>(xx.size()));
    g.CS.resize(g.R.size());
    for (std::size_t n = 0; n < g.R.size(); ++n) {
        const double dxr = xr - xx(static_cast<Eigen::Index>(n));
        g.R[n] = std::sqrt(dxr * dxr + yr * yr);
        g.CS[n] = yr / g.R[n];
    }
    g.log_R.resize(g.R.size());
    g.inv_R.resize(g.R.size());
    g.root_R.resize(g.R.size());
    std::transform(g.R.begin(), g.R.end(), g.log_R.begin(), [](double R) { return std::log(R); });
    std::transform(g.R.begin(), g.R.end(), g.inv_R.begin(), [](double R) { return 1.0 / R; });
    std::transform(g.R.begin(), g.R.end(), g.root_R.begin(),
                   [](double R) { return 1.0 / std::sqrt(R); });
    return g;
}

// Σ over strips of (−jπ·p)·(K·CS)·H1(2)(K·R) for one frequency and angle, in a fixed order:
// four running sums over strips n mod 4, added pairwise at the end. The Hankel values come
// from vectorised passes over each run of strips whose K·R share a range, with ln(K·R/2),
// 1/(K·R) and 1/sqrt(π·K·R) from those of K and of R.
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]] void
strip_sum(const AngleGeometry& g, const double* p_re, const double* p_im, double K, double& sum_re,
          double& sum_im) {
    const double* R = g.R.data();
    const double* CS = g.CS.data();
    const std::size_t nx = g.R.size();
    const double log_half_K = std::log(K / 2);
    const double inv_K = 1.0 / K;
    const double root_K = hankel_tables::inv_sqrt_pi / std::sqrt(K);
    double acc_re[4] = {0, 0, 0, 0};
    double acc_im[4] = {0, 0, 0, 0};
    alignas(64) double x[chunk];
    alignas(64) double h_re[chunk];
    alignas(64) double h_im[chunk];
    alignas(64) double t_re[chunk];
    alignas(64) double t_im[chunk];
    for (std::size_t n0 = 0; n0 < nx; n0 += chunk) {
        const std::size_t len = std::min(chunk, nx - n0);
        for (std::size_t j = 0; j < len; ++j) {
            x[j] = K * R[n0 + j];
        }
        const double* log_R = g.log_R.data() + n0;
        const double* inv_R = g.inv_R.data() + n0;
        const double* root_R = g.root_R.data() + n0;
        const auto facts = [=](std::size_t j) {
            return detail::ArgumentFacts{log_half_K + log_R[j], inv_K * inv_R[j],
                                         root_K * root_R[j]};
        };
        detail::hankel_sorted(x, facts, h_re, h_im, len);
        for (std::size_t j = 0; j < len; ++j) {
            const double s = K * CS[n0 + j];
            const double a_re = (pi * p_im[n0 + j]) * s; // −jπ·p, times K·CS
            const double a_im = (-pi * p_re[n0 + j]) * s;
            t_re[j] = a_re * h_re[j] - a_im * h_im[j];
            t_im[j] = a_re * h_im[j] + a_im * h_re[j];
        }
        // Four strips at a time into the four sums (chunks start at multiples of 4), then the
        // last chunk's remainder.
        std::size_t j = 0;
        for (; j + 4 <= len; j += 4) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                acc_re[lane] += t_re[j + lane];
                acc_im[lane] += t_im[j + lane];
            }
        }
        for (; j < len; ++j) {
            acc_re[j % 4] += t_re[j];
            acc_im[j % 4] += t_im[j];
        }
    }
    sum_re = (acc_re[0] + acc_re[1]) + (acc_re[2] + acc_re[3]);
    sum_im = (acc_im[0] + acc_im[1]) + (acc_im[2] + acc_im[3]);
}

} // namespace

ComplexMatrix eslout(const Vector& w, const ComplexMatrix& p, double dx, const Vector& phi,
                     double r) {
    return eslout(w, p, dx, phi, r, 1);
}

ComplexMatrix eslout(const Vector& w, const ComplexMatrix& p, double dx, const Vector& phi,
                     double r, unsigned threads) {
    if (p.rows() != w.size()) {
        throw Error("eslout", "eslout: p has " + std::to_string(p.rows()) +
                                  " rows but the frequency grid has " + std::to_string(w.size()) +
                                  " frequencies");
    }
    if (w.size() < 2) {
        throw Error("eslout", "eslout: the frequency grid needs at least two frequencies");
    }
    const Eigen::Index nf = w.size();
    const Eigen::Index nx = p.cols();
    const auto nx_u = static_cast<std::size_t>(nx);

    // Strip centres across the panel's width, centred on 0.
    Vector xx = Vector::LinSpaced(nx, 1.0, static_cast<double>(nx)) * dx;
    if (nx > 0) {
        xx -= xx.mean();
    }
    Vector K = w / speed_of_sound; // rad/m
    K(0) = K(1);

    std::vector<AngleGeometry> geometry;
    geometry.reserve(static_cast<std::size_t>(phi.size()));
    for (Eigen::Index i = 0; i < phi.size(); ++i) {
        geometry.push_back(angle_geometry(xx, phi(i), r));
    }
    // Work items are frequency-major, so a thread takes one frequency's strip pressures out of
    // p (which holds each strip's frequencies together) once for all the angles it sums there.
    ComplexMatrix q = ComplexMatrix::Zero(nf, phi.size());
    const auto na = static_cast<std::size_t>(phi.size());
    const std::size_t items = na * static_cast<std::size_t>(nf);
    const auto run_items = [&](std::size_t first, std::size_t last) {
        std::vector<double> row_re(nx_u);
        std::vector<double> row_im(nx_u);
        std::size_t loaded = items; // no row yet
        for (std::size_t item = first; item < last; ++item) {
            const std::size_t f = item / na;
            const std::size_t i = item % na;
            const auto row = static_cast<Eigen::Index>(f);
            if (f != loaded) {
                for (Eigen::Index n = 0; n < nx; ++n) {
                    row_re[static_cast<std::size_t>(n)] = p(row, n).real();
                    row_im[static_cast<std::size_t>(n)] = p(row, n).imag();
                }
                loaded = f;
            }
            double re = 0;
            double im = 0;
            strip_sum(geometry[i], row_re.data(), row_im.data(), K(row), re, im);
            q(row, static_cast<Eigen::Index>(i)) = {re, im};
        }
    };

    const double terms = static_cast<double>(items) * static_cast<double>(nx);
    const auto worth = static_cast<std::size_t>(std::max(1.0, terms / min_terms_per_thread));
    const std::size_t count = std::min<std::size_t>(thread_count(threads), worth);
    if (count <= 1 || na == 0) {
        run_items(0, items);
    } else {
        // One frequency at a time, all of its angles: each thread loads a row of p once.
        parallel_for(static_cast<std::size_t>(nf), static_cast<unsigned>(count),
                     [&](std::size_t f) { run_items(f * na, (f + 1) * na); });
    }
    q = q * dx;
    q = q / 2;
    q = q / pi;
    return q;
}

} // namespace model
