#pragma once

#include "model/diaphragm.hpp"

#include <Eigen/Core>
#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// The film's modes in vacuum, and the film's solve in their basis: the basis in which the film's
// impedance is diagonal and the air's nearly so, so that GMRES preconditioned by that diagonal
// converges in about ten steps at any frequency, with no factorisation.
namespace model {

// S·q = λ·M·q on the interior nodes of a mesh held only at its two ends (S = ∫ψ′ψ′, M = ∫ψψ),
// M-orthonormal over the whole width. `symmetric`: the mirror-symmetric modes of a mirrored mesh
// alone, each on the first ⌈n/2⌉ interior nodes (its image beyond). In this basis αM + βS is
// the diagonal α + βλ.
struct FilmModes {
    bool symmetric = false;
    Eigen::VectorXd lambda; // 1/m², ascending
    Eigen::MatrixXd q;      // rows: the interior nodes carried (⌈n/2⌉ or n), columns: modes
    Eigen::MatrixXd qt;     // its transpose (the projections' products read it column by column)
    Eigen::VectorXd weight; // per row: the interior nodes it stands for (2, or 1 at the centre)
    // The uniform interior: interior nodes run_first … run_first + run_length − 1 (whole-width
    // indices) whose both elements lie on the lattice, one after the other; on it the air's
    // matrix is Toeplitz and each mode a discrete sinusoid.
    Eigen::Index run_first = 0;
    Eigen::Index run_length = 0;
    // Per mode and lattice offset d: Σ q(a)·q(a + d) over a and a + d in the run.
    Eigen::MatrixXd run_correlation;  // modes × run_length
    std::vector<Eigen::Index> border; // interior nodes (whole-width indices) outside the run
};

// A mesh whose modes the modal solve can use: held at its two ends alone.
[[nodiscard]] bool has_film_modes(const FilmMesh& mesh);

// The modes of the air operator's mesh (throws model::Error for a mesh with supports inside, or
// `symmetric` on a mesh that is not its own mirror image).
[[nodiscard]] FilmModes film_modes(const AirOperator& air, bool symmetric);

// What one modal solve leaves for the next on the same mesh: its large buffers (the air's rows,
// GMRES's basis), which the next one fills again rather than allocating its own (the allocator
// would return them to the system and fault them in again at every frequency).
class ModalWorkspace {
public:
    ModalWorkspace();
    ~ModalWorkspace();
    ModalWorkspace(const ModalWorkspace&) = delete;
    ModalWorkspace& operator=(const ModalWorkspace&) = delete;
    struct Kept;
    std::unique_ptr<Kept> kept;
};

// The film's state for one frequency by GMRES in the modal basis (see FilmSolver::solve), or
// nothing when it does not converge within its steps (the caller solves directly then).
// `force` must be mirrored when the modes are symmetric. `steps`, when given, is set to the
// GMRES steps taken.
[[nodiscard]] std::optional<FilmState> modal_solve(const AirOperator& air, const FilmModes& modes,
                                                   const Film& film, double w,
                                                   const Eigen::VectorXcd& force, double rho,
                                                   double c, int* steps = nullptr,
                                                   ModalWorkspace* workspace = nullptr);

namespace detail {
// The modal solve's kernel, for a column-major rows × cols Q and `vectors` complex vectors by
// parts (re then im of each, one after the other): y_v = Q·c_v.
void modal_product(const double* Q, std::size_t rows, std::size_t cols, const double* c,
                   std::size_t vectors, double* y);
// Its variants this processor runs (the baseline's, then AVX2's and AVX-512's where it has them),
// so that a test sees each; modal_product takes the last.
using ModalProductKernel = void (*)(const double*, std::size_t, std::size_t, const double*,
                                    std::size_t, double*);
[[nodiscard]] std::vector<ModalProductKernel> modal_product_kernels();
// One classical Gram–Schmidt pass: h = Vᴴ·w over the first `count` columns of the column-major
// `length`-row V, then w −= V·h.
void orthogonalise(const std::complex<double>* V, std::size_t length, std::size_t count,
                   std::complex<double>* w, std::complex<double>* h);
} // namespace detail

} // namespace model
