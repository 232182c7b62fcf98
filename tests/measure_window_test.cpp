// Imported measurements on the real main window (offscreen): references on the listener and
// load plots, kept with the design, aligned, and the model fitted to them in a tamblor-sim child.
#include "frame/compare.hpp"
#include "frame/drive_window.hpp"
#include "frame/edit_menu.hpp"
#include "frame/file_menu.hpp"
#include "frame/fit_dialog.hpp"
#include "frame/measurements.hpp"
#include "frame/settings_store.hpp"
#include "frame/undo.hpp"
#include "frame/window_files.hpp"
#include "platform/files.hpp"
#include "platform/plot.hpp"
#include "process.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"
#include "window_fixture.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// A response set (0° and 60°) and an impedance exported by tamblor-sim from the default design
// with a wider spacing: the "measurement" of a panel built 10 % off its design.
class MeasureWindow : public tests::WindowTest {
protected:
    // The simulator runs once for the whole suite, so the tests share one export in folder_ and
    // compare against the same files. The step of 60 gives the two response files that
    // set_and_impedance() names, and --zma adds the impedance beside them.
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir; // NOLINT: lives for the suite
        const std::string dir = folder_->path().toStdString();
        const tests::ProcessResult made = tests::run_process(
            {TAMBLOR_SIM, "--spacing", built_spacing(), "--frd", dir, "--name", "meas", "--set",
             "--step", "60", "--drive", "--zma", dir + "/meas.zma"});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // Deleting the QTemporaryDir also removes the directory and its files from disk, including
    // what a test has written there itself.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // The base fixture goes first because each install takes its window. The press comes last, so
    // a test starts with a simulated design on the plots and not with empty axes.
    void SetUp() override {
        tests::WindowTest::SetUp();
        frame::install_file_menu(window);
        frame::install_edit_menu(window);
        frame::install_drive_window(window);
        frame::install_compare(window);
        frame::install_measurements(window);
        frame::install_fit_dialog(window, TAMBLOR_SIM);
        QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
        ASSERT_FALSE(status_is_error()) << status().toStdString();
    }
    static double design_spacing() { return std::stod(sim::default_texts()[sim::Field::spacing]); }
    // The child and the expectations share this factor of 1.1, so the fit test follows if the
    // default spacing changes. std::to_string keeps six decimals, which is the spacing the child
    // really builds.
    static std::string built_spacing() { return std::to_string(design_spacing() * 1.1); }
    static QString file(const char* name) { return folder_->filePath(name); }
    // Three files that become two references: the two angles share the stem "meas" and are
    // grouped, while the impedance stands alone.
    QStringList set_and_impedance() const {
        return {file("meas hor 0.frd"), file("meas hor 60.frd"), file("meas.zma")};
    }
    QWidget* listener() const { return control<QWidget>("axes2"); }
    // Names in list order, which is also the order of the indices that rename_reference and
    // remove_reference take.
    std::vector<std::string> reference_names() const {
        std::vector<std::string> names;
        for (const frame::Reference& r : frame::references(window).all()) {
            names.push_back(r.name);
        }
        return names;
    }

    static QTemporaryDir* folder_;
};

QTemporaryDir* MeasureWindow::folder_ = nullptr;

TEST_F(MeasureWindow, ImportsASetAndAnImpedanceAndKeepsThemWithTheDesign) {
    // Both calls put the window in a saved state, so that the modified flag checked further down
    // can be traced to what the test does and not to the setup.
    window->setWindowModified(false);
    frame::mark_saved(window);
    ASSERT_TRUE(frame::import_measurements(window, set_and_impedance()));
    EXPECT_FALSE(status_is_error());
    EXPECT_THAT(status().toStdString(), HasSubstr("Imported"));
    // One reference for the set (a curve per angle) and one for the impedance.
    EXPECT_THAT(reference_names(), ::testing::ElementsAre("meas", "meas impedance"));
    // The legend has one entry for the whole set although two curves are drawn; the curves' own
    // names are the angles, read from the reference below.
    EXPECT_THAT(platform::overlay_legend_names(listener()), ::testing::ElementsAre("meas"));
    std::vector<std::string> curves;
    for (const platform::KeptCurve& c :
         *frame::references(window).all().front().plots.at("axes2")) {
        curves.push_back(c.name);
    }
    EXPECT_THAT(curves, ::testing::ElementsAre("0°", "60°"));
    // The listener plot's CSV writes the set at its own frequencies, after the press's columns.
    const std::string csv = platform::plot_csv_text(listener());
    EXPECT_THAT(csv.substr(0, csv.find("\r\n")),
                ::testing::EndsWith(",frequency_hz 2,meas · 0° dB,meas · 60° dB"));
    // The drive window is opened after the import, so its load plot has to pick up a reference
    // that existed before the plot was shown.
    QMainWindow* drive = frame::open_drive_window(window);
    EXPECT_THAT(platform::overlay_legend_names(drive->findChild<QWidget*>("drive_load_axes")),
                ::testing::ElementsAre("meas impedance"));
    EXPECT_TRUE(window->isWindowModified());

    // Saved in the design itself, not as paths: the files may go.
    const std::vector<sim::MeasuredCurve> kept = frame::window_measurements(window);
    // Measurements are counted per file and references per group: two angles and one impedance
    // make three here, against two references above.
    ASSERT_EQ(kept.size(), 3u);
    QTemporaryDir saved;
    const std::string path = saved.filePath("with.tamblor").toStdString();
    frame::save_window_design(handles, path);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text, HasSubstr("\"measurements\""));
    EXPECT_EQ(text.find(folder_->path().toStdString()), std::string::npos);

    // The list is emptied before the design is opened, so whatever is found afterwards was read
    // from the file and is not left over from the import.
    frame::set_window_measurements(window, {});
    EXPECT_TRUE(frame::references(window).all().empty());
    frame::open_window_design(handles, path);
    const std::vector<sim::MeasuredCurve> back = frame::window_measurements(window);
    ASSERT_EQ(back.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(back[i].curve.name, kept[i].curve.name);
        // The comparison is exact, without a tolerance: the numbers in the design file must carry
        // enough digits to give back the same doubles. The name is compared beside it, since the
        // references are grouped again from what was read.
        EXPECT_TRUE((back[i].curve.value == kept[i].curve.value).all());
    }
    EXPECT_THAT(reference_names(), ::testing::ElementsAre("meas", "meas impedance"));

    // Renaming and removing the reference renames and removes the measurements.
    frame::rename_reference(window, 0, "built");
    // Only the stem of the name changes and the angle part stays: "meas hor 0" becomes "built hor
    // 0".
    EXPECT_EQ(frame::window_measurements(window).front().curve.name, "built hor 0");
    frame::remove_reference(window, 1);
    // Removing the impedance reference takes one of the three measurements and leaves the two
    // angles of the set.
    EXPECT_EQ(frame::window_measurements(window).size(), 2u);
    EXPECT_THAT(reference_names(), ::testing::ElementsAre("built"));
}

TEST_F(MeasureWindow, ARefusedFileLeavesEverythingAsItWas) {
    ASSERT_TRUE(frame::import_measurements(window, {file("meas hor 0.frd")}));
    const std::vector<std::string> before = platform::overlay_legend_names(listener());
    const QString bad = file("falling.frd");
    std::ofstream(bad.toStdString()) << "* made by hand\n100 80\n90 81\n";
    // The good file comes first in the list, so an import that kept files until it met the bad one
    // would leave two measurements instead of one.
    EXPECT_FALSE(frame::import_measurements(window, {file("meas hor 60.frd"), bad}));
    EXPECT_TRUE(status_is_error());
    EXPECT_THAT(status().toStdString(), HasSubstr("falling"));
    EXPECT_THAT(status().toStdString(), HasSubstr("line 3"));
    EXPECT_EQ(frame::window_measurements(window).size(), 1u);
    EXPECT_EQ(platform::overlay_legend_names(listener()), before);
    EXPECT_EQ(frame::references(window).all().size(), 1u);
}

TEST_F(MeasureWindow, AlignmentSaysWhatItAppliedAndFitsTheOffset) {
    ASSERT_TRUE(frame::import_measurements(window, {file("meas hor 0.frd")}));
    // The first level as it stands in the file. The later checks measure the drawn curve against
    // it, because the alignment changes what is drawn and not this value.
    const double read = frame::window_measurements(window).front().curve.value(0);
    QDialog* d = frame::open_alignment_dialog(window);
    auto* distance = d->findChild<QLineEdit*>("alignment_distance");
    auto* message = d->findChild<QLabel*>("alignment_message");
    // Said to be measured at twice the design's distance: 6 dB louder at the design's.
    const double r = std::stod(sim::default_texts()[sim::Field::distance]);
    // Twice the distance adds 20·log10(2) = 6.0206 dB, which the message shows as +6.02.
    distance->setText(QString::number(2 * r));
    QTest::mouseClick(d->findChild<QPushButton*>("alignment_apply"), Qt::LeftButton);
    EXPECT_THAT(message->text().toStdString(), HasSubstr("+6.02 dB"));
    const auto curves = frame::references(window).all().front().plots.at("axes2");
    EXPECT_NEAR(curves->front().y.front() - read, 6.0206, 1e-3);
    // The fitted offset takes it back onto the live curve of the design it was made from.
    edit("spacing_edit")->setText(QString::fromStdString(built_spacing()));
    QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    // With the built spacing simulated, the live curve is the one the file was exported from. The
    // only difference left is the 6.02 dB added for distance, so the fitted offset has to be about
    // -6.02 and the drawn level returns to the value read.
    QTest::mouseClick(d->findChild<QPushButton*>("alignment_fit"), Qt::LeftButton);
    EXPECT_NEAR(d->findChild<QLineEdit*>("alignment_offset")->text().toDouble(), -6.02, 0.011)
        << message->text().toStdString();
    EXPECT_NEAR(frame::references(window).all().front().plots.at("axes2")->front().y.front(), read,
                0.011);
    // Pressed at half the distance, the reference follows: 6 dB more than before.
    const double aligned =
        frame::references(window).all().front().plots.at("axes2")->front().y.front();
    // The measured distance stays at 2r while the design's goes from r to r/2. The distance term
    // therefore grows from 20·log10(2) = 6.02 dB to 20·log10(4) = 12.04 dB, and the fitted offset
    // is unchanged.
    edit("distance_edit")->setText(QString::number(r / 2));
    QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    EXPECT_NEAR(frame::references(window).all().front().plots.at("axes2")->front().y.front() -
                    aligned,
                6.0206, 1e-3);
    // A refused value says so and changes nothing.
    distance->setText("-1");
    QTest::mouseClick(d->findChild<QPushButton*>("alignment_apply"), Qt::LeftButton);
    EXPECT_THAT(message->text().toStdString(), HasSubstr("Measured distance"));
    // Exact equality works because the distance was typed through QString::number, which keeps six
    // significant digits; a default distance whose double needs more would have to be compared
    // with a tolerance.
    EXPECT_EQ(frame::window_measurements(window).front().alignment.distance, 2 * r);
}

TEST_F(MeasureWindow, FitRecoversTheBuiltSpacingAndApplyIsUndoable) {
    ASSERT_TRUE(frame::import_measurements(window, set_and_impedance()));
    QDialog* d = frame::open_fit_dialog(window);
    d->findChild<QCheckBox*>("fit_parameter_spacing")->setChecked(true);
    d->findChild<QLineEdit*>("fit_band")->setText("50:20000");
    auto* report = d->findChild<QLabel*>("fit_report");
    auto* apply = d->findChild<QPushButton*>("fit_apply");
    QTest::mouseClick(d->findChild<QPushButton*>("fit_run"), Qt::LeftButton);
    // The fit runs in a child process, so the wait keeps the event loop turning for up to 60 s. A
    // report containing "fail" ends it early too, and the expectations on the report then show
    // that text instead of a timeout.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return apply->isEnabled() || report->text().contains("fail"); }, 60000))
        << report->text().toStdString();
    EXPECT_THAT(report->text().toStdString(), HasSubstr("RMS difference"));
    EXPECT_THAT(report->text().toStdString(), HasSubstr("spacing: "));
    QTest::mouseClick(apply, Qt::LeftButton);
    const double fitted = edit("spacing_edit")->text().toDouble();
    // Within 1 % of the built spacing. The design starts 10 % away, so a fit that never moved from
    // its start would miss this.
    EXPECT_NEAR(fitted, design_spacing() * 1.1, design_spacing() * 1.1 * 0.01);
    // A single undo has to bring back the exact default text, so applying the fit must count as
    // one step.
    frame::undo(window);
    EXPECT_EQ(edit("spacing_edit")->text().toStdString(),
              sim::default_texts()[sim::Field::spacing]);

    // Nothing ticked: a message, no child.
    d->findChild<QCheckBox*>("fit_parameter_spacing")->setChecked(false);
    // No wait follows this click: the message must be there as soon as the handler returns.
    QTest::mouseClick(d->findChild<QPushButton*>("fit_run"), Qt::LeftButton);
    EXPECT_THAT(report->text().toStdString(), HasSubstr("Tick at least one parameter"));
}

// With the membrane film on, the film's settings are offered and fitted: a narrow panel whose
// film was built at 420 N/m where the design says 300.
TEST_F(MeasureWindow, FitsTheFilmWhileItIsTheMembrane) {
    // The same segments and resistors are written into the built design below, so that tension is
    // the only setting in which the two panels differ.
    edit("segment_edit")->setText("4 4 4");
    edit("resistor_edit")->setText("1 47 100");
    sim::DiaphragmTexts film;
    film[sim::DiaphragmSetting::damping] = "10";
    frame::set_window_diaphragm_texts(window, film);
    QDialog* d = frame::open_fit_dialog(window);
    EXPECT_EQ(d->findChild<QCheckBox*>("fit_parameter_tension"), nullptr); // the ideal film
    sim::RadiationTexts radiation = frame::window_radiation_texts(window);
    radiation[sim::RadiationSetting::film] = "membrane";
    frame::set_window_radiation_texts(window, radiation);
    // The dialog stays open while the film changes, so its list of parameters must follow the
    // window's settings. The pointer is looked up only now because the checkbox did not exist
    // before.
    QCheckBox* tension = d->findChild<QCheckBox*>("fit_parameter_tension");
    ASSERT_NE(tension, nullptr);

    QTemporaryDir dir;
    // Copied from the window's film, so the damping of 10 is on both sides and only the tension is
    // replaced.
    sim::DiaphragmTexts built = film;
    built[sim::DiaphragmSetting::tension] = "420";
    const std::string design = dir.filePath("built.json").toStdString();
    sim::FieldTexts texts = sim::default_texts();
    texts[sim::Field::segment] = "4 4 4";
    texts[sim::Field::resistor] = "1 47 100";
    platform::write_file(
        design, sim::design_json(texts, sim::default_drive_texts(), radiation, {}, {}, built));
    const tests::ProcessResult made = tests::run_process(
        {TAMBLOR_SIM, "--design", design, "--frd", dir.path().toStdString(), "--name", "film"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(frame::import_measurements(window, {dir.filePath("film hor 0.frd")}));
    tension->setChecked(true);
    d->findChild<QLineEdit*>("fit_band")->setText("100:20000");
    auto* report = d->findChild<QLabel*>("fit_report");
    auto* apply = d->findChild<QPushButton*>("fit_apply");
    QTest::mouseClick(d->findChild<QPushButton*>("fit_run"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return apply->isEnabled() || report->text().contains("fail"); }, 60000))
        << report->text().toStdString();
    QTest::mouseClick(apply, Qt::LeftButton);
    const std::string fitted =
        frame::window_diaphragm_texts(window)[sim::DiaphragmSetting::tension];
    // 420 N/m within 1 %, reached from the design's own value; the next check shows that applying
    // one fitted setting leaves the damping beside it alone.
    EXPECT_NEAR(std::stod(fitted), 420, 4.2) << report->text().toStdString();
    EXPECT_EQ(frame::window_diaphragm_texts(window)[sim::DiaphragmSetting::damping], "10");
}

} // namespace
