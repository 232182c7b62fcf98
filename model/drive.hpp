#pragma once

#include "model/model.hpp"

#include <limits>

namespace model {

// The segment setup both networks start from, shared with the drive state below.
// F per segment, centre first, the two mirrored halves of every outer segment counted together.
[[nodiscard]] Vector segment_capacitances(double d, double h, double dx, const Vector& Nx);
// Ω per segment as the networks wire them: the centre resistor counts twice (it feeds one side
// of the panel; the mirrored side has its own of the same value).
[[nodiscard]] Vector network_resistances(Vector R);

// Strip pressures at the diaphragm in units of 20 µPa for the given segment voltages (V, rows
// per frequency, one column per segment), one column per strip across the panel: what eslfilt
// and eslfiltpar give when the voltages are theirs.
[[nodiscard]] ComplexMatrix strip_pressures_of(const ComplexMatrix& segment_voltage,
                                               const Vector& Nx, double d, double Vstatic);

// The step-up transformer between amplifier and panel. Winding resistance and leakage
// inductance sit in series on the primary side (leakage referred to the primary), the
// magnetising inductance across the primary behind them, the winding capacitance across the
// secondary. The defaults make it ideal.
struct Transformer {
    double ratio = 100;            // secondary turns per primary turn
    double primary_resistance = 0; // Ω
    double leakage = 0;            // H, referred to the primary
    double magnetising = std::numeric_limits<double>::infinity(); // H
    double winding_capacitance = 0;                               // F, across the secondary
};

// The network's electrical state for an rms sine at the transformer's input, at every
// frequency of `f` (Hz, each row computed at its own frequency).
struct DriveState {
    Vector f;                       // Hz
    Eigen::ArrayXcd z_secondary;    // Ω, the network as the secondary sees it
    Eigen::ArrayXcd z_primary;      // Ω, what the amplifier sees
    Eigen::ArrayXcd i_primary;      // A rms, drawn from the amplifier
    Eigen::ArrayXcd v_secondary;    // V rms across the network
    ComplexMatrix segment_voltage;  // V rms stator to stator, nf × Ns
    ComplexMatrix resistor_current; // A rms through each segment's resistor, nf × Ns
    Vector resistance;              // Ω of each segment's resistor as the network wires it
};

// Ladder (`parallel` false) or parallel network of Ns = Nx.size() segments; the ladder uses the
// first Ns resistors, the parallel network needs exactly Ns. Throws model::Error for a grid
// without frequencies, resistors too few, or a transformer ratio of 0.
[[nodiscard]] DriveState drive_state(const Vector& f, double d, double h, double dx,
                                     const Vector& Nx, const Vector& R, bool parallel,
                                     const Transformer& transformer, double input_voltage);

// kV/mm at which a uniform gap of `d` metres of air at 20 °C and 1 atm breaks down, from the
// empirical V = 24.22·d + 6.08·√d kV (d in cm), which fits measured breakdown of dry air between
// plane electrodes from 0.1 to 10 mm within a few per cent (about 4.0 kV/mm at 1.5 mm, 30 kV/cm
// at 1 cm). Gaps outside that range, where the fit is not known to hold, throw model::Error.
[[nodiscard]] double air_breakdown_kv_mm(double d);
inline constexpr double min_breakdown_gap = 0.1e-3; // m
inline constexpr double max_breakdown_gap = 10e-3;  // m

} // namespace model
