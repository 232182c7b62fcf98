#include "model/error.hpp"
#include "sim/cta2034.hpp"
#include "sim/design_file.hpp"
#include "sim/diaphragm.hpp"
#include "sim/directivity.hpp"
#include "sim/radiation_settings.hpp"
#include "sim/room.hpp"
#include "sim_process.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using sim::DiaphragmSetting;
using sim::RadiationSetting;
using ::testing::HasSubstr;

sim::Design design_with_bias(const char* bias) {
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = bias;
    return sim::design_from_texts(texts);
}

sim::RadiationTexts membrane(const char* model = "2d") {
    sim::RadiationTexts texts;
    texts[RadiationSetting::radiation] = model;
    texts[RadiationSetting::film] = "membrane";
    return texts;
}

// Largest difference over the largest value, row by row.
double worst_row_error(const model::ComplexMatrix& got, const model::ComplexMatrix& want) {
    double worst = 0;
    for (Eigen::Index i = 0; i < want.rows(); ++i) {
        worst = std::max(worst, (got.row(i) - want.row(i)).abs().maxCoeff() /
                                    want.row(i).abs().maxCoeff());
    }
    return worst;
}

// ---- the setting ---------------------------------------------------------------------------

TEST(FilmSetting, MembraneTakesTheDesignsFilmTextsAndTheIdealFilmReadsNone) {
    const sim::Design design = design_with_bias("2000");
    sim::DiaphragmTexts film;
    film[DiaphragmSetting::tension] = "450";
    film[DiaphragmSetting::supports] = "-50 50";
    const sim::RadiationSettings on = sim::radiation_from_texts(membrane(), film, design);
    ASSERT_TRUE(on.film);
    EXPECT_EQ(on.film->tension, 450);
    EXPECT_EQ(on.film->support_spacing, design.h); // blank: the panel's height
    EXPECT_EQ(on.film->supports, (std::vector<double>{-0.05, 0.05}));
    EXPECT_TRUE(on.is_press_model()); // the geometry is the press's whatever the film
    EXPECT_THAT(sim::radiation_summary(on), HasSubstr("flat, membrane film"));

    // The ideal film leaves the film's texts unread, a bad one included.
    film[DiaphragmSetting::tension] = "-1";
    const sim::RadiationSettings off = sim::radiation_from_texts({}, film, design);
    EXPECT_FALSE(off.film);
    EXPECT_THAT(sim::radiation_summary(off), ::testing::Not(HasSubstr("film")));

    const struct {
        sim::RadiationTexts radiation;
        const char* key;
        const char* message;
    } refused[] = {
        {membrane(), "tension", "Film tension (N/m): expects one number above 0"},
        {[] {
             sim::RadiationTexts t;
             t[RadiationSetting::film] = "mylar";
             return t;
         }(),
         "film", "Diaphragm: expects ideal or membrane, got \"mylar\""},
    };
    for (const auto& c : refused) {
        try {
            (void)sim::radiation_from_texts(c.radiation, film, design);
            ADD_FAILURE() << c.message;
        } catch (const model::Error& e) {
            EXPECT_EQ(e.id(), c.key);
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// ---- every listener figure follows the film ------------------------------------------------

// A massless film of negligible tension (a bias low enough that it holds) passes the force to
// the air: the strip-drive path then gives the ideal film's q, within what the continuous μ's
// strip means cost at their jumps (about 3e-3 at 20 kHz on the default mesh, halving as the
// elements per strip double).
TEST(FilmDrive, ANegligibleMembraneGivesTheIdealFilmsResponse) {
    const sim::Design design = design_with_bias("0.001");
    model::Vector f(5);
    f << 20, 200, 2000, 8000, 20000;
    for (const char* model : {"2d", "3d"}) {
        SCOPED_TRACE(model);
        sim::RadiationSettings film = sim::radiation_from_texts(membrane(model), {}, design);
        film.film->thickness = 0;
        film.film->tension = 1e-9;
        sim::RadiationSettings ideal = film;
        ideal.film.reset();
        const sim::SimulationResult with = sim::simulate_at(design, film, f, 4);
        const sim::SimulationResult without = sim::simulate_at(design, ideal, f, 4);
        EXPECT_LT(worst_row_error(with.q, without.q), 5e-3);
        EXPECT_TRUE((with.p == without.p).all()); // p stays the press's strip pressure
    }
}

// With the film set, the strip drive is run_diaphragm's μ̄/2 (row 0, one step below, repeating
// row 1), and the 3-D figures are film_response through the finite-height sum: simulate_at, the
// directivity's circle and the press's grid convention of simulate all give those numbers.
TEST(FilmDrive, ThreeDFiguresAreTheFilmsResponseThroughTheFiniteHeightSum) {
    const sim::Design design = design_with_bias("2000");
    sim::RadiationTexts texts = membrane("3d");
    texts[RadiationSetting::listener_height] = "0.2";
    const sim::RadiationSettings settings = sim::radiation_from_texts(texts, {}, design);
    model::Vector f(4);
    f << 40, 300, 3000, 15000;
    const sim::DiaphragmResult film = sim::run_diaphragm(design, *settings.film, {}, f, {}, 4);
    const model::ComplexMatrix want = sim::film_response(design, settings, f, film.air_load, 4);

    const sim::StripDrive drive = sim::strip_drive(design, settings, f, 4);
    ASSERT_EQ(drive.p.rows(), f.size() + 1);
    EXPECT_TRUE((drive.p.bottomRows(f.size()) == film.air_load / 2).all());
    EXPECT_TRUE((drive.p.row(0) == drive.p.row(1)).all());

    const sim::SimulationResult at = sim::simulate_at(design, settings, f, 4);
    EXPECT_LT(worst_row_error(at.q, want), 1e-12);
    // Not the ideal film's: the film's mass and the air change the level by decibels.
    sim::RadiationSettings ideal = settings;
    ideal.film.reset();
    EXPECT_GT(worst_row_error(sim::simulate_at(design, ideal, f, 4).q, want), 0.1);

    // The directivity's circle at the design's own angles (0 15 30 45 60).
    sim::DirectivityJob job(design, settings, f, 15, false, 4);
    job.advance(job.total(), 4);
    const sim::Directivity d = job.result(4);
    for (Eigen::Index a = 0; a < design.phi.size(); ++a) {
        Eigen::Index col = 0;
        (d.angles - design.phi(a)).abs().minCoeff(&col);
        EXPECT_LT((d.q.col(col) - want.col(a)).abs().maxCoeff(), 1e-12 * want.abs().maxCoeff())
            << design.phi(a) << "°";
    }
}

// The press's grid computes its first row at the second frequency: with the film, simulate keeps
// that, and its other rows are the film's at their own frequencies.
TEST(FilmDrive, PressGridKeepsItsFirstRowConvention) {
    const sim::Design design = design_with_bias("2000");
    const sim::RadiationSettings settings = sim::radiation_from_texts(membrane(), {}, design);
    const sim::SimulationResult press = sim::simulate(design, settings, 0);
    const model::Vector f = press.f.tail(press.f.size() - 1);
    const sim::SimulationResult exact = sim::simulate_at(design, settings, f, 0);
    EXPECT_TRUE((press.q.bottomRows(f.size()) == exact.q).all());
    EXPECT_TRUE((press.q.row(0) == press.q.row(1)).all());
}

// The default design's film collapses at its own 5 kV bias: every run that needs it is refused
// with run_diaphragm's message, before any sum.
TEST(FilmDrive, ACollapsingFilmIsRefusedByEveryListenerFigure) {
    const sim::Design design = sim::design_from_texts(sim::default_texts());
    const sim::RadiationSettings two_d = sim::radiation_from_texts(membrane(), {}, design);
    const sim::RadiationSettings three_d = sim::radiation_from_texts(membrane("3d"), {}, design);
    const model::Vector f = model::Vector::Constant(1, 1000.0);
    const std::vector<std::pair<const char*, std::function<void()>>> runs = {
        {"simulate", [&] { (void)sim::simulate(design, two_d, 1); }},
        {"simulate_at", [&] { (void)sim::simulate_at(design, three_d, f, 1); }},
        {"directivity", [&] { (void)sim::directivity(design, two_d, sim::GridKind::press, 30); }},
        {"cta2034", [&] { (void)sim::cta2034(design, three_d, sim::GridKind::press, 1); }},
        {"room",
         [&] {
             (void)sim::room_response(design, three_d, sim::room_from_texts({}, design), f, 1);
         }},
    };
    for (const auto& [name, run] : runs) {
        try {
            run();
            ADD_FAILURE() << name << " ran";
        } catch (const model::Error& e) {
            EXPECT_EQ(e.id(), "diaphragm") << name;
            EXPECT_THAT(e.what(), HasSubstr("collapses onto a stator at 5000 V bias")) << name;
        }
    }
}

// ---- the design file -----------------------------------------------------------------------

TEST(DesignFileVersion4, KeepsTheFilmAndReadsVersion3WithTheDefaults) {
    sim::DiaphragmTexts film;
    film[DiaphragmSetting::thickness] = "3.5";
    film[DiaphragmSetting::supports] = "-60 60";
    film[DiaphragmSetting::excursion_limit] = "0.9"; // kept as typed; not checked by the file
    sim::RadiationTexts radiation = membrane("3d");
    const std::string json =
        sim::design_json(sim::default_texts(), sim::default_drive_texts(), radiation, {}, {}, film);
    EXPECT_THAT(json, HasSubstr("\"version\": 4"));
    const sim::DesignFile back = sim::parse_design_file(json, "film.tamblor");
    EXPECT_EQ(back.diaphragm, film);
    EXPECT_EQ(back.radiation.text, radiation.text);

    // Version 3 as saved before the film: no "diaphragm" object, no "film" key.
    QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    root.remove("diaphragm");
    QJsonObject old_radiation = root["radiation"].toObject();
    old_radiation.remove("film");
    root["radiation"] = old_radiation;
    root["version"] = 3;
    const sim::DesignFile v3 =
        sim::parse_design_file(QJsonDocument(root).toJson().toStdString(), "v3.tamblor");
    EXPECT_EQ(v3.diaphragm, sim::DiaphragmTexts{});
    EXPECT_EQ(v3.radiation[RadiationSetting::film], "ideal");
    EXPECT_EQ(v3.radiation[RadiationSetting::radiation], "3d");

    // A broken "diaphragm" is refused naming the file and the key.
    const auto with = [&](const std::function<void(QJsonObject&)>& change) {
        QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
        change(r);
        return QJsonDocument(r).toJson().toStdString();
    };
    const std::pair<std::string, const char*> broken[] = {
        {with([](QJsonObject& r) { r["diaphragm"] = 7; }), "\"diaphragm\" is not an object"},
        {with([](QJsonObject& r) {
             QJsonObject d = r["diaphragm"].toObject();
             d.remove("tension");
             r["diaphragm"] = d;
         }),
         "the diaphragm setting \"tension\" is missing"},
        {with([](QJsonObject& r) {
             QJsonObject d = r["diaphragm"].toObject();
             d["film-density"] = 1390;
             r["diaphragm"] = d;
         }),
         "the diaphragm setting \"film-density\" is not a text"},
        {with([](QJsonObject& r) {
             QJsonObject d = r["radiation"].toObject();
             d["film"] = true;
             r["radiation"] = d;
         }),
         "the radiation setting \"film\" is not a text"},
    };
    for (const auto& c : broken) {
        EXPECT_THAT([&] { (void)sim::parse_design_file(c.first, "bad.tamblor"); },
                    ::testing::ThrowsMessage<model::Error>(
                        HasSubstr(std::string("Design file \"bad.tamblor\": ") + c.second)));
    }
}

// ---- tamblor-sim ---------------------------------------------------------------------------

using tests::sim_with;

std::string q_of(const std::string& json) {
    const std::size_t at = json.find("\"q\": ");
    return json.substr(at, json.find(']', json.find("\"im\"", at)) - at);
}

// --design runs with the file's film and its texts; --film overrides the file's choice, and a
// collapsing film is refused with its message.
TEST(TamblorSimFilm, DesignFileFilmRunsUnderTheOptions) {
    const fs::path file =
        fs::temp_directory_path() / ("tamblor-film-" + std::to_string(::getpid()) + ".tamblor");
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::bias] = "2000";
    sim::DiaphragmTexts film;
    film[DiaphragmSetting::tension] = "400";
    sim::save_design(file.string(), texts, sim::default_drive_texts(), membrane(), {}, {}, film);

    const tests::ProcessResult on = sim_with({"--design", file.string(), "--json"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_THAT(on.out, HasSubstr("\"film\": \"membrane\"}"));
    EXPECT_THAT(on.out, HasSubstr("\"diaphragm\": {\"film-thickness\": \"6\""));
    EXPECT_THAT(on.out, HasSubstr("\"tension\": \"400\""));
    const tests::ProcessResult off =
        sim_with({"--design", file.string(), "--json", "--film", "ideal"});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(q_of(on.out), q_of(off.out));
    EXPECT_EQ(q_of(off.out), q_of(sim_with({"--json", "--static", "2000"}).out));
    EXPECT_THAT(off.out, ::testing::Not(HasSubstr("\"diaphragm\"")));

    // The directivity table and a response set's files say which film made them.
    const fs::path folder =
        fs::temp_directory_path() / ("tamblor-film-set-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const tests::ProcessResult set =
        sim_with({"--design", file.string(), "--directivity", "--frd", folder.string(), "--set",
                  "--grid", "press", "--step", "90"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_THAT(set.out, HasSubstr("2-D radiation, line strips, flat, membrane film)"));
    std::ifstream frd(folder / "tamblor hor 0.frd");
    const std::string head((std::istreambuf_iterator<char>(frd)), std::istreambuf_iterator<char>());
    EXPECT_THAT(head, HasSubstr("Radiation: 2-D radiation, line strips, flat, membrane film"));
    fs::remove_all(folder);

    const tests::ProcessResult collapses = sim_with({"--film", "membrane"});
    EXPECT_EQ(collapses.status, 2);
    EXPECT_THAT(collapses.err, HasSubstr("Diaphragm: the film collapses onto a stator"));
    const tests::ProcessResult bad = sim_with({"--film=paper"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("Diaphragm: expects ideal or membrane, got \"paper\""));
    fs::remove(file);
}

} // namespace
