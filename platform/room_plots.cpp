/*
 * Draws two kinds of room plot on QCustomPlot widgets and reads back what they show: stems of
 * level against delay, and a colour map of level over frequency and distance. A widget is first
 * built by one of the create functions, then filled by the matching draw function as often as
 * needed. Nothing is kept outside the widget: the stem count and the marked distance are dynamic
 * properties on it, and the map's cells stay in its QCPColorMap. The queries and the clearing code
 * find that map by searching the plot's plottables.
 */
#include "platform/room_plots.hpp"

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

// Serves both as the gap between stems in one curve and as the "no line marked" value of a
// placement map.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double map_range_db = 40;
constexpr const char* marked_property = "platform_placement_marked";
constexpr const char* stems_property = "platform_reflectogram_stems";

QCustomPlot* plot_of(QWidget* widget) {
    return qobject_cast<QCustomPlot*>(widget);
}

QCPColorMap* colour_map_of(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    // The null test sits in the loop condition, so a widget that is not a plot ends in nullptr
    // just as a plot without a map does.
    for (int n = 0; plot != nullptr && n < plot->plottableCount(); ++n) {
        if (auto* map = qobject_cast<QCPColorMap*>(plot->plottable(n))) {
            return map;
        }
    }
    return nullptr;
}

// Index of the nearest of `count` evenly spaced points from `low` to `high`, or -1 outside.
int nearest_index(double x, double low, double high, int count) {
    // A non-finite x must stop here, since std::lround has no defined result for it.
    if (count < 1 || !std::isfinite(x)) {
        return -1;
    }
    // Rounding lets a point reach half a step past either end: with 11 points from 0 to 10, -0.4
    // gives 0 and 10.4 gives 10, while -0.6 rounds to -1 and is outside. A single point or a
    // zero-width range maps to index 0 instead of dividing by zero.
    const double at = count < 2 || high == low ? 0 : (x - low) / (high - low) * (count - 1);
    const auto i = static_cast<int>(std::lround(at));
    return i < 0 || i >= count ? -1 : i;
}

} // namespace

QWidget* create_reflectogram(QWidget* parent) {
    auto* plot = qobject_cast<QCustomPlot*>(create_plot_axes(parent));
    plot->xAxis->setScaleType(QCPAxis::stLinear);
    // In QCustomPlot the scale type does not choose the ticks, so the plain ticker has to be set
    // along with the linear scale.
    plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    plot->setProperty(stems_property, 0);
    return plot;
}

void draw_reflectogram(QWidget* widget, const std::vector<Stem>& stems, const std::string& text) {
    QCustomPlot* plot = plot_of(widget);
    if (plot == nullptr) {
        return;
    }
    plot->clearPlottables();
    // These starting values give an empty list a usable scale: a floor of -30 dB and a delay axis
    // that ends at 2 ms.
    double lowest = 0;
    double latest = 1;
    for (const Stem& s : stems) {
        // A level of minus infinity would otherwise drag the floor, and with it the axis, to
        // infinity.
        if (std::isfinite(s.level_db)) {
            lowest = std::min(lowest, s.level_db);
        }
        latest = std::max(latest, s.delay_ms);
    }
    // Ten dB below the next lower multiple of ten, and never above -30: a lowest level of -34
    // gives -40, then -50, while -12 gives -30.
    const double floor = std::min(-30.0, std::floor(lowest / 10) * 10 - 10);
    struct Kind {
        const char* name;
        QColor colour;
    };
    const std::array<Kind, 3> kinds{{{"Direct", QColor(0, 0, 0)},
                                     {"Front reflections", QColor(0, 114, 189)},
                                     {"Rear reflections", QColor(217, 83, 25)}}};
    int drawn = 0;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        QVector<double> t;
        QVector<double> x;
        QVector<double> y;
        // Appends one stem as three points: its foot on the floor, its top, and a NaN that breaks
        // the line before the next stem. The parameter t is the running point index, which keeps
        // QCPCurve joining points in the order they were added.
        const auto add = [&](double delay, double level) {
            const double top = std::isfinite(level) ? std::max(level, floor) : floor;
            for (const double v : {floor, top, nan}) {
                t.push_back(static_cast<double>(t.size()));
                x.push_back(std::isnan(v) ? nan : delay);
                y.push_back(v);
            }
            ++drawn;
        };
        // The direct sound is not among the caller's stems, so it is added here at 0 ms and 0 dB
        // and counted like the others.
        if (k == 0) {
            add(0, 0);
        }
        for (const Stem& s : stems) {
            // Kind 1 takes the front reflections and kind 2 the rear ones; kind 0 takes nothing
            // from the list.
            if ((k == 1 && !s.rear) || (k == 2 && s.rear)) {
                add(s.delay_ms, s.level_db);
            }
        }
        auto* curve = new QCPCurve(plot->xAxis, plot->yAxis); // owned by the plot
        curve->setName(kinds[k].name);
        curve->setPen(QPen(kinds[k].colour, 1.6));
        curve->setData(t, x, y);
        // The dots at the stems' tops.
        auto* dots = new QCPGraph(plot->xAxis, plot->yAxis); // owned by the plot
        dots->setLineStyle(QCPGraph::lsNone);
        dots->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssDisc, kinds[k].colour, kinds[k].colour, 6));
        // Tops stand at indices 1, 4, 7 and so on, the middle of each group of three that add
        // writes.
        for (int n = 1; n < y.size(); n += 3) {
            dots->addData(x[n], y[n]);
        }
        // Curve and dots show the same kind, so just the curve keeps a legend entry. A kind
        // without stems is still listed.
        dots->removeFromLegend();
        curve->addToLegend();
    }
    plot->setProperty(stems_property, drawn);
    plot->legend->setVisible(true);
    // Bottom right: the late, weak end where few stems stand.
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignRight);
    // Makes this plot the current axes. The title, label, grid and limit calls below take no plot
    // argument, so they must come after it.
    axes(Value(plot));
    title(text);
    xlabel("Delay after the direct sound (ms)");
    ylabel("Level re direct sound (dB)");
    grid(true);
    // Limits run x low, x high, y low, y high. Starting at -0.5 keeps the direct stem off the left
    // edge; a latest delay of 20 ms gives 21.5, rounded up to 22.
    axis({-0.5, std::ceil(latest * 1.05 + 0.5), floor, 5});
}

int reflectogram_stems(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    return plot == nullptr ? 0 : plot->property(stems_property).toInt();
}

QWidget* create_placement_map(QWidget* parent) {
    auto* plot = qobject_cast<QCustomPlot*>(create_plot_axes(parent));
    set_frequency_axis(plot->xAxis);
    plot->xAxis->setLabel("Frequency (Hz)");
    for (QCPAxis* a : {plot->xAxis, plot->yAxis}) {
        a->grid()->setSubGridVisible(false);
    }
    QCPColorMap* map = detail::add_colour_map(plot, &placement_map_readout);
    // Viridis: the notches read as dark bands.
    map->setGradient(detail::map_gradient(MapColours::viridis));
    map->colorScale()->axis()->setLabel("Level at the seat (dB re 20 µPa)");
    plot->setProperty(marked_property, nan);
    return plot;
}

void draw_placement_map(QWidget* widget, const Eigen::ArrayXd& f, const Eigen::ArrayXd& distances,
                        const Eigen::ArrayXXd& level, double chosen, const std::string& text) {
    QCustomPlot* plot = plot_of(widget);
    QCPColorMap* map = colour_map_of(widget);
    // Input whose sizes disagree leaves the previous picture untouched. At least two points each
    // way are needed, because the half cell below divides by nd - 1.
    if (map == nullptr || f.size() < 2 || distances.size() < 2 || level.rows() != f.size() ||
        level.cols() != distances.size()) {
        return;
    }
    // Removes the line and label of the previous draw, which would otherwise pile up. The colour
    // map is a plottable, not an item, so it stays and is refilled.
    plot->clearItems();
    QCPColorMapData* data = map->data();
    const auto nf = static_cast<int>(f.size());
    const auto nd = static_cast<int>(distances.size());
    data->setSize(nf, nd);
    // QCPColorMapData takes these ranges as the centres of the outermost cells, not their outer
    // edges.
    data->setRange(QCPRange(f(0), f(nf - 1)), QCPRange(distances(0), distances(nd - 1)));
    for (int k = 0; k < nf; ++k) {
        for (int i = 0; i < nd; ++i) {
            data->setCell(k, i, level(k, i));
        }
    }
    // Rounded up to a multiple of 5 dB: a maximum of 83.2 gives 85, so the colours span 45 to 85.
    const double top = std::ceil(level.maxCoeff() / 5) * 5;
    map->setDataRange(QCPRange(top - map_range_db, top));
    auto* line = new QCPItemStraightLine(plot); // owned by the plot
    line->point1->setCoords(f(0), chosen);
    line->point2->setCoords(f(nf - 1), chosen);
    line->setPen(QPen(QColor(255, 255, 255), 1.6, Qt::DashLine));
    auto* label = new QCPItemText(plot); // owned by the plot
    // A factor rather than an offset, since the frequency axis is logarithmic: from 20 Hz the text
    // starts at 23 Hz.
    label->position->setCoords(f(0) * 1.15, chosen);
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label->setText("Panel now: " + QString::fromStdString(general_number_text(chosen)) + " m");
    label->setColor(QColor(255, 255, 255));
    label->setClipToAxisRect(true);
    plot->setProperty(marked_property, chosen);
    axes(Value(plot));
    title(text);
    ylabel("Panel's distance from the front wall (m)");
    // Widens the distance axis so the first and last rows show at full height: 10 distances from
    // 0.2 to 2.0 m give 0.1, so the axis runs from 0.1 to 2.1 m. The frequency limits stay at the
    // outer cell centres.
    const double half_cell = (distances(nd - 1) - distances(0)) / (2.0 * (nd - 1));
    axis({f(0), f(nf - 1), distances(0) - half_cell, distances(nd - 1) + half_cell});
}

std::string placement_map_readout(QWidget* widget, double pixel_x, double pixel_y) {
    QCPColorMap* map = colour_map_of(widget);
    if (map == nullptr || map->data()->isEmpty()) {
        return {};
    }
    QCPColorMapData* data = map->data();
    const double key = map->keyAxis()->pixelToCoord(pixel_x);
    const double value = map->valueAxis()->pixelToCoord(pixel_y);
    // Written as a negation so that NaN is turned away along with zero and negative values, before
    // the logarithm.
    if (!(key > 0)) {
        return {};
    }
    // The search runs in log frequency because the columns are evenly spaced there. With 3 cells
    // from 100 to 10000 Hz, a cursor at 500 Hz lands at 0.70 and picks index 1.
    const int k = nearest_index(std::log(key), std::log(data->keyRange().lower),
                                std::log(data->keyRange().upper), data->keySize());
    const int i =
        nearest_index(value, data->valueRange().lower, data->valueRange().upper, data->valueSize());
    if (k < 0 || i < 0) {
        return {};
    }
    // Reports the cell's own centre, not the cursor's position: index 1 of that example reads 1000
    // Hz. The std::max guards the division when there is one column.
    const double fk =
        std::exp(std::log(data->keyRange().lower) +
                 (std::log(data->keyRange().upper) - std::log(data->keyRange().lower)) * k /
                     std::max(1, data->keySize() - 1));
    const double d = data->valueRange().lower +
                     data->valueRange().size() * i / std::max(1, data->valueSize() - 1);
    char level[48];
    std::snprintf(level, sizeof level, "%.2f dB", data->cell(k, i));
    char distance[32];
    std::snprintf(distance, sizeof distance, "%.2f m", d);
    return frequency_text(fk) + ", " + distance + ", " + level;
}

std::pair<int, int> placement_map_size(QWidget* widget) {
    QCPColorMap* map = colour_map_of(widget);
    return map == nullptr || map->data()->isEmpty()
               ? std::pair{0, 0}
               : std::pair{map->data()->keySize(), map->data()->valueSize()};
}

double placement_map_cell(QWidget* widget, int k, int i) {
    QCPColorMap* map = colour_map_of(widget);
    return map == nullptr ? nan : map->data()->cell(k, i);
}

double placement_map_marked(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    return plot == nullptr ? nan : plot->property(marked_property).toDouble();
}

void clear_room_plot(QWidget* widget) {
    QCustomPlot* plot = plot_of(widget);
    if (plot == nullptr) {
        return;
    }
    // Having a colour map is what tells a placement map from a reflectogram. The emptied map
    // object remains for the next draw, and its size then reads as 0 by 0.
    if (QCPColorMap* map = colour_map_of(widget)) {
        map->data()->clear();
        plot->clearItems();
        plot->setProperty(marked_property, nan);
    } else {
        plot->clearPlottables();
        plot->legend->setVisible(false);
        plot->setProperty(stems_property, 0);
    }
    // QCustomPlot does not repaint by itself when its data or items change.
    plot->replot();
}

} // namespace platform
