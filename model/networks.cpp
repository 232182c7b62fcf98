/*
 * Turns a panel's geometry, wire counts and resistors into complex strip pressures per frequency.
 * Both networks start in setup_panel, which checks the inputs and builds the capacitances,
 * resistances and impedances. Each then works out G, the fraction of the panel voltage that
 * reaches each segment, and strip_pressures scales G and copies its columns out to the strips.
 * Segment columns run outwards from the centre at index 0, and strip_segments mirrors them into
 * panel order.
 */
#include "model/drive.hpp"
#include "model/error.hpp"
#include "model/model.hpp"

#include <cmath>
#include <string>

namespace model {

namespace {

constexpr double perm = epsilon0;
constexpr double p0 = reference_pressure;

// What both networks compute before the network itself, in the same order.
struct PanelSetup {
    Vector w;        // rad/s, first frequency replaced by the second
    Vector C;        // F per segment, outer pairs counted twice
    Vector R;        // Ω per segment, the first doubled
    ComplexMatrix Z; // Ω, capacitive impedance of each segment, nf × Ns
    Eigen::Index Ns;
    double Vesl; // V on the panel for sqrt(8) V at the transformer input
};

void require_whole_wire_counts(const std::string& function, const Vector& Nx) {
    for (const double n : Nx) {
        // Written as !(n >= 0) so that NaN fails too; infinity equals its own floor and is stopped
        // by the upper limit. strip_segments later casts these counts to std::size_t, which is
        // undefined for negative or NaN values.
        if (!(n >= 0) || n != std::floor(n) || n > 1e9) {
            throw Error(function, function +
                                      ": wire counts must be whole numbers from 0 to 1e9, got " +
                                      std::to_string(n));
        }
    }
}

PanelSetup setup_panel(const std::string& function, Vector w, double d, double h, double dx,
                       const Vector& Nx, Vector R, double Ntrafo) {
    // w(1) is read below, so one frequency is not enough.
    if (w.size() < 2) {
        throw Error(function, function + ": the frequency grid needs at least two frequencies");
    }
    if (R.size() == 0) {
        throw Error(function, function + ": no segment resistors given");
    }
    if (Nx.size() == 0) {
        throw Error(function, function + ": no segment wire counts given");
    }
    require_whole_wire_counts(function, Nx);

    // On a grid starting at 0 rad/s, 1/(jωC) would divide by zero in row 0. eslout replaces its
    // first wave number in the same way.
    w(0) = w(1);
    const double Vesl = drive_voltage * Ntrafo;
    Vector C = segment_capacitances(d, h, dx, Nx);
    R = network_resistances(std::move(R));
    // Column vector times row vector: element (i, n) is j·w(i)·C(n), one row per frequency. On an
    // Eigen array, inverse() below is the reciprocal of each element, not a matrix inverse.
    const ComplexMatrix jwC =
        (w.matrix() * C.matrix().transpose()).array() * std::complex<double>(0, 1);
    ComplexMatrix Z = jwC.inverse();
    return {std::move(w), std::move(C), std::move(R), std::move(Z), Nx.size(), Vesl};
}

// Zero-based segment of every strip across the panel.
std::vector<Eigen::Index> strip_segments(const Vector& Nx) {
    // For Nx = (2, 1, 3) this gives 2 2 2 1 0 0 1 2 2 2, which is wire_count's 2 + 2·(1 + 3) = 10
    // entries.
    std::vector<Eigen::Index> index;
    index.reserve(static_cast<std::size_t>(wire_count(Nx)));
    const Eigen::Index Ns = Nx.size();
    const auto append = [&](Eigen::Index n) {
        index.insert(index.end(), static_cast<std::size_t>(Nx(n)), n);
    };
    for (Eigen::Index n = Ns - 1; n >= 0; --n) {
        append(n);
    }
    // Starts at 1 because the first loop has already placed the centre segment, which occurs once.
    for (Eigen::Index n = 1; n < Ns; ++n) {
        append(n);
    }
    return index;
}

// P(i, m) = c · G(i, index(m)): every strip takes its segment's column.
ComplexMatrix spread_over_strips(const ComplexMatrix& G, const Vector& Nx, double c) {
    const std::vector<Eigen::Index> index = strip_segments(Nx);
    ComplexMatrix P(G.rows(), static_cast<Eigen::Index>(index.size()));
    for (Eigen::Index m = 0; m < P.cols(); ++m) {
        P.col(m) = c * G.col(index[static_cast<std::size_t>(m)]);
    }
    return P;
}

// p(i, m) = c · G(i, index(m)), with c the pressure of a strip driven with the full Vesl.
ComplexMatrix strip_pressures(const ComplexMatrix& G, const Vector& Nx, double d, double Vesl,
                              double Vstatic) {
    // G is a ratio, so Vesl belongs in the factor here; strip_pressures_of leaves it out because
    // its input is already in volts.
    double c = perm * Vstatic * Vesl / d / d / p0;
    c = c / 2;
    return spread_over_strips(G, Nx, c);
}

} // namespace

Vector segment_capacitances(double d, double h, double dx, const Vector& Nx) {
    const double dc = perm * h * dx / 2 / d;
    Vector C = Nx * dc;
    // Segments beyond the centre appear on both sides of it, so each has twice the wires its Nx
    // entry states. Nx must not be empty, or the tail length would be −1.
    C.tail(C.size() - 1) *= 2;
    return C;
}

Vector network_resistances(Vector R) {
    R(0) = 2 * R(0);
    return R;
}

ComplexMatrix strip_pressures_of(const ComplexMatrix& segment_voltage, const Vector& Nx, double d,
                                 double Vstatic) {
    require_whole_wire_counts("strip_pressures_of", Nx);
    // Each stator carries half the segment's voltage against the diaphragm.
    const double c = perm * Vstatic / d / d / p0 / 2;
    return spread_over_strips(segment_voltage, Nx, c);
}

Vector strip_index(const Vector& Nx) {
    require_whole_wire_counts("strip_index", Nx);
    const std::vector<Eigen::Index> index = strip_segments(Nx);
    Vector numbers(static_cast<Eigen::Index>(index.size()));
    for (std::size_t m = 0; m < index.size(); ++m) {
        numbers(static_cast<Eigen::Index>(m)) = static_cast<double>(index[m] + 1);
    }
    return numbers;
}

double wire_count(const Vector& Nx) {
    // The empty case is handled apart because Nx(0) and a tail of length −1 would be out of range.
    return Nx.size() == 0 ? 0.0 : Nx(0) + 2 * Nx.tail(Nx.size() - 1).sum();
}

ComplexMatrix eslfilt(Vector w, double d, double h, double dx, Vector Nx, Vector R, double Ntrafo,
                      double Vstatic) {
    PanelSetup s = setup_panel("eslfilt", std::move(w), d, h, dx, Nx, std::move(R), Ntrafo);
    const Eigen::Index Ns = s.Ns;
    // Surplus resistors are accepted and ignored, since the ladder reads just the first Ns.
    if (s.R.size() < Ns) {
        throw Error("eslfilt", "eslfilt: " + std::to_string(Ns) + " segments need at least " +
                                   std::to_string(Ns) + " resistors, got " +
                                   std::to_string(s.R.size()));
    }
    ComplexMatrix& Z = s.Z;
    ComplexMatrix G = ComplexMatrix::Ones(Z.rows(), Ns);

    // Solved from the outermost segment inwards, since each node is loaded by what lies outside
    // it. Z is overwritten with the impedance seen through the segment's resistor, so G must be
    // taken before R is added.
    G.col(Ns - 1) = Z.col(Ns - 1) / (Z.col(Ns - 1) + s.R(Ns - 1));
    Z.col(Ns - 1) = Z.col(Ns - 1) + s.R(Ns - 1);
    for (Eigen::Index n = Ns - 2; n >= 0; --n) {
        // With Z = 2 and R = 2 (after doubling) for two segments, the outer one gives G = 0.5 and
        // Z = 4; the inner becomes 2·4/6 = 1.33, so G = 1.33/3.33 = 0.4.
        Z.col(n) = Z.col(n) * Z.col(n + 1) / (Z.col(n) + Z.col(n + 1));
        G.col(n) = Z.col(n) / (Z.col(n) + s.R(n));
        Z.col(n) = Z.col(n) + s.R(n);
    }
    // Each G so far is relative to the node inside it. Multiplying outwards refers it to the
    // input: 0.4 and 0.5 become 0.4 and 0.2.
    for (Eigen::Index k = 1; k < Ns; ++k) {
        G.col(k) = G.col(k - 1) * G.col(k);
    }
    return strip_pressures(G, Nx, d, s.Vesl, Vstatic);
}

ComplexMatrix eslfiltpar(Vector w, double d, double h, double dx, Vector Nx, Vector R,
                         double Ntrafo, double Vstatic) {
    const PanelSetup s =
        setup_panel("eslfiltpar", std::move(w), d, h, dx, Nx, std::move(R), Ntrafo);
    // Rm gets one column per resistor and is combined element by element with Z, so the counts
    // must match exactly.
    if (s.R.size() != s.Ns) {
        throw Error("eslfiltpar", "eslfiltpar: " + std::to_string(s.Ns) +
                                      " segments need exactly " + std::to_string(s.Ns) +
                                      " resistors, got " + std::to_string(s.R.size()));
    }
    const ComplexMatrix Rm = s.R.transpose().replicate(s.Z.rows(), 1).cast<std::complex<double>>();
    const ComplexMatrix G = s.Z / (s.Z + Rm);
    return strip_pressures(G, Nx, d, s.Vesl, Vstatic);
}

} // namespace model
