#include "model/radiation3d.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"
#include "model/parallel.hpp"
#include "model/radiation3d_kernel.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace model {

namespace {

using complex = std::complex<double>;

// A piece of a strip's height whose phase k·(R − rho) stays below this many radians is summed
// from its moments (a power series in k); beyond it, the tail from the piece's end to infinity
// is integrated along the path of steepest descent, where the integrand decays as e^(−s).
constexpr double series_limit = 12;
// Power-series terms are dropped once P^m/m! falls below this.
constexpr double series_tolerance = 1e-16;
constexpr int laguerre_nodes = 14;
// Far from the handover the tail's integrand is smoother still: fewer nodes do.
constexpr int laguerre_nodes_far = 8;
constexpr double far_tail = 40;
// The moments' quadrature runs over pieces of at most this length in s (t = rho·sinh s): the
// integrand's poles lie π/2 off the real axis.
constexpr double moment_panel = 1.0;
// Sub-lines across a band: enough for the phase across it and for a listener close to it.
constexpr int min_band_lines = 6;
constexpr int max_band_lines = 64;
// The batch sum's work items: a listener and a run of at least min_run strips, at most
// max_runs runs a listener, batch_points listeners at a time.
constexpr std::size_t min_run = 8;
constexpr std::size_t max_runs = 16;
constexpr std::size_t batch_points = 128;

struct Rule {
    std::vector<double> x;
    std::vector<double> w;
};

// Gauss rules from their Jacobi matrices (Golub–Welsch).
Rule gauss_rule(const Eigen::VectorXd& diagonal, const Eigen::VectorXd& off_diagonal,
                double total_weight) {
    const Eigen::Index n = diagonal.size();
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(n, n);
    J.diagonal() = diagonal;
    for (Eigen::Index i = 0; i + 1 < n; ++i) {
        J(i, i + 1) = J(i + 1, i) = off_diagonal(i);
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(J);
    Rule rule;
    for (Eigen::Index i = 0; i < n; ++i) {
        rule.x.push_back(solver.eigenvalues()(i));
        const double v = solver.eigenvectors()(0, i);
        rule.w.push_back(total_weight * v * v);
    }
    return rule;
}

// Gauss–Legendre on [−1, 1], by Newton's method on the Legendre polynomial.
Rule legendre_rule(int n) {
    Rule rule;
    rule.x.assign(static_cast<std::size_t>(n), 0.0);
    rule.w.assign(rule.x.size(), 0.0);
    for (int i = 0; i < (n + 1) / 2; ++i) {
        double x = std::cos(pi * (i + 0.75) / (n + 0.5));
        double derivative = 1;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1;
            double p1 = x;
            for (int m = 2; m <= n; ++m) {
                const double p2 = ((2 * m - 1) * x * p1 - (m - 1) * p0) / m;
                p0 = p1;
                p1 = p2;
            }
            derivative = n * (x * p1 - p0) / (x * x - 1);
            const double step = p1 / derivative;
            x -= step;
            if (std::abs(step) < 1e-16) {
                break;
            }
        }
        const double w = 2 / ((1 - x * x) * derivative * derivative);
        const auto low = static_cast<std::size_t>(i);
        const auto high = static_cast<std::size_t>(n - 1 - i);
        rule.x[low] = -x;
        rule.x[high] = x;
        rule.w[low] = rule.w[high] = w;
    }
    if (n % 2 == 1) {
        rule.x[static_cast<std::size_t>(n / 2)] = 0;
    }
    return rule;
}

// Gauss–Laguerre: ∫₀^∞ e^(−s) f(s) ds.
Rule laguerre_rule(int n) {
    Eigen::VectorXd diagonal(n);
    Eigen::VectorXd off(std::max(n - 1, 0));
    for (int i = 0; i < n; ++i) {
        diagonal(i) = 2.0 * i + 1;
        if (i + 1 < n) {
            off(i) = i + 1;
        }
    }
    return gauss_rule(diagonal, off, 1);
}

// Legendre rules of a few sizes, made once per run.
struct Rules {
    std::vector<Rule> legendre; // legendre[i] has legendre_sizes[i] nodes
    std::vector<int> sizes;
    Rule laguerre;
    Rule laguerre_far;

    // reach[m]: the largest P with P^m/m! ≤ series_tolerance (m ≥ 1), ascending.
    std::vector<double> reach;

    Rules()
        : laguerre(laguerre_rule(laguerre_nodes)), laguerre_far(laguerre_rule(laguerre_nodes_far)) {
        for (const int n : {8, 16, 24, 32, 48, 64, 80}) {
            sizes.push_back(n);
            legendre.push_back(legendre_rule(n));
        }
        double log_factorial = 0;
        reach.push_back(0);
        for (int m = 1; m <= 200; ++m) {
            log_factorial += std::log(m);
            reach.push_back(std::exp((std::log(series_tolerance) + log_factorial) / m));
        }
    }
    // How many power-series terms (an even count) reach series_tolerance at phase P.
    [[nodiscard]] int series_terms(double P) const {
        const auto it = std::lower_bound(reach.begin() + 1, reach.end(), P);
        const auto m = static_cast<int>(it - reach.begin());
        return m + m % 2;
    }
    // The smallest rule with at least n nodes (the largest there is).
    [[nodiscard]] const Rule& at_least(int n) const {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (sizes[i] >= n) {
                return legendre[i];
            }
        }
        return legendre.back();
    }
};

// A stretch [Ta, Tb] of a strip's height (0 ≤ Ta < Tb, measured from the listener's height)
// seen from rho metres away. Its integral is summed from its moments while the phase
// k·(R_b − R_a) across it stays below series_limit; a stretch from 0 also has the tail from Tb
// to infinity for higher k.
class Piece {
public:
    Piece() = default;
    // `batch`: the moments by the vectorised kernel (for the batch sum), else by the loop
    // below (the one-value reference).
    Piece(const Rules& rules, double rho, double Ta, double Tb, double k_max, bool batch = false)
        : rho_(rho), R_a_(std::hypot(rho, Ta)), R_b_(std::hypot(rho, Tb)) {
        // R_b − R_a without cancellation.
        d_ = (Tb - Ta) * (Tb + Ta) / (R_b_ + R_a_);
        const double P_max = std::min(series_limit, k_max * d_);
        terms_ = rules.series_terms(P_max);
        // Moments ∫ u^m·(1/(rho²c²), 1/(rho·c)) ds over s from asinh(Ta/rho) to asinh(Tb/rho),
        // with c = cosh s and u = (R − R_a)/d in [0, 1], divided by m!.
        moment_a_.assign(static_cast<std::size_t>(terms_), 0.0);
        moment_b_.assign(static_cast<std::size_t>(terms_), 0.0);
        const double s_a = std::asinh(Ta / rho);
        const double S = std::asinh(Tb / rho) - s_a;
        const int panels = std::max(1, static_cast<int>(std::ceil(S / moment_panel)));
        const Rule& rule = rules.at_least(terms_ + 8);
        if (batch) {
            std::vector<double> offset;
            std::vector<double> weight;
            for (int panel = 0; panel < panels; ++panel) {
                const double s0 = S * panel / panels;
                const double half = S / panels / 2;
                for (std::size_t i = 0; i < rule.x.size(); ++i) {
                    offset.push_back(s0 + half * (1 + rule.x[i]));
                    weight.push_back(half * rule.w[i]);
                }
            }
            detail::piece_moments(rho, s_a, d_, offset.data(), weight.data(), offset.size(), terms_,
                                  moment_a_.data(), moment_b_.data());
            return;
        }
        for (int panel = 0; panel < panels; ++panel) {
            const double s0 = S * panel / panels;
            const double half = S / panels / 2;
            for (std::size_t i = 0; i < rule.x.size(); ++i) {
                const double offset = s0 + half * (1 + rule.x[i]); // s − s_a
                const double c = std::cosh(s_a + offset);
                // R − R_a = 2·rho·sinh((s + s_a)/2)·sinh((s − s_a)/2)
                const double u = 2 * rho * std::sinh(s_a + offset / 2) * std::sinh(offset / 2) / d_;
                double a = half * rule.w[i] / (rho * rho * c * c);
                double b = half * rule.w[i] / (rho * c);
                for (int m = 0; m < terms_; ++m) {
                    moment_a_[static_cast<std::size_t>(m)] += a;
                    moment_b_[static_cast<std::size_t>(m)] += b;
                    a *= u / (m + 1);
                    b *= u / (m + 1);
                }
            }
        }
    }

    // R_b − R_a as the constructor finds it.
    [[nodiscard]] static double stretch(double rho, double Ta, double Tb) {
        return (Tb - Ta) * (Tb + Ta) / (std::hypot(rho, Tb) + std::hypot(rho, Ta));
    }

    [[nodiscard]] bool has_series(double k) const { return k * d_ < series_limit; }

    // For a stretch from 0: its integral as α·(the half line's integral) + β, α = 1 where the
    // tail is used, else 0.
    [[nodiscard]] complex beta(const Rules& rules, double k, int& alpha) const {
        if (has_series(k)) {
            alpha = 0;
            return series(rules, k);
        }
        alpha = 1;
        return -tail(rules, k);
    }

    // e^(−jk·R_a)·Σ_m (−jP)^m·(a_m + jk·b_m) with P = k·d: the even and odd powers in four
    // independent chains.
    [[nodiscard]] complex series(const Rules& rules, double k) const {
        const double P = k * d_;
        const int n = std::min(terms_, rules.series_terms(P));
        const double y = -P * P;
        double even_a = 0;
        double odd_a = 0;
        double even_b = 0;
        double odd_b = 0;
        for (int m = n - 2; m >= 0; m -= 2) {
            const auto at = static_cast<std::size_t>(m);
            even_a = even_a * y + moment_a_[at];
            odd_a = odd_a * y + moment_a_[at + 1];
            even_b = even_b * y + moment_b_[at];
            odd_b = odd_b * y + moment_b_[at + 1];
        }
        const complex A(even_a, -P * odd_a);
        const complex B(even_b, -P * odd_b);
        return std::polar(1.0, -k * R_a_) * (A + complex(0, k) * B);
    }

    // The same over many wavenumbers at once.
    [[nodiscard]] detail::SeriesPiece series_piece(const Rules& rules) const {
        return {moment_a_.data(), moment_b_.data(), terms_, rules.reach.data(), d_, R_a_};
    }
    [[nodiscard]] detail::TailPiece tail_piece(const Rule& rule, double sign) const {
        return {d_,  R_b_, rho_, rule.x.data(), rule.w.data(), static_cast<int>(rule.x.size()),
                sign};
    }
    [[nodiscard]] bool far(double k) const { return k * d_ >= far_tail; }

private:
    // ∫_Tb^∞ along R = R_b − js/k: −j·e^(−jkR_b)/k · ∫₀^∞ e^(−s)·G(s) ds with
    // G = (1 + jkR_b + s)/(R²·sqrt((R − rho)(R + rho))); here R_a = rho, so R_b − rho = d.
    [[nodiscard]] complex tail(const Rules& rules, double k) const {
        complex sum = 0;
        const double inv_k = 1 / k;
        const Rule& rule = k * d_ >= far_tail ? rules.laguerre_far : rules.laguerre;
        for (std::size_t i = 0; i < rule.x.size(); ++i) {
            const double s = rule.x[i];
            const double im = -s * inv_k;
            // (R − rho)(R + rho) with R = R_b + j·im, and its principal square root.
            const double x = d_ * (R_b_ + rho_) - im * im;
            const double y = im * (d_ + R_b_ + rho_);
            const double modulus = std::sqrt(x * x + y * y);
            double root_re = 0;
            double root_im = 0;
            if (x >= 0) {
                root_re = std::sqrt((modulus + x) / 2);
                root_im = y / (2 * root_re);
            } else {
                root_im = std::copysign(std::sqrt((modulus - x) / 2), y);
                root_re = y / (2 * root_im);
            }
            // R²·root, then (1 + s + jkR_b) over it.
            const double r2_re = R_b_ * R_b_ - im * im;
            const double r2_im = 2 * R_b_ * im;
            const double den_re = r2_re * root_re - r2_im * root_im;
            const double den_im = r2_re * root_im + r2_im * root_re;
            const double scale = rule.w[i] / (den_re * den_re + den_im * den_im);
            const double num_re = 1 + s;
            const double num_im = k * R_b_;
            sum += complex((num_re * den_re + num_im * den_im) * scale,
                           (num_im * den_re - num_re * den_im) * scale);
        }
        return complex(0, -inv_k) * std::polar(1.0, -k * R_b_) * sum;
    }

    double rho_ = 1;
    double R_a_ = 1;
    double R_b_ = 1;
    double d_ = 0;
    int terms_ = 0;
    std::vector<double> moment_a_;
    std::vector<double> moment_b_;
};

// Buffers for one thread's batch evaluations, kept from one strip to the next.
struct Workspace {
    std::vector<std::uint8_t> mode;
    std::vector<std::size_t> series1, tail1, series2, tail2, series_between, hankel, index,
        index_far;
    std::vector<double> x;
    std::vector<complex> end1, end2, between, half, h;
    void resize(std::size_t nf) {
        if (mode.size() == nf) {
            return;
        }
        mode.resize(nf);
        x.resize(nf);
        end1.resize(nf);
        end2.resize(nf);
        between.resize(nf);
        half.resize(nf);
        h.resize(nf);
    }
};

// The height integral from t1 to t2 (t measured from the listener's height), its pieces
// prepared once for every wavenumber: the two stretches from 0 to each end, and with the
// listener beyond an end the stretch between the ends too, which keeps the small difference of
// two large integrals out of the sum where it can.
class Strip3d {
public:
    Strip3d(const Rules& rules, double rho, double t1, double t2, double k_max)
        : rho_(rho), sign1_(t1 < 0 ? -1 : 1), sign2_(t2 < 0 ? -1 : 1) {
        if (t1 != 0) {
            end1_ = Piece(rules, rho, 0, std::abs(t1), k_max);
            has1_ = true;
        }
        // With the listener at the strip's middle both ends are the same piece.
        same_ = has1_ && t2 == -t1;
        if (t2 != 0 && !same_) {
            end2_ = Piece(rules, rho, 0, std::abs(t2), k_max);
            has2_ = true;
        }
        if (t1 > 0 || t2 < 0) {
            between_ = Piece(rules, rho, std::min(std::abs(t1), std::abs(t2)),
                             std::max(std::abs(t1), std::abs(t2)), k_max);
            has_between_ = true;
        }
    }

    // For add_all over k[0 … nf − 1]: each piece's moments by the kernel and only as many as
    // the wavenumbers that take its series need (none when none does).
    Strip3d(const Rules& rules, double rho, double t1, double t2, const double* k, std::size_t nf)
        : rho_(rho), sign1_(t1 < 0 ? -1 : 1), sign2_(t2 < 0 ? -1 : 1) {
        const double a1 = std::abs(t1);
        const double a2 = std::abs(t2);
        has_between_ = t1 > 0 || t2 < 0;
        const double d_between =
            has_between_ ? Piece::stretch(rho, std::min(a1, a2), std::max(a1, a2)) : 0;
        const double d1 = Piece::stretch(rho, 0, a1);
        const double d2 = Piece::stretch(rho, 0, a2);
        // The largest k at which each piece's series is used, in one pass.
        double top_between = 0;
        double top1 = 0;
        double top2 = 0;
        for (std::size_t f = 0; f < nf; ++f) {
            const double kf = k[f];
            const bool between = has_between_ && kf * d_between < series_limit;
            top_between = between ? std::max(top_between, kf) : top_between;
            top1 = !between && kf * d1 < series_limit ? std::max(top1, kf) : top1;
            top2 = !between && kf * d2 < series_limit ? std::max(top2, kf) : top2;
        }
        if (t1 != 0) {
            end1_ = Piece(rules, rho, 0, a1, top1, true);
            has1_ = true;
        }
        same_ = has1_ && t2 == -t1;
        if (t2 != 0 && !same_) {
            end2_ = Piece(rules, rho, 0, a2, top2, true);
            has2_ = true;
        }
        if (has_between_) {
            between_ = Piece(rules, rho, std::min(a1, a2), std::max(a1, a2), top_between, true);
        }
    }

    // column[f] += factor·(what `at` gives at k[f])·drive[f] for every f: the same choices per
    // wavenumber, each piece's series and tails evaluated over all the wavenumbers that take
    // them at once, and the Hankel function only where the half lines do not cancel.
    void add_all(const Rules& rules, const double* k, std::size_t nf, Workspace& work,
                 double factor, const complex* drive, complex* column) const {
        work.resize(nf);
        work.series1.clear();
        work.tail1.clear();
        work.series2.clear();
        work.tail2.clear();
        work.series_between.clear();
        work.hankel.clear();
        for (std::size_t f = 0; f < nf; ++f) {
            std::uint8_t& mode = work.mode[f];
            if (has_between_ && between_.has_series(k[f])) {
                mode = between_mode;
                work.series_between.push_back(f);
                continue;
            }
            mode = 0;
            int alpha1 = 0;
            int alpha2 = 0;
            if (has1_) {
                alpha1 = end1_.has_series(k[f]) ? 0 : 1;
                (alpha1 == 0 ? work.series1 : work.tail1).push_back(f);
                mode |= alpha1 != 0 ? tail1_mode : 0;
            }
            if (same_) {
                alpha2 = alpha1;
            } else if (has2_) {
                alpha2 = end2_.has_series(k[f]) ? 0 : 1;
                (alpha2 == 0 ? work.series2 : work.tail2).push_back(f);
                mode |= alpha2 != 0 ? tail2_mode : 0;
            }
            if (sign2_ * alpha2 - sign1_ * alpha1 != 0) {
                work.hankel.push_back(f);
            }
        }
        if (!work.series_between.empty()) {
            series(rules, between_, k, work.series_between, work, work.between.data());
        }
        if (has1_) {
            series(rules, end1_, k, work.series1, work, work.end1.data());
            tails(rules, end1_, k, work.tail1, work, work.end1.data());
        }
        if (has2_) {
            series(rules, end2_, k, work.series2, work, work.end2.data());
            tails(rules, end2_, k, work.tail2, work, work.end2.data());
        }
        // H1(2)(k·rho) where the half lines count.
        const std::size_t nh = work.hankel.size();
        for (std::size_t j = 0; j < nh; ++j) {
            work.x[j] = k[work.hankel[j]] * rho_;
        }
        hankel2_1(work.x.data(), work.h.data(), nh);
        for (std::size_t j = 0; j < nh; ++j) {
            work.half[work.hankel[j]] = work.h[j];
        }
        const complex* beta2_of = same_ ? work.end1.data() : work.end2.data();
        const bool any2 = has2_ || same_;
        for (std::size_t f = 0; f < nf; ++f) {
            const std::uint8_t mode = work.mode[f];
            double value_re = 0;
            double value_im = 0;
            if (mode == between_mode) {
                value_re = work.between[f].real();
                value_im = work.between[f].imag();
            } else {
                const int alpha1 = has1_ && (mode & tail1_mode) != 0 ? 1 : 0;
                const int alpha2 = same_ ? alpha1 : (has2_ && (mode & tail2_mode) != 0 ? 1 : 0);
                const complex beta1 = has1_ ? work.end1[f] : complex(0);
                const complex beta2 = any2 ? beta2_of[f] : complex(0);
                const int coefficient = sign2_ * alpha2 - sign1_ * alpha1;
                const auto s1 = static_cast<double>(sign1_);
                const auto s2 = static_cast<double>(sign2_);
                value_re = s2 * beta2.real() - s1 * beta1.real();
                value_im = s2 * beta2.imag() - s1 * beta1.imag();
                if (coefficient != 0) {
                    // (j·a)·H with a = −πk/(2·rho)
                    const double a = -pi * k[f] / (2 * rho_);
                    const double c = coefficient;
                    value_re += c * (-a * work.half[f].imag());
                    value_im += c * (a * work.half[f].real());
                }
            }
            const double t_re = factor * value_re;
            const double t_im = factor * value_im;
            const double d_re = drive[f].real();
            const double d_im = drive[f].imag();
            column[f] += complex(t_re * d_re - t_im * d_im, t_re * d_im + t_im * d_re);
        }
    }

    // The integral at k, given H1(2)(k·rho).
    [[nodiscard]] complex at(const Rules& rules, double k, complex hankel) const {
        if (has_between_ && between_.has_series(k)) {
            return between_.series(rules, k); // the integrand is even in t
        }
        int alpha1 = 0;
        int alpha2 = 0;
        complex beta1 = 0;
        complex beta2 = 0;
        if (has1_) {
            beta1 = end1_.beta(rules, k, alpha1);
        }
        if (same_) {
            alpha2 = alpha1;
            beta2 = beta1;
        } else if (has2_) {
            beta2 = end2_.beta(rules, k, alpha2);
        }
        // ∫_{t1}^{t2} = J(t2) − J(t1), J(t) = sign(t)·(α·half + β).
        const int coefficient = sign2_ * alpha2 - sign1_ * alpha1;
        complex value = static_cast<double>(sign2_) * beta2 - static_cast<double>(sign1_) * beta1;
        if (coefficient != 0) {
            const complex half = complex(0, -pi * k / (2 * rho_)) * hankel;
            value += static_cast<double>(coefficient) * half;
        }
        return value;
    }

private:
    static constexpr std::uint8_t between_mode = 1;
    static constexpr std::uint8_t tail1_mode = 2;
    static constexpr std::uint8_t tail2_mode = 4;

    // A piece's series at k[f] for f in `at`, into out[f].
    // Runs `evaluate(k, n, out)` over k[f] for f in `at` (ascending) into out[f]: in place
    // when they are a run of neighbours, the usual case with ascending wavenumbers.
    template <class Evaluate>
    static void over(const double* k, const std::size_t* at, std::size_t n, Workspace& work,
                     complex* out, const Evaluate& evaluate) {
        if (n == 0) {
            return;
        }
        if (at[n - 1] - at[0] + 1 == n) {
            evaluate(k + at[0], n, reinterpret_cast<double*>(out + at[0]));
            return;
        }
        for (std::size_t j = 0; j < n; ++j) {
            work.x[j] = k[at[j]];
        }
        evaluate(work.x.data(), n, reinterpret_cast<double*>(work.h.data()));
        for (std::size_t j = 0; j < n; ++j) {
            out[at[j]] = work.h[j];
        }
    }

    // A piece's series at k[f] for f in `at`, into out[f].
    static void series(const Rules& rules, const Piece& piece, const double* k,
                       const std::vector<std::size_t>& at, Workspace& work, complex* out) {
        const detail::SeriesPiece p = piece.series_piece(rules);
        over(k, at.data(), at.size(), work, out, [&](const double* kk, std::size_t n, double* o) {
            detail::series_values(p, kk, n, o);
        });
    }
    // Minus its tail (β where the tail is used), near and far wavenumbers by their own rules.
    static void tails(const Rules& rules, const Piece& piece, const double* k,
                      const std::vector<std::size_t>& at, Workspace& work, complex* out) {
        // The far ones are those from the first far one on when k ascends; else sorted out.
        std::size_t split = 0;
        while (split < at.size() && !piece.far(k[at[split]])) {
            ++split;
        }
        bool sorted = true;
        for (std::size_t j = split; j < at.size() && sorted; ++j) {
            sorted = piece.far(k[at[j]]);
        }
        std::vector<std::size_t>& near = work.index;
        std::vector<std::size_t>& far = work.index_far;
        near.clear();
        far.clear();
        if (sorted) {
            near.assign(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(split));
            far.assign(at.begin() + static_cast<std::ptrdiff_t>(split), at.end());
        } else {
            for (const std::size_t f : at) {
                (piece.far(k[f]) ? far : near).push_back(f);
            }
        }
        const detail::TailPiece p_near = piece.tail_piece(rules.laguerre, -1);
        const detail::TailPiece p_far = piece.tail_piece(rules.laguerre_far, -1);
        over(k, near.data(), near.size(), work, out,
             [&](const double* kk, std::size_t n, double* o) {
                 detail::tail_values(p_near, kk, n, o);
             });
        over(k, far.data(), far.size(), work, out, [&](const double* kk, std::size_t n, double* o) {
            detail::tail_values(p_far, kk, n, o);
        });
    }

    double rho_;
    int sign1_;
    int sign2_;
    bool has1_ = false;
    bool has2_ = false;
    bool same_ = false;
    bool has_between_ = false;
    Piece end1_;
    Piece end2_;
    Piece between_;
};

// One line source across the panel: a strip, or one sub-line of a band.
struct Source {
    Eigen::Index strip; // column of p
    double x, y;        // m
    double nx, ny;      // unit normal
    double weight;      // width it stands for, m
};

// A line at arc length s from the panel's centre, standing for `weight` metres of width.
Source line_at(const PanelShape& shape, Eigen::Index strip, double s, double weight) {
    Source src{strip, s, 0, 0, 1, weight};
    if (!std::isinf(shape.curvature)) {
        const double alpha = s / shape.curvature;
        const double half_sine = std::sin(alpha / 2);
        src.x = shape.curvature * std::sin(alpha);
        src.y = -2 * shape.curvature * half_sine * half_sine;
        src.nx = std::sin(alpha);
        src.ny = std::cos(alpha);
    }
    return src;
}

// Sub-lines per band: enough for the phase across it at the highest k and for the nearest
// listener's distance to a strip.
int band_lines(const Vector& k, double dx, const std::vector<ListenerPoint>& points,
               const std::vector<Source>& centres) {
    double closest = std::numeric_limits<double>::infinity();
    for (const ListenerPoint& point : points) {
        for (const Source& c : centres) {
            closest = std::min(closest, std::hypot(point.x - c.x, point.y - c.y));
        }
    }
    const double k_max = k.size() > 0 ? k.abs().maxCoeff() : 0;
    const double needed = min_band_lines + 0.6 * k_max * dx + 2 * dx / std::max(closest, 1e-6 * dx);
    return static_cast<int>(
        std::clamp(std::ceil(needed), double{min_band_lines}, double{max_band_lines}));
}

std::vector<Source> sources(const PanelShape& shape, Eigen::Index strips, const Vector& k,
                            const std::vector<ListenerPoint>& points) {
    // Strip centres as eslout places them, as arc lengths from the panel's centre.
    Vector xx = Vector::LinSpaced(strips, 1.0, static_cast<double>(strips)) * shape.dx;
    if (strips > 0) {
        xx -= xx.mean();
    }
    std::vector<Source> lines;
    for (Eigen::Index n = 0; n < strips; ++n) {
        lines.push_back(line_at(shape, n, xx(n), shape.dx));
    }
    if (shape.strip == StripShape::line) {
        return lines;
    }
    const Rule rule = legendre_rule(band_lines(k, shape.dx, points, lines));
    std::vector<Source> out;
    for (Eigen::Index n = 0; n < strips; ++n) {
        for (std::size_t j = 0; j < rule.x.size(); ++j) {
            out.push_back(
                line_at(shape, n, xx(n) + rule.x[j] * shape.dx / 2, rule.w[j] * shape.dx / 2));
        }
    }
    return out;
}

void check_shapes(const Vector& k, const ComplexMatrix& p, const PanelShape& shape) {
    if (p.rows() != k.size()) {
        throw Error("radiate", "radiate: p has " + std::to_string(p.rows()) +
                                   " rows but there are " + std::to_string(k.size()) +
                                   " wavenumbers");
    }
    const double width = static_cast<double>(p.cols()) * shape.dx;
    if (!std::isinf(shape.curvature) && width > 2 * pi * shape.curvature * (1 + 1e-12)) {
        throw Error("curvature", "radiate: the panel's width exceeds the full circle of its arc");
    }
}

// Distance and the part of it along the source's normal.
struct Sight {
    double rho;
    double along;
};

Sight sight(const Source& src, const ListenerPoint& point) {
    const double ex = point.x - src.x;
    const double ey = point.y - src.y;
    return {std::sqrt(ex * ex + ey * ey), src.nx * ex + src.ny * ey};
}

} // namespace

std::vector<ListenerPoint> horizontal_points(const Vector& phi, double r, double z) {
    std::vector<ListenerPoint> out;
    for (const double angle : phi) {
        const double theta = angle * pi / 180;
        out.push_back({r * std::sin(theta), r * std::cos(theta), z});
    }
    return out;
}

std::vector<ListenerPoint> vertical_points(const Vector& elevation, double r, double z) {
    std::vector<ListenerPoint> out;
    for (const double angle : elevation) {
        const double theta = angle * pi / 180;
        out.push_back({0, r * std::cos(theta), z + r * std::sin(theta)});
    }
    return out;
}

ComplexMatrix radiate_2d(const Vector& k, const ComplexMatrix& p, const PanelShape& shape,
                         const std::vector<ListenerPoint>& points, unsigned threads) {
    check_shapes(k, p, shape);
    const std::vector<Source> all = sources(shape, p.cols(), k, points);
    const Eigen::Index nf = k.size();
    ComplexMatrix q = ComplexMatrix::Zero(nf, static_cast<Eigen::Index>(points.size()));
    parallel_for(points.size(), threads, [&](std::size_t i) {
        std::vector<double> x(static_cast<std::size_t>(nf));
        std::vector<complex> h(x.size());
        Eigen::ArrayXcd column = Eigen::ArrayXcd::Zero(nf);
        for (const Source& src : all) {
            const Sight view = sight(src, points[i]);
            for (Eigen::Index f = 0; f < nf; ++f) {
                x[static_cast<std::size_t>(f)] = k(f) * view.rho;
            }
            hankel2_1(x.data(), h.data(), x.size());
            // −(jk/4)·(a/rho)·H1(2)(k·rho) per unit pressure difference, which is twice p.
            const double factor = src.weight * view.along / view.rho / 2;
            for (Eigen::Index f = 0; f < nf; ++f) {
                column(f) +=
                    complex(0, -factor * k(f)) * h[static_cast<std::size_t>(f)] * p(f, src.strip);
            }
        }
        q.col(static_cast<Eigen::Index>(i)) = column;
    });
    return q;
}

ComplexMatrix radiate_3d(const Vector& k, const ComplexMatrix& p, const PanelShape& shape,
                         const std::vector<ListenerPoint>& points, unsigned threads) {
    check_shapes(k, p, shape);
    const std::vector<Source> all = sources(shape, p.cols(), k, points);
    const Rules rules;
    const Eigen::Index nf = k.size();
    const std::size_t np = points.size();
    const std::size_t ns = all.size();
    // Work items are a listener and a run of strips, so that a few listeners keep every core
    // busy. The runs depend on the strip count alone and each listener's runs are added in
    // order, so a listener's result depends neither on the thread count nor on which other
    // listeners share the call. Listeners go in batches to bound the runs' memory.
    const std::size_t run = std::max(min_run, (ns + max_runs - 1) / max_runs);
    const std::size_t runs = std::max<std::size_t>(1, (ns + run - 1) / run);
    const std::size_t batch = std::min(np, batch_points);
    ComplexMatrix partial(nf, static_cast<Eigen::Index>(batch * runs));
    ComplexMatrix q = ComplexMatrix::Zero(nf, static_cast<Eigen::Index>(np));
    const Eigen::ArrayXd kk = k;
    std::vector<char> silent(static_cast<std::size_t>(p.cols()));
    for (Eigen::Index n = 0; n < p.cols(); ++n) {
        silent[static_cast<std::size_t>(n)] = (p.col(n).array() == 0.0).all() ? 1 : 0;
    }
    for (std::size_t start = 0; start < np; start += batch) {
        const std::size_t count = std::min(batch, np - start);
        partial.setZero();
        parallel_for(count * runs, threads, [&](std::size_t item) {
            const ListenerPoint& point = points[start + item / runs];
            const std::size_t first = item % runs * run;
            const std::size_t last = std::min(ns, first + run);
            Workspace work;
            auto column = partial.col(static_cast<Eigen::Index>(item));
            const double t1 = -shape.height / 2 - point.z;
            const double t2 = shape.height / 2 - point.z;
            for (std::size_t n = first; n < last; ++n) {
                const Source& src = all[n];
                if (silent[static_cast<std::size_t>(src.strip)] != 0) {
                    continue;
                }
                const Sight view = sight(src, point);
                if (view.rho == 0) {
                    // On the strip's line: on the strip itself nothing is finite; beyond its
                    // ends the dipoles' axis is square to the listener (a = 0).
                    if (t1 < 0 && t2 > 0) {
                        column += complex(std::numeric_limits<double>::quiet_NaN(), 0);
                    }
                    continue;
                }
                const Strip3d strip(rules, view.rho, t1, t2, kk.data(),
                                    static_cast<std::size_t>(nf));
                // Pressure difference 2p over the width, a/(4π) from the dipole's cosine.
                const double factor = 2 * src.weight * view.along / (4 * pi);
                strip.add_all(rules, kk.data(), static_cast<std::size_t>(nf), work, factor,
                              p.col(src.strip).data(), column.data());
            }
        });
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t r = 0; r < runs; ++r) {
                q.col(static_cast<Eigen::Index>(start + i)) +=
                    partial.col(static_cast<Eigen::Index>(i * runs + r));
            }
        }
    }
    return q;
}

complex height_integral(double k, double rho, double t1, double t2) {
    const Rules rules;
    const Strip3d strip(rules, rho, t1, t2, k);
    const double x = k * rho;
    complex h = 0;
    hankel2_1(&x, &h, 1);
    return strip.at(rules, k, h);
}

} // namespace model
