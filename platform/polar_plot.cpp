/*
 * Draws levels over frequency and angle in two ways with QCustomPlot: as a colour map with
 * isobars, and as curves around a circle. Each kind has a create function that sets up the widget
 * once and a draw function that replaces its contents on each call. No state is kept outside the
 * widget: the other functions find the map, isobars, title and labels again by their place in the
 * plot. So the order in which things are added matters: the colour map has to stay plottable 0,
 * and behind it each isobar takes two places. Mouse moves over the map go through a readout
 * callback that turns a pixel into a cell and the cell into text.
 */
#include "platform/polar_plot.hpp"

#include "model/constants.hpp"
#include "platform/colour_map.hpp"
#include "platform/numtext.hpp"
#include "platform/plot.hpp"
#include "platform/text.hpp"

#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <qcustomplot.h>

namespace platform {

namespace {

// Doubles as the break between the segments of a Polyline and as the answer of the queries below
// when the widget holds no plot or map.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The outer ring has radius 1; the angle labels sit outside it.
constexpr double polar_extent = 1.2;

// Null for a null widget as well as for one of another class, so callers need just one check.
QCustomPlot* plot_of(QWidget* widget) {
    return qobject_cast<QCustomPlot*>(widget);
}

// The map is recognised by position: it must be the first plottable. Null when the plot is empty
// or its first plottable is something else, as on a polar plot, whose first plottable is a ring.
QCPColorMap* colour_map_of(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    return plot != nullptr && plot->plottableCount() > 0
               ? qobject_cast<QCPColorMap*>(plot->plottable(0))
               : nullptr;
}

// The title is the element in the top left cell of the layout; without a text element there the
// call does nothing.
void set_title(QCustomPlot* plot, const std::string& text) {
    if (auto* title = qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0))) {
        title->setText(QString::fromStdString(text));
    }
}

// Fractional index of `x` on an evenly spaced grid from `low` to `high` with `count` points.
double grid_index(double x, double low, double high, int count) {
    // Linear from 0 at `low` to count - 1 at `high`: on 37 angles from -90 to 90, x = 0 gives 90 /
    // 180 * 36 + 18 - 18 = 18. Values outside the range give indices outside the grid, which the
    // caller has to reject. A single point or an empty range gives 0 instead of a division by
    // zero.
    return count < 2 || high == low ? 0 : (x - low) / (high - low) * (count - 1);
}

std::string level_text(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f dB", db);
    // A small negative level such as -0.3 rounds to "-0", which would read oddly beside a ring or
    // isobar.
    return std::string(text) == "-0 dB" ? "0 dB" : text;
}

// A line drawn twice, wide white under the pen, so it reads on every colour of the map.
void add_haloed_curve(QCustomPlot* plot, const Polyline& line, QPen pen, const QString& name) {
    QPen halo(QColor(255, 255, 255, 200), pen.widthF() + 2.0);
    // Plottables on a layer are drawn in the order they were added, so the halo has to come first
    // to lie under the line. Both curves are added even when the line is empty; polar_map_isobars
    // counts on two per isobar.
    for (const QPen& p : {halo, pen}) {
        auto* curve = new QCPCurve(plot->xAxis, plot->yAxis); // owned by the plot
        curve->setData(QVector<double>(line.x.begin(), line.x.end()),
                       QVector<double>(line.y.begin(), line.y.end()));
        curve->setPen(p);
        curve->setName(name);
    }
}

// Where an isobar's label goes: its point nearest `f` among those at positive angles (or any).
std::optional<std::pair<double, double>> label_point(const Polyline& line, double f) {
    std::optional<std::pair<double, double>> best;
    double distance = std::numeric_limits<double>::infinity();
    // The first pass takes positive angles only; the second runs just when the first found
    // nothing, so `distance` is still infinite when it starts. An empty line yields no point.
    for (int pass = 0; pass < 2 && !best; ++pass) {
        for (std::size_t n = 0; n < line.x.size(); ++n) {
            if (std::isnan(line.x[n]) || (pass == 0 && line.y[n] <= 0)) {
                continue;
            }
            // Distance is measured as a ratio of frequencies, as the logarithmic axis shows it:
            // 500 and 2000 Hz are equally far from 1000 Hz. On a tie the earlier point stays.
            const double d = std::abs(std::log(line.x[n] / f));
            if (d < distance) {
                distance = d;
                best = std::pair{line.x[n], line.y[n]};
            }
        }
    }
    return best;
}

// The map's frequency and angle under a pixel, as grid indices, when on the map.
std::optional<std::pair<int, int>> cell_at(QCPColorMap* map, double pixel_x, double pixel_y) {
    const QCPColorMapData* data = map->data();
    const double key = map->keyAxis()->pixelToCoord(pixel_x);
    const double value = map->valueAxis()->pixelToCoord(pixel_y);
    // The logarithm below needs a positive frequency.
    if (!(key > 0)) {
        return std::nullopt;
    }
    // The frequencies are evenly spaced in log f, the angles in angle.
    const double k = grid_index(std::log(key), std::log(data->keyRange().lower),
                                std::log(data->keyRange().upper), data->keySize());
    const double i =
        grid_index(value, data->valueRange().lower, data->valueRange().upper, data->valueSize());
    // Rounding picks the cell whose centre is nearest, so a cursor slightly less than half a cell
    // beyond the first or last centre still counts as on the map: k = -0.4 gives cell 0, k = -0.5
    // gives -1 and is refused.
    const auto kr = static_cast<int>(std::lround(k));
    const auto ir = static_cast<int>(std::lround(i));
    // The angle must also lie in the axis's visible range, since the data may cover more angles
    // than the view shows.
    if (kr < 0 || kr >= data->keySize() || ir < 0 || ir >= data->valueSize() ||
        !map->valueAxis()->range().contains(value)) {
        return std::nullopt;
    }
    return std::pair{kr, ir};
}

// Keeps one unit as many pixels across as up: the square of the outer ring's labels fits the
// shorter side, the longer side shows more.
void keep_round(QCustomPlot* plot) {
    const QRect rect = plot->axisRect()->rect();
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    const double wide = static_cast<double>(rect.width()) / rect.height();
    // The longer side's range grows by the aspect ratio. A 600 by 400 rectangle gives x = 1.8 and
    // y = 1.2, so 600 / 3.6 and 400 / 2.4 are both about 167 pixels per unit.
    const double x = wide >= 1 ? polar_extent * wide : polar_extent;
    const double y = wide >= 1 ? polar_extent : polar_extent / wide;
    plot->xAxis->setRange(-x, x);
    plot->yAxis->setRange(-y, y);
}

} // namespace

namespace detail {

QCPColorGradient map_gradient(MapColours colours) {
    if (colours == MapColours::jet) {
        return QCPColorGradient(QCPColorGradient::gpJet);
    }
    QCPColorGradient g;
    g.clearColorStops();
    if (colours == MapColours::grey) {
        // Light for quiet, dark for loud, so that the beam prints dark on white paper.
        g.setColorStopAt(0, QColor(245, 245, 245));
        g.setColorStopAt(1, QColor(25, 25, 25));
    } else {
        // Viridis: lightness rises evenly from dark blue to yellow.
        const std::array<QColor, 9> stops{
            QColor(68, 1, 84),    QColor(71, 44, 122),  QColor(59, 81, 139),
            QColor(44, 113, 142), QColor(33, 144, 141), QColor(39, 173, 129),
            QColor(92, 200, 99),  QColor(170, 220, 50), QColor(253, 231, 37)};
        for (std::size_t n = 0; n < stops.size(); ++n) {
            // Nine stops sit 1/8 apart, the fifth at 0.5. The cast keeps the division out of
            // integers, where every stop but the last would land on 0.
            g.setColorStopAt(static_cast<double>(n) / (stops.size() - 1), stops[n]);
        }
    }
    g.setColorInterpolation(QCPColorGradient::ciRGB);
    return g;
}

// Call this before anything else is plotted, because colour_map_of looks for the map at plottable
// 0. `readout` receives the plot and the cursor's pixel position, and returns an empty string when
// there is nothing to show.
QCPColorMap* add_colour_map(QCustomPlot* plot,
                            std::string (*readout)(QWidget* plot, double x, double y)) {
    auto* map = new QCPColorMap(plot->xAxis, plot->yAxis); // owned by the plot
    map->setName("Level");
    // Each cell stays a block of one colour, which matches a readout that reports the nearest cell
    // and not a blend.
    map->setInterpolate(false);
    auto* scale = new QCPColorScale(plot); // owned by the plot's layout
    plot->plotLayout()->addElement(1, 1, scale);
    map->setColorScale(scale);
    auto* margins = new QCPMarginGroup(plot); // owned by the plot
    // Sharing the margin group keeps the scale's top and bottom level with those of the axis
    // rectangle, whatever room the labels take.
    plot->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    QObject::connect(plot, &QCustomPlot::mouseMove, plot, [plot, readout](QMouseEvent* event) {
        const std::string text = readout(plot, event->position().x(), event->position().y());
        if (!text.empty()) {
            QToolTip::showText(event->globalPosition().toPoint(), QString::fromStdString(text),
                               plot);
        }
    });
    return map;
}

} // namespace detail

// Marching squares: every cell between four neighbouring grid points is handled alone and adds its
// own segments, each as two points and a NaN, so the result is a set of loose pieces and not one
// connected path. `values` has a row per frequency and a column per angle, and the frequencies
// must be positive.
Polyline trace_isobar(const Eigen::ArrayXd& f, const Eigen::ArrayXd& angles,
                      const Eigen::ArrayXXd& values, double level) {
    Polyline out;
    const auto point = [&](Eigen::Index k0, Eigen::Index i0, Eigen::Index k1, Eigen::Index i1) {
        // Interpolates in log f and linearly in angle, as the map's axes run. Between 1000 Hz at
        // -4 dB and 2000 Hz at -8 dB, the -6 dB level has t = 0.5 and falls at 1000 * 2^0.5, about
        // 1414 Hz. The divisor is not zero, because only edges with ends on opposite sides of the
        // level get here.
        const double t = (level - values(k0, i0)) / (values(k1, i1) - values(k0, i0));
        return std::pair{f(k0) * std::pow(f(k1) / f(k0), t),
                         angles(i0) + t * (angles(i1) - angles(i0))};
    };
    for (Eigen::Index k = 0; k + 1 < values.rows(); ++k) {
        for (Eigen::Index i = 0; i + 1 < values.cols(); ++i) {
            // Most cells lie wholly on one side: four comparisons settle them.
            const bool corner = values(k, i) >= level;
            // A NaN corner compares as below the level, so this test alone cannot tell missing
            // data from quiet data; the NaN check that follows does.
            if ((values(k + 1, i) >= level) == corner && (values(k, i + 1) >= level) == corner &&
                (values(k + 1, i + 1) >= level) == corner) {
                continue;
            }
            // A cell with no data at a corner has no line through it.
            if (std::isnan(values(k, i)) || std::isnan(values(k + 1, i)) ||
                std::isnan(values(k, i + 1)) || std::isnan(values(k + 1, i + 1))) {
                continue;
            }
            // The cell's edges in turn: bottom, right, top, left.
            const std::array<std::array<Eigen::Index, 4>, 4> edges{{{k, i, k + 1, i},
                                                                    {k + 1, i, k + 1, i + 1},
                                                                    {k + 1, i + 1, k, i + 1},
                                                                    {k, i + 1, k, i}}};
            std::array<std::pair<double, double>, 4> crossings{};
            std::size_t count = 0;
            // Going once around the cell changes sides an even number of times, so there are two
            // crossings, or four when the corners above the level are diagonal to each other.
            for (const auto& e : edges) {
                if ((values(e[0], e[1]) >= level) != (values(e[2], e[3]) >= level)) {
                    crossings[count++] = point(e[0], e[1], e[2], e[3]);
                }
            }
            // Crossings pair up in edge order. With four, bottom joins right and top joins left,
            // whichever diagonal is the louder.
            for (std::size_t c = 0; c + 1 < count; c += 2) {
                out.x.insert(out.x.end(), {crossings[c].first, crossings[c + 1].first, nan});
                out.y.insert(out.y.end(), {crossings[c].second, crossings[c + 1].second, nan});
            }
        }
    }
    return out;
}

QWidget* create_polar_map(QWidget* parent) {
    auto* plot = qobject_cast<QCustomPlot*>(create_plot_axes(parent));
    set_frequency_axis(plot->xAxis);
    plot->xAxis->setLabel("Frequency (Hz)");
    for (QCPAxis* a : {plot->xAxis, plot->yAxis}) {
        a->grid()->setSubGridVisible(false);
    }
    auto angle_ticks = QSharedPointer<QCPAxisTickerFixed>::create();
    angle_ticks->setTickStep(30);
    // Keeps the step at exactly 30 degrees at any zoom; the other strategies let the ticker change
    // it.
    angle_ticks->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    plot->yAxis->setTicker(angle_ticks);
    // Shows through the cells that hold no data (NaN), which the map leaves transparent.
    plot->axisRect()->setBackground(QBrush(QColor(150, 150, 150), Qt::BDiagPattern));
    (void)detail::add_colour_map(plot, &polar_map_readout);
    return plot;
}

// `f` must be evenly spaced in log f and `angles` evenly spaced, because the map receives just
// their first and last values while the isobars use every one. On a missing map, fewer than two
// points either way or sizes that disagree, it returns early and leaves the previous drawing as it
// was.
void draw_polar_map(QWidget* widget, const Eigen::ArrayXd& f, const Eigen::ArrayXd& angles,
                    const Eigen::ArrayXXd& values, const MapView& view) {
    QCustomPlot* plot = plot_of(widget);
    QCPColorMap* map = colour_map_of(widget);
    if (map == nullptr || f.size() < 2 || angles.size() < 2 || values.rows() != f.size() ||
        values.cols() != angles.size()) {
        return;
    }
    // Removes the old isobars from the back, so the remaining indices stay valid, and stops before
    // 0 to keep the map itself.
    for (int n = plot->plottableCount() - 1; n >= 1; --n) {
        plot->removePlottable(n);
    }
    plot->clearItems();
    QCPColorMapData* data = map->data();
    const auto nf = static_cast<int>(f.size());
    const auto na = static_cast<int>(angles.size());
    data->setSize(nf, na);
    data->setRange(QCPRange(f(0), f(nf - 1)), QCPRange(angles(0), angles(na - 1)));
    for (int k = 0; k < nf; ++k) {
        for (int i = 0; i < na; ++i) {
            data->setCell(k, i, values(k, i));
        }
    }
    QCPColorGradient gradient = detail::map_gradient(view.colours);
    gradient.setNanHandling(QCPColorGradient::nhTransparent);
    map->setGradient(gradient);
    // The colours span `range` dB down from `top`: top 0 and range 30 map -30 to 0.
    map->setDataRange(QCPRange(view.top - view.range, view.top));
    map->colorScale()->axis()->setLabel(QString::fromStdString(view.level_label));
    // Staggered along the frequency axis so that the labels do not sit on one another.
    const double f_low = std::log(f(0));
    const double f_high = std::log(f(nf - 1));
    for (std::size_t n = 0; n < view.isobars.size(); ++n) {
        const double level = view.isobars[n];
        const Polyline line = trace_isobar(f, angles, values, level);
        // The line style depends on the distance below the top: 3 dB down is dashed, 6 dB down
        // solid and heavier, anything else dotted. The tolerance absorbs rounding in the
        // subtraction.
        const double below = view.top - level;
        QPen pen(QColor(0, 0, 0), 1.0, Qt::DotLine);
        if (std::abs(below - 3) < 1e-9) {
            pen = QPen(QColor(0, 0, 0), 1.4, Qt::DashLine);
        } else if (std::abs(below - 6) < 1e-9) {
            pen = QPen(QColor(0, 0, 0), 2.2, Qt::SolidLine);
        }
        const QString name = QString::fromStdString(level_text(level));
        add_haloed_curve(plot, line, pen, name);
        // Label n of N aims at the fraction 0.5 + 0.4 n / N of the logarithmic frequency span:
        // with three isobars 0.5, 0.63 and 0.77. From 20 Hz to 20 kHz the first aims at about 632
        // Hz.
        const double at = std::exp(f_low + (f_high - f_low) *
                                               (0.5 + 0.4 * static_cast<double>(n) /
                                                          static_cast<double>(std::max<std::size_t>(
                                                              1, view.isobars.size()))));
        if (const auto p = label_point(line, at)) {
            auto* label = new QCPItemText(plot); // owned by the plot
            label->position->setCoords(p->first, p->second);
            label->setText(name);
            label->setBrush(QColor(255, 255, 255, 210));
            label->setPadding(QMargins(2, 0, 2, 0));
            QFont font = plot->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            label->setFont(font);
            label->setClipToAxisRect(true);
        }
    }
    set_title(plot, view.title);
    // ylabel and axis below are given no plot, so this call has to come before them.
    axes(Value(plot));
    ylabel(view.angle_label);
    axis({f(0), f(nf - 1), view.angle_low, view.angle_high});
}

std::string polar_map_readout(QWidget* widget, double pixel_x, double pixel_y) {
    QCPColorMap* map = colour_map_of(widget);
    if (map == nullptr || map->data()->isEmpty()) {
        return {};
    }
    const auto cell = cell_at(map, pixel_x, pixel_y);
    if (!cell) {
        return {};
    }
    QCPColorMapData* data = map->data();
    // Reports the frequency of the cell, not of the cursor, so that it belongs to the level shown.
    // With 4 cells from 20 Hz to 20 kHz, cell 1 is a third of the way in log f: 200 Hz. The max
    // keeps a single cell from dividing by zero.
    const double fk =
        std::exp(std::log(data->keyRange().lower) +
                 (std::log(data->keyRange().upper) - std::log(data->keyRange().lower)) *
                     cell->first / std::max(1, data->keySize() - 1));
    const double angle = data->valueRange().lower + data->valueRange().size() * cell->second /
                                                        std::max(1, data->valueSize() - 1);
    const double db = data->cell(cell->first, cell->second);
    char level[48] = "no data";
    if (!std::isnan(db)) {
        std::snprintf(level, sizeof level, "%.2f dB", db);
    }
    return frequency_text(fk) + ", " + general_number_text(angle) + "°, " + level;
}

// `k` counts frequencies and `i` angles. NaN means either that there is no map or that the cell
// holds no data.
double polar_map_cell(QWidget* widget, int k, int i) {
    QCPColorMap* map = colour_map_of(widget);
    return map == nullptr ? nan : map->data()->cell(k, i);
}

std::pair<int, int> polar_map_size(QWidget* widget) {
    QCPColorMap* map = colour_map_of(widget);
    return map == nullptr ? std::pair{0, 0}
                          : std::pair{map->data()->keySize(), map->data()->valueSize()};
}

std::vector<double> polar_map_isobars(QWidget* widget) {
    std::vector<double> out;
    QCustomPlot* plot = plot_of(widget);
    // Each isobar is two curves, its halo and itself.
    for (int n = 2; plot != nullptr && n < plot->plottableCount(); n += 2) {
        // The level is read back from the curve's name, "-6 dB" giving -6, as stod stops at the
        // space. It therefore comes in whole decibels, as level_text rounded it.
        out.push_back(std::stod(plot->plottable(n)->name().toStdString()));
    }
    return out;
}

std::pair<double, double> polar_map_range(QWidget* widget) {
    QCPColorMap* map = colour_map_of(widget);
    return map == nullptr ? std::pair{nan, nan}
                          : std::pair{map->dataRange().lower, map->dataRange().upper};
}

std::string polar_map_title(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    auto* title = plot == nullptr
                      ? nullptr
                      : qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0));
    return title == nullptr ? std::string() : title->text().toStdString();
}

// The visible range of the angle axis, which can be narrower than the angles the map holds.
std::pair<double, double> polar_map_angles(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    return plot == nullptr ? std::pair{nan, nan}
                           : std::pair{plot->yAxis->range().lower, plot->yAxis->range().upper};
}

QWidget* create_polar_plot(QWidget* parent) {
    auto* plot = qobject_cast<QCustomPlot*>(create_plot_axes(parent));
    for (QCPAxis* a : plot->axisRect()->axes()) {
        a->setVisible(false);
        a->grid()->setVisible(false);
    }
    // The axes are hidden but still carry the coordinates; fixed margins give the rings the whole
    // widget except 4 pixels on each side.
    plot->axisRect()->setAutoMargins(QCP::msNone);
    plot->axisRect()->setMargins(QMargins(4, 4, 4, 4));
    // After the layout and before drawing: the ranges that keep the rings round at this size.
    QObject::connect(plot, &QCustomPlot::afterLayout, plot, [plot] { keep_round(plot); });
    return plot;
}

void draw_polar_plot(QWidget* widget, const std::vector<PolarCurve>& curves, double top,
                     double range, const std::string& title) {
    QCustomPlot* plot = plot_of(widget);
    // Written this way round, the test refuses a NaN range as well as zero and negative ones; the
    // radii below divide by it.
    if (plot == nullptr || !(range > 0)) {
        return;
    }
    plot->clearPlottables();
    plot->clearItems();
    plot->legend->clearItems();
    const auto line = [plot](const QVector<double>& x, const QVector<double>& y, const QPen& pen) {
        auto* curve = new QCPCurve(plot->xAxis, plot->yAxis); // owned by the plot
        curve->setData(x, y);
        curve->setPen(pen);
        return curve;
    };
    const auto label = [plot](double x, double y, const std::string& text,
                              Qt::Alignment alignment = Qt::AlignCenter) {
        auto* item = new QCPItemText(plot); // owned by the plot
        item->position->setCoords(x, y);
        item->setPositionAlignment(alignment);
        item->setText(QString::fromStdString(text));
        item->setColor(QColor(90, 90, 90));
        return item;
    };
    // A pen of width 0 is drawn one pixel wide at any scale.
    const QPen grid_pen(QColor(0xB8, 0xB8, 0xB8), 0);
    // Rings every 10 dB down from the outer one, labelled along the 90° spoke, where a dipole's
    // null leaves them free: each label ends at its ring, above and below the spoke in turn so
    // that neighbours never meet.
    int ring = 0;
    // The centre stands for top - range and gets no ring: a range of 40 gives radii 1, 0.75, 0.5
    // and 0.25. The small tolerance keeps rounding from adding one of zero radius.
    for (double below = 0; below < range - 1e-9; below += 10, ++ring) {
        const double r = 1 - below / range;
        QVector<double> x;
        QVector<double> y;
        for (int a = 0; a <= 360; a += 2) {
            // Sine across and cosine up put 0° at the top and positive angles clockwise, so 90° is
            // on the right. The spokes and curves must use the same convention.
            x << r * std::sin(a * model::pi / 180);
            y << r * std::cos(a * model::pi / 180);
        }
        line(x, y, grid_pen);
        label(r - 0.01, 0, level_text(top - below),
              Qt::AlignRight | (ring % 2 == 0 ? Qt::AlignBottom : Qt::AlignTop))
            ->setBrush(QColor(255, 255, 255, 190));
    }
    // Spokes and angle labels every 30°, 0° up.
    for (int a = -150; a <= 180; a += 30) {
        const double s = std::sin(a * model::pi / 180);
        const double c = std::cos(a * model::pi / 180);
        line({0, s}, {0, c}, grid_pen);
        label(1.1 * s, 1.1 * c, std::to_string(a) + "°");
    }
    for (const PolarCurve& c : curves) {
        QVector<double> x;
        QVector<double> y;
        for (std::size_t i = 0; i < c.angles.size() && i < c.level.size(); ++i) {
            // Same scale as the rings: with top 0 and range 40, a level of -10 gives 30 / 40 =
            // 0.75. Levels under the range collapse to the centre and levels over the top stop at
            // the outer ring.
            const double r = std::clamp((c.level[i] - (top - range)) / range, 0.0, 1.0);
            x << r * std::sin(c.angles[i] * model::pi / 180);
            y << r * std::cos(c.angles[i] * model::pi / 180);
        }
        QPen pen(c.colour);
        pen.setWidthF(1.5);
        QCPCurve* curve = line(x, y, pen);
        curve->setName(QString::fromStdString(c.name));
        curve->addToLegend();
    }
    plot->legend->setVisible(!curves.empty());
    plot->legend->setBrush(QColor(255, 255, 255, 220));
    set_title(plot, title);
    // The replot is queued for the event loop, and keep_round runs during it, so pixel positions
    // read straight after this call still belong to the previous layout.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

// Pixels per unit across and up, equal when the rings are round. Pixel rows count downwards, hence
// the reversed subtraction for y that makes both positive.
std::pair<double, double> polar_plot_scale(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    if (plot == nullptr) {
        return {nan, nan};
    }
    return {plot->xAxis->coordToPixel(1) - plot->xAxis->coordToPixel(0),
            plot->yAxis->coordToPixel(0) - plot->yAxis->coordToPixel(1)};
}

// Items come in the order they were added: on a polar plot the ring levels from the outside in,
// then the angles from -150° to 180°.
std::vector<std::string> polar_plot_labels(QWidget* widget) {
    std::vector<std::string> out;
    QCustomPlot* plot = plot_of(widget);
    for (int n = 0; plot != nullptr && n < plot->itemCount(); ++n) {
        if (auto* text = qobject_cast<QCPItemText*>(plot->item(n))) {
            out.push_back(text->text().toStdString());
        }
    }
    return out;
}

std::vector<std::string> polar_plot_curve_names(QWidget* widget) {
    std::vector<std::string> out;
    QCustomPlot* plot = plot_of(widget);
    for (int n = 0; plot != nullptr && n < plot->plottableCount(); ++n) {
        // Rings and spokes are curves too, but they are never given a name, which is what tells
        // them from the data. A data curve with an empty name is left out with them.
        if (!plot->plottable(n)->name().isEmpty()) {
            out.push_back(plot->plottable(n)->name().toStdString());
        }
    }
    return out;
}

} // namespace platform
