#include "model/film_modes.hpp"

#include "model/error.hpp"
#include "model/kernel_targets.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <unsupported/Eigen/FFT>

namespace model {

namespace {

using complex = std::complex<double>;
using RowMatrix = ComplexLU::RowMatrix;

// The interior nodes a set of rows carries: mirror images fold onto the first ⌈n/2⌉.
struct Rows {
    Eigen::Index n = 0; // interior nodes across the whole width
    Eigen::Index m = 0; // rows carried
    bool folded = false;
    [[nodiscard]] Eigen::Index carried(Eigen::Index j) const {
        return folded && j >= m ? n - 1 - j : j;
    }
};

// A symmetric tridiagonal pencil A·q = λ·B·q, B positive definite: diagonals and (i, i + 1).
struct Pencil {
    Eigen::VectorXd a;
    Eigen::VectorXd e;
    Eigen::VectorXd b;
    Eigen::VectorXd f;
};

// The film's pencil (S, M) on the n interior nodes for vectors of one parity: +1 the mirror
// symmetric ones (first ⌈n/2⌉ nodes), −1 the antisymmetric (first ⌊n/2⌋; the centre is 0), 0
// all of them. Each row weighted by the nodes it stands for, so that the pencil is symmetric
// and its B-norm the whole width's M-norm.
Pencil folded_pencil(const detail::Tridiagonal& S, const detail::Tridiagonal& M, Eigen::Index n,
                     int parity) {
    const Eigen::Index m = parity > 0 ? (n + 1) / 2 : (parity < 0 ? n / 2 : n);
    const auto fold = [&](const detail::Tridiagonal& T, Eigen::VectorXd& diag,
                          Eigen::VectorXd& off) {
        diag.resize(m);
        off.resize(std::max<Eigen::Index>(m - 1, 0));
        for (Eigen::Index i = 0; i < m; ++i) {
            const bool centre = parity > 0 && n % 2 == 1 && i == m - 1;
            const double w = parity == 0 || centre ? 1 : 2;
            diag(i) = w * T.diag(i);
            if (i + 1 < m) {
                off(i) = w * T.off(i);
            }
        }
        if (parity != 0 && n % 2 == 0 && m >= 1) {
            // The last row's right neighbour is its own image: +, or − for antisymmetric.
            diag(m - 1) += 2 * parity * T.off(m - 1);
        }
    };
    Pencil p;
    fold(S, p.a, p.e);
    fold(M, p.b, p.f);
    return p;
}

// The eigenvalues of the pencil below σ: the negative pivots of A − σB (Sylvester's inertia).
Eigen::Index count_below(const Pencil& p, double sigma) {
    Eigen::Index count = 0;
    double d = 1;
    for (Eigen::Index i = 0; i < p.a.size(); ++i) {
        double t = p.a(i) - sigma * p.b(i);
        if (i > 0) {
            const double o = p.e(i - 1) - sigma * p.f(i - 1);
            t -= o * o / d;
        }
        d = t != 0 ? t : -1e-300;
        count += d < 0 ? 1 : 0;
    }
    return count;
}

// (A − σB)·x = r for a tridiagonal A − σB, by Gaussian elimination with partial pivoting (the
// matrix is nearly singular on purpose: inverse iteration).
Eigen::VectorXd shifted_solve(const Pencil& p, double sigma, Eigen::VectorXd r) {
    const Eigen::Index m = p.a.size();
    // Rows after elimination: u0 on the diagonal, u1 and u2 to its right.
    Eigen::VectorXd u0(m);
    Eigen::VectorXd u1 = Eigen::VectorXd::Zero(m);
    Eigen::VectorXd u2 = Eigen::VectorXd::Zero(m);
    Eigen::VectorXd low(m); // the sub-diagonal entry below each pivot row
    double scale = 0;
    for (Eigen::Index i = 0; i < m; ++i) {
        u0(i) = p.a(i) - sigma * p.b(i);
        scale = std::max(scale, std::abs(u0(i)));
        if (i + 1 < m) {
            u1(i) = p.e(i) - sigma * p.f(i);
            low(i) = u1(i);
        }
    }
    // An exact zero pivot (the shift an eigenvalue to the last digit) is moved off by rounding's
    // size: inverse iteration wants the huge, not the infinite, solution.
    const double floor = 1e-15 * scale;
    const auto nonzero = [floor](double pivot) {
        return std::abs(pivot) >= floor ? pivot : (pivot < 0 ? -floor : floor);
    };
    for (Eigen::Index i = 0; i + 1 < m; ++i) {
        const double below = low(i);
        const double d0 = u0(i + 1);
        const double d1 = i + 2 < m ? u1(i + 1) : 0;
        if (std::abs(below) > std::abs(u0(i))) {
            // Row i + 1 becomes the pivot row.
            std::swap(r(i), r(i + 1));
            const double l = u0(i) / below;
            const double a1 = u1(i);
            u0(i) = below;
            u1(i) = d0;
            u2(i) = d1;
            u0(i + 1) = a1 - l * d0;
            if (i + 2 < m) {
                u1(i + 1) = -l * d1;
            }
            r(i + 1) -= l * r(i);
        } else {
            const double l = below / nonzero(u0(i));
            u0(i + 1) = d0 - l * u1(i);
            r(i + 1) -= l * r(i);
        }
    }
    for (Eigen::Index i = m; i-- > 0;) {
        double t = r(i);
        if (i + 1 < m) {
            t -= u1(i) * r(i + 1);
        }
        if (i + 2 < m) {
            t -= u2(i) * r(i + 2);
        }
        r(i) = t / nonzero(u0(i));
    }
    return r;
}

Eigen::VectorXd times(const Eigen::VectorXd& diag, const Eigen::VectorXd& off,
                      const Eigen::VectorXd& x) {
    Eigen::VectorXd y = diag.cwiseProduct(x);
    const Eigen::Index m = x.size();
    if (m > 1) {
        y.head(m - 1) += off.cwiseProduct(x.tail(m - 1));
        y.tail(m - 1) += off.cwiseProduct(x.head(m - 1));
    }
    return y;
}

// The next shift of a bisection on [lo, hi]: down by sixteen from an open bottom, by the
// geometric mean while the bracket spans more than a factor of four, else the middle.
double split_point(double lo, double hi) {
    if (lo <= 0) {
        return hi / 16;
    }
    return hi > 4 * lo ? std::sqrt(lo * hi) : (lo + hi) / 2;
}

// One step of inverse iteration at σ, B-normalised (NaN where the solve overflowed).
Eigen::VectorXd inverse_step(const Pencil& p, double sigma, const Eigen::VectorXd& x) {
    Eigen::VectorXd y = shifted_solve(p, sigma, times(p.b, p.f, x));
    return y / std::sqrt(y.dot(times(p.b, p.f, y)));
}

struct PencilModes {
    Eigen::VectorXd lambda;
    Eigen::MatrixXd q;  // B-orthonormal columns
    Eigen::MatrixXd qt; // its transpose where made with it, else empty
    Eigen::VectorXd c;  // the first modes' c of the run's recurrence where it made them
};

// Every eigenpair of the pencil, ascending, its eigenvalues all below `top`: each eigenvalue
// bracketed alone by bisection on the inertia, then one step of inverse iteration at the
// bracket's middle and Rayleigh-quotient iteration from there, O(m) each, so O(m²) in all.
PencilModes pencil_modes(const Pencil& p, double top) {
    const Eigen::Index m = p.a.size();
    PencilModes out{Eigen::VectorXd(m), Eigen::MatrixXd(m, m), Eigen::MatrixXd(),
                    Eigen::VectorXd()};
    // Bounds learnt from every count: lower[k] ≤ λ_k ≤ upper[k].
    std::vector<double> lower(static_cast<std::size_t>(m), 0);
    std::vector<double> upper(static_cast<std::size_t>(m), top);
    const auto learn = [&](double sigma, Eigen::Index below) {
        if (below > 0) {
            double& u = upper[static_cast<std::size_t>(below - 1)];
            u = std::min(u, sigma);
        }
        if (below < m) {
            double& l = lower[static_cast<std::size_t>(below)];
            l = std::max(l, sigma);
        }
    };
    for (Eigen::Index k = 0; k < m; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        double lo = k > 0 ? std::max(lower[ku], out.lambda(k - 1)) : lower[ku];
        double hi = upper[ku];
        Eigen::Index below_lo = lo > 0 ? count_below(p, lo) : 0;
        Eigen::Index below_hi = count_below(p, hi);
        const auto bisect = [&] {
            const double mid = split_point(lo, hi);
            const Eigen::Index below = count_below(p, mid);
            learn(mid, below);
            if (below > k) {
                hi = mid;
                below_hi = below;
            } else {
                lo = mid;
                below_lo = below;
            }
        };
        // Bisection until λ_k is alone in a bracket narrow beside the gap below it (the
        // spectrum's gaps change slowly: inverse iteration from its middle then gains a factor of
        // ten a step at the least); were the Rayleigh quotient to leave the bracket, it drifted
        // to a neighbour: more bisection first.
        const double previous = k > 0 ? out.lambda(k - 1) : 0;
        const auto isolated = [&] {
            return below_lo == k && below_hi == k + 1 && hi - lo < 0.1 * (lo - previous) &&
                   hi - lo < 0.02 * hi;
        };
        double lambda = 0;
        Eigen::VectorXd x;
        for (bool found = false; !found;) {
            while (hi - lo > 1e-13 * hi && !isolated()) {
                bisect();
            }
            lambda = (lo + hi) / 2;
            x = Eigen::VectorXd::Ones(m);
            found = true;
            // One step at the bracket's middle, then the Rayleigh quotient as the shift.
            for (int step = 0; step < 5; ++step) {
                const Eigen::VectorXd y = inverse_step(p, lambda, x);
                if (!y.allFinite()) {
                    break;
                }
                x = y;
                if (step < 1) {
                    continue;
                }
                const double rq = x.dot(times(p.a, p.e, x));
                if (!(rq >= lo * (1 - 1e-12) && rq <= hi * (1 + 1e-12))) {
                    found = hi - lo <= 1e-13 * hi;
                    if (!found) {
                        bisect();
                    }
                    break;
                }
                const bool settled = std::abs(rq - lambda) <= 1e-14 * rq;
                lambda = rq;
                if (settled) {
                    break;
                }
            }
        }
        out.lambda(k) = lambda;
        out.q.col(k) = x;
    }
    return out;
}

// The pencil's eigenpairs when its rows g … m − 2 are all alike (the lattice's uniform run) and
// only its first g rows and its last differ: for a given λ the solution of every row but the
// last, x_0 = 1 onwards, is the first g rows' recurrence and then a discrete sinusoid in closed
// form, so that the inertia at λ (the sign changes of x, the last pivot included) takes O(g),
// not O(m). Nothing when the run is not uniform.
class RunPencil {
public:
    RunPencil(const Pencil& p, Eigen::Index g) : p_(&p), g_(g), m_(p.a.size()) {
        uniform_ = g >= 1 && m_ >= g + 3;
        for (Eigen::Index i = g; uniform_ && i + 1 < m_; ++i) {
            const auto same = [](double x, double y) {
                return std::abs(x - y) <= 1e-12 * std::abs(y);
            };
            uniform_ = same(p.a(i), p.a(g)) && same(p.b(i), p.b(g));
            if (i + 1 < m_ - 1) {
                uniform_ = uniform_ && same(p.e(i), p.e(g)) && same(p.f(i), p.f(g));
            }
        }
    }
    [[nodiscard]] bool uniform() const { return uniform_; }
    [[nodiscard]] Eigen::Index graded() const { return g_; }
    [[nodiscard]] Eigen::Index run_steps() const { return m_ - 1 - g_; }

    // The eigenvalues below λ.
    [[nodiscard]] Eigen::Index count_below(double lambda) const {
        double determinant = 0;
        return inertia(lambda, determinant);
    }

    // The pencil's determinant at λ times a positive factor: its sign changes at the
    // eigenvalues alone (continuous between them, for regula falsi).
    [[nodiscard]] double determinant(double lambda) const {
        double value = 0;
        (void)inertia(lambda, value);
        return value;
    }

    // The run's recurrence at θ inside the band: x(a−1) + x(a+1) = 2c·x(a) with c = cos θ, and
    // the λ that gives it.
    struct Lattice {
        double lambda = 0;
        double c = 0;
        double s = 0; // sin θ
    };
    [[nodiscard]] Lattice lattice_at(double theta) const {
        const Pencil& p = *p_;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // (a + 2ce)/(b + 2cf) on the lattice's row, 1 − c without cancellation near c = 1.
        const double one_minus_c = c > 0 ? s * s / (1 + c) : 1 - c;
        const double a = p.a(g_);
        const double b = p.b(g_);
        const double e = p.e(g_);
        const double f = p.f(g_);
        return {((a + 2 * e) - 2 * e * one_minus_c) / ((b + 2 * f) - 2 * f * one_minus_c), c, s};
    }
    // θ of λ inside the band.
    [[nodiscard]] double theta_of(double lambda) const { return std::acos(lattice_c(lambda)); }

    // At θ inside the band: the phase residual, the angle (mod π, within ±π/2) by which the
    // run's sinusoid misses the last row. It is zero at the eigenvalues alone and grows there by
    // about the run's length per radian of θ, so that Newton's method on it converges from a
    // fraction of the spacing in a few steps.
    [[nodiscard]] double residual(double theta) const { return at_theta(theta, false).residual; }
    // The eigenvalues below the λ of θ inside the band.
    [[nodiscard]] Eigen::Index count_at(double theta) const { return at_theta(theta, true).below; }

    // x_0 … x_g at λ from x_{−1} = 0, x_0 = 1 through rows 0 … g − 1 (scaled, signs and ratios
    // kept), into x[0 … g].
    void shoot(double lambda, double* x) const {
        const Pencil& p = *p_;
        x[0] = 1;
        double previous = 0;
        for (Eigen::Index i = 0; i < g_; ++i) {
            const double o = p.e(i) - lambda * p.f(i);
            const double below = i > 0 ? p.e(i - 1) - lambda * p.f(i - 1) : 0;
            const double next = -((p.a(i) - lambda * p.b(i)) * x[i] + below * previous) / o;
            previous = x[i];
            x[i + 1] = next;
            const double size = std::max(std::abs(next), std::abs(previous));
            if (size > 1e100) {
                for (Eigen::Index j = 0; j <= i + 1; ++j) {
                    x[j] /= size;
                }
                previous /= size;
            }
        }
    }

private:
    struct Phase {
        double residual = 0;
        Eigen::Index below = 0;
    };
    [[nodiscard]] Phase at_theta(double theta, bool counting) const {
        const Pencil& p = *p_;
        const Lattice at = lattice_at(theta);
        const double lambda = at.lambda;
        // Rows 0 … g − 1 from x_{−1} = 0, x_0 = 1 without a division: y_i = x_i·o_0·…·o_{i−1}
        // (o_i the row's off-diagonal) obeys y_{i+1} = −(d_i·y_i + o_{i−1}²·y_{i−1}), and x
        // changes sign where y does and o is positive or y does not and o is negative.
        double w = 0;
        double u = 1;
        double o = 0;
        Eigen::Index changes = 0;
        for (Eigen::Index i = 0; i < g_; ++i) {
            const double next = -((p.a(i) - lambda * p.b(i)) * u + o * o * w);
            o = p.e(i) - lambda * p.f(i);
            changes += sign_change(u, next) != (o < 0 ? 1 : 0) ? 1 : 0;
            w = u;
            u = next;
            keep_in_range(u, w);
        }
        // x_{g−1} and x_g but for a common factor: the run's signs and ratios are all that count.
        u /= o;
        // x_{g+t} = R·cos(θt + φ) on the run, R·cos φ = x_g: at its end α = θT + φ, R·cos α
        // and R·sin α by rotating (x_g, R·sin φ) through θT.
        const auto T = static_cast<double>(run_steps());
        const double rs = (w - u * at.c) / at.s;
        const double ct = std::cos(theta * T);
        const double st = std::sin(theta * T);
        const double ca = u * ct - rs * st;
        const double sa = u * st + rs * ct;
        const Eigen::Index e = m_ - 1;
        const double de = p.a(e) - lambda * p.b(e);
        const double oe = p.e(e - 1) - lambda * p.f(e - 1);
        if (counting) {
            // A sign change for each zero of the cosine passed, then the last pivot's.
            const double phi = std::atan2(rs, u);
            const double alpha = theta * T + phi;
            changes += static_cast<Eigen::Index>(std::floor(alpha / pi - 0.5) -
                                                 std::floor(phi / pi - 0.5));
            changes += sign_change(ca, de * ca - std::abs(oe) * (ca * at.c + sa * at.s));
        }
        // The last row d·x_T + o·x_{T−1} = 0 is X·cos α + Y·sin α = 0: its distance from that
        // line's angle, as the tangent's arc.
        const double X = de + oe * at.c;
        const double Y = oe * at.s;
        return {std::atan((X * ca + Y * sa) / (Y * ca - X * sa)), changes};
    }

    Eigen::Index inertia(double lambda, double& determinant) const {
        const Pencil& p = *p_;
        double w = 0;
        double u = 1;
        Eigen::Index changes = 0;
        for (Eigen::Index i = 0; i < g_; ++i) {
            const double below = i > 0 ? p.e(i - 1) - lambda * p.f(i - 1) : 0;
            const double next =
                -((p.a(i) - lambda * p.b(i)) * u + below * w) / (p.e(i) - lambda * p.f(i));
            changes += sign_change(u, next);
            w = u;
            u = next;
            keep_in_range(u, w);
        }
        const Eigen::Index T = run_steps();
        const double c = lattice_c(lambda);
        double last = 0;   // x_{m−1}
        double before = 0; // x_{m−2}
        if (std::abs(c) < 1 - 1e-9) {
            const double theta = std::acos(c);
            const double P = u;
            const double Qs = (w - u * c) / std::sin(theta);
            const double phi = std::atan2(Qs, P);
            // x_{g+t} = R·cos(θt + φ): a sign change for each zero of the cosine passed.
            const auto zeros_to = [&](double t) {
                return std::floor((theta * t + phi) / pi - 0.5);
            };
            changes += static_cast<Eigen::Index>(zeros_to(static_cast<double>(T)) - zeros_to(0));
            last = P * std::cos(theta * static_cast<double>(T)) -
                   Qs * std::sin(theta * static_cast<double>(T));
            before = P * std::cos(theta * static_cast<double>(T - 1)) -
                     Qs * std::sin(theta * static_cast<double>(T - 1));
        } else if (c < -1) {
            // x_{g+t} = (−1)^t·z_t, z_t = A·e^{ψt} + B·e^{−ψt}: z changes sign at most once.
            const double psi = std::acosh(-c);
            const double Qh = (u * std::cosh(psi) + w) / std::sinh(psi);
            const double A = (u + Qh) / 2;
            const double B = (u - Qh) / 2;
            const auto z_scaled = [&](double t) { // z_t·e^{−ψt}
                return A + B * std::exp(-2 * psi * t);
            };
            const bool z_turns = (u > 0) != (z_scaled(static_cast<double>(T)) > 0);
            changes += T - (z_turns ? 1 : 0);
            const double sT = z_scaled(static_cast<double>(T));
            const double sT1 = z_scaled(static_cast<double>(T - 1)) * std::exp(-psi);
            const double alternation = T % 2 == 0 ? 1 : -1;
            last = alternation * sT;
            before = -alternation * sT1;
        } else {
            // At the band's edge: the recurrence itself.
            double x0 = w;
            double x1 = u;
            for (Eigen::Index t = 0; t < T; ++t) {
                const double next = 2 * c * x1 - x0;
                changes += sign_change(x1, next);
                x0 = x1;
                x1 = next;
                keep_in_range(x0, x1);
            }
            last = x1;
            before = x0;
        }
        const Eigen::Index e = m_ - 1;
        const double pivot_sign =
            (p.a(e) - lambda * p.b(e)) * last - std::abs(p.e(e - 1) - lambda * p.f(e - 1)) * before;
        changes += sign_change(last, pivot_sign);
        determinant = pivot_sign;
        return changes;
    }

    static Eigen::Index sign_change(double a, double b) { return (a < 0) != (b < 0) ? 1 : 0; }
    // A recurrence's last two terms scaled back once they pass 1e100 (only their signs and
    // ratio count).
    static void keep_in_range(double& a, double& b) {
        const double size = std::max(std::abs(a), std::abs(b));
        if (size > 1e100) {
            a /= size;
            b /= size;
        }
    }
    // c of the run's recurrence x(a−1) + x(a+1) = 2c·x(a) at λ: |c| < 1 within the band.
    [[nodiscard]] double lattice_c(double lambda) const {
        const Pencil& p = *p_;
        return -(p.a(g_) - lambda * p.b(g_)) / (2 * (p.e(g_) - lambda * p.f(g_)));
    }
    const Pencil* p_;
    Eigen::Index g_;
    Eigen::Index m_;
    bool uniform_ = false;
};

// The run pencil's eigenvalue λ_k to 1e-9 by its inertia alone: bisection from the last
// eigenvalue `lo` until λ_k is alone in the bracket, then regula falsi (Illinois) on the
// determinant. `gap`: the last gap of the spectrum (0 when not known yet).
double bracketed_eigenvalue(const RunPencil& run, Eigen::Index k, double lo, double gap,
                            double top) {
    lo *= 1 + 1e-12; // just past the last eigenvalue
    // Twice the last gap ahead (the spectrum's gaps change slowly), widened until it holds λ_k;
    // else up to the top.
    double hi = top;
    if (gap > 0) {
        for (double reach = 2 * gap; lo + reach < top; reach *= 2) {
            if (run.count_below(lo + reach) > k) {
                hi = lo + reach;
                break;
            }
        }
    }
    Eigen::Index below_hi = run.count_below(hi);
    bool lo_clear = k == 0 || run.count_below(lo) == k;
    for (int step = 0; step < 200 && (below_hi > k + 1 || !lo_clear) && hi - lo > 1e-9 * hi;
         ++step) {
        const double mid = split_point(lo, hi);
        const Eigen::Index below = run.count_below(mid);
        if (below > k) {
            hi = mid;
            below_hi = below;
        } else {
            lo = mid;
            lo_clear = below == k;
        }
    }
    if (below_hi == k + 1 && lo_clear && lo > 0) {
        double f_lo = run.determinant(lo);
        double f_hi = run.determinant(hi);
        int side = 0;
        for (int step = 0; step < 100 && hi - lo > 1e-9 * hi && (f_lo < 0) != (f_hi < 0); ++step) {
            double mid = (lo * f_hi - hi * f_lo) / (f_hi - f_lo);
            if (!(mid > lo && mid < hi)) {
                mid = (lo + hi) / 2;
            }
            const double f_mid = run.determinant(mid);
            if ((f_mid < 0) == (f_lo < 0)) {
                lo = mid;
                f_lo = f_mid;
                f_hi *= side == -1 ? 0.5 : 1;
                side = -1;
            } else {
                hi = mid;
                f_hi = f_mid;
                f_lo *= side == 1 ? 0.5 : 1;
                side = 1;
            }
            if (f_mid == 0) {
                lo = hi = mid;
            }
        }
    } else {
        for (int step = 0; step < 200 && hi - lo > 1e-9 * hi; ++step) {
            const double mid = split_point(lo, hi);
            (run.count_below(mid) > k ? hi : lo) = mid;
        }
    }
    return (lo + hi) / 2;
}

// A zero of the phase residual by Newton's method, the slope by secants (the first a guess),
// from θ, kept below `cap`: its θ, the slope there (from steps long enough for the residual's
// rounding not to decide it), and whether it converged.
struct PhaseRoot {
    double theta = 0;
    double slope = 0;
    bool found = false;
};
PhaseRoot phase_root(const RunPencil& run, double theta, double slope, double cap) {
    double residual = run.residual(theta);
    double measured = slope;
    for (int step = 0; step < 12; ++step) {
        if (residual == 0) {
            return {theta, measured, true};
        }
        const double next = theta - residual / slope;
        if (!(next > 0 && next < cap)) {
            return {};
        }
        const double next_residual = run.residual(next);
        // The residual jumps by π where it wraps: a step across that is no step towards a zero.
        if (!(std::abs(next_residual - residual) < 1)) {
            return {};
        }
        // A step of 1e-8 leaves the secant's slope that close: one more step without evaluating
        // reaches rounding.
        if (std::abs(next - theta) <= 1e-8 * next) {
            const double secant = (next_residual - residual) / (next - theta);
            const double last = secant * slope > 0 ? secant : slope;
            return {next - next_residual / last, measured, std::abs(next_residual) < 1e-6};
        }
        const double secant = (next_residual - residual) / (next - theta);
        if (!(secant * slope > 0)) {
            return {};
        }
        if (std::abs(next - theta) > 1e-6 * next) {
            measured = secant;
        }
        theta = next;
        residual = next_residual;
        slope = secant;
    }
    return {};
}

// The run pencil's eigenpairs (see RunPencil), B-orthonormal, also transposed (modes as rows).
// Inside the lattice's band each eigenvalue is a zero of the phase residual in θ, found from the
// last one plus π over the slope there (the next zero where the phase gains π) in two or three
// Newton steps and checked by the inertia just past it; where that zero is not the one sought
// (and for the first eigenvalue) the inertia brackets it first. Each vector is the lattice's
// recurrence from the graded rows' (all the band's modes at once, node by node); beyond the band
// (modes living in the graded strips, where the recurrence would amplify rounding) inverse
// iteration from the bracketed eigenvalue. Were a zero not to converge, or two eigenvalues to lie
// closer than the check can tell apart, the general tridiagonal search takes over.
PencilModes run_pencil_modes(const Pencil& p, const RunPencil& run, double top) {
    const Eigen::Index m = p.a.size();
    const Eigen::Index g = run.graded();
    const double cap = std::acos(-(1 - 1e-9));
    const Eigen::Index in_band = std::min(run.count_at(cap), m);
    PencilModes out{Eigen::VectorXd(m), Eigen::MatrixXd(), Eigen::MatrixXd(m, m),
                    Eigen::VectorXd(in_band)};
    Eigen::VectorXd& c = out.c;
    double theta = 0;
    double slope = static_cast<double>(run.run_steps());
    double passed = 0; // just past λ_{k−1}, with k eigenvalues below
    std::vector<double> graded(static_cast<std::size_t>(g + 1)); // a mode's rows 0 … g
    for (Eigen::Index k = 0; k < in_band; ++k) {
        // A zero past `passed` is λ_k when k + 1 eigenvalues lie below a point just past it:
        // it is the one eigenvalue between the two.
        const double margin = 1e-7 * pi / slope;
        const auto verified = [&](const PhaseRoot& r) {
            return r.found && r.theta > passed && run.count_at(r.theta + margin) == k + 1;
        };
        // First where the phase gains π.
        PhaseRoot root;
        if (k > 0) {
            root = phase_root(run, theta + pi / slope, slope, cap);
        }
        if (!verified(root)) {
            const double gap = k >= 2 ? out.lambda(k - 1) - out.lambda(k - 2) : 0;
            const double start =
                run.theta_of(bracketed_eigenvalue(run, k, k > 0 ? out.lambda(k - 1) : 0, gap, top));
            root = phase_root(run, start, slope, cap);
            // A pair closer than the margin is left to the general search.
            if (!verified(root) || !(std::abs(root.theta - start) <= 1e-6 * start)) {
                return pencil_modes(p, top);
            }
        }
        theta = root.theta;
        slope = root.slope;
        passed = theta + margin;
        const RunPencil::Lattice at = run.lattice_at(theta);
        out.lambda(k) = at.lambda;
        c(k) = at.c;
        run.shoot(at.lambda, graded.data());
        for (Eigen::Index i = 0; i <= g; ++i) {
            out.qt(k, i) = graded[static_cast<std::size_t>(i)];
        }
    }
    // The run's recurrence itself: within the band its rounding grows only linearly.
    for (Eigen::Index i = g; i + 1 < m; ++i) {
        out.qt.col(i + 1).head(in_band) = (2 * c.array() * out.qt.col(i).head(in_band).array() -
                                           out.qt.col(i - 1).head(in_band).array())
                                              .matrix();
    }
    for (Eigen::Index k = in_band; k < m; ++k) {
        const double gap = k >= 2 ? out.lambda(k - 1) - out.lambda(k - 2) : 0;
        const double lambda = bracketed_eigenvalue(run, k, k > 0 ? out.lambda(k - 1) : 0, gap, top);
        // Two steps: each gains the bracket's 1e-9 over the gap.
        Eigen::VectorXd x = Eigen::VectorXd::Ones(m);
        for (int step = 0; step < 2; ++step) {
            const Eigen::VectorXd y = inverse_step(p, lambda, x);
            if (!y.allFinite()) {
                break;
            }
            x = y;
        }
        out.lambda(k) = lambda;
        out.qt.row(k) = x.transpose();
    }
    // B-normalised, all modes at once; beyond the band the Rayleigh quotient is the eigenvalue
    // (inverse iteration's vector is far closer than the bracket's 1e-9).
    Eigen::ArrayXd mass = Eigen::ArrayXd::Zero(m);
    Eigen::ArrayXd stiffness = Eigen::ArrayXd::Zero(m);
    for (Eigen::Index i = 0; i < m; ++i) {
        const auto x = out.qt.col(i).array();
        if (i + 1 < m) {
            const auto y = out.qt.col(i + 1).array();
            mass += x * (p.b(i) * x + 2 * p.f(i) * y);
            stiffness += x * (p.a(i) * x + 2 * p.e(i) * y);
        } else {
            mass += p.b(i) * x.square();
            stiffness += p.a(i) * x.square();
        }
    }
    out.lambda.tail(m - in_band) = (stiffness / mass).tail(m - in_band).matrix();
    // Scaled and transposed in tiles that stay in the first-level cache.
    const Eigen::ArrayXd scale = mass.rsqrt();
    out.q.resize(m, m);
    constexpr Eigen::Index tile = 16;
    for (Eigen::Index k0 = 0; k0 < m; k0 += tile) {
        const Eigen::Index modes_here = std::min(tile, m - k0);
        for (Eigen::Index i0 = 0; i0 < m; i0 += tile) {
            const Eigen::Index nodes_here = std::min(tile, m - i0);
            auto block = out.qt.block(k0, i0, modes_here, nodes_here);
            block = (block.array().colwise() * scale.segment(k0, modes_here)).matrix();
            out.q.block(i0, k0, nodes_here, modes_here) = block.transpose();
        }
    }
    return out;
}

// The correlations for `count` modes at once (see run_correlations): columns `stride` apart,
// node[t] the modes' values at the run's node t (L ≥ 4). d = 0 and 1 by their sums, four nodes
// a pass, then the recurrence in d.
TAMBLOR_KERNEL_TARGETS void correlation_recurrence(const double* const* node, std::size_t L,
                                                   const double* two_c, std::size_t count,
                                                   double* out, std::size_t stride) {
    double* zero = out;
    double* one = out + stride;
    for (std::size_t k = 0; k < count; ++k) {
        zero[k] = 0;
        one[k] = 0;
    }
    std::size_t t = 0;
    for (; t + 4 < L; t += 4) {
        const double* a = node[t];
        const double* b = node[t + 1];
        const double* c = node[t + 2];
        const double* d = node[t + 3];
        const double* e = node[t + 4];
        for (std::size_t k = 0; k < count; ++k) {
            zero[k] += a[k] * a[k] + b[k] * b[k] + c[k] * c[k] + d[k] * d[k];
            one[k] += a[k] * b[k] + b[k] * c[k] + c[k] * d[k] + d[k] * e[k];
        }
    }
    for (; t < L; ++t) {
        const double* a = node[t];
        const double* b = t + 1 < L ? node[t + 1] : nullptr;
        for (std::size_t k = 0; k < count; ++k) {
            zero[k] += a[k] * a[k];
            one[k] += b != nullptr ? a[k] * b[k] : 0;
        }
    }
    const double* last = node[L - 1];
    const double* before = node[L - 2];
    for (std::size_t d = 1; d + 1 < L; ++d) {
        const double* x = node[L - 1 - d];
        const double* y = node[L - d];
        const double* now = out + d * stride;
        const double* previous = now - stride;
        double* next = out + (d + 1) * stride;
        for (std::size_t k = 0; k < count; ++k) {
            next[k] = two_c[k] * (now[k] - x[k] * last[k]) - previous[k] + x[k] * before[k] +
                      y[k] * last[k];
        }
    }
}

// Per mode (rows of `qt`, columns the carried nodes) and offset d = 0 … L − 1 on the run from
// whole-width node a0: Σ_a q(a)·q(a + d). On the run q(a−1) + q(a+1) = 2c·q(a) (every row there
// is the lattice's three-point row), so the sums obey a three-term recurrence in d, stable while
// the mode oscillates (|c| < 1: its rounding grows at most as d²), taken for all those modes at
// once, offset by offset. Near the band's ends it amplifies a difference between c and the
// vector's own recurrence by the run's length over 1 − |c|: there only the first `exact` modes,
// whose c made their vectors, take it. Any other mode (beyond the band one lives in the graded
// edges and decays along the run) is summed directly over the nodes where it is not negligible.
Eigen::MatrixXd run_correlations(const Eigen::MatrixXd& qt, const Rows& rows, Eigen::Index a0,
                                 Eigen::Index L, const Eigen::VectorXd& c, Eigen::Index exact) {
    const Eigen::Index modes = qt.rows();
    Eigen::MatrixXd out(modes, L);
    if (L == 0) {
        return out;
    }
    const auto recurrent = [&](Eigen::Index k) {
        return L >= 4 && std::abs(c(k)) < (k < exact ? 1 : 1 - 1e-3);
    };
    // The modes [first, band) by the recurrence (c falls as λ rises: they follow each other).
    Eigen::Index first = 0;
    while (first < modes && !recurrent(first)) {
        ++first;
    }
    Eigen::Index band = first;
    while (band < modes && recurrent(band)) {
        ++band;
    }
    if (band > first) {
        const Eigen::VectorXd two_c = 2 * c.segment(first, band - first);
        std::vector<const double*> nodes(static_cast<std::size_t>(L));
        for (Eigen::Index t = 0; t < L; ++t) {
            nodes[static_cast<std::size_t>(t)] = qt.col(rows.carried(a0 + t)).data() + first;
        }
        correlation_recurrence(nodes.data(), static_cast<std::size_t>(L), two_c.data(),
                               static_cast<std::size_t>(band - first), out.data() + first,
                               static_cast<std::size_t>(modes));
    }
    Eigen::VectorXd q(L);
    Eigen::VectorXd sums(L);
    std::vector<Eigen::Index> live;
    for (Eigen::Index k = 0; k < modes; ++k) {
        if (k >= first && k < band) {
            continue;
        }
        for (Eigen::Index t = 0; t < L; ++t) {
            q(t) = qt(k, rows.carried(a0 + t));
        }
        // Its stretches where it is not negligible (at the run's ends), pair by pair.
        const double floor = 1e-20 * q.cwiseAbs().maxCoeff();
        live.clear();
        for (Eigen::Index t = 0; t < L; ++t) {
            if (std::abs(q(t)) > floor && (t == 0 || std::abs(q(t - 1)) <= floor)) {
                live.push_back(t);
            }
            if (std::abs(q(t)) > floor && (t + 1 == L || std::abs(q(t + 1)) <= floor)) {
                live.push_back(t + 1);
            }
        }
        sums.setZero();
        for (std::size_t i = 0; i < live.size(); i += 2) {
            for (std::size_t j = i; j < live.size(); j += 2) {
                for (Eigen::Index a = live[i]; a < live[i + 1]; ++a) {
                    const Eigen::Index from = std::max(a, live[j]);
                    sums.segment(from - a, live[j + 1] - from) +=
                        q(a) * q.segment(from, live[j + 1] - from);
                }
            }
        }
        out.row(k) = sums.transpose();
    }
    return out;
}

} // namespace

bool has_film_modes(const FilmMesh& mesh) {
    return std::count(mesh.held.begin(), mesh.held.end(), true) == 2 && mesh.held.front() &&
           mesh.held.back();
}

FilmModes film_modes(const AirOperator& air, bool symmetric) {
    const FilmMesh& mesh = air.mesh;
    if (!has_film_modes(mesh)) {
        throw Error("film_modes", "film_modes: expects a film held at its two ends alone");
    }
    if (symmetric && !is_mirrored(mesh)) {
        throw Error("film_modes", "film_modes: symmetric modes need a mirrored mesh");
    }
    const Eigen::Index n = mesh.nodes() - 2;
    const Rows rows{n, symmetric ? (n + 1) / 2 : n, symmetric};
    FilmModes modes;
    modes.symmetric = symmetric;
    modes.weight = Eigen::VectorXd::Ones(rows.m);
    if (symmetric) {
        modes.weight.head(n / 2).setConstant(2);
    }
    const detail::Tridiagonal M = detail::mass_matrix(mesh);
    const detail::Tridiagonal S = detail::stiffness_matrix(mesh);
    double shortest = mesh.x.back() - mesh.x.front();
    for (std::size_t i = 0; i + 1 < mesh.x.size(); ++i) {
        shortest = std::min(shortest, mesh.x[i + 1] - mesh.x[i]);
    }
    // No pencil of linear elements has an eigenvalue above its shortest element's 12/h².
    const double top = 12.5 / (shortest * shortest);
    // The first interior node whose elements both lie on the lattice: from there to the centre
    // the pencil's rows are the lattice's.
    Eigen::Index g = 0;
    while (g < n && !(air.lattice[static_cast<std::size_t>(g)] >= 0 &&
                      air.lattice[static_cast<std::size_t>(g + 1)] >= 0)) {
        ++g;
    }
    Eigen::VectorXd run_c; // the first modes' c of the recurrence that made them
    if (symmetric) {
        const Pencil pencil = folded_pencil(S, M, n, 1);
        const RunPencil run(pencil, g);
        PencilModes found =
            run.uniform() ? run_pencil_modes(pencil, run, top) : pencil_modes(pencil, top);
        modes.lambda = std::move(found.lambda);
        modes.q = std::move(found.q);
        modes.qt = std::move(found.qt);
        run_c = std::move(found.c);
    } else if (is_mirrored(mesh)) {
        // The symmetric and antisymmetric modes apart: each pencil's spectrum is simple, where
        // the whole width's has pairs of edge modes as close as rounding.
        const PencilModes even = pencil_modes(folded_pencil(S, M, n, 1), top);
        const PencilModes odd = pencil_modes(folded_pencil(S, M, n, -1), top);
        std::vector<std::pair<double, Eigen::VectorXd>> all;
        for (Eigen::Index k = 0; k < even.lambda.size(); ++k) {
            Eigen::VectorXd v(n);
            for (Eigen::Index j = 0; j < n; ++j) {
                v(j) = even.q(j < even.q.rows() ? j : n - 1 - j, k);
            }
            all.emplace_back(even.lambda(k), v);
        }
        for (Eigen::Index k = 0; k < odd.lambda.size(); ++k) {
            Eigen::VectorXd v = Eigen::VectorXd::Zero(n);
            for (Eigen::Index j = 0; j < odd.q.rows(); ++j) {
                v(j) = odd.q(j, k);
                v(n - 1 - j) = -odd.q(j, k);
            }
            all.emplace_back(odd.lambda(k), v);
        }
        std::sort(all.begin(), all.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        modes.lambda.resize(n);
        modes.q.resize(n, n);
        for (Eigen::Index k = 0; k < n; ++k) {
            modes.lambda(k) = all[static_cast<std::size_t>(k)].first;
            modes.q.col(k) = all[static_cast<std::size_t>(k)].second;
        }
    } else {
        PencilModes found = pencil_modes(folded_pencil(S, M, n, 0), top);
        modes.lambda = std::move(found.lambda);
        modes.q = std::move(found.q);
    }
    if (modes.qt.size() == 0) {
        modes.qt = modes.q.transpose();
    }
    // The run of regular nodes: interior node i joins elements i and i + 1.
    std::vector<Eigen::Index> regular;
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto e = static_cast<std::size_t>(i);
        if (air.lattice[e] >= 0 && air.lattice[e + 1] >= 0) {
            regular.push_back(i);
        }
    }
    const bool one_run = !regular.empty() && regular.back() - regular.front() + 1 ==
                                                 static_cast<Eigen::Index>(regular.size());
    if (one_run) {
        modes.run_first = regular.front();
        modes.run_length = static_cast<Eigen::Index>(regular.size());
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        if (i < modes.run_first || i >= modes.run_first + modes.run_length) {
            modes.border.push_back(i);
        }
    }
    // c of the lattice's recurrence per mode (its rows are the whole width's 2/h, −1/h and
    // 2h/3, h/6), and exactly the vectors' where they come from it: near the band's ends the
    // correlations' recurrence amplifies a difference in c by the run's length over 1 − |c|.
    const double h2 = air.unit * air.unit;
    const Eigen::ArrayXd lh2 = modes.lambda.array() * h2;
    Eigen::VectorXd c = ((1 - lh2 / 3) / (1 + lh2 / 6)).matrix();
    c.head(run_c.size()) = run_c;
    modes.run_correlation =
        run_correlations(modes.qt, rows, modes.run_first, modes.run_length, c, run_c.size());
    return modes;
}

namespace {

// GMRES's basis and its rotations: kept from one solve to the next.
struct GmresRoom {
    Eigen::MatrixXcd V;
    Eigen::MatrixXcd R;
    std::vector<complex> cs;
    std::vector<complex> sn;
    Eigen::VectorXcd g;
    Eigen::VectorXcd w;
    Eigen::VectorXcd h;
};

// Right-preconditioned GMRES from zero for A·x = b: `operate(y, out)` sets out = A·P⁻¹·y (both
// b.size() entries), `finish` is P⁻¹. The steps taken, or −1 when it does not reach `tolerance`
// (relative to |b|) within `most`.
template <typename Operate, typename Finish>
int gmres(const Operate& operate, const Finish& finish, const Eigen::VectorXcd& b, double tolerance,
          int most, Eigen::VectorXcd& x, GmresRoom& room) {
    const double b_norm = b.norm();
    x = Eigen::VectorXcd::Zero(b.size());
    if (b_norm == 0) {
        return 0;
    }
    // The basis as the columns of one matrix: each orthogonalisation is two matrix-vector
    // products, and a second pass only where the first lost digits (twice is enough).
    auto& [V, R, cs, sn, g, w, h] = room;
    V.resize(b.size(), most + 1);
    V.col(0) = b / b_norm;
    R.resize(most + 1, most); // each column's upper part is set in its step, the rest unread
    cs.resize(static_cast<std::size_t>(most));
    sn.resize(static_cast<std::size_t>(most));
    g.setZero(most + 1);
    g(0) = b_norm;
    h.resize(most + 1);
    w.resize(b.size());
    int steps = 0;
    bool done = false;
    while (steps < most && !done) {
        const int j = steps++;
        operate(V.col(j).data(), w.data());
        const double before = w.norm();
        const auto length = static_cast<std::size_t>(V.rows());
        const auto count = static_cast<std::size_t>(j + 1);
        detail::orthogonalise(V.data(), length, count, w.data(), h.data());
        R.col(j).head(j + 1) = h.head(j + 1);
        if (w.norm() < 0.5 * before) {
            detail::orthogonalise(V.data(), length, count, w.data(), h.data());
            R.col(j).head(j + 1) += h.head(j + 1);
        }
        const double w_norm = w.norm();
        R(j + 1, j) = w_norm;
        for (int i = 0; i < j; ++i) {
            const auto iu = static_cast<std::size_t>(i);
            const complex t = std::conj(cs[iu]) * R(i, j) + std::conj(sn[iu]) * R(i + 1, j);
            R(i + 1, j) = -sn[iu] * R(i, j) + cs[iu] * R(i + 1, j);
            R(i, j) = t;
        }
        const double d = std::hypot(std::abs(R(j, j)), w_norm);
        const auto ju = static_cast<std::size_t>(j);
        cs[ju] = R(j, j) / d;
        sn[ju] = w_norm / d;
        R(j, j) = d;
        R(j + 1, j) = 0;
        g(j + 1) = -sn[ju] * g(j);
        g(j) = std::conj(cs[ju]) * g(j);
        done = std::abs(g(j + 1)) <= tolerance * b_norm || w_norm == 0;
        if (!done) {
            V.col(j + 1) = w / w_norm;
        }
    }
    const Eigen::VectorXcd y =
        R.topLeftCorner(steps, steps).triangularView<Eigen::Upper>().solve(g.head(steps));
    x = finish(V.leftCols(steps) * y);
    return done ? steps : -1;
}

} // namespace

namespace detail {

namespace {

using Lanes = double __attribute__((vector_size(32)));
using Lanes2 = double __attribute__((vector_size(16)));
using Lanes8 = double __attribute__((vector_size(64)));

// By reference only: by value a vector wider than the baseline's changes its calling convention.
template <typename V> [[gnu::always_inline]] inline void load(V& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}

// Tiles of `Tiles` vectors of rows by every part (re and im of each vector, at most four parts a
// pass): the 4·Tiles accumulators, the tile's loads and the scale stay in registers across the
// whole sum over the columns, which is what sets Tiles for each target (one more and AVX2's 16
// registers spill, at three to four times the time).
template <typename V, std::size_t Tiles>
[[gnu::always_inline]] inline void tiled_modal_product(const double* Q, std::size_t rows,
                                                       std::size_t cols, const double* c,
                                                       std::size_t vectors, double* y) {
    constexpr std::size_t width = sizeof(V) / sizeof(double);
    constexpr std::size_t tile = width * Tiles;
    const std::size_t parts_total = 2 * vectors;
    for (std::size_t first = 0; first < parts_total; first += 4) {
        const std::size_t parts = std::min<std::size_t>(4, parts_total - first);
        std::size_t i = 0;
        for (; i + tile <= rows; i += tile) {
            V acc[4][Tiles] = {};
            for (std::size_t k = 0; k < cols; ++k) {
                const double* q = Q + k * rows + i;
                V a[Tiles];
                for (std::size_t t = 0; t < Tiles; ++t) {
                    load(a[t], q + width * t);
                }
                for (std::size_t p = 0; p < 4; ++p) {
                    if (p < parts) {
                        const double scale = c[(first + p) * cols + k];
                        for (std::size_t t = 0; t < Tiles; ++t) {
                            acc[p][t] += a[t] * scale;
                        }
                    }
                }
            }
            for (std::size_t p = 0; p < parts; ++p) {
                double* out = y + (first + p) * rows + i;
                for (std::size_t t = 0; t < Tiles; ++t) {
                    __builtin_memcpy(out + width * t, &acc[p][t], sizeof(V));
                }
            }
        }
        for (; i < rows; ++i) {
            for (std::size_t p = 0; p < parts; ++p) {
                double total = 0;
                for (std::size_t k = 0; k < cols; ++k) {
                    total += Q[k * rows + i] * c[(first + p) * cols + k];
                }
                y[(first + p) * rows + i] = total;
            }
        }
    }
}

#if TAMBLOR_KERNEL_DISPATCH
[[gnu::target("arch=x86-64-v4")]] void modal_product_v4(const double* Q, std::size_t rows,
                                                        std::size_t cols, const double* c,
                                                        std::size_t vectors, double* y) {
    tiled_modal_product<Lanes8, 3>(Q, rows, cols, c, vectors, y);
}
[[gnu::target("arch=x86-64-v3")]] void modal_product_v3(const double* Q, std::size_t rows,
                                                        std::size_t cols, const double* c,
                                                        std::size_t vectors, double* y) {
    tiled_modal_product<Lanes, 2>(Q, rows, cols, c, vectors, y);
}
#endif

} // namespace

void modal_product_baseline(const double* Q, std::size_t rows, std::size_t cols, const double* c,
                            std::size_t vectors, double* y) {
    tiled_modal_product<Lanes2, 3>(Q, rows, cols, c, vectors, y);
}

std::vector<ModalProductKernel> modal_product_kernels() {
    std::vector<ModalProductKernel> kernels{modal_product_baseline};
#if TAMBLOR_KERNEL_DISPATCH
    if (__builtin_cpu_supports("x86-64-v3")) {
        kernels.push_back(modal_product_v3);
    }
    if (__builtin_cpu_supports("x86-64-v4")) {
        kernels.push_back(modal_product_v4);
    }
#endif
    return kernels;
}

void modal_product(const double* Q, std::size_t rows, std::size_t cols, const double* c,
                   std::size_t vectors, double* y) {
#if TAMBLOR_KERNEL_DISPATCH
    if (__builtin_cpu_supports("x86-64-v4")) {
        modal_product_v4(Q, rows, cols, c, vectors, y);
        return;
    }
    if (__builtin_cpu_supports("x86-64-v3")) {
        modal_product_v3(Q, rows, cols, c, vectors, y);
        return;
    }
#endif
    modal_product_baseline(Q, rows, cols, c, vectors, y);
}

namespace {

// (re, im) pairs swapped: (im, re). By reference, as load.
[[gnu::always_inline]] inline void swap_parts(Lanes& out, const Lanes& v) {
    out = __builtin_shufflevector(v, v, 1, 0, 3, 2);
}

} // namespace

TAMBLOR_KERNEL_TARGETS void orthogonalise(const std::complex<double>* V, std::size_t length,
                                          std::size_t count, std::complex<double>* w,
                                          std::complex<double>* h) {
    const auto* v_parts = reinterpret_cast<const double*>(V); // NOLINT: (re, im) pairs
    auto* w_parts = reinterpret_cast<double*>(w);             // NOLINT
    const std::size_t pairs = length / 2;                     // two entries a lane group
    // h_c = Σ conj(v)·w: the lanes of v·w sum to the real part, those of v·swapped(w) give the
    // imaginary part as (re·im − im·re).
    for (std::size_t c = 0; c < count; ++c) {
        const double* v = v_parts + 2 * c * length;
        Lanes same = {};
        Lanes cross = {};
        for (std::size_t p = 0; p < pairs; ++p) {
            Lanes a;
            Lanes b;
            load(a, v + 4 * p);
            load(b, w_parts + 4 * p);
            Lanes b_swapped;
            swap_parts(b_swapped, b);
            same += a * b;
            cross += a * b_swapped;
        }
        double re = same[0] + same[1] + same[2] + same[3];
        double im = cross[0] - cross[1] + cross[2] - cross[3];
        for (std::size_t i = 2 * pairs; i < length; ++i) {
            const std::complex<double> t = std::conj(V[c * length + i]) * w[i];
            re += t.real();
            im += t.imag();
        }
        h[c] = {re, im};
    }
    // w −= Σ v_c·h_c: v·(re, re) + swapped(v)·(−im, im) is v·h lane by lane.
    for (std::size_t p = 0; p < pairs; ++p) {
        Lanes sum;
        load(sum, w_parts + 4 * p);
        for (std::size_t c = 0; c < count; ++c) {
            Lanes a;
            load(a, v_parts + 2 * c * length + 4 * p);
            const double re = h[c].real();
            const double im = h[c].imag();
            const Lanes by_re = {re, re, re, re};
            const Lanes by_im = {-im, im, -im, im};
            Lanes a_swapped;
            swap_parts(a_swapped, a);
            sum -= a * by_re + a_swapped * by_im;
        }
        __builtin_memcpy(w_parts + 4 * p, &sum, sizeof sum);
    }
    for (std::size_t i = 2 * pairs; i < length; ++i) {
        for (std::size_t c = 0; c < count; ++c) {
            w[i] -= V[c * length + i] * h[c];
        }
    }
}

} // namespace detail

namespace {

// Q·c and Qᵀ·u for complex vectors through the kernel above (parts apart; Qᵀ kept as a matrix
// of its own, so that both are the tiled product).
class ModalProducts {
public:
    ModalProducts(const Eigen::MatrixXd& q, const Eigen::MatrixXd& qt) : Q_(q), Qt_(qt) {}

    Eigen::VectorXcd transpose_times(const Eigen::VectorXcd& u) { return apply(Qt_, u).col(0); }
    // Qᵀ·U over the first U.rows() rows of Q alone, for the columns of U, Qᵀ read once for all.
    Eigen::MatrixXcd leading_transpose_times_each(const Eigen::MatrixXcd& U) {
        return apply(Qt_.data(), Qt_.rows(), U.rows(), U);
    }
    // Q·a and Q·b in one pass over Q.
    std::pair<Eigen::VectorXcd, Eigen::VectorXcd> times(const Eigen::VectorXcd& a,
                                                        const Eigen::VectorXcd& b) {
        Eigen::MatrixXcd both(a.size(), 2);
        both.col(0) = a;
        both.col(1) = b;
        const Eigen::MatrixXcd out = apply(Q_, both);
        return {out.col(0), out.col(1)};
    }

    // A·x and A·X for any column-major real A, through the same kernel.
    Eigen::VectorXcd product(const Eigen::MatrixXd& A, const Eigen::VectorXcd& x) {
        return apply(A, x).col(0);
    }
    Eigen::MatrixXcd product_each(const Eigen::MatrixXd& A, const Eigen::MatrixXcd& X) {
        return apply(A, X);
    }

private:
    Eigen::MatrixXcd apply(const Eigen::MatrixXd& A, const Eigen::MatrixXcd& X) {
        return apply(A.data(), A.rows(), A.cols(), X);
    }
    // For the column-major a_rows × a_cols matrix at A (a leading block of columns of a larger
    // one too).
    Eigen::MatrixXcd apply(const double* A, Eigen::Index a_rows, Eigen::Index a_cols,
                           const Eigen::MatrixXcd& X) {
        const auto rows = static_cast<std::size_t>(a_rows);
        const auto cols = static_cast<std::size_t>(a_cols);
        const auto vectors = static_cast<std::size_t>(X.cols());
        c_.resize(2 * vectors * cols);
        y_.resize(2 * vectors * rows);
        for (std::size_t v = 0; v < vectors; ++v) {
            for (std::size_t k = 0; k < cols; ++k) {
                const complex value = X(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(v));
                c_[2 * v * cols + k] = value.real();
                c_[(2 * v + 1) * cols + k] = value.imag();
            }
        }
        detail::modal_product(A, rows, cols, c_.data(), vectors, y_.data());
        Eigen::MatrixXcd out(a_rows, X.cols());
        for (std::size_t v = 0; v < vectors; ++v) {
            for (std::size_t i = 0; i < rows; ++i) {
                out(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(v)) = {
                    y_[2 * v * rows + i], y_[(2 * v + 1) * rows + i]};
            }
        }
        return out;
    }
    const Eigen::MatrixXd& Q_;
    const Eigen::MatrixXd& Qt_;
    std::vector<double> c_;
    std::vector<double> y_;
};

} // namespace

namespace {

// The air's matrix H on a mirrored mesh as the modal solve needs it: its products with μ on the
// carried rows, and the rows of the border nodes over the whole width. Dense (the carried rows,
// folded in place) for small meshes; for large ones only what it is made of: the run's Toeplitz
// row and the left border's rows (the right border's are their mirror images), its products
// through the FFT, so that neither building nor applying it is O(n²). Built again for each
// frequency in the same memory.
class AirRows {
public:
    void build(const AirOperator& air, const FilmModes& modes, const Rows& rows, double k) {
        modes_ = &modes;
        rows_ = rows;
        const Eigen::Index n = rows.n;
        structured_ = modes.run_length > 0 && n >= structured_from;
        if (!structured_) {
            // The carried border rows over the whole width, and the run's first (its Toeplitz
            // row), beside the folded m × m matrix.
            kept_.assign(static_cast<std::size_t>(n), -1);
            std::vector<Eigen::Index> keep;
            for (const Eigen::Index b : modes.border) {
                if (b < rows.m) {
                    kept_[static_cast<std::size_t>(b)] = static_cast<Eigen::Index>(keep.size());
                    keep.push_back(b);
                }
            }
            const auto run_row = static_cast<Eigen::Index>(keep.size());
            if (modes.run_length > 0) {
                keep.push_back(modes.run_first);
            }
            if (rows.folded) {
                folded_air_rows(air, k, lead_, keep, border_rows_);
            } else {
                air_rows(air, k, rows.m, lead_);
                border_rows_.resize(static_cast<Eigen::Index>(keep.size()), n);
                for (std::size_t r = 0; r < keep.size(); ++r) {
                    border_rows_.row(static_cast<Eigen::Index>(r)) = lead_.row(keep[r]);
                }
            }
            toeplitz_ = modes.run_length > 0
                            ? Eigen::VectorXcd(border_rows_.row(run_row)
                                                   .segment(modes.run_first, modes.run_length)
                                                   .transpose())
                            : Eigen::VectorXcd();
            const auto m = static_cast<std::size_t>(rows.m);
            parts_.resize(4 * m);
            return;
        }
        air_rows(air, k, modes.run_first + 1, lead_);
        const Eigen::Index L = modes.run_length;
        toeplitz_ = lead_.row(modes.run_first).segment(modes.run_first, L);
        size_ = fft_size(2 * L - 1);
        circulant_.assign(static_cast<std::size_t>(size_), 0.0);
        for (Eigen::Index d = 0; d < L; ++d) {
            circulant_[static_cast<std::size_t>(d)] = toeplitz_(d);
            if (d > 0) {
                circulant_[static_cast<std::size_t>(size_ - d)] = toeplitz_(d);
            }
        }
        fft_.fwd(spectrum_, circulant_);
        left_.clear();
        right_.clear();
        for (const Eigen::Index b : modes.border) {
            (b < modes.run_first ? left_ : right_).push_back(b);
        }
    }

    // A border node's row over the whole width.
    [[nodiscard]] Eigen::VectorXcd row(Eigen::Index a) const {
        if (!structured_ && a < rows_.m) {
            return border_rows_.row(kept_[static_cast<std::size_t>(a)]).transpose();
        }
        const Eigen::Index image = rows_.n - 1 - a;
        if (!structured_) {
            return border_rows_.row(kept_[static_cast<std::size_t>(image)]).reverse().transpose();
        }
        if (a < lead_.rows()) {
            return lead_.row(a).transpose();
        }
        return lead_.row(image).reverse().transpose();
    }

    [[nodiscard]] const Eigen::VectorXcd& toeplitz() const { return toeplitz_; }

    // (H·μ) on the carried rows into y, for μ on them (m entries each); without allocating
    // where the matrix is dense.
    void times(const complex* mu, complex* y) {
        const auto m = static_cast<std::size_t>(rows_.m);
        if (!structured_) {
            detail::complex_product(lead_.data(), m, m, mu, parts_.data(), parts_.data() + 2 * m,
                                    y);
            return;
        }
        const Eigen::VectorXcd product =
            structured_times(Eigen::Map<const Eigen::VectorXcd>(mu, static_cast<Eigen::Index>(m)));
        std::copy(product.data(), product.data() + m, y);
    }

private:
    Eigen::VectorXcd structured_times(const Eigen::VectorXcd& mu) {
        const Eigen::Index n = rows_.n;
        Eigen::VectorXcd whole(n);
        for (Eigen::Index j = 0; j < n; ++j) {
            whole(j) = mu(rows_.carried(j));
        }
        const Eigen::Index a0 = modes_->run_first;
        const Eigen::Index L = modes_->run_length;
        // The run's block by circular convolution.
        std::fill(circulant_.begin(), circulant_.end(), 0.0);
        for (Eigen::Index j = 0; j < L; ++j) {
            circulant_[static_cast<std::size_t>(j)] = whole(a0 + j);
        }
        fft_.fwd(transformed_, circulant_);
        for (std::size_t i = 0; i < transformed_.size(); ++i) {
            transformed_[i] *= spectrum_[i];
        }
        fft_.inv(circulant_, transformed_);
        Eigen::VectorXcd y = Eigen::VectorXcd::Zero(n);
        for (Eigen::Index j = 0; j < L; ++j) {
            y(a0 + j) = circulant_[static_cast<std::size_t>(j)];
        }
        // The border's rows, and its columns in the run's rows (H is symmetric).
        for (const Eigen::Index b : left_) {
            y(b) = (lead_.row(b) * whole).value();
            y.segment(a0, L) += lead_.row(b).segment(a0, L).transpose() * whole(b);
        }
        for (const Eigen::Index b : right_) {
            const Eigen::Index image = n - 1 - b;
            const auto mirrored = lead_.row(image).reverse();
            y(b) = (mirrored * whole).value();
            y.segment(a0, L) += mirrored.segment(a0, L).transpose() * whole(b);
        }
        return y.head(rows_.m);
    }

    static constexpr Eigen::Index structured_from = 400;
    // The least 2^a·3^b·5^c not below n: the FFT's fast sizes.
    static Eigen::Index fft_size(Eigen::Index n) {
        for (Eigen::Index size = n;; ++size) {
            Eigen::Index rest = size;
            for (const Eigen::Index p : {2, 3, 5}) {
                while (rest % p == 0) {
                    rest /= p;
                }
            }
            if (rest == 1) {
                return size;
            }
        }
    }
    const FilmModes* modes_ = nullptr;
    Rows rows_;
    bool structured_ = false;
    // Dense: the product's m × m matrix (the carried rows, folded on a mirrored mesh);
    // structured: rows 0 … run_first.
    RowMatrix lead_;
    RowMatrix border_rows_;          // dense: the carried border rows, unfolded
    std::vector<Eigen::Index> kept_; // dense: a border node's row in border_rows_
    std::vector<double> parts_;
    Eigen::VectorXcd toeplitz_;
    Eigen::Index size_ = 0;
    Eigen::FFT<double> fft_;
    std::vector<complex> spectrum_;
    std::vector<complex> circulant_;
    std::vector<complex> transformed_;
    std::vector<Eigen::Index> left_;
    std::vector<Eigen::Index> right_;
};

} // namespace

// One GMRES step's vectors.
struct StepRoom {
    Eigen::VectorXcd coefficients;
    Eigen::VectorXcd mu;
    Eigen::VectorXcd air;
    std::vector<double> modal_parts;
    std::vector<double> carried_parts;
};

struct ModalWorkspace::Kept {
    AirRows air_rows;
    GmresRoom gmres;
    StepRoom step;
};

ModalWorkspace::ModalWorkspace() : kept(std::make_unique<Kept>()) {}
ModalWorkspace::~ModalWorkspace() = default;

std::optional<FilmState> modal_solve(const AirOperator& air, const FilmModes& modes,
                                     const Film& film, double w, const Eigen::VectorXcd& force,
                                     double rho, double c, int* steps, ModalWorkspace* workspace) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index n = mesh.nodes() - 2;
    const Rows rows{n, modes.q.rows(), modes.symmetric};
    // Z = αM + βS: α + βλ on each mode.
    const complex jw(0, w);
    const double b_span = pi / film.support_spacing;
    const complex alpha =
        jw * film.surface_density + film.damping +
        (film.tension * b_span * b_span - electrostatic_stiffness(film.bias, film.gap)) / jw;
    const complex beta = film.tension / jw;
    const Eigen::VectorXcd D =
        (alpha + beta * modes.lambda.cast<complex>().array()).inverse().matrix();
    const complex jwr(0, w * rho);

    // A solver's workspace lends its memory from the frequency before.
    std::optional<ModalWorkspace::Kept> own_room;
    ModalWorkspace::Kept& room = workspace != nullptr ? *workspace->kept : own_room.emplace();
    AirRows& air_rows = room.air_rows;
    air_rows.build(air, modes, rows, w / c);
    const Eigen::MatrixXd& Q = modes.q;
    ModalProducts products(Q, modes.qt);
    // Qᵀ over the whole width, for vectors on the carried rows.
    const auto project = [&](const Eigen::VectorXcd& u) {
        return products.transpose_times(modes.weight.cwiseProduct(u));
    };

    // The preconditioner: the system's diagonal in the modal basis, qᵀHq − jωρ/(α + βλ). qᵀHq
    // is the run's Toeplitz part through the correlations, plus every pair with a border node.
    Eigen::VectorXcd diagonal = Eigen::VectorXcd::Zero(Q.cols());
    if (modes.run_length > 0) {
        Eigen::VectorXcd t = air_rows.toeplitz();
        t.tail(modes.run_length - 1) *= 2;
        diagonal = products.product(modes.run_correlation, t);
    }
    const double mirror_count = rows.folded ? 2 : 1;
    std::vector<Eigen::Index> own; // border rows carried (a mirror image counts with its original)
    for (const Eigen::Index a : modes.border) {
        if (a < rows.m) {
            own.push_back(a);
        }
    }
    Eigen::MatrixXcd whole_rows(n, static_cast<Eigen::Index>(own.size()));
    Eigen::MatrixXcd folded_rows(rows.m, static_cast<Eigen::Index>(own.size()));
    for (std::size_t r = 0; r < own.size(); ++r) {
        const auto R = static_cast<Eigen::Index>(r);
        whole_rows.col(R) = air_rows.row(own[r]);
        folded_rows.col(R) = whole_rows.col(R).head(rows.m);
        if (rows.folded) {
            const Eigen::Index half = n / 2;
            folded_rows.col(R).head(half) += whole_rows.col(R).tail(half).reverse();
        }
    }
    // On a mirrored mesh, their projections on the modes over the first rows only, four times
    // the border's width: a border node's air reaches the modes mostly there, and the rest
    // changed no solve's steps (2 to 4 elements a strip, 12 to 1000 strips, 20 Hz to 100 kHz)
    // while it cost a quarter of the products outside the steps. The diagonal only
    // preconditions: the answers are GMRES's to its tolerance either way.
    const Eigen::Index window =
        rows.folded ? std::min<Eigen::Index>(folded_rows.rows(),
                                             4 * static_cast<Eigen::Index>(modes.border.size()))
                    : folded_rows.rows();
    const Eigen::MatrixXcd Hq = products.leading_transpose_times_each(folded_rows.topRows(window));
    // The border-with-border pairs, counted twice above: Σ_b H(b, a)·q(b) per mode, through the
    // modes' values on the border (modes × border) against the rows' border entries.
    const auto border_count = static_cast<Eigen::Index>(modes.border.size());
    Eigen::MatrixXd q_border(Q.cols(), border_count);
    Eigen::MatrixXcd rows_border(border_count, static_cast<Eigen::Index>(own.size()));
    for (Eigen::Index i = 0; i < border_count; ++i) {
        const Eigen::Index b = modes.border[static_cast<std::size_t>(i)];
        q_border.col(i) = Q.row(rows.carried(b)).transpose();
        rows_border.row(i) = whole_rows.row(b);
    }
    const Eigen::MatrixXcd inner = products.product_each(q_border, rows_border);
    for (std::size_t r = 0; r < own.size(); ++r) {
        const auto R = static_cast<Eigen::Index>(r);
        diagonal +=
            (mirror_count * Q.row(own[r]).transpose()).cwiseProduct(2.0 * Hq.col(R) - inner.col(R));
    }
    diagonal -= jwr * D;
    // Complex division is a library call with its special cases: once a mode, not a step.
    const Eigen::VectorXcd inverse_diagonal = diagonal.cwiseInverse();

    // The system in μ, (H − jωρ·M·Z⁻¹·M)·μ = −jωρ·M·Z⁻¹·f with Z⁻¹ = Q·D·Qᵀ, taken in the
    // modes, μ = Q·c: as QᵀMQ = I, (QᵀHQ − jωρ·D)·c = −jωρ·D·f̂ with f̂ = Qᵀf; preconditioned
    // on the right by its diagonal. A step is one pass over Q, one over H and one over Qᵀ.
    const Eigen::VectorXcd f = detail::weak_force(mesh, force).head(rows.m);
    const Eigen::VectorXcd f_modal = project(f);
    const Eigen::VectorXcd rhs = -jwr * D.cwiseProduct(f_modal);
    // A step in buffers made once, the vectors by parts (re, then im) where the kernel reads or
    // writes them.
    const auto carried = static_cast<std::size_t>(Q.rows());
    const auto count = static_cast<std::size_t>(Q.cols());
    StepRoom& step = room.step;
    step.coefficients.resize(Q.cols());
    step.mu.resize(Q.rows());
    step.air.resize(Q.rows());
    step.modal_parts.resize(2 * count);
    step.carried_parts.resize(2 * carried);
    const auto operate = [&](const complex* y, complex* out) {
        double* modal = step.modal_parts.data();
        double* nodal = step.carried_parts.data();
        for (std::size_t k = 0; k < count; ++k) {
            const complex t = y[k] * inverse_diagonal(static_cast<Eigen::Index>(k));
            step.coefficients(static_cast<Eigen::Index>(k)) = t;
            modal[k] = t.real();
            modal[count + k] = t.imag();
        }
        detail::modal_product(Q.data(), carried, count, modal, 1, nodal);
        for (std::size_t i = 0; i < carried; ++i) {
            step.mu(static_cast<Eigen::Index>(i)) = {nodal[i], nodal[carried + i]};
        }
        air_rows.times(step.mu.data(), step.air.data());
        for (std::size_t i = 0; i < carried; ++i) {
            const complex u =
                modes.weight(static_cast<Eigen::Index>(i)) * step.air(static_cast<Eigen::Index>(i));
            nodal[i] = u.real();
            nodal[carried + i] = u.imag();
        }
        detail::modal_product(modes.qt.data(), count, carried, nodal, 1, modal);
        for (std::size_t k = 0; k < count; ++k) {
            const auto K = static_cast<Eigen::Index>(k);
            out[k] = complex(modal[k], modal[count + k]) - jwr * D(K) * step.coefficients(K);
        }
    };
    const auto finish = [&](const Eigen::VectorXcd& y) {
        return Eigen::VectorXcd(y.cwiseProduct(inverse_diagonal));
    };
    Eigen::VectorXcd coefficients;
    const int taken = gmres(operate, finish, rhs, 1e-12, 60, coefficients, room.gmres);
    if (steps != nullptr) {
        *steps = taken;
    }
    if (taken < 0) {
        return std::nullopt;
    }
    // μ = Q·c and v = Z⁻¹·(f − M·μ) = Q·D·(f̂ − c), in one pass.
    const auto [mu, v] = products.times(coefficients, D.cwiseProduct(f_modal - coefficients));
    FilmState state{Eigen::VectorXcd::Zero(n + 2), Eigen::VectorXcd::Zero(n + 2)};
    for (Eigen::Index j = 0; j < n; ++j) {
        state.mu(j + 1) = mu(rows.carried(j));
        state.v(j + 1) = v(rows.carried(j));
    }
    return state;
}

} // namespace model
