#pragma once

#include "model/model.hpp"

#include <Eigen/Core>
#include <Eigen/LU>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

// The film as a membrane across the panel's width, loaded by the air on both sides: its
// stability under bias and its motion for a given electrostatic force per strip.
namespace model {

// Nodes across the width for continuous piecewise-linear μ and v. The strips' edges are nodes,
// each strip holds `elements_per_strip` equal elements except the two outermost, which are
// graded towards the panel's edges (μ vanishes there like the square root of the distance).
struct FilmMesh {
    std::vector<double> x;              // m, ascending, x.front() = −width/2, x.back() = width/2
    std::vector<bool> held;             // per node: the film cannot move there (edges, supports)
    std::vector<Eigen::Index> strip_of; // per element (x[e], x[e+1]): the strip it lies in
    Eigen::Index strips = 0;
    double pitch = 0; // m
    int elements_per_strip = 1;

    [[nodiscard]] Eigen::Index nodes() const { return static_cast<Eigen::Index>(x.size()); }
    [[nodiscard]] Eigen::Index elements() const { return nodes() - 1; }
};

// `supports`: positions (m from the panel's centre) where a vertical support holds the film;
// each must lie strictly inside the panel (throws model::Error otherwise). A support within
// 1e-3 of an element of a node is put on that node; one within a quarter element of a node
// inside a strip moves the node onto it; any other splits its element.
[[nodiscard]] FilmMesh film_mesh(Eigen::Index strips, double pitch, int elements_per_strip,
                                 const std::vector<double>& supports);

// The mesh is its own mirror image about the panel's centre, supports included.
[[nodiscard]] bool is_mirrored(const FilmMesh& mesh);

// The film's mechanics, SI units.
struct Film {
    double surface_density = 6e-6 * 1390; // kg/m², thickness × density
    double tension = 300;                 // N/m
    double support_spacing = 1.2;         // m between supports along the height
    double damping = 0;                   // Pa·s/m
    double gap = 0.0015;                  // m, film to stator
    double bias = 5000;                   // V
};

// k_e = 2ε₀·V²/d³: the bias's negative stiffness per area for a centred film.
[[nodiscard]] double electrostatic_stiffness(double bias, double gap);

// The lowest eigenvalue (Pa/m) of K_T = T·(−∂²/∂x²) + T·(π/b)² on each span between held nodes,
// for the mesh's discretisation (consistent mass): one value per span, left to right.
[[nodiscard]] std::vector<double> span_eigenvalues(const FilmMesh& mesh, double tension,
                                                   double support_spacing);

struct FilmStability {
    double lambda_tension = 0;      // Pa/m, λ_min(K_T)
    double k_e = 0;                 // Pa/m
    double lambda_min = 0;          // Pa/m, λ_min(K_T − k_e)
    double pull_in_bias = 0;        // V at which λ_min(K_T − k_e) reaches 0
    double margin = 0;              // typed bias / pull-in bias; below 1 the film holds
    double tension_needed = 0;      // N/m that makes the typed bias the pull-in bias
    double spacing_needed = 0;      // m: support spacing that does the same; infinite if any does
    double resonance_vacuum_hz = 0; // √(λ_min/ρ_s)/2π; NaN when the film collapses
    [[nodiscard]] bool stable() const { return lambda_min > 0; }
};

[[nodiscard]] FilmStability film_stability(const FilmMesh& mesh, const Film& film);

// The frequency-independent part of the air's operator on a mesh: the logarithmic part of the
// Green's function, −ln R/2π, integrated in closed form over every pair of elements near enough
// for Gauss rules to miss its singularity; farther pairs take the whole kernel by Gauss rules.
struct NearPair {
    Eigen::Index e = 0, f = 0; // elements, e ≤ f
    double mass[2][2] = {}; // ∫∫φ_a(x)φ_b(x′)(−ln R/2π): a on e, b on f; 0 left, 1 right
    double whole = 0;       // ∫∫(−ln R/2π)
};
struct AirTables; // the kernel's tables, Gauss rules, edge strips' overlaps: what frequencies share
struct AirOperator {
    FilmMesh mesh;
    std::vector<NearPair> near; // those with an element off the lattice, in order of (e, f)
    // The uniform interior lies on a lattice of this step: the integrals of a pair of its elements
    // depend on their offset alone, and the operator between its nodes is Toeplitz.
    double unit = 0;                       // m, pitch / elements per strip
    std::vector<Eigen::Index> lattice;     // per element: its place on the lattice, −1 if off it
    std::vector<Eigen::Index> off_lattice; // the elements off it (graded edges, split by supports)
    // Built once, then only read: safe to share between threads, as the operator is.
    std::shared_ptr<const AirTables> tables;
};
// `highest_k`: up to this wavenumber (1/m; the default is 100 kHz's) the kernel comes from its
// tables, beyond from the library's Bessel functions (right, but slower).
[[nodiscard]] AirOperator air_operator(FilmMesh mesh,
                                       double highest_k = two_pi * 1e5 / speed_of_sound);

// Maue's weak form of the normal derivative of the double-layer field of μ, H_ij =
// ∫∫[k²ψ_iψ_j − ψ_i′ψ_j′]·G with G = −(j/4)H0(2)(kR), on the interior nodes (μ = 0 at the edges).
[[nodiscard]] Eigen::MatrixXcd hypersingular(const AirOperator& air, double k);
// Its rows [0, rows), all columns, row-major: what the solver forms its system from (the first
// half of a mirrored mesh's).
[[nodiscard]] Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>
air_rows(const AirOperator& air, double k, Eigen::Index rows);
// The same into `out`, whose memory is reused when it already has the size.
void air_rows(
    const AirOperator& air, double k, Eigen::Index rows,
    Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>& out);
// A mirrored mesh's first m = ⌈n/2⌉ rows folded onto their first m columns (column j plus its
// image n − 1 − j), m × m into `folded`, and the rows listed in `keep` (each below m) whole, in
// that order, into `whole`: the folded system's matrix without the whole rows ever stored.
void folded_air_rows(
    const AirOperator& air, double k,
    Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>& folded,
    const std::vector<Eigen::Index>& keep,
    Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>& whole);

// The film's state at one frequency: nodal μ (Pa, front minus back) and v (m/s), every node
// including the edges (where both are 0).
struct FilmState {
    Eigen::VectorXcd mu;
    Eigen::VectorXcd v;
};

// F − μ = Z_m·v with μ the air's load, for the force per area `force` (Pa, one per strip) at
// angular frequency w in air of density rho and sound speed c.
[[nodiscard]] FilmState solve_film(const AirOperator& air, const Film& film, double w,
                                   const Eigen::VectorXcd& force, double rho, double c);

// LU factorisation with partial pivoting of a square complex matrix (row-major), its updates and
// solves in the processor's vector width: P·A = L·U with L unit lower triangular.
class ComplexLU {
public:
    using RowMatrix =
        Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    ComplexLU() = default;
    explicit ComplexLU(RowMatrix A);
    [[nodiscard]] Eigen::VectorXcd solve(const Eigen::VectorXcd& b) const;

private:
    RowMatrix lu_;
    std::vector<std::size_t> pivot_; // step k swapped rows k and pivot_[k]
};

struct FilmModes;
class ModalWorkspace;

// The same solution for frequency after frequency on one mesh, for less. On a film held at its
// ends alone: GMRES in the basis of the film's modes (model/film_modes.hpp), each frequency on
// its own, about ten steps and no factorisation. Otherwise (supports inside, or where that does
// not converge) the factorisation of one frequency's system preconditions GMRES at the next
// ones, and is made anew at a frequency where that stops converging within a few steps
// (neighbouring frequencies of a grid are close). The answers equal solve_film's to about the
// system's condition number times 1e-12. `modes`, when given, are the air's mesh's (symmetric or
// not), shared between solvers; any others it needs it makes itself.
class FilmSolver {
public:
    // `workspace`: another solver's released buffers, their memory reused where the sizes match.
    FilmSolver(const AirOperator& air, const Film& film, double rho, double c,
               std::shared_ptr<const FilmModes> modes = nullptr,
               std::unique_ptr<ModalWorkspace> workspace = nullptr);
    // One solver a thread: its modal buffers are its own (moved, never copied).
    ~FilmSolver();
    FilmSolver(FilmSolver&&) noexcept;
    FilmSolver& operator=(FilmSolver&&) noexcept;
    FilmSolver(const FilmSolver&) = delete;
    FilmSolver& operator=(const FilmSolver&) = delete;
    [[nodiscard]] FilmState solve(double w, const Eigen::VectorXcd& force);
    [[nodiscard]] int factorisations() const { return factorisations_; }
    [[nodiscard]] int iterations() const { return iterations_; }
    // Its modal buffers, for the next solver (this one then makes new ones if it solves again).
    [[nodiscard]] std::unique_ptr<ModalWorkspace> release_workspace();

private:
    using RowMatrix =
        Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const AirOperator* air_;
    Film film_;
    double rho_;
    double c_;
    ComplexLU lu_;
    Eigen::VectorXd scale_; // the factorised system's row scales
    bool folded_ = false;   // it is the mirrored half system
    bool stale_ = true;     // make a factorisation at the next solve
    int skip_ = 0;          // solves left that factorise without trying GMRES (it failed)
    int next_skip_ = 1;     // as many after the next failure
    int factorisations_ = 0;
    int iterations_ = 0;
    std::shared_ptr<const FilmModes> symmetric_modes_;
    std::shared_ptr<const FilmModes> all_modes_;
    std::unique_ptr<ModalWorkspace> workspace_;
};

// μ for a prescribed motion: v given at every node (edges too), no film mechanics.
[[nodiscard]] Eigen::VectorXcd air_load(const AirOperator& air, double w, const Eigen::VectorXcd& v,
                                        double rho, double c);

// Means over each strip of a nodal piecewise-linear field.
[[nodiscard]] Eigen::VectorXcd strip_means(const FilmMesh& mesh, const Eigen::VectorXcd& nodal);
// Largest magnitude of a nodal field within each strip.
[[nodiscard]] Eigen::VectorXd strip_peaks(const FilmMesh& mesh, const Eigen::VectorXcd& nodal);
// ∫ a·conj(b) dx across the width, exact for piecewise-linear fields.
[[nodiscard]] std::complex<double> width_integral(const FilmMesh& mesh, const Eigen::VectorXcd& a,
                                                  const Eigen::VectorXcd& b);

namespace detail {
// A symmetric tridiagonal matrix on the interior nodes.
struct Tridiagonal {
    Eigen::VectorXd diag; // n
    Eigen::VectorXd off;  // n − 1: (i, i+1)
};
// Consistent mass ∫ψ_iψ_j and stiffness ∫ψ_i′ψ_j′ on the interior nodes.
[[nodiscard]] Tridiagonal mass_matrix(const FilmMesh& mesh);
[[nodiscard]] Tridiagonal stiffness_matrix(const FilmMesh& mesh);
// ∫ψ_i·F on the interior nodes for a force per strip, 0 on the held ones.
[[nodiscard]] Eigen::VectorXcd weak_force(const FilmMesh& mesh, const Eigen::VectorXcd& force);
// Σ c_m·T_m(t_i) over m < terms at each of the n points t (|t| ≤ 1), as real and imaginary
// parts: the air operator's kernel series, several points at once.
void chebyshev_values(const std::complex<double>* c, int terms, const double* t, std::size_t n,
                      double* re, double* im);
// ComplexLU's kernels: the factorisation in place (row-major n × n, pivot n) and the two
// triangular solves of b in place; parts (4·n) is room they work in.
void complex_lu(std::complex<double>* A, std::size_t n, std::size_t* pivot, double* parts);
void complex_lu_solve(const std::complex<double>* LU, std::size_t n, const std::size_t* pivot,
                      std::complex<double>* b, double* parts);
// The Thomas algorithm's two sweeps (lower, pivot, off: its factors, n each) over the n rows of B,
// width doubles each, in place.
void thomas_rows(const double* lower, const double* pivot, const double* off, std::size_t n,
                 double* B, std::size_t width);
// A row's (re, im) pairs folded: to[j] = from[j] + from[width − 1 − j] for the first `half`
// entries (the other entries are the caller's).
void fold_row(const double* from, std::size_t width, std::size_t half, double* to);
// y = A·x for a row-major rows × cols A; x_re and x_im (2·cols each) are room it works in.
void complex_product(const std::complex<double>* A, std::size_t rows, std::size_t cols,
                     const std::complex<double>* x, double* x_re, double* x_im,
                     std::complex<double>* y);
} // namespace detail

} // namespace model

namespace model {

// The stator as a plane grid of wires (radius a, pitch s) at distance d from the film, taken as
// a conducting plane, with V between them: the largest field at a wire's surface (V/m).
// Thin-wire closed form from a row of line charges and its image row (complex potential
// ln sin(π(z − w)/s)): λ/(2πε₀) = V / ln((s/(πa))·sinh(2πd/s)), and the surface field is the
// wire's own λ/(2πε₀a) plus twice the image row's field (λ/(2ε₀s))·coth(2πd/s).
[[nodiscard]] double thin_wire_surface_field(double V, double a, double s, double d);
// The same without the thin-wire approximation: 48 line charges inside each wire, the grid's
// periodic potential summed in closed form, the surface held at V.
[[nodiscard]] double wire_surface_field(double V, double a, double s, double d);
// Peek's law for the corona onset at the surface of a smooth wire of radius a (m) in air of
// relative density delta: 3 MV/m·δ·(1 + 0.301/√(δ·a/cm)), as V/m (peak).
[[nodiscard]] double peek_onset_field(double a, double delta = 1);

} // namespace model
