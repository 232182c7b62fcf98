/*
 * Checks the electrical drive from the circuit up to the saved file. The network model is held
 * against closed forms, a nodal solve and the press's own functions, with Panel supplying a small
 * circuit and BothNetworks running a test for the ladder and the parallel wiring. The figure tests
 * read texts into settings, pass them with a design to compute_drive, and scale the results to the
 * maximum input to see which limit is met. The export and design file tests read the written text
 * back, often after cutting or renaming a key to imitate an older or damaged file.
 */
#include "model/constants.hpp"
#include "model/drive.hpp"
#include "model/error.hpp"
#include "sim/design_file.hpp"
#include "sim/drive.hpp"
#include "sim/simulation.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

using cd = std::complex<double>;
using model::pi;
using model::Vector;
// Capacitances worked out from this are compared with the model's to 1e-13, so it must agree with
// the model's own permittivity to the last digit given. A more precise value would break those
// tests.
constexpr double perm = 8.85419e-12;
// As a transformer's magnetising inductance this means no shunt branch at all. The transformers
// below list ratio, primary resistance, leakage, magnetising inductance and winding capacitance,
// in that order.
constexpr double inf = std::numeric_limits<double>::infinity();

// Sizes the vector from the braces, so a test can write segment data inline. An empty list gives
// an empty vector.
Vector list(std::initializer_list<double> values) {
    Vector v(static_cast<Eigen::Index>(values.size()));
    std::copy(values.begin(), values.end(), v.begin());
    return v;
}

// Takes the difference of the complex numbers, so a phase error counts too: 1 + 0.1i against 1
// gives 0.1, although the magnitudes differ by only 0.5 %. The wanted value must not be zero.
double relative(cd got, cd want) {
    return std::abs(got - want) / std::abs(want);
}

// Three segments of a small panel, and the default design's grid.
struct Panel {
    // With these sizes one strip has perm * h * dx / 2 / d = 10.6 pF, the unit from which the
    // tests build their expected capacitances.
    double d = 1.5e-3, h = 1.2, dx = 3e-3, Vstatic = 5000;
    // Strips per segment, counted from the centre outwards. R must have one resistor for each
    // entry, or drive_state refuses the panel.
    Vector Nx = list({4, 3, 2});
    Vector R = list({1e3, 47e3, 100e3});
    Vector f = sim::grid_frequencies(sim::GridKind::press);

    // Solves the network at the panel's frequencies as they stand at the call, so a test may
    // replace Nx, R or f first. Voltages are rms, and the results scale with v_in.
    [[nodiscard]] model::DriveState state(bool parallel, const model::Transformer& t,
                                          double v_in = 2.83) const {
        return model::drive_state(f, d, h, dx, Nx, R, parallel, t, v_in);
    }
};

// The parameter is passed on as drive_state's parallel flag: false for the ladder, true for
// resistors fed in parallel.
class BothNetworks : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Drive, BothNetworks, ::testing::Values(false, true),
                         [](const auto& tested) { return tested.param ? "parallel" : "ladder"; });

TEST_P(BothNetworks, IdealTransformerScalesImpedanceAndVoltageByTheRatio) {
    const Panel panel;
    // With no series elements and no shunt, the secondary stands at exactly 100 times the input
    // and an impedance is seen divided by 100 squared, hence the 1e4 and the 283 V below.
    const model::Transformer ideal{100, 0, 0, inf, 0};
    const model::DriveState s = panel.state(GetParam(), ideal, 2.83);
    for (Eigen::Index k = 0; k < s.f.size(); ++k) {
        EXPECT_LT(relative(s.z_primary(k), s.z_secondary(k) / 1e4), 1e-13) << s.f(k);
        EXPECT_LT(relative(s.v_secondary(k), cd(283, 0)), 1e-13) << s.f(k);
    }
}

TEST_P(BothNetworks, StripPressuresFromSegmentVoltagesAreThePressOnes) {
    const Panel panel;
    // The input is sqrt(8) = 2.8284 V and not 2.83, because the press networks take no input
    // voltage and their results hold for that one. The 0.06 % between the two would swamp the
    // 1e-13 tolerance.
    const model::DriveState s = panel.state(GetParam(), {100, 0, 0, inf, 0}, std::sqrt(8.0));
    // The networks compute their first row at their second frequency: start one step lower.
    Vector w(panel.f.size() + 1);
    // f(0)²/f(1) lies below f(0) by the same ratio as f(0) lies below f(1), so the added point
    // continues the grid's first step. The bottomRows call then lines the results up with panel.f.
    w << panel.f(0) * panel.f(0) / panel.f(1), panel.f;
    w *= 2 * pi;
    // Both functions take the same arguments, so the rest of the test serves either wiring.
    const auto network = GetParam() ? model::eslfiltpar : model::eslfilt;
    const model::ComplexMatrix want =
        network(w, panel.d, panel.h, panel.dx, panel.Nx, panel.R, 100, panel.Vstatic)
            .bottomRows(panel.f.size());
    const model::ComplexMatrix got =
        model::strip_pressures_of(s.segment_voltage, panel.Nx, panel.d, panel.Vstatic);
    // A different strip count has to stop the test here, because the elementwise difference below
    // needs equal shapes.
    ASSERT_EQ(got.cols(), want.cols());
    EXPECT_LT(((got - want).abs() / want.abs()).maxCoeff(), 1e-13);
}

// Only the resistors dissipate: every transformer element but the winding resistance is
// reactive, so the amplifier's real power is the resistors' plus the winding's.
TEST_P(BothNetworks, ResistorPowersAddUpToTheAmplifiersRealPower) {
    const Panel panel;
    // From the ideal transformer, through one with reactive elements only, to one whose winding
    // resistance dissipates as well. In the first two the winding term is zero and the panel's
    // resistors must account for the whole power.
    const std::vector<model::Transformer> transformers{
        {100, 0, 0, inf, 0}, {100, 0, 2e-3, 5.0, 300e-12}, {50, 0.4, 1e-3, 2.0, 1e-9}};
    for (const model::Transformer& t : transformers) {
        SCOPED_TRACE(::testing::Message() << "R " << t.primary_resistance << ", L " << t.leakage);
        const model::DriveState s = panel.state(GetParam(), t, 2.83);
        for (Eigen::Index k = 0; k < s.f.size(); ++k) {
            // Currents are rms, so |I|²R is the mean power with no factor of one half.
            // s.resistance is used and not panel.R, because the network doubles the centre
            // resistor.
            const double resistors =
                (s.resistor_current.row(k).abs2() * s.resistance.transpose()).sum();
            // std::norm is the squared magnitude, not the magnitude, so this is already |I|²R.
            const double winding = std::norm(s.i_primary(k)) * t.primary_resistance;
            const double drawn = (2.83 * std::conj(s.i_primary(k))).real();
            // The tolerance is a share of the apparent power |V·I|. The load is mostly capacitive
            // in the bass, where the real power is a small remainder and a tolerance relative to
            // it would be too strict.
            EXPECT_NEAR(resistors + winding, drawn, 1e-12 * std::abs(2.83 * s.i_primary(k)))
                << s.f(k);
        }
    }
}

TEST_P(BothNetworks, OneSegmentIsAnRcCircuit) {
    // With a single segment the ladder and the parallel network are the same circuit, one resistor
    // feeding one capacitance, so one closed form serves both.
    Panel panel;
    panel.Nx = list({10});
    panel.R = list({22e3});
    const model::DriveState s = panel.state(GetParam(), {100, 0, 0, inf, 0}, 1.0);
    // Ten strips of 10.6 pF make 106 pF. With the doubled 44 kΩ the corner lies near 34 kHz, so
    // the grid covers both the mainly capacitive range and the part where the resistor matters.
    const double C = perm * panel.h * panel.dx / 2 / panel.d * 10;
    const double R = 2 * 22e3; // the centre resistor counts twice
    for (Eigen::Index k = 0; k < s.f.size(); ++k) {
        const double w = 2 * pi * s.f(k);
        const cd zc = 1.0 / cd(0, w * C);
        EXPECT_LT(relative(s.z_secondary(k), R + zc), 1e-13);
        // The voltage divider between resistor and capacitor, fed by 1 V times the ratio of 100.
        // The current below is the same 100 V over the whole impedance.
        EXPECT_LT(relative(s.segment_voltage(k, 0), 100.0 * zc / (R + zc)), 1e-13);
        EXPECT_LT(relative(s.resistor_current(k, 0), 100.0 / (R + zc)), 1e-13);
    }
}

// The ladder against a nodal solve: secondary node s driven, nodes 0…2 each with its segment's
// capacitance to the diaphragm and a resistor to the node before it.
TEST(DriveState, LadderMatchesANodalSolve) {
    const Panel panel;
    const double unit = perm * panel.h * panel.dx / 2 / panel.d;
    // The centre segment's four strips count once, and the segments of three and two strips count
    // twice, giving 6 and 4. In the resistors it is the centre one that is doubled, from 1 kΩ to 2
    // kΩ.
    const Vector C = unit * list({4, 6, 4});
    const Vector R = list({2e3, 47e3, 100e3});
    const model::DriveState s = panel.state(false, {100, 0, 0, inf, 0}, 1.0);
    // Every tenth of the 101 frequencies, which still takes in both ends of the grid.
    for (Eigen::Index k = 0; k < s.f.size(); k += 10) {
        const double w = 2 * pi * s.f(k);
        // Unknowns: the three node voltages; the secondary is held at 100 V.
        Eigen::Matrix3cd Y = Eigen::Matrix3cd::Zero();
        Eigen::Vector3cd source = Eigen::Vector3cd::Zero();
        // Each node's equation is its current balance: the diagonal sums the admittances that meet
        // at the node, and a resistor between two neighbours also enters both off-diagonal places
        // with a minus sign. The last node has no resistor beyond it.
        for (int n = 0; n < 3; ++n) {
            Y(n, n) += cd(0, w * C(n)) + 1 / R(n);
            if (n + 1 < 3) {
                Y(n, n) += 1 / R(n + 1);
                Y(n, n + 1) -= 1 / R(n + 1);
                Y(n + 1, n) -= 1 / R(n + 1);
            }
        }
        // The driven secondary is not an unknown. Its 100 V through the first resistor becomes a
        // current source into node 0, here 100 / 2000 = 50 mA, and 1 / R(0) is already on that
        // node's diagonal.
        source(0) = 100 / R(0);
        const Eigen::Vector3cd v = Y.partialPivLu().solve(source);
        // Whatever flows in ends in the capacitors (the form that does not cancel).
        const cd i_in = (cd(0, w) * C.matrix().cast<cd>().cwiseProduct(v)).sum();
        // The secondary impedance is the driving voltage over the total current; the input is 1 V,
        // so 100 V stands there.
        EXPECT_LT(relative(s.z_secondary(k), 100.0 / i_in), 1e-12) << s.f(k);
        for (int n = 0; n < 3; ++n) {
            EXPECT_LT(relative(s.segment_voltage(k, n), v(n)), 1e-12) << s.f(k) << " node " << n;
        }
        // The outermost resistor carries the current from node 1 to node 2, which fixes the sign:
        // positive means flowing outwards from the centre.
        EXPECT_LT(relative(s.resistor_current(k, 2), (v(1) - v(2)) / R(2)), 1e-12) << s.f(k);
    }
}

TEST(DriveState, DefaultDesignLoadFallsTowardsTheTreble) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    // Just two treble frequencies. The load is mainly capacitive, so the amplifier sees about 3.3
    // Ω at 20 kHz and less than 1 Ω at 100 kHz.
    const model::DriveState s =
        model::drive_state(list({20e3, 100e3}), design.d, design.h, design.dx, design.Nx, design.R,
                           false, {100, 0, 0, inf, 0}, 2.83);
    EXPECT_NEAR(std::abs(s.z_primary(0)), 3.3, 0.1);
    EXPECT_LT(std::abs(s.z_primary(1)), 1.0);
}

// A series resonance of the leakage with the panel's capacitance seen through the ratio.
TEST(DriveState, LeakageResonatesWithThePanel) {
    Panel panel;
    panel.Nx = list({20});
    // A resistor of only 10 Ω barely damps the circuit, so the resonance is sharp and the
    // secondary voltage rises far above the ratio.
    panel.R = list({10});
    const double C = perm * panel.h * panel.dx / 2 / panel.d * 20;
    const double L = 5e-3;
    const double N = 100;
    // The panel's capacitance appears at the primary multiplied by N². With C = 212.5 pF and L = 5
    // mH that puts the resonance near 1544 Hz.
    const double f0 = 1 / (2 * pi * std::sqrt(L * N * N * C));
    // One per cent either side is enough to see the reactance change sign: capacitive and negative
    // below resonance, inductive and positive above.
    panel.f = list({f0 * 0.99, f0, f0 * 1.01});
    const model::DriveState s = panel.state(false, {N, 0, L, inf, 0}, 1.0);
    EXPECT_LT(s.z_primary(0).imag(), 0);
    // At resonance two large reactances cancel, so the remainder is judged against one of them,
    // 2π·f0·L, about 48.5 Ω, and not against zero.
    EXPECT_LT(std::abs(s.z_primary(1).imag()), 1e-9 * 2 * pi * f0 * L);
    EXPECT_GT(s.z_primary(2).imag(), 0);
    // At resonance the panel sees far more than ratio × input.
    EXPECT_GT(std::abs(s.v_secondary(1)), 10 * N);
}

TEST(DriveState, RefusesWhatTheNetworkCannotTake) {
    const Panel panel;
    // No frequencies at all is refused, so no caller gets a state with empty results to index.
    EXPECT_THROW((void)model::drive_state(Vector(), panel.d, panel.h, panel.dx, panel.Nx, panel.R,
                                          false, {}, 1.0),
                 model::Error);
    // There must be as many resistors as segments: two for three segments is refused in the
    // ladder, and four for three in the parallel network below.
    EXPECT_THROW((void)model::drive_state(panel.f, panel.d, panel.h, panel.dx, panel.Nx,
                                          list({1, 2}), false, {}, 1.0),
                 model::Error);
    EXPECT_THROW((void)model::drive_state(panel.f, panel.d, panel.h, panel.dx, panel.Nx,
                                          list({1, 2, 3, 4}), true, {}, 1.0),
                 model::Error);
    // A ratio of 0 would make the impedance seen at the primary a division by zero.
    EXPECT_THROW((void)model::drive_state(panel.f, panel.d, panel.h, panel.dx, panel.Nx, panel.R,
                                          false, {0, 0, 0, inf, 0}, 1.0),
                 model::Error);
}

// Measured breakdown of air between plane electrodes at 20 °C and 1 atm: about 3.9–4.0 kV/mm
// across 1.5 mm and 30–31.6 kV across 1 cm; and the law's own closed form at 1 mm and 1 cm.
// Paschen's law with A = 15, B = 365 gave 4.69 kV/mm at 1.5 mm and 3.55 at 1 cm.
TEST(AirBreakdown, FitsMeasuredUniformFieldBreakdown) {
    struct Case {
        double gap_mm;
        double low_kv_mm;
        double high_kv_mm;
    };
    // At 1.5 mm the law gives about 3.99 kV/mm, just inside the upper bound. The 10 mm bounds are
    // kept a little wider than the measured 30 to 31.6 kV across 1 cm.
    for (const Case& c : {Case{1.5, 3.9, 4.0}, Case{10, 3.0, 3.16}}) {
        const double e = model::air_breakdown_kv_mm(c.gap_mm / 1000);
        EXPECT_GE(e, c.low_kv_mm) << c.gap_mm << " mm";
        EXPECT_LE(e, c.high_kv_mm) << c.gap_mm << " mm";
    }
    // Both values lie on 2.422 + 6.08·sqrt(0.1 / gap), with the gap in mm: the root is 0.1 at 10
    // mm, giving 3.030, and 0.316 at 1 mm, giving 4.345.
    EXPECT_NEAR(model::air_breakdown_kv_mm(1e-2), 3.030, 1e-12);
    EXPECT_NEAR(model::air_breakdown_kv_mm(1e-3), (2.422 + 6.08 * std::sqrt(0.1)), 1e-12);
    // Outside the gaps the law was fitted to it refuses.
    for (const double gap : {0.05e-3, 12e-3, std::nan("")}) {
        // One gap below the range, one above it, and NaN, which compares false with everything and
        // would slip through a check written as "below the least or above the greatest".
        EXPECT_THROW((void)model::air_breakdown_kv_mm(gap), model::Error) << gap;
    }
}

// --- The settings and the figures.

sim::Design default_design() {
    return sim::design_from_texts(sim::default_texts());
}

TEST(DriveSettings, DefaultsAreTheIdealDrive) {
    const sim::DriveSettings s = sim::drive_settings_from_texts(sim::default_drive_texts());
    EXPECT_EQ(s.input_voltage, 2.83);
    // No value is not zero: it tells compute_drive to take the breakdown field from the law for
    // air at the design's spacing.
    EXPECT_FALSE(s.breakdown.has_value());
    EXPECT_EQ(s.amp_voltage, 28.3);
    EXPECT_EQ(s.resistor_rating, 10);
    EXPECT_EQ(s.transformer.primary_resistance, 0);
    EXPECT_EQ(s.transformer.leakage, 0);
    // Infinity is the neutral value for a shunt element, as 0 is for the series ones and the
    // winding capacitance.
    EXPECT_TRUE(std::isinf(s.transformer.magnetising));
    EXPECT_EQ(s.transformer.winding_capacitance, 0);
    EXPECT_EQ(s.grid, sim::GridKind::dense);
}

TEST(DriveSettings, BadTextsNameTheSettingAndWhatItExpects) {
    using S = sim::DriveSetting;
    // The setting, the text typed and how the message must begin. 1e300 and 1e-320 are both
    // positive, and the first an ordinary double, so "greater than 0" alone would accept them; the
    // stated range is what refuses them. "3k" fails because the breakdown field takes no prefix.
    const std::vector<std::tuple<S, std::string, std::string>> cases{
        {S::input_voltage, "0", "Input voltage (V rms): expects one number greater than 0"},
        {S::input_voltage, "", "Input voltage (V rms): expects one number greater than 0"},
        {S::breakdown, "-3",
         "Breakdown field (kV/mm): expects one number greater than 0, or "
         "nothing for the breakdown law for air"},
        {S::amp_voltage, "1 2", "Amplifier rated voltage (V rms): expects one number"},
        {S::resistor_rating, "ten", "Resistor rating (W): expects one number greater than 0"},
        {S::primary_resistance, "-1", "Primary winding resistance (Ω): expects one number, 0"},
        {S::leakage, "1 mX", "Leakage inductance, primary (H): expects one number, 0 or more"},
        {S::leakage, "mH", "Leakage inductance, primary (H): expects one number, 0 or more"},
        {S::input_voltage, "1e300",
         "Input voltage (V rms): expects one number greater than 0, from 1e-6 to 1e6"},
        {S::input_voltage, "1e-320",
         "Input voltage (V rms): expects one number greater than 0, from 1e-6 to 1e6"},
        {S::breakdown, "3k", "Breakdown field (kV/mm): expects one number greater than 0"},
        {S::design_margin, "0", "Design margin (share of breakdown): expects one number greater"},
        {S::design_margin, "1.5",
         "Design margin (share of breakdown): expects one number greater than 0 and at most 1"},
        {S::magnetising, "0", "Magnetising inductance (H): expects one number greater than 0"},
        {S::winding_capacitance, "x", "Secondary winding capacitance (F): expects"},
        {S::grid, "fine", "Frequency grid: expects \"dense\""},
    };
    for (const auto& [setting, text, message] : cases) {
        // Starts from the defaults each time, so a refusal can come only from the one text
        // changed.
        sim::DriveTexts texts = sim::default_drive_texts();
        texts[setting] = text;
        try {
            (void)sim::drive_settings_from_texts(texts);
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const model::Error& e) {
            // The message's start and its end are pinned, the name with the expectation and the
            // typed text in quotes. What stands between them may change without breaking the test.
            EXPECT_THAT(e.what(), ::testing::StartsWith(message));
            EXPECT_THAT(e.what(), ::testing::EndsWith("got \"" + text + "\""));
        }
    }
    sim::DriveTexts texts = sim::default_drive_texts();
    // The word "inf" is accepted for the magnetising inductance and means none. The breakdown
    // field is kept in kV/mm as typed, not converted to V/m.
    texts[S::magnetising] = "inf";
    texts[S::breakdown] = "12";
    const sim::DriveSettings s = sim::drive_settings_from_texts(texts);
    EXPECT_TRUE(std::isinf(s.transformer.magnetising));
    EXPECT_EQ(s.breakdown, 12);
}

// Settings in V, Ω, H and F read SI prefixes, with or without the unit; the others do not.
TEST(DriveSettings, PrefixesScaleTheSettingsWithUnits) {
    using S = sim::DriveSetting;
    // Case matters: "0.001M" is mega and gives 1000, while "5m" is milli. The two micro texts are
    // written with different characters, the micro sign and the Greek letter mu, and both must be
    // read.
    const std::vector<std::tuple<S, std::string, double>> cases{
        {S::leakage, "5m", 5e-3},
        {S::leakage, " 5 mH ", 5e-3},
        {S::winding_capacitance, "200p", 200e-12},
        {S::winding_capacitance, "200pF", 200e-12},
        {S::winding_capacitance, "3n", 3e-9},
        {S::magnetising, "20u", 20e-6},
        {S::magnetising, "20µH", 20e-6},
        {S::magnetising, "20μ", 20e-6},
        {S::primary_resistance, "4.7k", 4700},
        {S::primary_resistance, "4.7kΩ", 4700},
        {S::primary_resistance, "2 ohm", 2},
        {S::amp_voltage, "1.2k", 1200},
        {S::amp_voltage, "0.001M", 1000},
        {S::input_voltage, "2.83V", 2.83},
        {S::magnetising, "1G", 1e9},
    };
    for (const auto& [setting, text, want] : cases) {
        sim::DriveTexts texts = sim::default_drive_texts();
        texts[setting] = text;
        const sim::DriveSettings s = sim::drive_settings_from_texts(texts);
        // Maps the setting to the field it fills. The last branch catches whatever is not named,
        // so a row for another setting needs a branch of its own here or it would be compared with
        // the input voltage.
        const double got = setting == S::leakage               ? s.transformer.leakage
                           : setting == S::winding_capacitance ? s.transformer.winding_capacitance
                           : setting == S::magnetising         ? s.transformer.magnetising
                           : setting == S::primary_resistance  ? s.transformer.primary_resistance
                           : setting == S::amp_voltage         ? s.amp_voltage
                                                               : s.input_voltage;
        // The tolerance is relative because the values run from 200e-12 to 1e9; at 1e-15 it allows
        // no more than rounding.
        EXPECT_NEAR(got, want, 1e-15 * want) << text;
    }
    for (const S setting : {S::resistor_rating, S::design_margin}) {
        sim::DriveTexts texts = sim::default_drive_texts();
        // Read as a prefix, "1m" would be 0.001, a value within both settings' ranges, so the
        // refusal can come only from the prefix itself.
        texts[setting] = "1m";
        EXPECT_THROW((void)sim::drive_settings_from_texts(texts), model::Error);
    }
}

// At the maximum input every limit holds and the binding one is met exactly.
TEST(DriveFigures, MaximumInputMeetsItsBindingLimit) {
    sim::DriveTexts texts = sim::default_drive_texts();
    // The magnetising inductance behind the winding resistance lowers the panel's voltage at
    // the lowest frequencies, so each limit binds somewhere: amplifier, field, resistor.
    // The field may reach 80 % of the 5.75 kV/mm typed.
    texts[sim::DriveSetting::breakdown] = "5.75";
    texts[sim::DriveSetting::design_margin] = "0.8";
    texts[sim::DriveSetting::primary_resistance] = "1";
    texts[sim::DriveSetting::magnetising] = "0.01";
    const sim::DriveSettings settings = sim::drive_settings_from_texts(texts);
    // 0.8 of 5.75 is 4.6 kV/mm. The bias alone takes 5000 V / 1.5 mm = 3.33 kV/mm of it, which
    // leaves about 1.27 kV/mm for the signal.
    const double allowed = 0.8 * 5.75;
    const sim::Design design = default_design();
    const sim::DriveFigures fig = sim::compute_drive(design, settings);
    // Dividing V/m by 1e6 gives kV/mm, the unit of field_peak and of the allowed field.
    const double bias = design.Vstatic / design.d / 1e6;
    std::set<sim::Limit> seen;
    for (Eigen::Index k = 0; k < fig.state.f.size(); ++k) {
        // The figures hold for the input voltage of the settings, and the circuit is linear, so
        // this factor carries them over to the maximum input.
        const double scale = fig.max_input_voltage(k) / settings.input_voltage;
        // Only the signal's share of the field grows with the input. The bias is taken off before
        // scaling and added again; scaling the whole peak would scale the bias too.
        const double field = bias + (fig.field_peak(k) - bias) * scale;
        // Power goes with the square of the voltage, so twice the input means four times the
        // power. The hottest resistor decides.
        const double power = fig.power_sine.row(k).maxCoeff() * scale * scale;
        const double volts = fig.max_input_voltage(k);
        EXPECT_LE(field, allowed * (1 + 1e-12));
        EXPECT_LE(power, 10 * (1 + 1e-12));
        EXPECT_LE(volts, 28.3);
        const sim::Limit limit = fig.binding[static_cast<std::size_t>(k)];
        seen.insert(limit);
        // How far the named limit is used, as a share of what it allows. A result of 1 shows that
        // the maximum input is neither past the limit nor short of it, and that the right limit
        // was named.
        const double met = limit == sim::Limit::field       ? field / allowed
                           : limit == sim::Limit::amplifier ? volts / 28.3
                                                            : power / 10;
        EXPECT_NEAR(met, 1, 1e-12) << fig.state.f(k) << " Hz, " << sim::limit_name(limit);
    }
    // Without this the loop could pass with one limit binding throughout and the other two never
    // put to the test.
    EXPECT_EQ(seen.size(), 3U);
    EXPECT_EQ(fig.breakdown, 5.75);
    EXPECT_EQ(fig.allowed_field, allowed);
    EXPECT_FALSE(fig.breakdown_from_law);
}

TEST(DriveFigures, OnAxisLevelIsThePresssAtTheSameFrequencies) {
    sim::Design design = default_design();
    // A single angle of 0 makes the press's result one column, which is the on-axis level compared
    // below.
    design.phi = list({0});
    sim::DriveTexts texts = sim::default_drive_texts();
    // This is sqrt(8), the drive level the press's results are for. With the default 2.83 V the
    // levels would differ by about 0.005 dB, far more than the 1e-9 allowed.
    texts[sim::DriveSetting::input_voltage] = "2.8284271247461903";
    texts[sim::DriveSetting::grid] = "press";
    const sim::DriveFigures fig = sim::compute_drive(design, sim::drive_settings_from_texts(texts));
    const sim::SimulationResult press = sim::simulate_at(design, fig.state.f);
    const model::Vector want = model::db(press.q).col(0);
    EXPECT_LT((fig.level_on_axis - want).abs().maxCoeff(), 1e-9);
    EXPECT_TRUE(fig.breakdown_from_law);
    EXPECT_EQ(fig.state.f.size(), 101);
}

// The on-axis levels take the radiation model asked for: at 3 m the 2-D lines overstate the
// bass of a 1.2 m panel by about 8.6 dB at 100 Hz; the figures name the model.
TEST(DriveFigures, OnAxisLevelFollowsTheRadiationModel) {
    sim::Design design = default_design();
    design.phi = list({0});
    sim::DriveTexts texts = sim::default_drive_texts();
    texts[sim::DriveSetting::input_voltage] = "2.8284271247461903";
    texts[sim::DriveSetting::grid] = "press";
    const sim::DriveSettings settings = sim::drive_settings_from_texts(texts);
    const sim::DriveFigures flat = sim::compute_drive(design, settings);
    sim::RadiationTexts three_d;
    three_d[sim::RadiationSetting::radiation] = "3d";
    // A copy of three_d, so the curved case is 3-D as well and adds a raised listener and a
    // curvature to it.
    sim::RadiationTexts curved = three_d;
    curved[sim::RadiationSetting::listener_height] = "0.4";
    curved[sim::RadiationSetting::curvature] = "1";
    // For each radiation the expected level comes from a separate simulation at the figures' own
    // frequencies, so no interpolation enters the comparison.
    for (const sim::RadiationTexts& radiation_texts : {three_d, curved}) {
        const sim::RadiationSettings radiation = sim::radiation_from_texts(radiation_texts);
        const sim::DriveFigures fig = sim::compute_drive(design, settings, radiation);
        const sim::SimulationResult run = sim::simulate_at(design, radiation, fig.state.f, 1);
        const model::Vector want = model::db(run.q).col(0);
        EXPECT_LT((fig.level_on_axis - want).abs().maxCoeff(), 1e-9);
        EXPECT_EQ(fig.radiation, sim::radiation_summary(radiation));
        EXPECT_THAT(sim::drive_summary(fig)[3], ::testing::HasSubstr("3-D radiation"));
    }
    const sim::DriveFigures fig =
        sim::compute_drive(design, settings, sim::radiation_from_texts(three_d));
    // The grid need not contain exactly 100 Hz, so the nearest frequency is looked up. Both
    // results use the same grid, and one index serves for both.
    Eigen::Index k100 = 0;
    (void)(fig.state.f - 100).abs().minCoeff(&k100);
    EXPECT_NEAR(flat.level_on_axis(k100) - fig.level_on_axis(k100), 8.6, 0.6);
    EXPECT_THAT(sim::drive_summary(flat)[3], ::testing::HasSubstr("2-D radiation"));
}

// A one-segment panel takes R/(R² + 1/(ωC)²) per V² at the secondary, whose integral over
// ln f is ln(1 + (ωRC)²)/(2R).
TEST(DriveFigures, PinkNoisePowerOfAnRcCircuit) {
    // One segment of 30 strips behind one resistor turns the panel into a plain RC circuit. The
    // resistor text is in kΩ, so "4.7" is the 4.7e3 used below, and being the centre one it counts
    // twice.
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "30";
    texts[sim::Field::resistor] = "4.7";
    const sim::Design design = sim::design_from_texts(texts);
    const sim::DriveFigures fig =
        sim::compute_drive(design, sim::drive_settings_from_texts(sim::default_drive_texts()));
    const double C = perm * design.h * design.dx / 2 / design.d * 30;
    const double R = 2 * 4.7e3;
    // log1p keeps the digits that adding 1 first would lose: at 20 Hz (ωRC)² is only about 1.4e-7.
    const auto F = [&](double f) { return std::log1p(std::pow(2 * pi * f * R * C, 2)) / (2 * R); };
    const double v = 283; // V rms at the secondary
    // Pink noise carries equal power in equal steps of ln f, so the mean square voltage is spread
    // evenly over ln(20e3 / 20) = ln 1000. The band ends at 20 kHz, although the dense grid goes
    // on to 100 kHz.
    const double want = v * v / std::log(1000.0) * (F(20e3) - F(20));
    ASSERT_EQ(fig.power_pink.size(), 1);
    EXPECT_NEAR(fig.power_pink(0), want, 1e-4 * want);
}

// A silent design, or a bias that leaves no room for the signal, is an answer: every level that
// is no number says why, in the summary and beside the figures.
TEST(DriveFigures, SilenceAndNoRoomAreSaidInWords) {
    using S = sim::DriveSetting;
    // One design with its drive settings and the two texts expected. An empty level_status means
    // the level at the given input exists, and the maximum alone is impossible.
    struct Case {
        std::string spacing;
        std::string bias;
        std::vector<std::pair<S, std::string>> settings;
        std::string level_status;
        std::string max_status;
        std::string distance = "3";
    };
    // At 0.5 mm the bias field is 10 kV/mm against the law's 5.14. With a margin of 0.5 the law's
    // 3.99 kV/mm at 1.5 mm becomes about 2 allowed, so the unchanged 3.33 kV/mm bias is already
    // too much.
    const std::vector<Case> cases{
        // A listener in the panel's own plane, between the two centre strips.
        {"1.5",
         "5000",
         {},
         "no sound straight ahead, 1e-300 m from the panel's centre",
         "no sound straight ahead, 1e-300 m from the panel's centre",
         "1e-300"},
        {"1.5", "0", {}, "no sound: the bias is 0", "no sound: the bias is 0"},
        // 5 kV over 1.5 mm is 3.33 kV/mm.
        {"1.5",
         "5000",
         {{S::breakdown, "3"}},
         "",
         "no signal possible: the bias alone (3.33 kV/mm) exceeds the breakdown field (3 kV/mm)"},
        {"0.5",
         "5000",
         {},
         "",
         "no signal possible: the bias alone (10 kV/mm) exceeds the breakdown field (5.14 kV/mm)"},
        {"1.5",
         "5000",
         {{S::design_margin, "0.5"}},
         "",
         "no signal possible: the bias alone (3.33 kV/mm) exceeds the allowed field (2 kV/mm, 50 % "
         "of breakdown)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing + " mm, " + c.bias + " V");
        // Built afresh from the defaults for each case, so nothing carries over from the one
        // before.
        sim::FieldTexts fields = sim::default_texts();
        fields[sim::Field::spacing] = c.spacing;
        fields[sim::Field::bias] = c.bias;
        fields[sim::Field::distance] = c.distance;
        sim::DriveTexts texts = sim::default_drive_texts();
        texts[S::grid] = "press";
        for (const auto& [setting, text] : c.settings) {
            texts[setting] = text;
        }
        const sim::DriveFigures fig = sim::compute_drive(sim::design_from_texts(fields),
                                                         sim::drive_settings_from_texts(texts));
        EXPECT_EQ(fig.level_status, c.level_status);
        EXPECT_EQ(fig.max_level_status, c.max_status);
        const std::vector<std::string> summary = sim::drive_summary(fig);
        EXPECT_EQ(summary[3], "Highest on-axis level: none, " + c.max_status);
        // No pressure makes the level minus infinity in dB, and a maximum with no room can turn
        // into NaN. Neither may reach the reader as a number.
        for (const std::string& line : summary) {
            EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("inf")));
            EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("nan")));
        }
        EXPECT_THAT(sim::drive_csv_text(fig), ::testing::HasSubstr(c.max_status));
    }
}

// Splits an export into its whitespace-separated fields, leaving out empty lines and those that
// begin with the comment character. A line of blanks alone would come back as a row without
// fields, so callers check a row's size before indexing it.
std::vector<std::vector<std::string>> data_rows(const std::string& text, char comment) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The empty test must come first, since line[0] has no character to look at in an empty
        // line.
        if (line.empty() || line[0] == comment) {
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) {
            row.push_back(field);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(DriveExports, ZmaReadsBackRowByRow) {
    const sim::DriveFigures fig = sim::compute_drive(
        default_design(), sim::drive_settings_from_texts(sim::default_drive_texts()));
    // Each header text becomes a line of its own behind "* ", which marks it as a comment for
    // data_rows.
    const std::string zma = sim::zma_text({"tamblor amplifier load", "Input: 2.83"}, fig);
    EXPECT_THAT(zma, ::testing::StartsWith("* tamblor amplifier load\n* Input: 2.83\n"));
    const auto rows = data_rows(zma, '*');
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(fig.state.f.size()));
    // Starting from 0 makes the first comparison demand a positive frequency, and the later ones a
    // strictly rising column.
    double previous = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 3U) << k;
        const double f = std::stod(rows[k][0]);
        const auto e = static_cast<Eigen::Index>(k);
        EXPECT_GT(f, previous);
        // Exact equality, so the frequency and the magnitude must be printed with enough digits to
        // restore the same double. The phase is converted to degrees and may differ by rounding.
        EXPECT_EQ(f, fig.state.f(e));
        EXPECT_EQ(std::stod(rows[k][1]), std::abs(fig.z_primary(e)));
        EXPECT_NEAR(std::stod(rows[k][2]), std::arg(fig.z_primary(e)) * 180 / pi, 1e-12);
        previous = f;
    }
    // After the loop previous holds the last frequency, so this checks that the dense grid ends at
    // 100 kHz.
    EXPECT_EQ(previous, 100000);
}

TEST(DriveExports, CsvHasOneRowPerFrequencyAndTheCentreResistorNamed) {
    sim::DriveTexts texts = sim::default_drive_texts();
    texts[sim::DriveSetting::grid] = "press";
    const sim::DriveFigures fig =
        sim::compute_drive(default_design(), sim::drive_settings_from_texts(texts));
    const std::string csv = sim::drive_csv_text(fig);
    // One header line and the press grid's 101 frequencies, each ended by a newline, the last one
    // too.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 102);
    EXPECT_THAT(csv, ::testing::HasSubstr("\"segment 1 (centre, modelled as 2 kΩ) resistor W "
                                          "sine\""));
    EXPECT_THAT(sim::drive_summary(fig)[1], ::testing::HasSubstr("modelled as 2 kΩ"));
}

TEST(DesignFileVersion2, KeepsTheSettingsAndReadsOlderFilesWithTheDefaults) {
    sim::DriveTexts drive = sim::default_drive_texts();
    drive[sim::DriveSetting::leakage] = "4e-3";
    drive[sim::DriveSetting::breakdown] = "";
    drive[sim::DriveSetting::grid] = "press";
    // Kept as typed, a text the settings' check would refuse included.
    sim::RadiationTexts radiation;
    radiation[sim::RadiationSetting::radiation] = "3D";
    radiation[sim::RadiationSetting::listener_height] = " -0.25";
    radiation[sim::RadiationSetting::strip] = "band";
    radiation[sim::RadiationSetting::curvature] = "round";
    const std::string json = sim::design_json(sim::default_texts(), drive, radiation);
    // The version written is 4 whichever settings are passed; the older layouts below are made by
    // editing this text.
    EXPECT_THAT(json, ::testing::HasSubstr("\"version\": 4"));
    const sim::DesignFile back = sim::parse_design_file(json, "a.json");
    EXPECT_EQ(back.drive, drive);
    EXPECT_EQ(back.radiation.text, radiation.text);
    EXPECT_EQ(back.texts.text, sim::default_texts().text);

    // Version 2 as saved before the radiation settings were kept.
    std::string without = sim::design_json(sim::default_texts(), drive);
    // The search includes the comma and line break before the key, which finds the outer object
    // and not the setting of the same name inside it. The cut runs to the next closing brace and
    // so relies on that object holding no nested one.
    const std::size_t at = without.find(",\n    \"radiation\"");
    ASSERT_NE(at, std::string::npos);
    without.erase(at, without.find('}', at) + 1 - at);
    // Proves that the cut took the whole object, so the parse below really meets a file without
    // radiation settings.
    ASSERT_EQ(without.find("radiation"), std::string::npos) << without;
    const sim::DesignFile earlier = sim::parse_design_file(without, "earlier.json");
    EXPECT_EQ(earlier.drive, drive);
    EXPECT_EQ(earlier.radiation.text, sim::RadiationTexts{}.text);

    // Saved before the design margin was a setting: it opens with the default margin.
    std::string no_margin = sim::design_json(sim::default_texts(), drive);
    const std::size_t margin = no_margin.find("\"design-margin\"");
    ASSERT_NE(margin, std::string::npos);
    // Removes the key's line with its newline. That leaves valid JSON because another key follows
    // it, so no comma is left dangling.
    no_margin.erase(margin, no_margin.find('\n', margin) + 1 - margin);
    // The drive texts never changed the margin, so equality shows that the missing key was filled
    // with the default and the others were kept.
    EXPECT_EQ(sim::parse_design_file(no_margin, "before.json").drive, drive);

    // Written out by hand, as this layout has neither a drive nor a radiation object. Reading it
    // must supply the defaults for both and still keep its own fields.
    const std::string v1 = "{\"format\": \"tamblor design\", \"version\": 1, \"fields\": {"
                           "\"height\": \"2\", \"spacing\": \"1.5\", \"wire\": \"3\", "
                           "\"segment\": \"16 8\", \"resistor\": \"1 47\", \"trafo\": "
                           "\"100\", \"static\": \"5000\", \"distance\": \"3\", "
                           "\"angle\": \"0\"}, \"segmentation\": \"ladder\"}";
    const sim::DesignFile old = sim::parse_design_file(v1, "old.json");
    EXPECT_EQ(old.texts[sim::Field::height], "2");
    EXPECT_EQ(old.drive, sim::default_drive_texts());
    EXPECT_EQ(old.radiation.text, sim::RadiationTexts{}.text);
}

// The writer's name and version travel with the file, and reading ignores whatever it says:
// files from before it, from a later tamblor, or with something odd there, all read the same.
TEST(DesignFileVersion2, RecordsTheProgramThatWroteItAndReadsAnyValue) {
    EXPECT_THAT(sim::written_by(), ::testing::MatchesRegex("tamblor [0-9]+\\.[0-9]+\\.[0-9]+"));
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::height] = "1.5";
    const std::string json = sim::design_json(texts);
    EXPECT_THAT(json, ::testing::HasSubstr("\"written_by\": \"" + sim::written_by() + "\""));
    EXPECT_THAT(json, ::testing::HasSubstr("\"version\": 4"));
    EXPECT_EQ(sim::parse_design_file(json, "a.tamblor").written_by, sim::written_by());

    // The member exactly as written, so that its position and length can be used to cut or replace
    // it.
    const std::string field = "\"written_by\": \"" + sim::written_by() + "\"";
    const std::size_t at = json.find(field);
    ASSERT_NE(at, std::string::npos);
    // The empty text stands for the key being absent altogether; the other four are JSON values
    // put in place of the real one.
    for (const std::string& value : {std::string(""), std::string("\"tamblor 99.0.0\""),
                                     std::string("7"), std::string("null"), std::string("{}")}) {
        std::string other = json;
        if (value.empty()) {
            // Drop the key and the comma before it: a file saved before the field existed.
            const std::size_t comma = other.rfind(',', at);
            other.erase(comma, at + field.size() - comma);
        } else {
            other.replace(at, field.size(), "\"written_by\": " + value);
        }
        SCOPED_TRACE(other);
        const sim::DesignFile read = sim::parse_design_file(other, "other.tamblor");
        EXPECT_EQ(read.texts.text, texts.text);
        EXPECT_EQ(read.drive, sim::default_drive_texts());
        // Only a JSON text is taken over, whatever version it names. A number, null, an object or
        // no key at all reads as an empty writer and does not make the file unreadable.
        EXPECT_EQ(read.written_by, value == "\"tamblor 99.0.0\"" ? "tamblor 99.0.0" : "");
    }
}

TEST(DesignFileVersion3, KeepsTheRoomAsTypedAndReadsVersion2WithTheDefaultRoom) {
    sim::RoomTexts room;
    room[sim::RoomSetting::room] = "4 7.5 3";
    room[sim::RoomSetting::panel_position] = "1 1.5 1.1";
    room[sim::RoomSetting::toe_in] = "-5";
    // The blanks at both ends must come back too: the file stores what was typed, and trimming is
    // left to the later check.
    room[sim::RoomSetting::seat] = " 2 5 1.2 ";
    room[sim::RoomSetting::reflection] = "1 0 0.5 0.5 0.7 2"; // kept though the check refuses it
    room[sim::RoomSetting::order] = "3";
    sim::RadiationTexts radiation;
    radiation[sim::RadiationSetting::radiation] = "3d";
    const std::string json =
        sim::design_json(sim::default_texts(), sim::default_drive_texts(), radiation, room);
    const sim::DesignFile back = sim::parse_design_file(json, "room.tamblor");
    EXPECT_EQ(back.room.text, room.text);
    EXPECT_EQ(back.radiation.text, radiation.text);

    // A version 2 file as saved before the room was kept: no "room", the default room.
    std::string v2 = sim::design_json(sim::default_texts(), sim::default_drive_texts(), radiation);
    // Cut in the same way as the radiation object, from the comma before the key to the object's
    // own closing brace.
    const std::size_t at = v2.find(",\n    \"room\"");
    ASSERT_NE(at, std::string::npos);
    v2.erase(at, v2.find('}', at) + 1 - at);
    // Twelve is the length of the version member up to and including its one digit, so exactly the
    // 4 gives way to a 2.
    v2.replace(v2.find("\"version\": 4"), 12, "\"version\": 2");
    ASSERT_EQ(v2.find("room"), std::string::npos) << v2;
    const sim::DesignFile earlier = sim::parse_design_file(v2, "v2.tamblor");
    EXPECT_EQ(earlier.room.text, sim::RoomTexts{}.text);
    EXPECT_EQ(earlier.radiation.text, radiation.text);

    // A room setting missing or not a text is refused by its name.
    std::string missing = json;
    // Eight is the length of the key with its quotes. Renaming it leaves the JSON valid, so the
    // refusal must come from the missing setting and not from the syntax.
    missing.replace(missing.find("\"toe-in\""), 8, "\"toe\"");
    EXPECT_THAT([&] { (void)sim::parse_design_file(missing, "bad.tamblor"); },
                ::testing::ThrowsMessage<model::Error>(
                    ::testing::HasSubstr("the room setting \"toe-in\" is missing")));
}

TEST(DesignFileVersion2, RefusesMissingOrMistypedSettings) {
    const std::string good = sim::design_json(sim::default_texts());
    // Returns a copy of the good file with the first occurrence replaced, so each case has one
    // fault. The text must be present: otherwise find returns npos and replace throws
    // std::out_of_range while the table is being built.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string json = good;
        json.replace(json.find(from), from.size(), to);
        return json;
    };
    // Renaming a key makes it missing, and dropping the quotes around a value gives it the wrong
    // type. The last case turns "radiation" into an array and hands its old object to a new key
    // "x", which keeps the braces balanced.
    const std::vector<std::pair<std::string, std::string>> cases{
        {with("\"leakage\"", "\"leak\""), "the drive setting \"leakage\" is missing"},
        {with("\"input-voltage\": \"2.83\"", "\"input-voltage\": 2.83"),
         "the drive setting \"input-voltage\" is not a text"},
        {with("\"drive\"", "\"drove\""), "\"drive\" is missing"},
        {with("\"strip\"", "\"strips\""), "the radiation setting \"strip\" is missing"},
        {with("\"curvature\": \"inf\"", "\"curvature\": null"),
         "the radiation setting \"curvature\" is not a text"},
        {with("\"listener-height\": \"0\"", "\"listener-height\": 0"),
         "the radiation setting \"listener-height\" is not a text"},
        {with("\"radiation\": {", "\"radiation\": [], \"x\": {"), "\"radiation\" is not an object"},
    };
    for (const auto& [json, message] : cases) {
        // Captured under a name of its own: clang 14 cannot capture a structured binding.
        EXPECT_THAT([&text = json] { (void)sim::parse_design_file(text, "bad.json"); },
                    ::testing::ThrowsMessage<model::Error>(::testing::HasSubstr(message)));
    }
}

} // namespace
