/*
 * Drives the window through its widgets and checks that the plots, report, status line and files
 * agree with results computed straight from the model. A typical test sets field texts, clicks the
 * button and compares the drawn curves with a result built from the same texts, bypassing the
 * plotting code. Tests of refused input keep the result of a good press, break a field, press
 * again and expect the kept result still on screen. The file tests add a scratch folder and call
 * the save, open and export functions on the window's handles instead of going through dialogs.
 */
#include "frame/file_menu.hpp"
#include "frame/press.hpp"
#include "frame/window_files.hpp"
#include "model/error.hpp"
#include "model/model.hpp"
#include "platform/plot.hpp"
#include "platform/text.hpp"
#include "sim/design_file.hpp"
#include "sim/parameters.hpp"
#include "sim/simulation.hpp"
#include "window_fixture.hpp"

#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gmock/gmock.h>
#include <qcustomplot.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

// Shared helpers for pressing the button and reading back what it drew. They find widgets by name
// at each call, so they keep working after a test replaces the window.
class Press : public tests::WindowTest {
protected:
    QCustomPlot* axes1() const { return control<QCustomPlot>("axes1"); }
    QCustomPlot* axes2() const { return control<QCustomPlot>("axes2"); }
    void press() const {
        QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    }

    // What the model gives for the texts the window holds now.
    [[nodiscard]] sim::SimulationResult model_result() const {
        // Reads the widgets at the time of the call, not at the last press. To compare with an
        // earlier press, a test must take this result before it edits a field.
        sim::FieldTexts texts;
        for (std::size_t i = 0; i < sim::field_count; ++i) {
            // The temporary std::string lives until the end of the full expression, so the pointer
            // from c_str() stays valid during the lookup.
            texts.text[i] =
                edit(std::string(sim::field_infos()[i].tag).c_str())->text().toStdString();
        }
        // The menu counts from 0 and the design from 1: the first item, the ladder network,
        // becomes 1 and the second, the parallel network, becomes 2.
        texts.segmentation = control<QComboBox>("segmentation_menu")->currentIndex() + 1;
        return sim::simulate(sim::design_from_texts(texts));
    }

    // The title must be in the top left cell of the layout. QCustomPlot puts its axis rect there
    // by default, so this holds only once a title row has been inserted above it; for any other
    // element the cast gives null.
    static QString title_of(QCustomPlot* plot) {
        return qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0))->text();
    }

    // Every curve's points equal the levels, column by column; x is the grid in Hz.
    static void expect_curves(QCustomPlot* plot, const model::RealMatrix& levels,
                              const model::Vector& f) {
        // A failed ASSERT leaves only this helper and the calling test runs on. It stops the loops
        // below from indexing graphs or points that do not exist.
        ASSERT_EQ(plot->graphCount(), levels.cols());
        for (int k = 0; k < plot->graphCount(); ++k) {
            const auto data = plot->graph(k)->data();
            ASSERT_EQ(data->size(), 101);
            for (int i = 0; i < 101; ++i) {
                const auto point = data->at(i);
                // Keys and values are compared exactly, without a tolerance: the same texts run
                // through the same calculation must give the same doubles, and plotting must not
                // round them.
                EXPECT_EQ(point->key, f(i));
                const double want = levels(i, k);
                // NaN never equals itself, so EXPECT_EQ would fail even where the curve rightly
                // holds a NaN.
                if (std::isnan(want)) {
                    EXPECT_TRUE(std::isnan(point->value));
                } else {
                    EXPECT_EQ(point->value, want) << "curve " << k << " point " << i;
                }
            }
        }
    }

    // The frequency axis is fixed at 10 Hz to 100 kHz, while the level axis follows the data with
    // 5 dB to spare at each end: levels from -20 to 90 dB give an axis from -25 to 95.
    static void expect_limits(QCustomPlot* plot, const model::RealMatrix& levels) {
        EXPECT_EQ(plot->xAxis->range().lower, 10);
        EXPECT_EQ(plot->xAxis->range().upper, 100000);
        EXPECT_EQ(plot->xAxis->scaleType(), QCPAxis::stLogarithmic);
        EXPECT_DOUBLE_EQ(plot->yAxis->range().lower, levels.minCoeff() - 5);
        EXPECT_DOUBLE_EQ(plot->yAxis->range().upper, levels.maxCoeff() + 5);
    }

    // An empty label still splits into one empty string, so report()[0] exists even before the
    // first press.
    [[nodiscard]] QStringList report() const {
        return control<QLabel>("report_text")->text().split('\n');
    }
};

// Checks everything one press of the default design shows: curves, limits, pens, labels, titles,
// mouse interactions, report and status.
TEST_F(Press, DefaultDesignDrawsTheModel) {
    press();
    ASSERT_FALSE(status_is_error()) << status().toStdString();
    const sim::SimulationResult want = model_result();
    const model::RealMatrix strips = model::db(want.p);
    const model::RealMatrix listener = model::db(want.q);

    expect_curves(axes1(), strips, want.f);
    expect_limits(axes1(), strips);
    for (int k = 0; k < axes1()->graphCount(); ++k) {
        EXPECT_EQ(axes1()->graph(k)->pen().color(), QColor(Qt::blue));
        EXPECT_EQ(axes1()->graph(k)->pen().style(), Qt::SolidLine);
    }
    // All 96 strips have a graph with full data, as expect_curves has just checked; repeats are
    // only hidden. The centre segment shows once and each of the other five once per side: 1 + 2 *
    // 5 = 11.
    int drawn = 0;
    for (int k = 0; k < axes1()->graphCount(); ++k) {
        drawn += axes1()->graph(k)->visible() ? 1 : 0;
    }
    EXPECT_EQ(drawn, 11) << "a strip equal to its neighbour is not painted twice: 6 segments, "
                            "the outer five on both sides";
    EXPECT_EQ(axes1()->xAxis->label(), "");
    EXPECT_EQ(axes1()->yAxis->label(), "Sensitivity (dB)");
    EXPECT_EQ(title_of(axes1()), "Sensitivity directly at ESL diaphragm @ 2.83V");

    expect_curves(axes2(), listener, want.f);
    expect_limits(axes2(), listener);
    // Listener curves take their colours from the default order by position, one per angle, unlike
    // the strips, which are all blue.
    for (int k = 0; k < axes2()->graphCount(); ++k) {
        EXPECT_EQ(axes2()->graph(k)->pen().color(),
                  platform::default_colour_order()[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(axes2()->xAxis->label(), "Frequency (Hz)");
    EXPECT_EQ(axes2()->yAxis->label(), "Sensitivity (dB)");
    // The trailing spaces are part of the title and count in the comparison.
    EXPECT_EQ(title_of(axes2()), "Sensitivity at listener distance @ 2.83V   ");

    for (QCustomPlot* plot : {axes1(), axes2()}) {
        EXPECT_TRUE(plot->xAxis->grid()->visible());
        EXPECT_TRUE(plot->yAxis->grid()->visible());
        EXPECT_TRUE(plot->interactions().testFlag(QCP::iRangeZoom));
        EXPECT_TRUE(plot->interactions().testFlag(QCP::iRangeDrag));
    }
    EXPECT_EQ(report(),
              (QStringList{"Total wire count :    96", "", "Total ESL width :   28.8 cm"}));
    EXPECT_THAT(status().toStdString(),
                HasSubstr("Ladder network: 96 strips, 5 angles, computed in"));
}

TEST_F(Press, SecondMenuItemRunsTheParallelNetwork) {
    control<QComboBox>("segmentation_menu")->setCurrentIndex(1);
    press();
    const sim::SimulationResult want = model_result();
    const model::Vector w = model::omega();
    // Calls the parallel model directly with the default design, which the window's fields still
    // hold. Comparing with model_result alone would not show that the menu choice reaches this
    // network, since both sides would go through sim::simulate.
    const sim::Design d = sim::design_from_texts(sim::default_texts());
    EXPECT_TRUE(
        (want.p == model::eslfiltpar(w, d.d, d.h, d.dx, d.Nx, d.R, d.Ntrafo, d.Vstatic)).all());
    expect_curves(axes1(), model::db(want.p), want.f);
    expect_curves(axes2(), model::db(want.q), want.f);
    EXPECT_THAT(status().toStdString(), HasSubstr("Parallel network"));
}

TEST_F(Press, SecondPressReplacesEveryCurve) {
    press();
    // The first number counts the centre segment's strips and each later one counts the strips on
    // either side: 10 + 2 * 5 = 20 curves, down from 96, so any left over from the first press
    // would show in the count.
    edit("segment_edit")->setText("10 5");
    edit("resistor_edit")->setText("2.2 22");
    edit("angle_edit")->setText("-30 30");
    press();
    const sim::SimulationResult want = model_result();
    expect_curves(axes1(), model::db(want.p), want.f);
    expect_curves(axes2(), model::db(want.q), want.f);
    EXPECT_EQ(axes1()->graphCount(), 20);
    EXPECT_EQ(axes2()->graph(0)->pen().color(), platform::default_colour_order()[0])
        << "the colour order starts again after clearing";
    EXPECT_EQ(report()[0], "Total wire count :    20");
}

TEST_F(Press, BadFieldChangesNothingDrawn) {
    press();
    // Taken while the fields still hold the pressed texts; model_result would read the bad ones
    // later.
    const sim::SimulationResult before = model_result();
    const QStringList report_before = report();
    const QCPRange y_before = axes1()->yAxis->range();
    for (const auto& [tag, text] : std::vector<std::pair<const char*, const char*>>{
             {"segment_edit", "16 8.5"}, {"resistor_edit", "1 47"}, {"static_edit", ""}}) {
        // Each round puts the old text back, so exactly one field is bad at a time and the error
        // must come from that field. The message has to quote the rejected text, even when it is
        // empty.
        const QString old = edit(tag)->text();
        edit(tag)->setText(text);
        press();
        EXPECT_TRUE(status_is_error()) << tag;
        EXPECT_THAT(status().toStdString(), HasSubstr(std::string("got \"") + text + "\"")) << tag;
        expect_curves(axes1(), model::db(before.p), before.f);
        expect_curves(axes2(), model::db(before.q), before.f);
        EXPECT_EQ(axes1()->yAxis->range(), y_before);
        EXPECT_EQ(report(), report_before);
        edit(tag)->setText(old);
    }
    // Here each field can be read on its own and only the combination is wrong: the parallel
    // network wants one resistor per segment, and seven values stand against the default six
    // segments.
    control<QComboBox>("segmentation_menu")->setCurrentIndex(1);
    edit("resistor_edit")->setText("1 47 100 150 220 330 470");
    press();
    EXPECT_THAT(status().toStdString(), HasSubstr("exactly one resistor per segment"));
    expect_curves(axes1(), model::db(before.p), before.f);
}

TEST_F(Press, NoAnglesLeavesAnEmptyListenerPlot) {
    press();
    // An empty angle list is allowed, unlike the empty static_edit above. The strips are still
    // computed and drawn, the listener plot keeps its title and label but loses its old curves,
    // and the status says why.
    edit("angle_edit")->setText("");
    press();
    EXPECT_FALSE(status_is_error());
    EXPECT_THAT(status().toStdString(), HasSubstr("no listening angle given"));
    EXPECT_EQ(axes2()->graphCount(), 0);
    EXPECT_EQ(title_of(axes2()), "Sensitivity at listener distance @ 2.83V   ");
    EXPECT_EQ(axes2()->xAxis->label(), "Frequency (Hz)");
    EXPECT_EQ(axes1()->graphCount(), 96);
    EXPECT_EQ(report()[0], "Total wire count :    96");
}

TEST_F(Press, NonFiniteResultsAreRefusedAndThePlotsKept) {
    press();
    const sim::SimulationResult before = model_result();
    // So close that the centre strip of an odd panel is on the listener: the sum is not finite.
    edit("segment_edit")->setText("3 2");
    // Two resistors for two segments keep the rest of the design valid, so the refusal comes from
    // the result and not from reading the fields. The panel has 3 + 2 * 2 = 7 strips, which puts
    // the middle one at offset zero.
    edit("resistor_edit")->setText("1 2");
    edit("distance_edit")->setText("1e-300");
    edit("angle_edit")->setText("0 30");
    press();
    EXPECT_TRUE(status_is_error());
    EXPECT_THAT(status().toStdString(), HasSubstr("The listener response is not finite at 0°"));
    expect_curves(axes1(), model::db(before.p), before.f);
    // Five curves are those of the first press; the refused design asked for two angles.
    EXPECT_EQ(axes2()->graphCount(), 5);
}

TEST_F(Press, EditingWithoutPressingChangesNothing) {
    press();
    const sim::SimulationResult before = model_result();
    // Real key events, so that whatever the edit does on typing or Return would run as it does for
    // a user.
    QTest::keyClicks(edit("height_edit"), "5");
    QTest::keyClick(edit("height_edit"), Qt::Key_Return);
    control<QComboBox>("segmentation_menu")->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only when a user picks an item, so
    // the test emits it by hand.
    emit control<QComboBox>("segmentation_menu")->activated(1);
    expect_curves(axes1(), model::db(before.p), before.f);
    EXPECT_EQ(report()[0], "Total wire count :    96");
    press();
    const sim::SimulationResult after = model_result();
    EXPECT_FALSE((after.p == before.p).all()) << "the press used both new values";
    expect_curves(axes1(), model::db(after.p), after.f);
}

TEST_F(Press, F5AndAltAcceleratorPress) {
    QApplication::setActiveWindow(window);
    // Qt delivers shortcuts only to the active window; without this wait the F5 key could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_F5);
    EXPECT_EQ(axes1()->graphCount(), 96);
    // One angle gives one listener curve, which tells the second press apart from the first with
    // its five.
    edit("angle_edit")->setText("0");
    edit("angle_edit")->setFocus();
    QTest::keyClick(edit("angle_edit"), Qt::Key_S, Qt::AltModifier);
    // The accelerator animates the button and clicks it a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return axes2()->graphCount() == 1; }, 2000));
}

TEST_F(Press, ListenerCurvesAreNamedByAngle) {
    edit("angle_edit")->setText("0 -45 7.5");
    press();
    ASSERT_TRUE(axes2()->legend->visible());
    ASSERT_EQ(axes2()->legend->itemCount(), 3);
    // Names follow the order in which the angles were typed; they are not sorted.
    const QStringList want{"0°", "-45°", "7.5°"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(axes2()->graph(k)->name(), want[k]);
        EXPECT_EQ(axes2()->legend->itemWithPlottable(axes2()->graph(k)) != nullptr, true);
    }
    EXPECT_FALSE(axes1()->legend->visible()) << "the diaphragm plot's curves are all blue";
    // Segments count from the centre outwards while strips count from one edge. Strip 1 is
    // therefore in the outermost segment, 6, and strip 49 of 96, just past the middle, is in
    // segment 1. Graph k belongs to strip k + 1.
    EXPECT_EQ(axes1()->graph(0)->name(), "strip 1, segment 6");
    EXPECT_EQ(axes1()->graph(48)->name(), "strip 49, segment 1");
}

// Twelve angles still get a legend; thirteen would crowd the plot, so the names stay with the
// curves for the readout and the legend goes.
TEST_F(Press, LegendOnlyWhileItFits) {
    // The texts read start:step:end with the end included: 0:5:55 gives 12 angles, 0:5:60 gives 13
    // and -180:2:180 gives 181.
    for (const auto& [angles, legend] :
         {std::pair{"0:5:55", true}, std::pair{"0:5:60", false}, std::pair{"-180:2:180", false}}) {
        SCOPED_TRACE(angles);
        edit("angle_edit")->setText(angles);
        press();
        EXPECT_EQ(axes2()->legend->visible(), legend);
        // A hidden legend must also be empty, not just invisible, while the last curve still keeps
        // its name.
        EXPECT_EQ(axes2()->legend->itemCount(), legend ? axes2()->graphCount() : 0);
        EXPECT_EQ(axes2()->graph(axes2()->graphCount() - 1)->name().isEmpty(), false);
    }
}

TEST_F(Press, ReadoutNamesTheNearestCurvePoint) {
    press();
    const sim::SimulationResult want = model_result();
    // coordToPixel depends on the laid-out size of the axis rect, which a replot brings up to
    // date. Without it the pixel positions below could be stale.
    axes2()->replot();
    const int curve = 2;  // 30°
    const int point = 52; // 10^3.08 Hz = 1202 Hz
    const double level = model::db(want.q)(point, curve);
    const double x = axes2()->xAxis->coordToPixel(want.f(point));
    const double y = axes2()->yAxis->coordToPixel(level);
    char text[64];
    std::snprintf(text, sizeof text, "30°: 1.20 kHz, %.2f dB", level);
    // The cursor is one pixel off in both directions, yet the text gives the frequency and level
    // of the data point and not those under the cursor.
    EXPECT_EQ(platform::readout_text(axes2(), x + 1, y - 1), text);
    axes1()->replot();
    // The grid has 100 equal steps over four decades, so point i lies at 10^(1 + 0.04 i) Hz and
    // point 10 at 10^1.4 = 25.1 Hz.
    const double y1 = axes1()->yAxis->coordToPixel(model::db(want.p)(10, 0));
    EXPECT_THAT(platform::readout_text(axes1(), axes1()->xAxis->coordToPixel(want.f(10)), y1),
                ::testing::StartsWith("strip 1, segment 6: 25.1 Hz, "));
    EXPECT_EQ(platform::frequency_text(100000), "100 kHz");
    EXPECT_EQ(platform::frequency_text(10), "10.0 Hz");
    EXPECT_EQ(platform::frequency_text(1258.9), "1.26 kHz");
    // Three significant digits are shown, and the unit is chosen with rounding in mind: 999.9
    // rounds to 1000 and must read 1.00 kHz, not 1000 Hz.
    EXPECT_EQ(platform::frequency_text(999.9), "1.00 kHz");
}

TEST_F(Press, PlotImageAndDataExport) {
    press();
    // The process id keeps test runs going on at the same time out of each other's folders.
    const QString dir =
        QDir::tempPath() + "/tamblor-plot-" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    const std::string png = (dir + "/listener.png").toStdString();
    platform::save_plot_image(axes2(), png, 2);
    QImage image(QString::fromStdString(png));
    // The scale multiplies the pixel size, so 2 gives an image twice as wide as the widget.
    EXPECT_EQ(image.width(), 2 * axes2()->width());
    platform::save_plot_image(axes2(), (dir + "/listener.pdf").toStdString(), 1);
    EXPECT_GT(QFileInfo(dir + "/listener.pdf").size(), 1000);

    const std::string csv = (dir + "/listener.csv").toStdString();
    platform::save_plot_csv(axes2(), csv);
    QFile file(QString::fromStdString(csv));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Rows end in CRLF; skipping empty parts drops the piece after the last one. That leaves a
    // header and 101 grid rows, 102 lines.
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 102);
    EXPECT_EQ(lines[0], "frequency_hz,0° dB,15° dB,30° dB,45° dB,60° dB");
    const sim::SimulationResult want = model_result();
    const QStringList row = lines[27].split(',');
    EXPECT_EQ(row[0].toDouble(), want.f(26));
    EXPECT_EQ(row[3].toDouble(), model::db(want.q)(26, 2));
    EXPECT_THROW(platform::save_plot_csv(axes2(), (dir + "/missing/x.csv").toStdString()),
                 model::Error);
    QDir(dir).removeRecursively();
}

// Designs as files and the FRD export, as the File menu runs them.
class Files : public Press {
protected:
    // The tests of one process share this folder name, so it is emptied first; files left from
    // before would upset tests that count files or expect a name to be absent.
    void SetUp() override {
        Press::SetUp();
        dir = QDir::tempPath() + "/tamblor-files-" +
              QString::number(QCoreApplication::applicationPid());
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    void TearDown() override {
        QDir(dir).removeRecursively();
        Press::TearDown();
    }
    [[nodiscard]] std::string path(const char* name) const {
        return (dir + "/" + name).toStdString();
    }
    // The QFile is closed when it goes out of scope, which flushes the bytes before a test opens
    // the file. A failed ASSERT returns only from this helper.
    static void write(const std::string& file, const QByteArray& bytes) {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Puts the field texts and the menu index in one list, so a single comparison shows whether
    // anything in the design form changed.
    [[nodiscard]] QStringList field_state() const {
        QStringList state;
        for (const auto& info : sim::field_infos()) {
            state << edit(std::string(info.tag).c_str())->text();
        }
        state << QString::number(control<QComboBox>("segmentation_menu")->currentIndex());
        return state;
    }
    QString dir;
};

TEST_F(Files, SavedDesignReopensWithTheSameFieldsAndPress) {
    edit("segment_edit")->setText("10 5 5");
    // Brackets and commas check that the file keeps the text as typed and not a list rewritten
    // from the parsed numbers.
    edit("resistor_edit")->setText("[2.2, 22, 47]");
    edit("angle_edit")->setText("-30:15:30");
    control<QComboBox>("segmentation_menu")->setCurrentIndex(1);
    press();
    const sim::SimulationResult first = model_result();
    const QStringList saved = field_state();
    frame::save_window_design(handles, path("a.json"));

    close_all_windows();
    // Rebuilds just the window. The full SetUp would empty the folder and delete a.json with it.
    SetUpWindowOnly();
    EXPECT_NE(field_state(), saved) << "a fresh window shows the default design";
    frame::open_window_design(handles, path("a.json"));
    EXPECT_EQ(field_state(), saved);
    EXPECT_EQ(axes1()->graphCount(), 0) << "opening does not press";
    press();
    EXPECT_TRUE((model_result().q == first.q).all());
    expect_curves(axes2(), model::db(first.q), first.f);
}

// A line edit cuts at 32 767 characters unless told otherwise: a 5 000-segment design opens
// whole, presses as saved and saves back the same texts.
TEST_F(Files, LongDesignOpensAndSavesWhole) {
    sim::FieldTexts texts = sim::default_texts();
    // Each resistor such as 1000.25 takes 7 characters plus a space between values: 5000 * 7 +
    // 4999 = 39 999, above the limit. The segments need only 9 999.
    std::string segments;
    std::string resistors;
    for (int n = 0; n < 5000; ++n) {
        segments += n == 0 ? "1" : " 1";
        resistors += (n == 0 ? "" : " ") + std::to_string(1000 + n) + ".25";
    }
    texts[sim::Field::segment] = segments;
    texts[sim::Field::resistor] = resistors;
    texts[sim::Field::angle] = "0";
    ASSERT_GT(resistors.size(), 32767u);
    sim::save_design(path("long.json"), texts, sim::default_drive_texts(), {});

    frame::open_window_design(handles, path("long.json"));
    EXPECT_EQ(edit("resistor_edit")->text().toStdString(), resistors);
    EXPECT_EQ(edit("segment_edit")->text().toStdString(), segments);
    // Compares the texts of all fields at once, as the window hands them on, so a cut anywhere on
    // the way would show.
    EXPECT_EQ(frame::read_field_texts(handles).text, texts.text);
    frame::save_window_design(handles, path("again.json"));
    EXPECT_EQ(sim::load_design(path("again.json")).text, texts.text);
}

TEST_F(Files, MalformedDesignFilesChangeNothing) {
    const QByteArray good = QByteArray::fromStdString(sim::design_json(sim::default_texts()));
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;
    };
    // Each variant spoils one thing in a valid file. The replacements rely on the exact spacing
    // and default values design_json writes: if a pattern no longer matched, the file would stay
    // valid, opening would succeed and the case would fail for want of an exception.
    QByteArray v2 = good;
    v2.replace("\"version\": 4", "\"version\": 5");
    QByteArray missing = good;
    missing.replace("\"height\"", "\"hight\"");
    QByteArray number = good;
    number.replace("\"height\": \"1.2\"", "\"height\": 1.2");
    QByteArray network = good;
    network.replace("\"ladder\"", "\"star\"");
    const std::vector<Case> cases = {
        {"garbage.json", "{not json", "not JSON"},
        {"array.json", "[1, 2]", "not a tamblor design"},
        {"v2.json", v2, "version 5 is not supported"},
        {"missing.json", missing, "the field \"height\" is missing"},
        {"number.json", number, "the field \"height\" is not a text"},
        {"network.json", network, "\"segmentation\" must be \"ladder\" or \"parallel\""},
    };
    // Differs from the default 1.2 in the spoiled files, so a design loaded in part before the
    // error would show in field_state.
    edit("height_edit")->setText("2.5");
    const QStringList before = field_state();
    for (const Case& c : cases) {
        write(path(c.name), c.bytes);
        EXPECT_THAT([&] { frame::open_window_design(handles, path(c.name)); },
                    ::testing::ThrowsMessage<model::Error>(HasSubstr(c.message)))
            << c.name;
        EXPECT_EQ(field_state(), before) << c.name;
    }
    // A 1 GB file is refused by its size, without reading it.
    {
        QFile huge(QString::fromStdString(path("huge.json")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // Sets the length without writing any data, so the test itself stays quick. The block
        // closes the file before it is opened as a design.
        ASSERT_TRUE(huge.resize(qint64(1) << 30));
    }
    EXPECT_THAT([&] { frame::open_window_design(handles, path("huge.json")); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("too large")));
    EXPECT_THAT([&] { frame::open_window_design(handles, path("absent.json")); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("cannot be read")));
    EXPECT_EQ(field_state(), before);
}

TEST_F(Files, FailedSaveKeepsTheOldFile) {
    frame::save_window_design(handles, path("keep.json"));
    QFile kept(QString::fromStdString(path("keep.json")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray old = kept.readAll();
    kept.close();
    edit("height_edit")->setText("9");
    // A folder with something inside occupies the target name, so no file can be put in its place.
    // The save after it fails for another reason: its parent folder does not exist.
    QDir().mkpath(dir + "/taken.json/inside");
    EXPECT_THROW(frame::save_window_design(handles, path("taken.json")), model::Error);
    EXPECT_THROW(frame::save_window_design(handles, path("no/such/folder.json")), model::Error);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
    // Hidden files are listed too, since a temporary file may have a leading dot. Folders are not,
    // so taken.json does not count and keep.json must be the only entry.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left";
}

TEST_F(Files, SaveIntoReadOnlyFolderFails) {
    // The superuser is not bound by permission bits, so the save would succeed and the test would
    // fail.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    frame::save_window_design(handles, path("keep.json"));
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    edit("height_edit")->setText("9");
    // The existing file could still be overwritten in place, as the folder's bits only stop
    // entries from being added or removed. The error thus shows that saving first creates a new
    // file beside the old one.
    EXPECT_THROW(frame::save_window_design(handles, path("keep.json")), model::Error);
    // Must run before TearDown, which cannot delete the contents of a folder without write
    // permission. EXPECT rather than ASSERT above lets the test get here after a failure.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(sim::load_design(path("keep.json"))[sim::Field::height], "1.2");
}

TEST_F(Files, FrdExportRunsTheModelWithoutDrawing) {
    edit("angle_edit")->setText("0 -30");
    // The export has two steps: the check reads the fields and throws on a bad one, and the write
    // then makes one file per angle, named after the prefix and the angle.
    const auto paths = frame::write_listener_export(frame::check_listener_export(handles),
                                                    dir.toStdString(), "Panel");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(QFile::exists(dir + "/Panel hor -30.frd"));
    EXPECT_EQ(axes1()->graphCount(), 0);
    EXPECT_EQ(control<QLabel>("report_text")->text(), "");
    edit("wire_edit")->setText("x");
    EXPECT_THROW((void)frame::check_listener_export(handles), model::Error);
}

TEST_F(Files, FileMenuOffersItsActions) {
    frame::install_file_menu(window);
    QStringList texts;
    for (QAction* menu : window->menuBar()->actions()) {
        for (QAction* a : menu->menu()->actions()) {
            // Text and shortcut are joined by a space, so an action without a shortcut ends in a
            // space and a separator, which has neither, becomes a single space.
            texts << a->text() + " " + a->shortcut().toString();
        }
    }
    EXPECT_EQ(texts, (QStringList{"&Open design… Ctrl+O", "&Save design… Ctrl+S",
                                  "&Export listener responses as FRD… ", " ", "&Quit Ctrl+Q"}))
        << "a separator before Quit";
}

TEST_F(Press, DoubleClickReturnsToTheLimits) {
    press();
    const QCPRange y = axes1()->yAxis->range();
    // Stands in for zooming and dragging: the level range shrinks to half its width about its
    // centre, for example -25 to 95 becomes 5 to 65. The double click must restore both axes
    // without another press.
    axes1()->yAxis->scaleRange(0.5);
    axes1()->xAxis->setRange(100, 1000);
    QTest::mouseDClick(axes1(), Qt::LeftButton, Qt::NoModifier, axes1()->rect().center());
    EXPECT_EQ(axes1()->yAxis->range(), y);
    EXPECT_EQ(axes1()->xAxis->range().lower, 10);
}

} // namespace
