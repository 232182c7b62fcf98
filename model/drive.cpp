/*
 * Solves the resistor-capacitor network of the segments together with its transformer, one
 * frequency at a time, and gives the breakdown strength of an air gap. drive_state checks its
 * input, then works in two directions: impedances are gathered from the outermost segment back to
 * the amplifier, and the primary current they allow is followed forward to each segment's voltage
 * and current. The forward pass reads the impedances the backward pass left in shared buffers, so
 * both must run in that order within one frequency.
 */
#include "model/drive.hpp"

#include "model/constants.hpp"
#include "model/error.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace model {

namespace {

using cd = std::complex<double>;
constexpr cd j{0, 1};

// Ladder: secondary → R0 → node 0 (C0) → R1 → node 1 (C1) → … The impedances are solved
// from the outermost segment inwards: node_z[n] is node n's impedance to the diaphragm side,
// branch_z[n] that of R(n) and everything behind it. Returns the network's input impedance.
cd ladder_impedances(double w, const Vector& C, const Vector& R, std::vector<cd>& node_z,
                     std::vector<cd>& branch_z) {
    const auto Ns = static_cast<std::size_t>(C.size());
    cd z_branch{0, 0};
    // The test comes before the decrement, so the body sees Ns − 1 down to 0 and the unsigned
    // index never wraps inside it.
    for (std::size_t n = Ns; n-- > 0;) {
        const auto e = static_cast<Eigen::Index>(n);
        const cd zc = 1.0 / (j * w * C(e));
        // The outermost node has only its own capacitor; each other node has it in parallel with
        // the branch behind. With two segments, node_z[1] = zc1, branch_z[1] = zc1 + R1, node_z[0]
        // = zc0 ∥ branch_z[1] and branch_z[0] = node_z[0] + R0.
        node_z[n] = n + 1 == Ns ? zc : zc * z_branch / (zc + z_branch);
        z_branch = node_z[n] + R(e);
        branch_z[n] = z_branch;
    }
    return z_branch;
}

// Then outwards: each resistor carries its node's feed into the rest of the ladder.
void ladder_currents(cd v_secondary, const std::vector<cd>& node_z, const std::vector<cd>& branch_z,
                     std::vector<cd>& v, std::vector<cd>& i) {
    cd feed = v_secondary;
    for (std::size_t n = 0; n < node_z.size(); ++n) {
        // Both tables must come from ladder_impedances at the same frequency. A node's voltage is
        // its feed times node_z/branch_z, and it becomes the feed of the next branch.
        i[n] = feed / branch_z[n];
        v[n] = i[n] * node_z[n];
        feed = v[n];
    }
}

void require_network(const Vector& f, const Vector& Nx, const Vector& R, bool parallel,
                     const Transformer& transformer) {
    const std::string id = "drive_state";
    if (f.size() == 0) {
        throw Error(id, "drive_state: the frequency grid is empty");
    }
    if (Nx.size() == 0) {
        throw Error(id, "drive_state: no segment wire counts given");
    }
    const Eigen::Index Ns = Nx.size();
    // The ladder accepts surplus resistors, since drive_state takes only the first Ns; the
    // parallel network refuses them.
    if (parallel ? R.size() != Ns : R.size() < Ns) {
        throw Error(id, "drive_state: " + std::to_string(Ns) + " segments need " +
                            (parallel ? "exactly " : "at least ") + std::to_string(Ns) +
                            " resistors, got " + std::to_string(R.size()));
    }
    // The load is later divided by the square of the ratio. A negative ratio passes and turns the
    // sign of the secondary voltage.
    if (transformer.ratio == 0) {
        throw Error(id, "drive_state: the transformer ratio must not be 0");
    }
}

} // namespace

DriveState drive_state(const Vector& f, double d, double h, double dx, const Vector& Nx,
                       const Vector& R, bool parallel, const Transformer& transformer,
                       double input_voltage) {
    require_network(f, Nx, R, parallel, transformer);
    const Eigen::Index nf = f.size();
    const Eigen::Index Ns = Nx.size();
    const Vector C = segment_capacitances(d, h, dx, Nx);
    DriveState s;
    s.f = f;
    // head(Ns) relies on the length check above. The currents below use these wired values, not
    // the raw R.
    s.resistance = network_resistances(R.head(Ns));
    s.z_secondary.resize(nf);
    s.z_primary.resize(nf);
    s.i_primary.resize(nf);
    s.v_secondary.resize(nf);
    s.segment_voltage.resize(nf, Ns);
    s.resistor_current.resize(nf, Ns);

    const double N = transformer.ratio;
    std::vector<cd> node_z(static_cast<std::size_t>(Ns));
    std::vector<cd> branch_z(static_cast<std::size_t>(Ns));
    std::vector<cd> v(static_cast<std::size_t>(Ns));
    std::vector<cd> i(static_cast<std::size_t>(Ns));
    for (Eigen::Index k = 0; k < nf; ++k) {
        const double w = 2 * pi * f(k); // rad/s
        // The network from the secondary.
        cd z_in;
        if (parallel) {
            cd y{0, 0};
            for (Eigen::Index n = 0; n < Ns; ++n) {
                // Each segment is its own series resistor and capacitor across the secondary, so
                // the admittances add up.
                branch_z[static_cast<std::size_t>(n)] = 1.0 / (j * w * C(n)) + s.resistance(n);
                y += 1.0 / branch_z[static_cast<std::size_t>(n)];
            }
            z_in = 1.0 / y;
        } else {
            z_in = ladder_impedances(w, C, s.resistance, node_z, branch_z);
        }
        // The transformer: winding capacitance across the secondary, the load referred to the
        // primary, the magnetising inductance across it, then leakage and winding resistance.
        const cd z_load = transformer.winding_capacitance > 0
                              ? 1.0 / (1.0 / z_in + j * w * transformer.winding_capacitance)
                              : z_in;
        // A ratio of 100 makes a 1 MΩ load look like 100 Ω to the primary.
        const cd z_referred = z_load / (N * N);
        // An infinite inductance is left out of the circuit, because the parallel formula would
        // give infinity over infinity, a NaN.
        const cd z_shunt = std::isinf(transformer.magnetising)
                               ? z_referred
                               : z_referred * (j * w * transformer.magnetising) /
                                     (z_referred + j * w * transformer.magnetising);
        const cd z_series = transformer.primary_resistance + j * w * transformer.leakage;
        const cd z_primary = z_series + z_shunt;
        const cd i_primary = input_voltage / z_primary;
        // With nothing in series the primary voltage is the input itself, exactly.
        const cd v_primary = z_series == cd{0, 0} ? cd{input_voltage, 0} : i_primary * z_shunt;
        const cd v_secondary = N * v_primary;

        if (parallel) {
            for (Eigen::Index n = 0; n < Ns; ++n) {
                const auto m = static_cast<std::size_t>(n);
                i[m] = v_secondary / branch_z[m];
                v[m] = i[m] / (j * w * C(n));
            }
        } else {
            ladder_currents(v_secondary, node_z, branch_z, v, i);
        }
        // This is the network alone: the winding capacitance enters z_primary but not this value.
        s.z_secondary(k) = z_in;
        s.z_primary(k) = z_primary;
        s.i_primary(k) = i_primary;
        s.v_secondary(k) = v_secondary;
        for (Eigen::Index n = 0; n < Ns; ++n) {
            s.segment_voltage(k, n) = v[static_cast<std::size_t>(n)];
            s.resistor_current(k, n) = i[static_cast<std::size_t>(n)];
        }
    }
    return s;
}

double air_breakdown_kv_mm(double d) {
    // Written as a negated range test so that a NaN gap is refused too.
    if (!(d >= min_breakdown_gap && d <= max_breakdown_gap)) {
        char mm[32];
        std::snprintf(mm, sizeof mm, "%.6g", d * 1000);
        throw Error("breakdown", std::string("the breakdown law for air is fitted to gaps from "
                                             "0.1 to 10 mm, not ") +
                                     mm + " mm");
    }
    const double cm = d * 100;
    const double kv = 24.22 * cm + 6.08 * std::sqrt(cm);
    // The law gives kV for the whole gap, hence the division by its length in mm. For 1 mm, cm =
    // 0.1 and kv = 2.422 + 1.923, about 4.34 kV/mm.
    return kv / (d * 1000);
}

} // namespace model
