// The plot layer on the real window (offscreen): frequency ticks, pens, the cursor readout and
// what the context menu saves.
#include "frame/drive_window.hpp"
#include "frame/press.hpp"
#include "model/error.hpp"
#include "platform/plot.hpp"
#include "platform/text.hpp"
#include "sim/simulation.hpp"
#include "window_fixture.hpp"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <qcustomplot.h>
#include <random>
#include <set>
#include <sys/stat.h>

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The main window of WindowTest plus a scratch directory for saved files. The two plots are looked
// up by object name at each call, and press() fills them. A test that needs curves must call
// press() first, since the plots start without any.
class Plot : public tests::WindowTest {
protected:
    void SetUp() override {
        tests::WindowTest::SetUp();
        // The process id keeps test processes that run side by side out of each other's files.
        // What an earlier process with the same id left is removed first, because one test counts
        // the entries.
        dir = QDir::tempPath() + "/tamblor-plot-test-" +
              QString::number(QCoreApplication::applicationPid());
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    void TearDown() override {
        QDir(dir).removeRecursively();
        tests::WindowTest::TearDown();
    }
    QCustomPlot* axes1() const { return control<QCustomPlot>("axes1"); }
    QCustomPlot* axes2() const { return control<QCustomPlot>("axes2"); }
    // Clicks the button as a user would. The tests read the curves on the next line, so they count
    // on the click's handler having drawn them by the time it returns.
    void press() const {
        QTest::mouseClick(control<QPushButton>("simulation_button"), Qt::LeftButton);
    }
    [[nodiscard]] QString path(const QString& name) const { return dir + "/" + name; }
    QString dir;
};

// The frequency a tick label states: "12.5k" is 12500, "2e12" is 2·10¹².
double stated_frequency(const QString& label) {
    if (label.endsWith('k')) {
        return label.chopped(1).toDouble() * 1e3;
    }
    if (label.endsWith('M')) {
        return label.chopped(1).toDouble() * 1e6;
    }
    // A label that is no number gives 0 here, which then fails the comparison with its tick.
    return label.toDouble();
}

// What a ticker produces for one range: labels belong to the major ticks, one each and in the same
// order, while minor ticks have none.
struct Ticks {
    QVector<double> major;
    QVector<double> minor;
    QVector<QString> labels;
};

// Asks the axis's ticker directly, so ticks can be checked for any range without drawing. The C
// locale keeps the decimal point a point, which stated_frequency needs to read the labels back.
Ticks ticks_of(QCPAxis* axis, const QCPRange& range) {
    Ticks t;
    axis->ticker()->generate(range, QLocale::c(), 'g', 6, t.major, &t.minor, &t.labels);
    return t;
}

// QCustomPlot leaves out a tick label that would cross the widget's edge; the last one must fit.
TEST_F(Plot, TheLastFrequencyLabelFitsInThePlot) {
    press();
    for (QCustomPlot* plot : {axes1(), axes2()}) {
        plot->replot(QCustomPlot::rpImmediateRefresh);
        ASSERT_EQ(plot->xAxis->tickVectorLabels().constLast(), "100k");
        // A label is centred on its tick, so half of its width reaches beyond it: with the tick at
        // pixel 480 and a label 30 pixels wide, the text ends at 495.
        const double right =
            plot->xAxis->coordToPixel(1e5) +
            QFontMetricsF(plot->xAxis->tickLabelFont()).horizontalAdvance("100k") / 2;
        EXPECT_LE(right, plot->rect().right()) << "the label would cross the edge";
    }
}

// Labels that do not overlap: each pair of neighbours at least half their widths apart.
void expect_room_between(QCustomPlot* plot) {
    // Works on the ticks of the last drawing, so the caller must have replotted. Centred labels of
    // 20 and 30 pixels need their ticks at least 25 pixels apart. With fewer than two ticks there
    // is no pair and nothing is checked.
    const QFontMetricsF metrics(plot->xAxis->tickLabelFont());
    const auto ticks = plot->xAxis->tickVector();
    const auto labels = plot->xAxis->tickVectorLabels();
    for (qsizetype i = 1; i < ticks.size(); ++i) {
        const double gap =
            plot->xAxis->coordToPixel(ticks[i]) - plot->xAxis->coordToPixel(ticks[i - 1]);
        EXPECT_GE(
            gap,
            (metrics.horizontalAdvance(labels[i - 1]) + metrics.horizontalAdvance(labels[i])) / 2)
            << labels[i - 1].toStdString() << " and " << labels[i].toStdString();
    }
}

TEST_F(Plot, FrequencyLabelsAtEveryZoom) {
    // The labels depend on the room there is, so the size is fixed: this one is wide enough for
    // the 1-2-5 series over four decades.
    window->resize(1280, 800);
    press();
    QCustomPlot* plot = axes2();
    struct Case {
        double lower, upper;
        std::vector<QString> labels;
    };
    // From the whole range to a zoom where neighbouring labels differ in the third digit. The
    // labels alone are listed; the tick positions expected are worked out from them, so a label
    // that misstates its tick fails.
    const std::vector<Case> cases = {
        {10,
         1e5,
         {"10", "20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k", "50k", "100k"}},
        {1000, 2000, {"1k", "1.5k", "2k"}},
        {15000, 25000, {"15k", "20k", "25k"}},
        {19900, 20100, {"19.9k", "20k", "20.1k"}},
        {10, 12, {"10", "11", "12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower);
        plot->xAxis->setRange(c.lower, c.upper);
        plot->replot(QCustomPlot::rpImmediateRefresh);
        EXPECT_THAT(plot->xAxis->tickVectorLabels(), ElementsAreArray(c.labels));
        std::vector<double> at;
        for (const QString& label : c.labels) {
            at.push_back(stated_frequency(label));
        }
        EXPECT_THAT(plot->xAxis->tickVector(), ElementsAreArray(at));
    }
    // Back to the full range, where the thirteen labels leave the least room between them.
    plot->xAxis->setRange(10, 1e5);
    plot->replot(QCustomPlot::rpImmediateRefresh);
    expect_room_between(plot);
    const Ticks full = ticks_of(plot->xAxis, {10, 1e5});
    // Each decade has 1, 2 and 5 as labelled ticks, which leaves six minor ones: 6 × 4 = 24.
    ASSERT_EQ(full.minor.size(), 24) << "3, 4, 6, 7, 8, 9 of four decades";
    EXPECT_THAT(full.minor.mid(0, 7), ElementsAreArray({30., 40., 60., 70., 80., 90., 300.}));
    // With labels at 1000, 1500 and 2000 the minor ticks fall at every 100 Hz, leaving out 1500,
    // which is a major tick already.
    EXPECT_THAT(ticks_of(plot->xAxis, {1000, 2000}).minor,
                ElementsAreArray({1100., 1200., 1300., 1400., 1600., 1700., 1800., 1900.}));
}

// A plot too narrow for 10, 20, 50, … labels the decades, and its labels still do not collide.
TEST_F(Plot, NarrowPlotsLabelFewerDecades) {
    // A plot outside the main window, so its width can be set freely without a layout changing it.
    QCustomPlot plot;
    platform::set_frequency_axis(plot.xAxis);
    for (const int width : {400, 320, 240}) {
        SCOPED_TRACE(width);
        plot.resize(width, 200);
        plot.show();
        QCoreApplication::processEvents();
        plot.xAxis->setRange(10, 1e5);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        plot.replot(QCustomPlot::rpImmediateRefresh); // the second with the laid-out axis rect
        // Guards the spacing check below, which would pass without comparing anything if there
        // were a single tick.
        EXPECT_GE(plot.xAxis->tickVector().size(), 2);
        EXPECT_FALSE(plot.xAxis->tickVectorLabels().contains("20"));
        expect_room_between(&plot);
    }
}

// Wheel zoom about 20 kHz click by click, then about any frequency from 25 clicks out to 90
// in: every label states its tick's frequency, no two are alike, and there are always some.
TEST_F(Plot, FrequencyLabelsAreTrueAndDistinct) {
    QCustomPlot plot;
    platform::set_frequency_axis(plot.xAxis);
    EXPECT_EQ(plot.xAxis->scaleType(), QCPAxis::stLogarithmic);
    // A fixed seed, so that a range that fails comes up again in the next run.
    std::mt19937 random(7);
    // The exponent of the frequency zoomed about: 1 Hz to 1 MHz, evenly spread over the decades
    // and reaching beyond the plot's own range on both sides.
    std::uniform_real_distribution<double> centre(0, 6);
    std::uniform_int_distribution<int> clicks(-25, 90);
    for (int trial = 0; trial < 2000; ++trial) {
        // The first 40 trials go in steadily about 20 kHz, from 0 to 39 clicks; the other 1960
        // pick both the frequency and the number of clicks at random.
        const bool near_20k = trial < 40;
        const double at = near_20k ? 20000 : std::pow(10, centre(random));
        const int n = near_20k ? trial : clicks(random);
        plot.xAxis->setRange(10, 1e5);
        // Each click multiplies the range's width in decades by 0.85: ten clicks leave 0.197 of
        // the four decades, about 0.79. A negative count widens the range instead. The range is
        // reset before each trial so that the clicks do not add up from one to the next.
        plot.xAxis->scaleRange(std::pow(0.85, n), at);
        // Read back from the axis, not computed, because the axis has the last word on which
        // ranges it accepts.
        const QCPRange range = plot.xAxis->range();
        // Seventeen significant digits reproduce the limits exactly, so a failing range can be
        // entered by hand.
        SCOPED_TRACE(QString("%1 to %2")
                         .arg(range.lower, 0, 'g', 17)
                         .arg(range.upper, 0, 'g', 17)
                         .toStdString());
        const Ticks t = ticks_of(plot.xAxis, range);
        ASSERT_EQ(t.labels.size(), t.major.size());
        EXPECT_GE(t.major.size(), 3);
        EXPECT_LE(t.major.size(), 16);
        // A set drops repeats, so equal sizes mean that no two labels are alike.
        EXPECT_EQ(std::set<QString>(t.labels.begin(), t.labels.end()).size(),
                  static_cast<std::size_t>(t.labels.size()));
        for (qsizetype i = 0; i < t.major.size(); ++i) {
            EXPECT_TRUE(range.contains(t.major[i]));
            // A relative tolerance near the precision of a double: a label rounded to a few digits
            // would fail once the zoom is deep enough for the ticks to need more of them.
            EXPECT_NEAR(stated_frequency(t.labels[i]) / t.major[i], 1, 1e-14)
                << t.labels[i].toStdString();
        }
        for (const double minor : t.minor) {
            EXPECT_TRUE(range.contains(minor));
            EXPECT_FALSE(t.major.contains(minor)) << minor;
        }
    }
}

TEST_F(Plot, TwelveCurvesTwelvePens) {
    // From 0 to 55 in steps of 5 is twelve angles, five more than the seven colours checked below,
    // so colour alone need not tell the curves apart.
    edit("angle_edit")->setText("0:5:55");
    press();
    ASSERT_EQ(axes2()->graphCount(), 12);
    ASSERT_TRUE(axes2()->legend->visible());
    std::set<std::pair<QRgb, Qt::PenStyle>> pens;
    for (int k = 0; k < 12; ++k) {
        const QPen pen = axes2()->graph(k)->pen();
        // Colour and line style together identify a pen, so curves of the same colour count as
        // different when their dashes differ.
        pens.insert({pen.color().rgb(), pen.style()});
    }
    EXPECT_EQ(pens.size(), 12u);
    const std::vector<QRgb> first_seven = {0x0072BD, 0xD95319, 0xEDB120, 0x7E2F8E,
                                           0x77AC30, 0x4DBEEE, 0xA2142F};
    for (int k = 0; k < 7; ++k) {
        // QRgb holds the alpha value in its top eight bits; the mask removes it so that the plain
        // RGB values compare.
        EXPECT_EQ(axes2()->graph(k)->pen().color().rgb() & 0xFFFFFF,
                  first_seven[static_cast<std::size_t>(k)]);
        EXPECT_EQ(axes2()->graph(k)->pen().style(), Qt::SolidLine);
    }
}

// The old scan over every point of every curve, hidden ones included.
std::string brute_force_readout(QCustomPlot* plot, double x, double y) {
    // The smallest squared distance so far, in pixels. Squares are enough to find the nearest
    // point, and starting at infinity lets the first finite point win.
    double best = INFINITY;
    const QCPGraph* best_graph = nullptr;
    double key = 0;
    double value = 0;
    for (int k = 0; k < plot->graphCount(); ++k) {
        for (const QCPGraphData& point : *plot->graph(k)->data()) {
            if (!std::isfinite(point.value)) {
                continue;
            }
            const double dx = plot->xAxis->coordToPixel(point.key) - x;
            const double dy = plot->yAxis->coordToPixel(point.value) - y;
            // Strictly smaller, so the first curve keeps a point that several share. The readout
            // must settle ties in the same way, or coinciding curves would be named differently.
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                best_graph = plot->graph(k);
                key = point.key;
                value = point.value;
            }
        }
    }
    // No finite point on any curve: the readout is empty.
    if (best_graph == nullptr) {
        return {};
    }
    char level[32];
    std::snprintf(level, sizeof level, "%.2f dB", value);
    return best_graph->name().toStdString() + ": " + platform::frequency_text(key) + ", " + level;
}

TEST_F(Plot, ReadoutNamesThePointAScanWould) {
    edit("angle_edit")->setText("-90:15:90");
    press();
    std::mt19937 random(3);
    for (QCustomPlot* plot : {axes1(), axes2()}) {
        // The whole range, a narrow zoom where most points lie outside the view, and a range that
        // begins below the first frequency of 10 Hz.
        for (const QCPRange zoom : {QCPRange(10, 1e5), QCPRange(900, 1300), QCPRange(2, 40)}) {
            plot->xAxis->setRange(zoom);
            plot->replot(QCustomPlot::rpImmediateRefresh);
            // Positions up to 20 pixels outside the widget are tried as well, since the nearest
            // point is defined there too.
            std::uniform_real_distribution<double> x(-20, plot->width() + 20);
            std::uniform_real_distribution<double> y(-20, plot->height() + 20);
            for (int i = 0; i < 300; ++i) {
                const double px = x(random);
                const double py = y(random);
                // ASSERT stops at the first mismatch; otherwise one error could be reported up to
                // 1800 times.
                ASSERT_EQ(platform::readout_text(plot, px, py), brute_force_readout(plot, px, py))
                    << plot->objectName().toStdString() << " at " << px << ", " << py;
            }
        }
    }
    // Strip 2 equals strip 1 and is not drawn: its points read as strip 1's.
    ASSERT_FALSE(axes1()->graph(1)->visible());
    // Takes a point of the hidden curve and asks for the readout exactly there. The distance is
    // zero for both strips, and the earlier curve wins the tie.
    const auto point = axes1()->graph(1)->data()->at(50);
    EXPECT_THAT(platform::readout_text(axes1(), axes1()->xAxis->coordToPixel(point->key),
                                       axes1()->yAxis->coordToPixel(point->value)),
                ::testing::StartsWith("strip 1, segment 6: "));
}

// RFC 4180 fields of each CRLF-ended row: quoted fields may hold commas, quotes doubled.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // A state machine over single characters, with `quoted` as its state. It starts with one empty
    // row and opens another after each CRLF, so a text that ends properly leaves one empty row at
    // the end, which is checked and then dropped.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote: within a quoted field two quotes stand for
            // one, and taking the first as the end would split the field. The extra step of i
            // passes the second quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // Hands the finished field to the row and leaves `field` empty for the next in one
            // step.
            rows.back().push_back(std::exchange(field, {}));
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(std::exchange(field, {}));
            rows.emplace_back();
            ++i;
        } else {
            // A lone CR or LF also ends up here as ordinary text, so a file with bare LF line ends
            // fails the check after the loop.
            field += c;
        }
    }
    EXPECT_TRUE(rows.back().empty() && field.empty()) << "the last row ends in CRLF";
    rows.pop_back();
    return rows;
}

TEST_F(Plot, CsvHasOneFieldPerCurve) {
    EXPECT_THAT([&] { (void)platform::plot_csv_text(axes1()); },
                ::testing::ThrowsMessage<model::Error>(HasSubstr("press Simulate first")));
    // The refusal must come before the file is opened, so that no empty CSV is left behind; the
    // next line checks this.
    EXPECT_THROW(platform::save_plot_csv(axes1(), path("early.csv").toStdString()), model::Error);
    EXPECT_FALSE(QFile::exists(path("early.csv")));

    press();
    platform::save_plot_csv(axes1(), path("strips.csv").toStdString());
    QFile file(path("strips.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto rows = parse_csv(file.readAll().toStdString());
    // One header row and 101 frequencies make 102 rows; the frequency column and 96 strips make 97
    // columns.
    ASSERT_EQ(rows.size(), 102u);
    ASSERT_EQ(rows[0].size(), 97u);
    EXPECT_EQ(rows[0][0], "frequency_hz");
    EXPECT_EQ(rows[0][1], "strip 1, segment 6 dB");
    EXPECT_EQ(rows[0][96], "strip 96, segment 6 dB");
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), 97u);
    }
    // The header shifts rows by one and the frequency column shifts curves by one: row 27 is point
    // 26, and column 49 is curve 48. Equality without a tolerance requires the CSV to hold all
    // digits of each double.
    EXPECT_EQ(std::stod(rows[27][0]), axes1()->graph(0)->data()->at(26)->key);
    EXPECT_EQ(std::stod(rows[27][49]), axes1()->graph(48)->data()->at(26)->value);
}

// The plots keep the networks' 10 Hz point, computed at 10.96 Hz; the CSV gives every row the
// value at its own frequency, in the live columns and in a kept copy's alike.
TEST_F(Plot, CsvRowsHoldTheValueAtTheirOwnFrequency) {
    press();
    // Reads the design from the window's fields, so the values expected below belong to what the
    // press drew, whatever the defaults are.
    const sim::Design design = sim::design_from_texts(frame::read_field_texts(handles));
    const sim::SimulationResult drawn = sim::simulate(design);
    // Computes the same design at exactly the listed frequencies. This is what the CSV should
    // hold, while `drawn` is what the plot shows.
    const sim::SimulationResult exact = sim::simulate_at(design, drawn.f);
    for (const auto& [plot, levels] :
         {std::pair{axes1(), model::db(exact.p)}, std::pair{axes2(), model::db(exact.q)}}) {
        SCOPED_TRACE(plot->objectName().toStdString());
        const auto rows = parse_csv(platform::plot_csv_text(plot));
        ASSERT_EQ(rows.size(), 102U);
        // The second frequency is 10.96 Hz, where the plotted 10 Hz point was computed. Equal
        // cells in the two rows would therefore mean that the CSV had copied the plotted value.
        EXPECT_NE(rows[1][1], rows[2][1]) << "the 10 Hz row holds another frequency's value";
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const auto i = static_cast<Eigen::Index>(r - 1);
            ASSERT_EQ(std::stod(rows[r][0]), drawn.f(i));
            for (std::size_t c = 1; c < rows[r].size(); ++c) {
                const double want = levels(i, static_cast<Eigen::Index>(c - 1));
                // The tolerance is relative to the level, so it leaves room for rounding in the
                // last digits and nothing more.
                EXPECT_NEAR(std::stod(rows[r][c]), want, 1e-12 * std::abs(want))
                    << "row " << r << ", column " << c;
            }
        }
        // The plot itself still shows the press as drawn.
        EXPECT_EQ(plot->graph(0)->data()->at(0)->value, plot->graph(0)->data()->at(1)->value);
        // A kept copy carries the corrected values beside the plotted ones, in exact_y, so its CSV
        // columns can be right after the live curves are gone.
        const platform::KeptCurves kept = platform::kept_curves(plot);
        ASSERT_FALSE(kept[0].exact_y.empty());
        EXPECT_NEAR(kept[0].exact_y[0], levels(0, 0), 1e-12 * std::abs(levels(0, 0)));
    }
    // Curves drawn anew forget the correction: it belonged to the press's curves.
    platform::axes(platform::Value(axes2()));
    // cla() and semilogx() take no plot argument: they work on the one that axes() chose just
    // before, so the order of the three calls matters.
    platform::cla();
    platform::semilogx(drawn.f, Eigen::ArrayXXd::Constant(drawn.f.size(), 1, 7.0));
    // The constant 7 must come out unchanged in the first row. Any other number would be the
    // earlier press's correction applied to curves it does not belong to.
    EXPECT_EQ(parse_csv(platform::plot_csv_text(axes2()))[1][1], "7");
}

mode_t mode_of(const QString& file) {
    struct stat s {};
    EXPECT_EQ(::stat(file.toLocal8Bit().constData(), &s), 0) << file.toStdString();
    // Drops the file type bits and keeps the permissions together with the setuid, setgid and
    // sticky bits.
    return s.st_mode & 07777;
}

TEST_F(Plot, ImagesAtScaleWithTheUsualModes) {
    press();
    axes2()->resize(500, 300);
    const QString png = path("listener.png");
    platform::save_plot_image(axes2(), png.toStdString(), 2);
    const QImage image(png);
    EXPECT_EQ(image.size(), 2 * axes2()->size());
    // 0.0254 m is an inch, so this is dots per inch: scale 2 doubles the usual 96 to 192. With
    // twice the pixels at twice the density the image prints at the same size.
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 192, 0.5) << "printed at the screen's size";

    // umask() reports the old mask only by setting a new one. It applies to the whole process, so
    // it is kept here and restored after the loop.
    const mode_t old_mask = ::umask(0);
    for (const auto& [mask, name] :
         {std::pair{mode_t{022}, "a.png"}, {mode_t{077}, "b.png"}, {mode_t{027}, "c.pdf"}}) {
        ::umask(mask);
        platform::save_plot_image(axes2(), path(name).toStdString(), 1);
        // A new file gets what the mask leaves of 0666: 0644 for 022, 0600 for 077 and 0640 for
        // 027.
        EXPECT_EQ(mode_of(path(name)), 0666 & ~mask) << name;
    }
    ::umask(old_mask);
    QFile pdf(path("c.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    // 0604 comes from none of the masks used above, so finding it again after the second save
    // shows that the file's own mode was carried over.
    ASSERT_EQ(::chmod(path("a.png").toLocal8Bit().constData(), 0604), 0);
    platform::save_plot_image(axes2(), path("a.png").toStdString(), 1);
    EXPECT_EQ(mode_of(path("a.png")), 0604u) << "a replaced file keeps its mode";
    // The four are listener.png, a.png, b.png and c.pdf. Hidden entries are listed too, so a
    // temporary file left by a save would be counted.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4)
        << "nothing left beside the images";
}

// Answers the next popup menu or modal dialog of type W from the event loop that shows it.
template <typename W> class Answer {
public:
    // Must be created before the call that opens the menu or dialog, since that call may not
    // return until it is closed. The timer looks every 5 ms from within the event loop running
    // meanwhile, and the object must outlive that loop.
    explicit Answer(std::function<void(W*)> answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* shown = QApplication::activePopupWidget();
            if (shown == nullptr) {
                shown = QApplication::activeModalWidget();
            }
            // A popup or dialog of another type is left alone and the timer goes on looking. That
            // lets an Answer for a dialog wait while an Answer for the menu that leads to it does
            // its work.
            if (auto* w = qobject_cast<W*>(shown)) {
                // Stopped before the answer runs, because the answer may start an event loop of
                // its own, for instance by clicking an item that opens a dialog, and a further
                // tick there would answer twice.
                timer_.stop();
                answered_ = true;
                answer_(w);
            }
        });
        timer_.start(5);
    }
    [[nodiscard]] bool answered() const { return answered_; }

private:
    std::function<void(W*)> answer_;
    QTimer timer_;
    bool answered_ = false;
};

// Opens the plot's context menu and clicks `item`.
void choose_from_context_menu(QCustomPlot* plot, const QString& item) {
    // Finds the item by its exact text and clicks the middle of it, as a user would, so the menu
    // closes and triggers the action by its normal route.
    const Answer<QMenu> menu([&](QMenu* shown) {
        for (QAction* action : shown->actions()) {
            if (action->text() == item) {
                QTest::mouseClick(shown, Qt::LeftButton, {},
                                  shown->actionGeometry(action).center());
                return;
            }
        }
        // Without the item the menu would stay open and the test would hang, so it is closed after
        // the failure is noted.
        ADD_FAILURE() << "no menu item " << item.toStdString();
        shown->close();
    });
    // Emits the signal that a right click leads to. The check after it expects the menu to have
    // been shown and answered by the time this returns.
    emit plot->customContextMenuRequested(QPoint(20, 20));
    EXPECT_TRUE(menu.answered());
}

TEST_F(Plot, ContextMenuSavesAndSaysWhere) {
    {
        // Rejects a file dialog if one appears after all, so the test fails on the check below and
        // does not hang.
        const Answer<QFileDialog> unexpected([](QFileDialog* d) { d->reject(); });
        choose_from_context_menu(axes2(), "Save data as CSV…");
        EXPECT_FALSE(unexpected.answered()) << "no file is asked for when there is nothing to save";
        EXPECT_TRUE(status_is_error());
        EXPECT_THAT(status().toStdString(), HasSubstr("press Simulate first"));
    }
    press();
    // `typed` is what goes into the dialog and `saved` the file expected: "curves" gets the suffix
    // .csv added, while "figure.pdf" keeps its own.
    struct Case {
        QString item, typed, saved, status;
    };
    for (const Case& c : {Case{"Save data as CSV…", "curves", "curves.csv", "Saved CSV to "},
                          Case{"Save image…", "figure.pdf", "figure.pdf", "Saved image to "}}) {
        SCOPED_TRACE(c.item.toStdString());
        QStringList filters;
        // Set up before the menu is opened, because choosing the item opens the dialog before
        // choose_from_context_menu returns.
        const Answer<QFileDialog> dialog([&](QFileDialog* d) {
            filters = d->nameFilters();
            d->setDirectory(dir);
            // "fileNameEdit" is the object name in Qt's own dialog; a native dialog of the desktop
            // has no such child.
            d->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
            // The cast is needed because QFileDialog declares accept() protected while QDialog has
            // it public; the call is virtual and reaches the file dialog's version.
            static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as the Save button
        });
        choose_from_context_menu(axes2(), c.item);
        EXPECT_TRUE(dialog.answered());
        EXPECT_TRUE(filters.contains("All files (*)")) << filters.join(";;").toStdString();
        EXPECT_TRUE(QFile::exists(path(c.saved)));
        EXPECT_FALSE(status_is_error());
        EXPECT_EQ(status(), c.status + path(c.saved));
    }
}

// A plot of its own, with the press's frequency axis, for the cases below.
class FixturePlot : public ::testing::Test {
protected:
    // The parent has no layout, so the plot gets its geometry by hand. The fixed size makes the
    // legend's place, checked in pixels by several tests, repeatable.
    void SetUp() override {
        parent.resize(520, 340);
        plot = platform::create_plot_axes(&parent);
        plot->setGeometry(0, 0, 520, 340);
        platform::set_axis_scale(plot, platform::PlotAxis::x, platform::AxisScale::frequency);
        platform::set_axis_label(plot, platform::PlotAxis::x, "Frequency (Hz)");
        parent.show();
    }
    [[nodiscard]] QCustomPlot& qcp() const { return *qobject_cast<QCustomPlot*>(plot); }
    // To be called before anything is measured in pixels: the legend's rectangle and the axes'
    // coordinates are those of the last drawing.
    void draw() const {
        platform::replot_now(plot);
        platform::replot_now(plot); // the second with the legend and axes laid out
    }
    // The readout directly over point `i` of curve `k`.
    [[nodiscard]] std::string readout_at(int k, int i) const {
        // Uses the curve's own axes for the conversion, so it also works for a curve on the right
        // axis. Needs a draw() first when ranges have changed.
        const QCPGraph& g = *qcp().graph(k);
        const auto point = g.data()->at(i);
        return platform::readout_text(plot, g.keyAxis()->coordToPixel(point->key),
                                      g.valueAxis()->coordToPixel(point->value));
    }
    QWidget parent;
    QWidget* plot = nullptr;
};

// A plot's curves read back from its CSV by the layout alone: a column headed "frequency_hz" or
// "frequency_hz N" starts a block, the columns up to the next such one are curves at that
// block's frequencies, and a block's rows end at its first empty frequency cell, below which
// all of its cells are empty.
struct CsvCurve {
    std::string name;
    // Counts from 0, whereas the headings count from 1 and leave the first number out.
    std::size_t block = 0;
    // As long as the block, not the table: the empty cells below a shorter block are not included,
    // so f and y have equal length.
    std::vector<double> f;
    std::vector<double> y;
};
// Walks the header from left to right and remembers the latest frequency column, which every curve
// after it uses until the next one. It checks the layout on the way and returns the curves in
// column order.
std::vector<CsvCurve> csv_curves(const std::string& text) {
    const auto rows = parse_csv(text);
    const auto starts_block = [](const std::string& name) {
        // The blank after the word is part of the test, so a curve whose name merely begins with
        // "frequency_hz" is not taken for a new block.
        return name == "frequency_hz" || name.rfind("frequency_hz ", 0) == 0;
    };
    std::vector<CsvCurve> curves;
    std::size_t block = 0;
    std::size_t f_column = 0;
    for (std::size_t c = 0; c < rows.at(0).size(); ++c) {
        if (starts_block(rows[0][c])) {
            // The first column has the plain heading and the second block "frequency_hz 2".
            // `block` is still the previous block's index here, 0 in that case, hence the 2 added.
            EXPECT_EQ(rows[0][c],
                      c == 0 ? "frequency_hz" : "frequency_hz " + std::to_string(block + 2));
            block += c == 0 ? 0 : 1;
            f_column = c;
            continue;
        }
        EXPECT_TRUE(c > 0) << "the first column is a frequency";
        CsvCurve curve{rows[0][c], block, {}, {}};
        bool ended = false;
        for (std::size_t r = 1; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r].size(), rows[0].size()) << "row " << r;
            // Once ended, a block stays ended: a frequency that turned up below an empty cell
            // would make its curve's cells fail the check for emptiness.
            ended = ended || rows[r][f_column].empty();
            if (ended) {
                EXPECT_EQ(rows[r][c], "") << curve.name << ", row " << r;
                continue;
            }
            curve.f.push_back(std::stod(rows[r][f_column]));
            curve.y.push_back(std::stod(rows[r][c]));
        }
        curves.push_back(std::move(curve));
    }
    return curves;
}

// All at one set of frequencies: one frequency column, as the CSV always was, to the byte.
TEST_F(FixturePlot, CsvOfCurvesAtOneSetOfFrequenciesIsOneTable) {
    platform::set_axis_label(plot, platform::PlotAxis::y, "Level (dB)");
    // 0.1 + 0.2 is not 0.3 as a double. The text must be 0.30000000000000004, which shows that the
    // numbers are written to their last digit.
    platform::add_curve(plot, {100, 1000, 10000}, {1, 0.1 + 0.2, -2.5}, "a", {Qt::black});
    // A name with a comma must be quoted as a whole, together with the unit that is added to it
    // from the axis label.
    platform::add_curve(plot, {100, 1000, 10000}, {4, 5, 6}, "b, c", {Qt::red});
    platform::OverlayCurve ref;
    ref.name = "kept";
    ref.x = {100, 1000, 10000};
    ref.y = {7, 8, 9};
    platform::set_overlays(plot, {ref}, {});
    EXPECT_EQ(platform::plot_csv_text(plot), "frequency_hz,a dB,\"b, c dB\",kept dB\r\n"
                                             "100,1,4,7\r\n"
                                             "1000,0.30000000000000004,5,8\r\n"
                                             "10000,-2.5,6,9\r\n");
}

// Curves and overlays at their own frequencies: each set of frequencies is a block, in the
// order first met, every value to the bit; the shorter blocks leave their cells empty.
TEST_F(FixturePlot, CsvWritesEachCurveAtItsOwnFrequencies) {
    platform::set_axis_label(plot, platform::PlotAxis::y, "Level (dB)");
    const std::vector<double> f1{100, 1000, 10000};
    const std::vector<double> f2{20, 20000};
    const std::vector<double> f3{31.5, 63, 125.25, 250, 500};
    platform::add_curve(plot, f1, {1, 2, 3}, "a", {Qt::black});
    platform::add_curve(plot, f2, {0.1 + 0.2, 1e-300}, "b", {Qt::red});
    std::vector<platform::OverlayCurve> overlays(3);
    overlays[0].name = "m1";
    overlays[0].x = f3;
    overlays[0].y = {0, 0, 0, 0, 0};
    // Where exact_y is filled, the CSV takes it in place of y. The zeros in y would show up in the
    // output if it did not.
    overlays[0].exact_y = {-1, -2, -3, -4, -5.5}; // the CSV's values where they are known
    overlays[1].name = "m2";
    overlays[1].x = f3;
    overlays[1].y = {5, 4, 3, 2, 1};
    overlays[2].name = "m3";
    overlays[2].x = f1;
    overlays[2].y = {9, 8, 7};
    platform::set_overlays(plot, overlays, {});
    const std::vector<CsvCurve> curves = csv_curves(platform::plot_csv_text(plot));
    struct Want {
        const char* name;
        std::size_t block;
        std::vector<double> f;
        std::vector<double> y;
    };
    // Columns are grouped by block, so m3 moves up beside a, whose frequencies it shares, although
    // it was added last. Within a block the order of adding is kept.
    const std::vector<Want> want{{"a dB", 0, f1, {1, 2, 3}},
                                 {"m3 dB", 0, f1, {9, 8, 7}},
                                 {"b dB", 1, f2, {0.1 + 0.2, 1e-300}},
                                 {"m1 dB", 2, f3, {-1, -2, -3, -4, -5.5}},
                                 {"m2 dB", 2, f3, {5, 4, 3, 2, 1}}};
    ASSERT_EQ(curves.size(), want.size());
    for (std::size_t n = 0; n < want.size(); ++n) {
        SCOPED_TRACE(want[n].name);
        EXPECT_EQ(curves[n].name, want[n].name);
        EXPECT_EQ(curves[n].block, want[n].block);
        EXPECT_EQ(curves[n].f, want[n].f);
        EXPECT_EQ(curves[n].y, want[n].y);
    }
}

// A measured reference at its own frequencies beside the press: the press's columns are what
// they were without it, the reference follows in a block of its own.
TEST_F(Plot, CsvKeepsThePressAndAddsAReferenceAtItsOwnFrequencies) {
    press();
    const auto alone = parse_csv(platform::plot_csv_text(axes2()));
    platform::OverlayCurve measured;
    measured.name = "built · 0°";
    measured.colour = Qt::gray;
    measured.x = {25, 250.5, 2500, 25000};
    measured.y = {70.25, 80, 90.5, 60};
    platform::set_overlays(axes2(), {measured}, {{"built", Qt::gray}});
    const std::string text = platform::plot_csv_text(axes2());
    const auto rows = parse_csv(text);
    // The reference has four points, fewer than the press, so it must not add rows.
    ASSERT_EQ(rows.size(), alone.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Compares just the leading columns, as many as there were without the reference; what
        // follows them is the new block.
        ASSERT_EQ(std::vector(rows[r].begin(),
                              rows[r].begin() + static_cast<std::ptrdiff_t>(alone[r].size())),
                  alone[r])
            << r;
    }
    const std::vector<CsvCurve> curves = csv_curves(text);
    // alone[0] counts the frequency column as well as the press's curves. One more curve makes up
    // for that column, so the two numbers agree.
    ASSERT_EQ(curves.size(), alone[0].size());
    EXPECT_EQ(curves.back().name, "built · 0° dB");
    EXPECT_EQ(curves.back().block, 1U);
    EXPECT_EQ(curves.back().f, measured.x);
    EXPECT_EQ(curves.back().y, measured.y);
}

// Each value in the unit its axis is labelled in: degrees on a beamwidth plot, not dB.
TEST_F(FixturePlot, ReadoutTakesItsUnitFromTheAxis) {
    struct Case {
        const char* label;
        double value;
        const char* text;
    };
    // The texts show four significant digits whatever the unit: 118.26 becomes 118.3, 3.4567
    // becomes 3.457 and 42 becomes 42.00. The very small power goes over to an exponent. A label
    // without brackets gives no unit.
    const std::vector<Case> cases = {
        {"Beamwidth (degrees)", 118.26, "beam: 1.00 kHz, 118.3°"},
        {"Level (dB re 20 µPa)", 88.123, "beam: 1.00 kHz, 88.12 dB"},
        {"|Z| (Ω)", 12.3456, "beam: 1.00 kHz, 12.35 Ω"},
        {"Power (W)", 1.5e-6, "beam: 1.00 kHz, 1.5e-06 W"},
        {"Field (kV/mm)", 3.4567, "beam: 1.00 kHz, 3.457 kV/mm"},
        {"Count", 42, "beam: 1.00 kHz, 42.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the previous case's curve, so that curve 0 is the one added below.
        platform::clear_curves(plot);
        platform::set_axis_label(plot, platform::PlotAxis::y, c.label);
        platform::set_axis_range(plot, platform::PlotAxis::y, c.value - 1, c.value + 1);
        platform::set_axis_range(plot, platform::PlotAxis::x, 100, 10000);
        platform::add_curve(plot, {1000}, {c.value}, "beam", {Qt::black});
        draw();
        EXPECT_EQ(readout_at(0, 0), c.text);
    }
    // A unit given outright wins over the label's; a curve on the right axis reads in its unit.
    platform::set_axis_unit(plot, platform::PlotAxis::y, "Pa");
    // The plot still holds the last case, 42 on an axis labelled "Count", so the new unit is the
    // one thing that changes in the text.
    EXPECT_EQ(readout_at(0, 0), "beam: 1.00 kHz, 42.00 Pa");
    platform::show_axis(plot, platform::PlotAxis::y2, true);
    platform::set_axis_label(plot, platform::PlotAxis::y2, "Phase (degrees)");
    platform::set_axis_range(plot, platform::PlotAxis::y2, -90, 90);
    // The last value in the braces puts the curve on the right axis, which was shown and given its
    // range before.
    platform::add_curve(plot, {1000}, {-45}, "phase", {Qt::red, 1, Qt::DashLine, true});
    draw();
    EXPECT_EQ(readout_at(1, 0), "phase: 1.00 kHz, -45.00°");
    EXPECT_EQ(platform::axis_unit(plot, platform::PlotAxis::y2), "°");
    // Neither axis is in decibels now, so a heading with dB would be a unit assumed and not read
    // from the axis.
    EXPECT_THAT(platform::plot_csv_text(plot), ::testing::Not(HasSubstr(" dB")));
}

// The points of a plot's live curves inside `rect`, in pixels.
std::size_t points_in(QCustomPlot& plot, const QRect& rect) {
    // Counts data points, not the lines drawn between them, so the curves under test need their
    // points close together for the count to mean coverage.
    std::size_t n = 0;
    for (int k = 0; k < plot.graphCount(); ++k) {
        const QCPGraph& g = *plot.graph(k);
        for (auto p = g.data()->constBegin(); p != g.data()->constEnd(); ++p) {
            if (!std::isfinite(p->value)) {
                continue; // a gap: QRectF::contains takes a NaN point as inside
            }
            const QPointF at(g.keyAxis()->coordToPixel(p->key),
                             g.valueAxis()->coordToPixel(p->value));
            n += QRectF(rect).contains(at) ? 1U : 0U;
        }
    }
    return n;
}

// Curves along the top left and across the bottom leave the top right free: the legend goes
// there, covering fewer points than in any other corner, and stays inside the axes.
TEST_F(FixturePlot, LegendGoesWhereItCoversLeast) {
    std::vector<double> f;
    std::vector<double> high;
    std::vector<double> low;
    // 201 points, 50 to a decade, from 10 Hz to 100 kHz. The high curve stays at 95 below 1 kHz
    // and is a gap from there on; the low one climbs from 5 to 15. That leaves the top right
    // without points.
    for (int i = 0; i <= 200; ++i) {
        f.push_back(10 * std::pow(10.0, i / 50.0));
        high.push_back(f.back() < 1000 ? 95 : NAN);
        low.push_back(5 + i * 0.05);
    }
    platform::add_curve(plot, f, high, "along the top", {Qt::blue});
    platform::add_curve(plot, f, low, "along the bottom", {Qt::red});
    platform::set_limits(plot, {10, 100000, 0, 100});
    platform::show_legend(plot, true);
    draw();
    const QRect legend = platform::legend_rect(plot);
    const QRect axes = platform::axes_rect(plot);
    ASSERT_FALSE(legend.isEmpty());
    EXPECT_TRUE(axes.contains(legend)) << "the legend stays inside its axes";
    const std::size_t chosen = points_in(qcp(), legend);
    // The corners at the legend's own distance from the axes' edges.
    const int mx = std::min(legend.left() - axes.left(), axes.right() - legend.right());
    // The legend touches one side at its margin and is far from the other, so the smaller distance
    // is the margin, whichever corner it is in.
    const int my = std::min(legend.top() - axes.top(), axes.bottom() - legend.bottom());
    const QRect inner = axes.adjusted(mx, my, -mx, -my);
    const QSize size = legend.size();
    // Top left, top right, bottom left, bottom right. QRect::right() is the last pixel inside,
    // hence the + 1: with right() at 499 and a width of 100 the left edge is 400, and the pixels
    // 400 to 499 are covered.
    const std::array<QRect, 4> corners{
        QRect(inner.topLeft(), size),
        QRect(QPoint(inner.right() - size.width() + 1, inner.top()), size),
        QRect(QPoint(inner.left(), inner.bottom() - size.height() + 1), size),
        QRect(QPoint(inner.right() - size.width() + 1, inner.bottom() - size.height() + 1), size)};
    int others = 0;
    for (const QRect& other : corners) {
        if (other == legend) {
            continue;
        }
        EXPECT_LT(chosen, points_in(qcp(), other)) << "at " << other.x() << ", " << other.y();
        ++others;
    }
    // All four differ from the legend if it is in no corner at all, which would make this 4 and
    // the comparison above meaningless.
    EXPECT_EQ(others, 3) << "the legend is in a corner";
    EXPECT_EQ(legend, corners[1]) << "the top right is the free corner";
}

// A very long name is cut, not run past the plot; a plot whose every place inside would hide
// the curves gets its legend beside the axes, still within the widget.
TEST_F(FixturePlot, LegendNeverRunsPastItsPlot) {
    std::vector<double> f;
    for (int i = 0; i <= 100; ++i) {
        f.push_back(10 * std::pow(10.0, i / 25.0));
    }
    platform::set_limits(plot, {10, 100000, 0, 100});
    platform::add_curve(plot, {10, 100}, {50, 50},
                        "segment 1 (centre, modelled as 1 kΩ) " + std::string(200, 'x'),
                        {Qt::blue});
    platform::show_legend(plot, true);
    draw();
    EXPECT_TRUE(platform::axes_rect(plot).contains(platform::legend_rect(plot)));
    // The legend may take up three quarters of the axes' width. The 1 allows for the rounding of
    // the integer division.
    EXPECT_LE(platform::legend_rect(plot).width(), platform::axes_rect(plot).width() * 3 / 4 + 1);

    platform::clear_curves(plot);
    for (int k = 0; k < 12; ++k) {
        std::vector<double> y;
        for (std::size_t i = 0; i < f.size(); ++i) {
            // Steps of 37 modulo 100 scatter the points over the full height: the first curve goes
            // 0, 37, 74, 11, 48. With twelve such curves no place inside the axes is free. The
            // legend is still switched on from the first half.
            y.push_back(std::fmod(k * 8.3 + static_cast<double>(i) * 37.0, 100.0));
        }
        platform::add_curve(plot, f, y, "curve " + std::to_string(k + 1), {Qt::darkGreen});
    }
    draw();
    const QRect legend = platform::legend_rect(plot);
    ASSERT_FALSE(legend.isEmpty());
    EXPECT_FALSE(legend.intersects(platform::axes_rect(plot))) << "beside the axes when crowded";
    EXPECT_TRUE(plot->rect().contains(legend));
}

// A path over the whole plot crowds the legend out of the axes, unless it is a decoration (a
// polar plot's rings); clearing the curves removes paths too.
TEST_F(FixturePlot, DecorationsDoNotCrowdTheLegend) {
    std::vector<double> x;
    std::vector<double> y;
    // A hundred sweeps of 40 points each, from 10 Hz up over 3.9 decades, while y rises slowly
    // from 0 to 100: together they cover the plot like the lines of a page.
    for (int i = 0; i <= 4000; ++i) {
        x.push_back(10 * std::pow(10.0, (i % 40) / 10.0));
        y.push_back(i / 40.0);
    }
    for (const bool decoration : {true, false}) {
        SCOPED_TRACE(decoration);
        platform::clear_curves(plot);
        // Says little in the first round; in the second it shows that the path and the curve of
        // the round before are gone.
        EXPECT_EQ(qcp().plottableCount(), 0);
        platform::set_limits(plot, {10, 100000, 0, 100});
        platform::add_path(plot, x, y, "rings",
                           {Qt::gray, 0.5, Qt::SolidLine, false, false, decoration});
        platform::add_curve(plot, {10, 100000}, {50, 50}, "level", {Qt::blue});
        platform::show_legend(plot, true);
        draw();
        const QRect legend = platform::legend_rect(plot);
        ASSERT_FALSE(legend.isEmpty());
        // One check for both rounds: as a decoration the path is ignored and the legend stays
        // inside, and as an ordinary path it pushes the legend out.
        EXPECT_EQ(platform::axes_rect(plot).contains(legend), decoration);
        EXPECT_EQ(qcp().legend->itemCount(), 1) << "the path asked for no entry";
    }
}

// A drag moves the legend and it stays there through later drawings; the context menu hides it
// and puts it back.
TEST_F(FixturePlot, LegendIsDraggedAndHidden) {
    platform::add_curve(plot, {10, 100000}, {5, 5}, "low", {Qt::blue});
    platform::set_limits(plot, {10, 100000, 0, 100});
    platform::show_legend(plot, true);
    draw();
    const QRect before = platform::legend_rect(plot);
    const QPoint grab = before.center();
    const QPoint drop = platform::axes_rect(plot).center();
    QTest::mousePress(plot, Qt::LeftButton, {}, grab);
    // Built by hand so that the event says the left button is held during the move, which is what
    // makes it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(drop), plot->mapToGlobal(QPointF(drop)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(plot, &move);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, drop);
    const auto range = qcp().xAxis->range();
    EXPECT_EQ(range.lower, 10) << "the drag moved the legend, not the axes";
    draw();
    const QRect after = platform::legend_rect(plot);
    // Grabbed at its centre and dropped at the axes' centre, the legend should have its centre
    // there; two pixels are allowed for rounding.
    EXPECT_LE((after.center() - drop).manhattanLength(), 2);
    // The new curve runs through the middle, right under the legend. Automatic placement would now
    // move it, so staying put shows that the user's choice holds.
    platform::add_curve(plot, {10, 100000}, {50, 50}, "middle", {Qt::red});
    draw();
    EXPECT_LE((platform::legend_rect(plot).topLeft() - after.topLeft()).manhattanLength(), 2)
        << "a dragged legend stays where it was put";

    // The same item hides the legend and shows it again. It is brought back before the last
    // choice, which puts it where the plot itself would.
    choose_from_context_menu(qobject_cast<QCustomPlot*>(plot), "Show legend");
    draw();
    EXPECT_TRUE(platform::legend_rect(plot).isEmpty());
    choose_from_context_menu(qobject_cast<QCustomPlot*>(plot), "Show legend");
    choose_from_context_menu(qobject_cast<QCustomPlot*>(plot), "Put legend back in place");
    draw();
    EXPECT_TRUE(platform::axes_rect(plot).contains(platform::legend_rect(plot)));
    EXPECT_GE((platform::legend_rect(plot).center() - drop).manhattanLength(), 20)
        << "back in a corner, away from where it was dropped";
}

// Overlays stay through a press, are read out and exported under their own names; a context
// action runs from the menu and its failure reaches the status line.
TEST_F(Plot, OverlaysAndContextActionsAreTheFeaturesOwn) {
    press();
    const QCPGraph& zero = *axes2()->graph(0);
    std::vector<double> x;
    std::vector<double> y;
    // Copies the points before the second press, which draws the curves anew, so nothing read
    // later depends on the old graph. The copy lies 20 dB lower, to keep the cursor's nearest
    // point unambiguous.
    for (auto p = zero.data()->constBegin(); p != zero.data()->constEnd(); ++p) {
        x.push_back(p->key);
        y.push_back(p->value - 20);
    }
    platform::OverlayCurve overlay;
    overlay.name = "old · 0°";
    overlay.colour = Qt::gray;
    overlay.x = x;
    overlay.y = y;
    platform::set_overlays(axes2(), {overlay}, {{"old", Qt::gray}});
    press();
    axes2()->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_EQ(platform::overlay_legend_names(axes2()), std::vector<std::string>{"old"});
    EXPECT_EQ(axes2()->legend->itemCount(), 6) << "five angles and the overlay";
    // Converted after the second press and the replot, because a new drawing may have changed the
    // axes' ranges.
    const double px = axes2()->xAxis->coordToPixel(x[60]);
    const double py = axes2()->yAxis->coordToPixel(y[60]);
    EXPECT_THAT(platform::readout_text(axes2(), px, py), ::testing::StartsWith("old · 0°: "));
    const auto rows = parse_csv(platform::plot_csv_text(axes2()));
    EXPECT_EQ(rows[0].back(), "old · 0° dB");
    // The header takes row 0, so point 60 is in row 61. The overlay comes last, after the live
    // curves.
    EXPECT_EQ(std::stod(rows[61].back()), y[60]);

    int runs = 0;
    platform::add_context_action(axes2(), "Count", [&] { ++runs; });
    platform::add_context_action(axes2(), "Refuse", [] { throw model::Error("", "not now"); });
    choose_from_context_menu(axes2(), "Count");
    EXPECT_EQ(runs, 1);
    // The exception thrown by the action must not leave the menu's handler: it is turned into a
    // status message made of the item's text and the error's.
    choose_from_context_menu(axes2(), "Refuse");
    EXPECT_TRUE(status_is_error());
    EXPECT_EQ(status(), "Refuse: not now");
}

// The Drive window's plots at a small window size: every legend inside its axes or beside
// them, never past the plot.
TEST_F(Plot, DriveLegendsStayInTheirPlots) {
    QMainWindow* drive = frame::open_drive_window(window);
    drive->resize(1024, 600);
    // Lets the window take on its new size, so the plots are laid out for it before they are
    // measured.
    QCoreApplication::processEvents();
    for (const char* name :
         {"drive_load_axes", "drive_power_axes", "drive_field_axes", "drive_level_axes"}) {
        SCOPED_TRACE(name);
        auto* plot = drive->findChild<QCustomPlot*>(name);
        ASSERT_NE(plot, nullptr);
        plot->replot(QCustomPlot::rpImmediateRefresh);
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const QRect legend = platform::legend_rect(plot);
        ASSERT_FALSE(legend.isEmpty());
        const QRect axes = platform::axes_rect(plot);
        // Either wholly inside the axes or clear of them; a legend lying across an edge fails
        // both.
        EXPECT_TRUE(axes.contains(legend) || !legend.intersects(axes));
        EXPECT_TRUE(plot->rect().contains(legend));
    }
    auto* load = drive->findChild<QCustomPlot*>("drive_load_axes");
    // The phase curve is converted through its own axes, since it need not share the value axis of
    // the plot's first curve.
    const QCPGraph& phase = *load->graph(1);
    // Needs a curve of more than 300 points, as the iterator is dereferenced without a check.
    const auto point = phase.data()->at(300);
    EXPECT_THAT(platform::readout_text(load, phase.keyAxis()->coordToPixel(point->key),
                                       phase.valueAxis()->coordToPixel(point->value)),
                ::testing::AllOf(::testing::StartsWith("phase: "), ::testing::EndsWith("°")));
}

} // namespace
