// The drive's limits beyond the uniform gap: the field at the stator wires and the film's
// excursion.
#include "model/constants.hpp"
#include "model/diaphragm.hpp"
#include "model/error.hpp"
#include "model/stator_field.hpp"
#include "sim/design_file.hpp"
#include "sim/diaphragm.hpp"
#include "sim/drive.hpp"
#include "sim/radiation_settings.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using S = sim::DriveSetting;

sim::DriveTexts press_grid_texts() {
    sim::DriveTexts texts = sim::default_drive_texts();
    texts[S::grid] = "press";
    return texts;
}

std::string refusal(const sim::DriveTexts& texts, const sim::Design& design) {
    try {
        (void)sim::compute_drive(design, sim::drive_settings_from_texts(texts));
    } catch (const model::Error& e) {
        return e.id() + ": " + e.what();
    }
    return "accepted";
}

TEST(WireSettings, ReadAndRefusedByName) {
    const sim::DriveSettings none = sim::drive_settings_from_texts(sim::default_drive_texts());
    EXPECT_FALSE(none.wire_diameter);
    EXPECT_EQ(none.insulation, 0);
    EXPECT_EQ(none.insulation_permittivity, sim::default_insulation_permittivity);

    sim::DriveTexts texts = sim::default_drive_texts();
    texts[S::wire_diameter] = "0.8";
    texts[S::insulation] = "250";
    texts[S::insulation_permittivity] = "2.3";
    const sim::DriveSettings coated = sim::drive_settings_from_texts(texts);
    EXPECT_DOUBLE_EQ(*coated.wire_diameter, 0.8e-3);
    EXPECT_DOUBLE_EQ(coated.insulation, 250e-6);
    EXPECT_EQ(coated.insulation_permittivity, 2.3);

    const sim::Design design = sim::design_from_texts(sim::default_texts());
    struct Case {
        std::vector<std::pair<S, std::string>> set;
        std::string message; // id, then the message's start
    };
    const std::vector<Case> cases{
        {{{S::wire_diameter, "0"}},
         "wire-diameter: Stator wire diameter (mm): expects one number "
         "greater than 0, or nothing for none"},
        {{{S::wire_diameter, "thin"}}, "wire-diameter: Stator wire diameter (mm): expects"},
        {{{S::wire_diameter, "200"}},
         "wire-diameter: Stator wire diameter (mm): expects one "
         "number greater than 0 and at most 100"},
        {{{S::insulation, "50"}},
         "insulation: Wire insulation thickness (µm): expects 0 while no stator wire diameter"},
        {{{S::wire_diameter, "0.5"}, {S::insulation, "-1"}},
         "insulation: Wire insulation thickness (µm): expects one number, 0 or more"},
        {{{S::wire_diameter, "0.5"}, {S::insulation_permittivity, "0.9"}},
         "insulation-permittivity: Insulation relative permittivity: expects one number from 1"},
        {{{S::wire_diameter, "0.5"}, {S::insulation_permittivity, "2 3"}},
         "insulation-permittivity: Insulation relative permittivity: expects"},
        // What the design's 3 mm pitch and 1.5 mm spacing make of them.
        {{{S::wire_diameter, "3"}},
         "wire-diameter: Stator wire diameter (mm): expects less than the wire pitch (3 mm), got "
         "3"},
        {{{S::wire_diameter, "2"}, {S::insulation, "600"}},
         "insulation: Wire insulation thickness (µm): expects coated wires narrower than the "
         "pitch"},
        {{{S::wire_diameter, "2.6"}},
         "wire-diameter: Stator wire diameter (mm): expects the wire's radius plus its coating at "
         "most 0.8 of the spacing (1.2 mm), got 2.6"},
        {{{S::wire_diameter, "1.6"}, {S::insulation, "500"}},
         "insulation: Wire insulation thickness (µm): expects the wire's radius plus its coating "
         "at most 0.8"},
    };
    for (const Case& c : cases) {
        sim::DriveTexts bad = press_grid_texts();
        for (const auto& [setting, text] : c.set) {
            bad[setting] = text;
        }
        EXPECT_THAT(refusal(bad, design), StartsWith(c.message));
    }
}

// The wires' figures follow from the uniform gap's: the same voltage, the grid's field per volt
// at the surface, Peek's onset at the surface radius; at the maximum input every limit holds
// and the binding one is met exactly.
TEST(WireLimit, BindsWhereItsMarginIsTheSmallest) {
    sim::FieldTexts fields = sim::default_texts();
    fields[sim::Field::bias] = "3000";
    const sim::Design design = sim::design_from_texts(fields);
    sim::DriveTexts texts = press_grid_texts();
    texts[S::amp_voltage] = "60";
    texts[S::wire_diameter] = "0.5";
    texts[S::insulation] = "300";
    const sim::DriveSettings settings = sim::drive_settings_from_texts(texts);
    const sim::DriveFigures fig = sim::compute_drive(design, settings);
    ASSERT_TRUE(fig.wire);
    const double per_volt = model::coated_wire_surface_field(1, 0.25e-3, 300e-6, 4, 3e-3, 1.5e-3);
    EXPECT_NEAR(fig.wire_enhancement, per_volt * 1.5e-3, 1e-12);
    EXPECT_NEAR(fig.wire_breakdown, model::peek_onset_field(0.55e-3) / 1e6, 1e-12);
    EXPECT_EQ(fig.wire_allowed_field, 0.9 * fig.wire_breakdown);
    const double bias = 3000 / 1.5e-3 / 1e6;
    std::set<sim::Limit> seen;
    for (Eigen::Index k = 0; k < fig.state.f.size(); ++k) {
        const double scale = fig.max_input_voltage(k) / settings.input_voltage;
        const double gap = bias + (fig.field_peak(k) - bias) * scale;
        const double wire = gap * fig.wire_enhancement;
        EXPECT_NEAR(fig.wire_field_peak(k), fig.field_peak(k) * fig.wire_enhancement, 1e-12);
        EXPECT_LE(wire, fig.wire_allowed_field * (1 + 1e-12));
        EXPECT_LE(gap, fig.allowed_field * (1 + 1e-12));
        const sim::Limit limit = fig.binding[static_cast<std::size_t>(k)];
        seen.insert(limit);
        if (limit == sim::Limit::wire_field) {
            EXPECT_NEAR(wire / fig.wire_allowed_field, 1, 1e-12) << fig.state.f(k);
        }
    }
    // 1.94 times the uniform gap's field against 1.72 times its allowed one: the wires bind
    // wherever the field does, the amplifier or the resistors elsewhere.
    EXPECT_TRUE(seen.contains(sim::Limit::wire_field));
    EXPECT_FALSE(seen.contains(sim::Limit::field));
    const std::vector<std::string> summary = sim::drive_summary(fig);
    ASSERT_EQ(summary.size(), 5U);
    EXPECT_THAT(summary[3], StartsWith("Smallest margin at the wires: "));
    EXPECT_THAT(summary[3], HasSubstr("in the air outside the coating"));
    EXPECT_THAT(sim::drive_csv_text(fig), HasSubstr("wire surface peak field kV/mm"));

    // Without the wire diameter the wires play no part.
    texts[S::wire_diameter] = "";
    texts[S::insulation] = "0";
    const sim::DriveFigures gap = sim::compute_drive(design, sim::drive_settings_from_texts(texts));
    EXPECT_FALSE(gap.wire);
    EXPECT_EQ(sim::drive_summary(gap).size(), 4U);
    EXPECT_THAT(sim::drive_csv_text(gap), ::testing::Not(HasSubstr("wire")));
    for (const sim::Limit limit : gap.binding) {
        EXPECT_NE(limit, sim::Limit::wire_field);
    }
}

TEST(WireLimit, ABiasBeyondTheWiresOnsetLeavesNoSignal) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    sim::DriveTexts texts = press_grid_texts();
    texts[S::wire_diameter] = "0.5";
    const sim::DriveFigures fig = sim::compute_drive(design, sim::drive_settings_from_texts(texts));
    EXPECT_TRUE(fig.level_status.empty());
    EXPECT_THAT(fig.max_level_status,
                StartsWith("no signal possible: the bias alone gives 8.4 kV/mm at the wires' "
                           "surface, beyond the allowed 7.84 kV/mm"));
    EXPECT_TRUE((fig.max_input_voltage == 0).all());
}

// Design files saved before the wire settings open with none; saved ones keep them.
TEST(WireSettings, TravelWithTheDesignAndOlderFilesRead) {
    sim::DriveTexts drive = sim::default_drive_texts();
    drive[S::wire_diameter] = "0.6";
    drive[S::insulation] = "200";
    drive[S::insulation_permittivity] = "3.5";
    const std::string json = sim::design_json(sim::default_texts(), drive);
    EXPECT_EQ(sim::parse_design_file(json, "a.json").drive, drive);

    std::string older = sim::design_json(sim::default_texts(), sim::default_drive_texts());
    for (const char* key : {"\"wire-diameter\"", "\"insulation\"", "\"insulation-permittivity\""}) {
        const std::size_t at = older.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        older.erase(at, older.find('\n', at) + 1 - at);
    }
    older = std::regex_replace(older, std::regex(",(\\s*\\})"), "$1"); // the last key's comma
    ASSERT_EQ(older.find("insulation"), std::string::npos);
    EXPECT_EQ(sim::parse_design_file(older, "older.json").drive, sim::default_drive_texts());
}

// ---- the film's excursion ------------------------------------------------------------------

// A narrow panel of ten 3 mm strips at 2 kV: quick to solve.
sim::Design small_design(const std::string& pitch_mm, const std::string& bias) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "2 2 2";
    texts[sim::Field::resistor] = "1 47 100";
    texts[sim::Field::wire] = pitch_mm;
    texts[sim::Field::bias] = bias;
    return sim::design_from_texts(texts);
}

sim::RadiationSettings with_film(const sim::Design& design, const sim::DiaphragmTexts& texts) {
    sim::RadiationSettings radiation;
    radiation.film = sim::diaphragm_from_texts(texts, design);
    return radiation;
}

// Far below its resonance a film is held by its stiffness alone: under the force F per area
// alike on every strip, T(−w″) + κw = F with κ = T(π/b)² − k_e and w = 0 at the frame gives
// w(0) = (F/κ)·(1 − 1/cosh(βW/2)), β = √(κ/T), at the centre.
TEST(ExcursionLimit, StiffFilmFarBelowResonanceMeetsTheStaticDeflection) {
    const sim::Design design = small_design("3", "2000");
    sim::DiaphragmTexts film;
    film[sim::DiaphragmSetting::tension] = "5000";
    film[sim::DiaphragmSetting::support_spacing] = "100";
    const sim::RadiationSettings radiation = with_film(design, film);
    const sim::DriveTexts texts = press_grid_texts();
    const sim::DriveFigures fig =
        sim::compute_drive(design, sim::drive_settings_from_texts(texts), radiation);
    ASSERT_TRUE(fig.film);
    ASSERT_EQ(fig.excursion_status, "");
    EXPECT_DOUBLE_EQ(fig.excursion_limit, 0.5e-3);

    const double v_segment = 100 * 2.83; // the ideal transformer; at 10 Hz every segment alike
    const double force = model::epsilon0 * 2000 * v_segment / (1.5e-3 * 1.5e-3); // Pa rms
    const double kappa =
        5000 * std::pow(model::pi / 0.1, 2) - model::electrostatic_stiffness(2000, 1.5e-3);
    const double beta = std::sqrt(kappa / 5000);
    const double width = 10 * 3e-3;
    const double want = std::sqrt(2.0) * force / kappa * (1 - 1 / std::cosh(beta * width / 2));
    EXPECT_NEAR(fig.excursion_peak(0) / want, 1, 1e-3) << fig.state.f(0) << " Hz";
    // The input voltage at the limit brings the excursion to it.
    EXPECT_NEAR(fig.excursion_voltage(0) * want / 2.83, 0.5e-3, 0.5e-3 * 2e-3);
    for (const sim::Limit limit : fig.binding) {
        EXPECT_NE(limit, sim::Limit::excursion); // 0.1 µm at 2.83 V
    }
}

// A slack wide film resonates in the bass, where its excursion binds long before the amplifier;
// at the maximum input there the excursion is the limit exactly, and the on-axis levels are
// those of the film model's own listener sum, 3-D when 3-D is on.
TEST(ExcursionLimit, BindsNearASlackFilmsResonanceAndTheLevelsAreTheFilms) {
    const sim::Design design = small_design("20", "2000");
    sim::RadiationSettings radiation = with_film(design, {});
    radiation.three_d = true;
    sim::DriveTexts texts = press_grid_texts();
    texts[S::input_voltage] = "2.8284271247461903"; // the film model's own input
    const sim::DriveSettings settings = sim::drive_settings_from_texts(texts);
    const sim::DriveFigures fig = sim::compute_drive(design, settings, radiation);
    ASSERT_EQ(fig.excursion_status, "");

    const sim::DiaphragmResult film =
        sim::run_diaphragm(design, *radiation.film, radiation, fig.state.f);
    EXPECT_LT((fig.level_on_axis - model::db(film.q).col(0)).abs().maxCoeff(), 1e-9);
    sim::RadiationSettings two_d = radiation;
    two_d.three_d = false;
    const sim::DiaphragmResult flat =
        sim::run_diaphragm(design, *radiation.film, two_d, fig.state.f);
    EXPECT_GT((fig.level_on_axis - model::db(flat.q).col(0)).abs().maxCoeff(), 1);

    Eigen::Index top = 0;
    film.max_excursion.maxCoeff(&top);
    EXPECT_EQ(fig.binding[static_cast<std::size_t>(top)], sim::Limit::excursion)
        << fig.state.f(top) << " Hz";
    EXPECT_NE(fig.binding.back(), sim::Limit::excursion);
    for (Eigen::Index k = 0; k < fig.state.f.size(); ++k) {
        const double at_max =
            fig.excursion_peak(k) * fig.max_input_voltage(k) / settings.input_voltage;
        EXPECT_LE(at_max, fig.excursion_limit * (1 + 1e-12));
        if (fig.binding[static_cast<std::size_t>(k)] == sim::Limit::excursion) {
            EXPECT_NEAR(at_max / fig.excursion_limit, 1, 1e-12);
        }
    }
    const std::vector<std::string> summary = sim::drive_summary(fig);
    EXPECT_THAT(summary[3], StartsWith("Largest excursion: "));
    EXPECT_EQ(sim::limited_by(sim::Limit::excursion), "limited by excursion");
    EXPECT_THAT(sim::drive_csv_text(fig), HasSubstr("peak excursion mm"));
}

// A film that collapses under the bias leaves the electrical figures as they are and says why
// in place of the excursion and the levels; so does a film with no bias to move it.
TEST(ExcursionLimit, ACollapsingFilmIsSaidNotThrown) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const sim::DriveTexts texts = press_grid_texts();
    const sim::DriveSettings settings = sim::drive_settings_from_texts(texts);
    const sim::DriveFigures ideal = sim::compute_drive(design, settings);
    const sim::DriveFigures fig = sim::compute_drive(design, settings, with_film(design, {}));
    EXPECT_THAT(fig.excursion_status, StartsWith("Diaphragm: the film collapses onto a stator"));
    EXPECT_THAT(fig.level_status, HasSubstr("the film collapses"));
    EXPECT_EQ(fig.max_level_status, fig.level_status);
    EXPECT_TRUE((fig.max_input_voltage == ideal.max_input_voltage).all());
    EXPECT_TRUE((fig.field == ideal.field).all());
    const std::vector<std::string> summary = sim::drive_summary(fig);
    EXPECT_THAT(summary[3], StartsWith("Largest excursion: none, Diaphragm: the film collapses"));
    EXPECT_THAT(summary.back(), StartsWith("Highest on-axis level: none, no level with this film"));
    EXPECT_THAT(sim::drive_csv_text(fig), HasSubstr("the film collapses"));

    // No bias, no motion: said so, not an excursion of 0 reached at infinite volts.
    sim::FieldTexts silent = sim::default_texts();
    silent[sim::Field::bias] = "0";
    const sim::Design unbiased = sim::design_from_texts(silent);
    const sim::DriveFigures still = sim::compute_drive(unbiased, settings, with_film(unbiased, {}));
    EXPECT_EQ(still.excursion_status, "the film does not move: the bias is 0");
    EXPECT_EQ(still.level_status, "no sound: the bias is 0");
}

} // namespace
