/*
 * Follows the radiation settings from their texts to the results they shape: parsing and refusal,
 * simulated runs, directivity orbits, response files on disk and the separate simulator program.
 * Texts become settings through one helper, and those settings go with the default design into the
 * simulation, whose output is held against sums made directly from the model's own radiation
 * functions. Where two routes should do the same arithmetic the comparison is exact; elsewhere it
 * is relative to the loudest value. The last two tests run the program as a process and judge it
 * by exit status and printed text.
 */
#include "model/error.hpp"
#include "model/radiation3d.hpp"
#include "sim/design_file.hpp"
#include "sim/directivity.hpp"
#include "sim/measurement.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/response_set.hpp"
#include "sim_process.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;
using sim::RadiationSetting;
using ::testing::HasSubstr;

// Starts from the default texts and replaces just the listed ones, so {{radiation, "3d"}} still
// means line strips, a flat panel and the default height. A refusal by the parser passes through
// as model::Error, which the tests of bad texts rely on.
sim::RadiationSettings
settings_of(std::initializer_list<std::pair<RadiationSetting, const char*>> changes) {
    sim::RadiationTexts texts;
    for (const auto& [setting, text] : changes) {
        texts[setting] = text;
    }
    return sim::radiation_from_texts(texts);
}

sim::Design default_design() {
    return sim::design_from_texts(sim::default_texts());
}

TEST(RadiationSettings, DefaultsAreThePressModelAndTextsReadBack) {
    EXPECT_TRUE(sim::radiation_from_texts({}).is_press_model());
    for (std::size_t i = 0; i < sim::radiation_setting_count; ++i) {
        // Both sides are indexed by the same i, so the stored texts and the info table must keep
        // the same order of settings.
        EXPECT_EQ(sim::RadiationTexts{}.text[i], sim::radiation_setting_infos()[i].default_text);
    }
    // The blanks around -0.25 must be ignored by the parser. Both numbers, -0.25 and 2.5, are
    // exact in binary, which is why plain equality is enough below.
    const sim::RadiationSettings s = settings_of({{RadiationSetting::radiation, "3d"},
                                                  {RadiationSetting::listener_height, " -0.25 "},
                                                  {RadiationSetting::strip, "band"},
                                                  {RadiationSetting::curvature, "2.5"}});
    EXPECT_TRUE(s.three_d);
    EXPECT_EQ(s.listener_height, -0.25);
    EXPECT_EQ(s.strip, model::StripShape::band);
    EXPECT_EQ(s.curvature, 2.5);
    EXPECT_FALSE(s.is_press_model());
    // A flat panel is held as an infinite radius rather than by a flag of its own.
    EXPECT_TRUE(std::isinf(settings_of({{RadiationSetting::curvature, "flat"}}).curvature));
}

TEST(RadiationSettings, BadTextsAreRefusedNamingTheSetting) {
    // Each message is a fragment that the error must contain. Some rows pin the whole wording,
    // others just the setting's name. The 1001 lies one past the upper limit of 1000.
    const struct {
        RadiationSetting setting;
        const char* text;
        const char* message;
    } cases[] = {
        {RadiationSetting::radiation, "2.5d", "Radiation model: expects 2d or 3d, got \"2.5d\""},
        {RadiationSetting::listener_height, "", "Listener height (m): expects one number"},
        {RadiationSetting::listener_height, "1 2", "Listener height (m): expects one number"},
        {RadiationSetting::listener_height, "1001", "from -1000 to 1000, got \"1001\""},
        {RadiationSetting::listener_height, "nan", "Listener height (m)"},
        {RadiationSetting::strip, "ribbon", "Strip model: expects line or band"},
        {RadiationSetting::curvature, "0", "Curvature radius (m): expects inf (flat) or a radius"},
        {RadiationSetting::curvature, "-3", "Curvature radius (m)"},
        {RadiationSetting::curvature, "1e7", "Curvature radius (m)"},
    };
    for (const auto& c : cases) {
        try {
            (void)settings_of({{c.setting, c.text}});
            // Reached when the text was accepted. ADD_FAILURE does not leave the test, so the
            // remaining rows still run.
            ADD_FAILURE() << c.text;
        } catch (const model::Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    // 0.288 m of panel do not fit round a 4 cm radius.
    try {
        (void)sim::panel_shape(default_design(),
                               settings_of({{RadiationSetting::curvature, "0.04"}}));
        ADD_FAILURE();
    } catch (const model::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("Curvature radius (m): expects a radius whose circle is at "
                                        "least the panel's width (0.288 m), got 0.04"));
    }
}

TEST(RadiationSettings, RunsTakeTheChosenModel) {
    const sim::Design design = default_design();
    const model::Vector f = sim::grid_frequencies(sim::GridKind::press);
    const sim::SimulationResult press = sim::simulate_at(design, f, 1);
    const sim::SimulationResult same = sim::simulate_at(design, sim::RadiationSettings{}, f, 1);
    EXPECT_TRUE((same.q == press.q).all()); // the press's own sum, bit for bit
    const sim::RadiationSettings three_d = settings_of({{RadiationSetting::radiation, "3d"}});
    const sim::SimulationResult ours = sim::simulate_at(design, three_d, f, 1);
    // Repeats the 3-D sum from the press run's strip pressures, for a flat panel and listeners at
    // height 0. The comparison below is exact, so even another order of the factors in k could
    // upset it by a last bit.
    const model::ComplexMatrix direct =
        model::radiate_3d(2 * 3.141592653589793 * f / model::speed_of_sound, press.p,
                          {design.dx, design.h}, model::horizontal_points(design.phi, design.r, 0));
    EXPECT_TRUE((ours.q == direct).all());
    // The choice of radiation changes what is heard, not the pressures on the strips.
    EXPECT_TRUE((ours.p == press.p).all());
    // The bass of a 1.2 m panel heard from 3 m is well below the infinite panel's.
    EXPECT_LT(std::abs(ours.q(0, 0)), 0.5 * std::abs(press.q(0, 0)));
}

TEST(RadiationSettings, DirectivityOfEveryModelMatchesItsDirectSum) {
    // The symmetries both orbits use are the model's: a curved panel sums its back half itself.
    const sim::Design design = default_design();
    for (const auto& s :
         {settings_of(
              {{RadiationSetting::radiation, "3d"}, {RadiationSetting::listener_height, "0.4"}}),
          settings_of({{RadiationSetting::radiation, "3d"}, {RadiationSetting::curvature, "0.5"}}),
          settings_of({{RadiationSetting::curvature, "0.3"}}),
          settings_of({{RadiationSetting::strip, "band"}, {RadiationSetting::curvature, "1"}})}) {
        const sim::Directivity d = sim::directivity(design, s, sim::GridKind::press, 15, 1);
        const model::Vector k = 2 * 3.141592653589793 * d.f / model::speed_of_sound;
        const sim::StripDrive drive = sim::strip_drive(design, d.f);
        // The drive may hold more rows than the grid has frequencies; the last d.f.size() rows are
        // the ones that pair with k.
        const model::ComplexMatrix p = drive.p.bottomRows(d.f.size());
        const model::PanelShape shape = sim::panel_shape(design, s);
        const auto points = model::horizontal_points(d.angles, design.r, s.listener_height);
        const model::ComplexMatrix direct = s.three_d ? model::radiate_3d(k, p, shape, points)
                                                      : model::radiate_2d(k, p, shape, points);
        // Errors are measured against the loudest value of the whole pattern, because near a null
        // a tiny rounding error would be large relative to the local value.
        const double top = direct.abs().maxCoeff();
        EXPECT_LE((d.q - direct).abs().maxCoeff(), 1e-9 * top) << sim::radiation_summary(s);
        // The whole vertical orbit, the rear included.
        EXPECT_EQ(d.elevations.size(), s.three_d ? 25 : 0);
        if (s.three_d) {
            // The vertical points take no listener height, so the 0.4 m of the first case moves
            // the horizontal orbit alone.
            const model::ComplexMatrix up =
                model::radiate_3d(k, p, shape, model::vertical_points(d.elevations, design.r));
            EXPECT_LE((d.q_vertical - up).abs().maxCoeff(), 1e-12 * up.abs().maxCoeff())
                << sim::radiation_summary(s);
        }
    }
}

TEST(RadiationSettings, DirectivityInStepsIsTheWholeComputation) {
    const sim::RadiationSettings s = settings_of({{RadiationSetting::radiation, "3d"}});
    sim::DirectivityJob job(default_design(), s, sim::GridKind::press, 10);
    // A result asked for before the work is finished must be refused, not returned half filled.
    EXPECT_THROW((void)job.result(), model::Error);
    // 0…90° round the circle, 0…90° up, then at least the 9 positions of a power grid.
    EXPECT_GE(job.total(), 10u + 10u + 9u);
    while (!job.finished()) {
        // The total need not be a multiple of 3, so the last call may ask for more steps than are
        // left.
        job.advance(3);
    }
    const sim::Directivity stepped = job.result();
    const sim::Directivity whole =
        sim::directivity(default_design(), s, sim::GridKind::press, 10, 4);
    // Exact equality means that cutting the work into steps must not change even the order in
    // which terms are added.
    EXPECT_TRUE((stepped.q == whole.q).all());
    EXPECT_TRUE((stepped.q_vertical == whole.q_vertical).all());
    EXPECT_TRUE((stepped.di == whole.di).all());
    EXPECT_TRUE((stepped.di_vertical == whole.di_vertical).all());
}

TEST(RadiationSettings, ResponseSetOf3dModelHoldsBothPlanes) {
    const fs::path folder = fs::temp_directory_path() / "tamblor_radiation_set_test";
    // A failed ASSERT below returns before the folder is removed, so a failed run can leave its
    // files here for the next one to clear.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const sim::RadiationSettings s = settings_of({{RadiationSetting::radiation, "3d"}});
    const auto paths = sim::write_response_set(folder, "panel", sim::default_texts(),
                                               default_design(), s, sim::GridKind::press, 30, 4);
    // A set drops duplicates, so the count of 24 below also proves that no two paths share a file
    // name.
    std::set<std::string> names;
    for (const fs::path& path : paths) {
        names.insert(path.filename().string());
    }
    // Both orbits whole, −180° left out of each as the same direction as 180°.
    EXPECT_EQ(names.size(), 12u + 12u);
    for (const char* name :
         {"panel hor 0.frd", "panel hor 180.frd", "panel hor -150.frd", "panel ver -150.frd",
          "panel ver -90.frd", "panel ver 0.frd", "panel ver 90.frd", "panel ver 180.frd"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    EXPECT_FALSE(names.contains("panel ver -180.frd"));
    // A set read back knows every file's plane and angle, the rear's among them.
    std::set<double> up;
    for (const fs::path& path : paths) {
        const auto angle = sim::set_angle(path.stem().string());
        // Must be an ASSERT, since the angle is dereferenced on the next line.
        ASSERT_TRUE(angle) << path;
        if (angle->plane == sim::MeasurementPlane::vertical) {
            up.insert(angle->degrees);
        }
    }
    EXPECT_EQ(up, (std::set<double>{-150, -120, -90, -60, -30, 0, 30, 60, 90, 120, 150, 180}));
    fs::remove_all(folder);
}

using tests::sim_with;

TEST(TamblorSimRadiation, OptionsChooseTheModelAndBadOnesAreRefused) {
    const tests::ProcessResult press = sim_with({"--json"});
    // Mixes the two ways of giving a value, --name=value and --name value, so both are exercised.
    const tests::ProcessResult three_d =
        sim_with({"--json", "--radiation=3d", "--strip", "line", "--listener-height", "0.2",
                  "--directivity", "--grid", "press", "--step", "30"});
    ASSERT_EQ(three_d.status, 0) << three_d.err;
    // Only the text before "ndraden" is compared: the whole outputs would differ anyway, as one
    // run alone asks for directivity.
    EXPECT_NE(three_d.out.substr(0, three_d.out.find("\"ndraden\"")),
              press.out.substr(0, press.out.find("\"ndraden\"")));
    for (const char* key : {"\"q\": ", "\"directivity\": ", "\"on_axis\": ", "\"elevations\": ",
                            "\"level_vertical\": ", "\"power_vertical\": ", "\"di_vertical\": ",
                            "\"beamwidth_6db_vertical\": "}) {
        EXPECT_THAT(three_d.out, HasSubstr(key));
    }
    EXPECT_THAT(press.out, ::testing::Not(HasSubstr("elevations")));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"--radiation", "1d"}, "Radiation model: expects 2d or 3d, got \"1d\""},
        {{"--listener-height"}, "--listener-height needs a value"},
        {{"--strip=dots"}, "Strip model: expects line or band"},
        {{"--curvature", "0.04"}, "Curvature radius (m): expects a radius whose circle"},
    };
    for (const auto& c : bad) {
        const tests::ProcessResult r = sim_with(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // A refusal is exactly one line on the error stream, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A design file's settings choose the model; an option overrides one of them, and a bad one in
// the file is refused by name.
TEST(TamblorSimRadiation, DesignFileSettingsApplyUnderTheOptions) {
    const fs::path file = fs::temp_directory_path() / "tamblor-radiation-design.json";
    // Saves a design with these radiation texts, runs the program on it and deletes the file
    // before returning, so every call starts from its own file. The given options follow the fixed
    // ones on the command line.
    const auto report = [&](sim::RadiationTexts radiation, std::vector<std::string> args) {
        sim::save_design(file.string(), sim::default_texts(), sim::default_drive_texts(),
                         radiation);
        args.insert(args.begin(), {"--design", file.string(), "--directivity", "--grid", "press",
                                   "--step", "30"});
        const tests::ProcessResult r = sim_with(args);
        fs::remove(file);
        return r;
    };
    const auto directivity_line = [](const std::string& out) {
        const std::size_t at = out.find("Directivity (");
        // Without the heading the whole output is returned, so a failing match shows what was
        // printed instead.
        return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    };
    sim::RadiationTexts saved;
    saved[RadiationSetting::radiation] = "3d";
    saved[RadiationSetting::listener_height] = "0.4";
    const tests::ProcessResult from_file = report(saved, {});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_THAT(directivity_line(from_file.out),
                HasSubstr("3-D radiation, line strips, listener at 0.4 m height, flat"));
    // The options replace the file's 3d, while its 0.4 m height stays set. The 2-D summary leaves
    // the height out, and the exact match with a run that never had it shows that it alters
    // nothing printed.
    const tests::ProcessResult overridden = report(saved, {"--strip=band", "--radiation", "2d"});
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_THAT(directivity_line(overridden.out), HasSubstr("2-D radiation, band strips, flat"));
    // The same figures as the options alone would give.
    EXPECT_EQ(overridden.out,
              sim_with({"--directivity", "--grid", "press", "--step", "30", "--strip=band"}).out);

    sim::RadiationTexts bad;
    bad[RadiationSetting::curvature] = "round";
    const tests::ProcessResult refused = report(bad, {});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("Curvature radius (m): expects inf (flat)"));
    // The option replaces the file's "round" before the texts are checked. Checking the file's
    // texts first would refuse this run.
    EXPECT_EQ(report(bad, {"--curvature", "inf"}).status, 0);
}

} // namespace
