#include "model/film_modes.hpp"

#include "model/error.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <complex>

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

// A tridiagonal matrix on the carried rows, as dense (the modes' pencil) or applied to vectors.
Eigen::MatrixXd dense(const detail::Tridiagonal& T, const Rows& rows) {
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(rows.m, rows.m);
    for (Eigen::Index i = 0; i < rows.m; ++i) {
        D(i, i) += T.diag(i);
        if (i >= 1) {
            D(i, rows.carried(i - 1)) += T.off(i - 1);
        }
        if (i + 1 < rows.n) {
            D(i, rows.carried(i + 1)) += T.off(i);
        }
    }
    return D;
}

template <typename Vector>
Vector times(const detail::Tridiagonal& T, const Rows& rows, const Vector& u) {
    Vector y(rows.m);
    for (Eigen::Index i = 0; i < rows.m; ++i) {
        auto sum = T.diag(i) * u(i);
        if (i >= 1) {
            sum += T.off(i - 1) * u(rows.carried(i - 1));
        }
        if (i + 1 < rows.n) {
            sum += T.off(i) * u(rows.carried(i + 1));
        }
        y(i) = sum;
    }
    return y;
}

bool mirrored(const FilmMesh& mesh) {
    const std::size_t N = mesh.x.size();
    const double tolerance = 1e-12 * (mesh.x.back() - mesh.x.front());
    for (std::size_t i = 0; i < N; ++i) {
        if (std::abs(mesh.x[i] + mesh.x[N - 1 - i]) > tolerance ||
            mesh.held[i] != mesh.held[N - 1 - i]) {
            return false;
        }
    }
    return true;
}

// Σ_a q(a)·q(a + d) over the run for d = 0 … L − 1. On the run q(a−1) + q(a+1) = 2c·q(a)
// (every row there is the lattice's three-point row), so the sums obey a three-term recurrence
// in d, stable while the mode oscillates (|c| < 1); a mode beyond the lattice's band (it lives
// in the graded edges and decays along the run) is summed directly.
Eigen::VectorXd run_correlation(const Eigen::VectorXd& q, Eigen::Index a0, Eigen::Index L,
                                double c) {
    Eigen::VectorXd out(L);
    const auto direct = [&](Eigen::Index d) {
        return q.segment(a0, L - d).dot(q.segment(a0 + d, L - d));
    };
    if (!(std::abs(c) < 1 - 1e-3) || L < 4) {
        for (Eigen::Index d = 0; d < L; ++d) {
            out(d) = direct(d);
        }
        return out;
    }
    const Eigen::Index a1 = a0 + L - 1;
    out(0) = direct(0);
    out(1) = direct(1);
    for (Eigen::Index d = 1; d + 1 < L; ++d) {
        out(d + 1) = 2 * c * (out(d) - q(a1 - d) * q(a1)) - out(d - 1) + q(a1 - d) * q(a1 - 1) +
                     q(a1 - d + 1) * q(a1);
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
    if (symmetric && !mirrored(mesh)) {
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
    // The folded rows times their weights are symmetric: the pencil of the whole width's M-norm.
    const detail::Tridiagonal M = detail::mass_matrix(mesh);
    const detail::Tridiagonal S = detail::stiffness_matrix(mesh);
    const Eigen::MatrixXd Mw = modes.weight.asDiagonal() * dense(M, rows);
    const Eigen::MatrixXd Sw = modes.weight.asDiagonal() * dense(S, rows);
    const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> pencil(
        (Sw + Sw.transpose()) / 2, (Mw + Mw.transpose()) / 2);
    if (pencil.info() != Eigen::Success) {
        throw Error("film_modes", "film_modes: the modes did not converge");
    }
    modes.lambda = pencil.eigenvalues();
    modes.q = pencil.eigenvectors();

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
    const Eigen::Index modes_count = modes.lambda.size();
    modes.run_correlation.resize(modes_count, modes.run_length);
    const double h2 = air.unit * air.unit;
    for (Eigen::Index k = 0; k < modes_count; ++k) {
        Eigen::VectorXd whole(n);
        for (Eigen::Index j = 0; j < n; ++j) {
            whole(j) = modes.q(rows.carried(j), k);
        }
        const double lh2 = modes.lambda(k) * h2;
        const double c = (1 - lh2 / 3) / (1 + lh2 / 6);
        if (modes.run_length > 0) {
            modes.run_correlation.row(k) =
                run_correlation(whole, modes.run_first, modes.run_length, c).transpose();
        }
    }
    return modes;
}

namespace {

// Right-preconditioned GMRES from zero: the steps taken, or −1 when it does not reach `tolerance`
// (relative to |b|) within `most`. x is the solution of A·P⁻¹·y = b mapped back through P⁻¹.
template <typename Apply, typename Precondition>
int gmres(const Apply& apply, const Precondition& precondition, const Eigen::VectorXcd& b,
          double tolerance, int most, Eigen::VectorXcd& x) {
    const double b_norm = b.norm();
    x = Eigen::VectorXcd::Zero(b.size());
    if (b_norm == 0) {
        return 0;
    }
    std::vector<Eigen::VectorXcd> V{b / b_norm};
    Eigen::MatrixXcd R = Eigen::MatrixXcd::Zero(most + 1, most);
    std::vector<complex> cs(static_cast<std::size_t>(most));
    std::vector<complex> sn(static_cast<std::size_t>(most));
    Eigen::VectorXcd g = Eigen::VectorXcd::Zero(most + 1);
    g(0) = b_norm;
    int steps = 0;
    bool done = false;
    while (steps < most && !done) {
        const int j = steps++;
        Eigen::VectorXcd w = apply(precondition(V.back()));
        // Twice classical Gram–Schmidt: as good as modified, in passes over whole vectors.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i <= j; ++i) {
                const complex h = V[static_cast<std::size_t>(i)].dot(w);
                R(i, j) += h;
                w -= h * V[static_cast<std::size_t>(i)];
            }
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
            V.emplace_back(w / w_norm);
        }
    }
    const Eigen::VectorXcd y =
        R.topLeftCorner(steps, steps).triangularView<Eigen::Upper>().solve(g.head(steps));
    Eigen::VectorXcd z = Eigen::VectorXcd::Zero(b.size());
    for (int i = 0; i < steps; ++i) {
        z += y(i) * V[static_cast<std::size_t>(i)];
    }
    x = precondition(z);
    return done ? steps : -1;
}

} // namespace

std::optional<FilmState> modal_solve(const AirOperator& air, const FilmModes& modes,
                                     const Film& film, double w, const Eigen::VectorXcd& force,
                                     double rho, double c, int* steps) {
    const FilmMesh& mesh = air.mesh;
    const Eigen::Index n = mesh.nodes() - 2;
    const Rows rows{n, modes.q.rows(), modes.symmetric};
    const detail::Tridiagonal M = detail::mass_matrix(mesh);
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

    // The air's rows: whole-width columns for the diagonal's border terms, then folded.
    const RowMatrix whole = detail::hypersingular_rows(air, w / c, rows.m);
    RowMatrix H = whole.leftCols(rows.m);
    if (rows.folded) {
        const Eigen::Index half = n / 2;
        H.leftCols(half) += whole.rightCols(half).rowwise().reverse();
    }
    const Eigen::MatrixXd& Q = modes.q;
    // Qᵀ over the whole width, for vectors on the carried rows.
    const auto project = [&](const Eigen::VectorXcd& u) {
        return Eigen::VectorXcd(Q.transpose() * modes.weight.cwiseProduct(u));
    };

    // The preconditioner: the system's diagonal in the modal basis, qᵀHq − jωρ/(α + βλ). qᵀHq
    // is the run's Toeplitz part through the correlations, plus every pair with a border node.
    Eigen::VectorXcd diagonal = Eigen::VectorXcd::Zero(Q.cols());
    if (modes.run_length > 0) {
        Eigen::VectorXcd t =
            whole.row(modes.run_first).segment(modes.run_first, modes.run_length).transpose();
        t.tail(modes.run_length - 1) *= 2;
        diagonal = modes.run_correlation * t;
    }
    const auto q_whole = [&](Eigen::Index a, Eigen::Index k) { return Q(rows.carried(a), k); };
    const double mirror_count = rows.folded ? 2 : 1;
    for (const Eigen::Index a : modes.border) {
        if (a >= rows.m) {
            continue; // a mirror image: counted with its original
        }
        const Eigen::VectorXcd Hq = (H.row(a) * Q).transpose();
        for (Eigen::Index k = 0; k < Q.cols(); ++k) {
            complex inner = 0;
            for (const Eigen::Index b : modes.border) {
                inner += whole(a, b) * q_whole(b, k);
            }
            diagonal(k) += mirror_count * Q(a, k) * (2.0 * Hq(k) - inner);
        }
    }
    diagonal -= jwr * D;

    // The system in μ: (H − jωρ·M·Z⁻¹·M)·μ = −jωρ·M·Z⁻¹·f, with Z⁻¹ = Q·D·Qᵀ and QᵀMQ = I. With
    // μ = Q·c′ the mechanical part is M·Q·(D·c′): one pass over Q besides μ's.
    const Eigen::VectorXcd f = detail::weak_force(mesh, force).head(rows.m);
    const Eigen::VectorXcd rhs =
        -jwr * times(M, rows, Eigen::VectorXcd(Q * D.cwiseProduct(project(f))));
    const auto precondition = [&](const Eigen::VectorXcd& y) {
        return Eigen::VectorXcd(Q * project(y).cwiseQuotient(diagonal));
    };
    const auto apply = [&](const Eigen::VectorXcd& mu) {
        const Eigen::VectorXcd coefficients = project(times(M, rows, mu));
        return Eigen::VectorXcd(
            H * mu - jwr * times(M, rows, Eigen::VectorXcd(Q * D.cwiseProduct(coefficients))));
    };
    Eigen::VectorXcd mu;
    const int taken = gmres(apply, precondition, rhs, 1e-12, 60, mu);
    if (steps != nullptr) {
        *steps = taken;
    }
    if (taken < 0) {
        return std::nullopt;
    }
    // v = Z⁻¹·(f − M·μ), through the modes.
    const Eigen::VectorXcd v = Q * D.cwiseProduct(project(f - times(M, rows, mu)));
    FilmState state{Eigen::VectorXcd::Zero(n + 2), Eigen::VectorXcd::Zero(n + 2)};
    for (Eigen::Index j = 0; j < n; ++j) {
        state.mu(j + 1) = mu(rows.carried(j));
        state.v(j + 1) = v(rows.carried(j));
    }
    return state;
}

} // namespace model
