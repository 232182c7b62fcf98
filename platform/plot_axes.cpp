// The plot axes widget and the operations that draw into it: curves, limits, labels, title.
#include "platform/palette.hpp"
#include "platform/plot_detail.hpp"
#include "platform/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace platform {

namespace detail {

// Builds the plot widget and turns plotting calls into QCustomPlot graphs, curves, ranges and
// pens. The calls come in two families, one acting on the current axes held by the runtime and one
// taking a widget, and both resolve their target to a QCustomPlot first and throw when it is none.
// Operations that change the picture end in a queued replot, and just before drawing the
// beforeReplot handler puts overlays and legend in order. Code that adds or clears graphs must
// also refresh the list of drawn graphs, and clearing drops the exact-value correction.
PlotAxes::PlotAxes(QWidget* parent) : QCustomPlot(parent) {
    // The new row pushes the axes down to row 1 and frees cell (0, 0) for the title.
    // title_element() fetches the title from that cell by position, so nothing else may be put
    // there.
    plotLayout()->insertRow(0);
    QFont font = this->font();
    font.setBold(true);
    plotLayout()->addElement(0, 0, new QCPTextElement(this, "", font));
    setMinimumSize(240, 160);
    setAntialiasedElements(QCP::aePlottables);
    // Polylines drawn as one path each: many times faster for hundreds of curves.
    setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    setAutoAddPlottableToLegend(false); // no legend: adding to it re-lays it out each time
    legend->setBrush(palette::legend_brush());
    // Without tracking, Qt sends move events only while a button is held, and the readout would
    // not follow a free cursor.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus); // a clicked plot is the one Copy plot copies
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { open_context_menu(this, at); });
    connect(this, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        // A legend drag also produces mouse moves; the readout stays quiet until the drag ends.
        if (!legend_state.dragging) {
            show_readout(this, event);
        }
    });
    connect(this, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) {
        // A double-click resets only while zooming is on. reset_zoom() has no such condition.
        if (interactions().testFlag(QCP::iRangeZoom)) {
            reset_to_limits(*this);
        }
    });
    // Whoever drew last, the overlays and the legend are put right before the picture is made.
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        // Overlays come first because syncing them can change the legend's entries, and with them
        // the size that place_legend() has to find room for.
        sync_overlays(*this);
        place_legend(*this);
    });
    connect(this, &QCustomPlot::afterLayout, this, [this] { check_legend_place(*this); });
}

// Keeps the visible graphs with their indices among all graphs: of five graphs with graph 2
// hidden, order becomes 0, 1, 3, 4 and count 5. The count and the first and last graph record
// which set of graphs the list was made for. An empty plot gives count 0, distinct from the -1 of
// a list never made.
void PlotAxes::note_drawn_graphs() {
    DrawnGraphs d;
    d.count = graphCount();
    for (int k = 0; k < d.count; ++k) {
        if (QCPGraph* g = graph(k); g->visible()) {
            d.graphs.emplace_back(g);
            d.order.push_back(k);
        }
    }
    if (d.count > 0) {
        d.first = graph(0);
        d.last = graph(d.count - 1);
    }
    drawn_graphs = std::move(d);
}

QCustomPlot& current() {
    auto* plot = qobject_cast<QCustomPlot*>(runtime().current_axes.data());
    if (plot == nullptr) {
        throw model::Error("platform:axes", "no current plot axes: make one current first");
    }
    return *plot;
}

// Accepts any QCustomPlot, which is enough for operations that need no stored state. A null widget
// fails the cast and throws as well.
QCustomPlot& plot_of(QWidget* widget) {
    auto* plot = qobject_cast<QCustomPlot*>(widget);
    if (plot == nullptr) {
        throw model::Error("platform:axes", "not a plot axes");
    }
    return *plot;
}

// Stricter than plot_of(): for operations that cannot work without the layer's own state, such as
// the unit table.
PlotAxes& axes_of(QWidget* widget) {
    PlotAxes* axes = state_of(&plot_of(widget));
    if (axes == nullptr) {
        throw model::Error("platform:axes", "not a plot axes made by create_plot_axes");
    }
    return *axes;
}

QCPAxis* axis_of(QCustomPlot& plot, PlotAxis axis) {
    switch (axis) {
    case PlotAxis::x:
        return plot.xAxis;
    case PlotAxis::y:
        return plot.yAxis;
    case PlotAxis::y2:
        return plot.yAxis2;
    }
    // Reached only by a value outside the enumerators; it is treated as the left axis.
    return plot.yAxis;
}

QCPTextElement& title_element(QCustomPlot& plot) {
    return *qobject_cast<QCPTextElement*>(plot.plotLayout()->element(0, 0));
}

// A queued replot runs once control returns to the event loop, and requests made before then merge
// into one. A series of calls such as limits, labels and title therefore costs one drawing, but
// nothing is on screen yet when they return.
void replot(QCustomPlot& plot) {
    plot.replot(QCustomPlot::rpQueuedReplot);
}

// Does nothing until limits have been set once. The right axis is left alone: by default
// QCustomPlot drags and zooms only the bottom and left axes.
void reset_to_limits(QCustomPlot& plot) {
    if (const PlotAxes* axes = state_of(&plot); axes != nullptr && axes->limits) {
        const auto& l = *axes->limits;
        plot.xAxis->setRange(l[0], l[1]);
        plot.yAxis->setRange(l[2], l[3]);
        replot(plot);
    }
}

} // namespace detail

namespace {

using detail::current;
using detail::replot;

QColor colour_for(std::string_view style, int index) {
    if (style == "b") {
        return palette::colour(palette::strip_blue);
    }
    if (!style.empty()) {
        throw model::Error("platform:plot", "unknown line style \"" + std::string(style) + "\"");
    }
    // Solid lines only: past the legend's twelve curves a dash pattern would tell no more and
    // cost each replot its stroking.
    const auto& order = default_colour_order();
    // The order repeats when it runs out: with 12 colours, index 14 gets colour 2.
    return order[static_cast<std::size_t>(index) % order.size()];
}

void set_grid(QCustomPlot& plot, bool on) {
    for (QCPAxis* a : {plot.xAxis, plot.yAxis}) {
        a->grid()->setVisible(on);
        a->grid()->setSubGridVisible(on);
        // Width 0 is Qt's cosmetic pen, one pixel wide at whatever scale the plot is painted.
        a->grid()->setPen(QPen(palette::colour(palette::grid), 0, Qt::SolidLine));
        a->grid()->setSubGridPen(QPen(palette::colour(palette::subgrid), 0, Qt::DotLine));
    }
    replot(plot);
}

void set_zoom(QCustomPlot& plot, bool on) {
    plot.setInteraction(QCP::iRangeDrag, on);
    plot.setInteraction(QCP::iRangeZoom, on);
    replot(plot);
}

void apply_limits(QCustomPlot& plot, const std::array<double, 4>& limits) {
    plot.xAxis->setRange(limits[0], limits[1]);
    plot.yAxis->setRange(limits[2], limits[3]);
    if (detail::PlotAxes* axes = detail::state_of(&plot)) {
        // Remembered so that reset_to_limits() can come back here after the user has zoomed or
        // panned.
        axes->limits = limits;
    }
    replot(plot);
}

void set_wanted_legend(QCustomPlot& plot, bool shown) {
    // An empty legend is never shown, so entries must be added before this call; asking first and
    // adding later leaves it hidden.
    plot.legend->setVisible(shown && plot.legend->itemCount() > 0);
    replot(plot);
}

void note_drawn(QCustomPlot& plot) {
    if (detail::PlotAxes* axes = detail::state_of(&plot)) {
        axes->note_drawn_graphs();
    }
}

// The correction belongs to the particular graphs it was given for, so it must go with them; kept,
// it would be applied to whatever is drawn next.
void drop_exact_values(QCustomPlot& plot) {
    if (detail::PlotAxes* axes = detail::state_of(&plot)) {
        axes->exact = nullptr;
        axes->exact_first = nullptr;
        axes->exact_count = 0;
    }
}

} // namespace

const std::vector<QColor>& default_colour_order() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<QColor> order = [] {
        std::vector<QColor> colours;
        for (const QRgb rgb : palette::curve_order) {
            colours.push_back(palette::colour(rgb));
        }
        return colours;
    }();
    return order;
}

QWidget* create_plot_axes(QWidget* parent) {
    return new detail::PlotAxes(parent); // owned by the window
}

void axes(const Value& plot_axes) {
    QObject* object = plot_axes.object("the axes");
    if (qobject_cast<QCustomPlot*>(object) == nullptr) {
        throw model::Error("platform:axes",
                           "\"" + object->objectName().toStdString() + "\" is not a plot axes");
    }
    detail::runtime().current_axes = object;
}

void cla() {
    QCustomPlot& plot = current();
    // Removes graphs only. Paths made by add_path() are curves of another type and stay until
    // clear_curves().
    plot.clearGraphs();
    drop_exact_values(plot);
    note_drawn(plot);
    replot(plot);
}

void semilogx(const Eigen::ArrayXd& x, const Eigen::ArrayXXd& Y, std::string_view style) {
    if (Y.rows() != x.size()) {
        throw model::Error("platform:plot", "the curves have " + std::to_string(Y.rows()) +
                                                " points but x has " + std::to_string(x.size()));
    }
    QCustomPlot& plot = current();
    set_frequency_axis(plot.xAxis);

    const QVector<double> keys(x.begin(), x.end());
    // Taken before any graph is added, so colours go on from the curves already there: with three
    // present, column 1 gets index 3 + 1 = 4.
    const int first = plot.graphCount();
    for (Eigen::Index k = 0; k < Y.cols(); ++k) {
        QCPGraph* graph = plot.addGraph();
        const auto column = Y.col(k);
        // The last argument promises that x is already ascending, so QCustomPlot skips sorting.
        // Unsorted x would break its lookups by key.
        graph->setData(keys, QVector<double>(column.begin(), column.end()), true);
        QPen pen(colour_for(style, first + static_cast<int>(k)));
        pen.setWidthF(1.2);
        graph->setPen(pen);
        // A curve equal to the one before it would paint the same pixels again: it stays one
        // of the plot's curves, with its data and name, but is not drawn twice.
        graph->setVisible(k == 0 || !(column == Y.col(k - 1)).all());
    }
    note_drawn(plot);
    replot(plot);
}

void axis(const std::array<double, 4>& limits) {
    apply_limits(current(), limits);
}

void xlabel(const std::string& text) {
    current().xAxis->setLabel(QString::fromStdString(text));
    replot(current());
}

void ylabel(const std::string& text) {
    current().yAxis->setLabel(QString::fromStdString(text));
    replot(current());
}

void title(const std::string& text) {
    detail::title_element(current()).setText(QString::fromStdString(text));
    replot(current());
}

void grid(bool on) {
    set_grid(current(), on);
}

void zoom(bool on) {
    set_zoom(current(), on);
}

void curve_names(const std::vector<std::string>& names, bool show_legend) {
    QCustomPlot& plot = current();
    // Surplus names are ignored, and curves beyond the last name keep the name they had.
    for (int k = 0; k < plot.graphCount() && static_cast<std::size_t>(k) < names.size(); ++k) {
        plot.graph(k)->setName(QString::fromStdString(names[static_cast<std::size_t>(k)]));
    }
    // A legend of more entries than fit beside the curves would hide them and cost a replot
    // most of its time; the cursor readout names every curve anyway.
    const bool legend =
        show_legend && plot.graphCount() > 0 && plot.graphCount() <= max_legend_entries;
    // Entries are rebuilt from nothing, so a change from 12 curves to 13 leaves no old entries
    // behind: 12 still get a legend, 13 get none.
    plot.legend->clearItems();
    if (legend) {
        for (int k = 0; k < plot.graphCount(); ++k) {
            plot.graph(k)->addToLegend();
        }
    }
    set_wanted_legend(plot, legend);
}

void reset_zoom(QWidget* plot_axes) {
    detail::reset_to_limits(detail::plot_of(plot_axes));
}

// ---- By handle -------------------------------------------------------------------------------

void set_axis_scale(QWidget* plot_axes, PlotAxis axis, AxisScale scale) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    QCPAxis* a = detail::axis_of(plot, axis);
    switch (scale) {
    case AxisScale::frequency:
        set_frequency_axis(a);
        break;
    case AxisScale::logarithmic: {
        // Scale type, ticker and number format have to change together, since QCustomPlot does not
        // pick a ticker from the scale type. A logarithmic scale cannot hold zero, and QCustomPlot
        // alters a range that touches it, so set the range after the scale.
        a->setScaleType(QCPAxis::stLogarithmic);
        auto ticker = QSharedPointer<QCPAxisTickerLog>::create();
        ticker->setLogBase(10);
        a->setTicker(ticker);
        // "g" chooses the shorter of plain and exponent form, and "b" typesets the exponent as a
        // power of ten.
        a->setNumberFormat("gb");
        break;
    }
    case AxisScale::linear:
        a->setScaleType(QCPAxis::stLinear);
        a->setTicker(QSharedPointer<QCPAxisTicker>::create());
        a->setNumberFormat("g");
        break;
    }
    replot(plot);
}

void set_axis_range(QWidget* plot_axes, PlotAxis axis, double low, double high) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    // The stored limits are not touched: a double-click still returns to those of set_limits(),
    // not to this range.
    detail::axis_of(plot, axis)->setRange(low, high);
    replot(plot);
}

void set_axis_label(QWidget* plot_axes, PlotAxis axis, const std::string& label) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    detail::axis_of(plot, axis)->setLabel(QString::fromStdString(label));
    replot(plot);
}

void set_axis_unit(QWidget* plot_axes, PlotAxis axis, const std::string& unit) {
    detail::PlotAxes& plot = detail::axes_of(plot_axes);
    const QCPAxis* a = detail::axis_of(plot, axis);
    if (unit.empty()) {
        // With no entry in the table the unit is taken from the axis label again. No replot is
        // needed, as the unit is not part of the drawing.
        plot.units.remove(a);
    } else {
        plot.units.insert(a, QString::fromStdString(unit));
    }
}

std::string axis_unit(QWidget* plot_axes, PlotAxis axis) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    return detail::unit_of(plot, *detail::axis_of(plot, axis)).toStdString();
}

void show_axis(QWidget* plot_axes, PlotAxis axis, bool shown) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    // The right axis starts hidden in QCustomPlot, and adding a curve against it does not reveal
    // it; that takes a call here.
    detail::axis_of(plot, axis)->setVisible(shown);
    replot(plot);
}

void set_title(QWidget* plot_axes, const std::string& text) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    detail::title_element(plot).setText(QString::fromStdString(text));
    replot(plot);
}

std::string plot_title(QWidget* plot_axes) {
    return detail::title_element(detail::plot_of(plot_axes)).text().toStdString();
}

int title_width(QWidget* plot_axes) {
    const QCPTextElement& title = detail::title_element(detail::plot_of(plot_axes));
    return QFontMetrics(title.font()).horizontalAdvance(title.text());
}

void set_limits(QWidget* plot_axes, const std::array<double, 4>& limits) {
    apply_limits(detail::plot_of(plot_axes), limits);
}

int add_curve(QWidget* plot_axes, const std::vector<double>& x, const std::vector<double>& y,
              const std::string& name, const CurveStyle& style) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    if (x.size() != y.size()) {
        throw model::Error("platform:plot", "the curve \"" + name + "\" has " +
                                                std::to_string(y.size()) + " values but " +
                                                std::to_string(x.size()) + " frequencies");
    }
    QCPGraph* graph = plot.addGraph(plot.xAxis, style.second_axis ? plot.yAxis2 : plot.yAxis);
    QVector<double> values(y.begin(), y.end());
    for (double& v : values) {
        // A level of zero pressure, 20·log10(0), is minus infinity and becomes NaN here, at which
        // QCustomPlot breaks the line.
        v = std::isfinite(v) ? v : NAN; // a gap rather than a line to infinity
    }
    graph->setData(QVector<double>(x.begin(), x.end()), values, true);
    graph->setPen(QPen(style.colour, style.width, style.dashes));
    graph->setName(QString::fromStdString(name));
    if (style.in_legend) {
        // This only adds the entry. A legend that is hidden stays so until show_legend().
        graph->addToLegend();
    }
    note_drawn(plot);
    replot(plot);
    // The index counts graphs alone, so paths added in between do not shift it.
    return plot.graphCount() - 1;
}

void add_path(QWidget* plot_axes, const std::vector<double>& x, const std::vector<double>& y,
              const std::string& name, const CurveStyle& style) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    if (x.size() != y.size()) {
        throw model::Error("platform:plot", "the path \"" + name + "\" has " +
                                                std::to_string(x.size()) + " x but " +
                                                std::to_string(y.size()) + " y values");
    }
    // The constructor registers the curve with the plot of its axes, which then owns and deletes
    // it.
    auto* path = new QCPCurve(plot.xAxis, style.second_axis ? plot.yAxis2 : plot.yAxis);
    QVector<double> t(static_cast<qsizetype>(x.size()));
    // QCPCurve orders its points by t, not by x. Numbering them 0, 1, 2, … keeps the given order,
    // so a ring may run x = 1, 0, -1, 0, 1.
    std::iota(t.begin(), t.end(), 0.0);
    QVector<double> xs(x.begin(), x.end());
    QVector<double> ys(y.begin(), y.end());
    for (qsizetype i = 0; i < xs.size(); ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) {
            xs[i] = ys[i] = NAN; // a gap
        }
    }
    path->setData(t, xs, ys, true);
    path->setPen(QPen(style.colour, style.width, style.dashes));
    path->setName(QString::fromStdString(name));
    path->setProperty(detail::decoration_property, style.decoration);
    if (style.in_legend) {
        path->addToLegend();
    }
    // The list of drawn graphs needs no refresh here, because a path is not a graph.
    replot(plot);
}

int curve_count(QWidget* plot_axes) {
    return detail::plot_of(plot_axes).graphCount();
}

void clear_curves(QWidget* plot_axes) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    plot.clearGraphs();
    const detail::PlotAxes* axes = detail::state_of(&plot);
    // Runs backwards because removing a plottable shifts those after it down by one; going
    // forwards would skip the neighbour of each one removed.
    for (int n = plot.plottableCount() - 1; n >= 0; --n) {
        QCPAbstractPlottable* p = plot.plottable(n);
        const bool overlay =
            axes != nullptr &&
            std::any_of(axes->overlay_plottables.begin(), axes->overlay_plottables.end(),
                        [p](const auto& o) { return o.data() == p; });
        // Overlay curves are passed over, as they must outlast the live curves.
        if (qobject_cast<QCPCurve*>(p) != nullptr && !overlay) {
            plot.removePlottable(n);
        }
    }
    // This takes the overlays' entries too; sync_overlays() brings them back before the next
    // drawing.
    plot.legend->clearItems();
    drop_exact_values(plot);
    note_drawn(plot);
    replot(plot);
}

void show_legend(QWidget* plot_axes, bool shown) {
    set_wanted_legend(detail::plot_of(plot_axes), shown);
}

void set_legend_font_size(QWidget* plot_axes, int points) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    QFont font = plot.legend->font();
    font.setPointSize(points);
    plot.legend->setFont(font);
    // The line beside each name in proportion: the default suits the default font.
    const int height = QFontMetrics(font).height();
    // A text height of 20 pixels gives a 40 × 18 icon. The minimum of 16 × 8 keeps dash patterns
    // recognisable in small fonts.
    plot.legend->setIconSize(std::max(16, height * 2), std::max(8, height - 2));
    for (int i = 0; i < plot.legend->itemCount(); ++i) {
        // A legend in columns has empty cells after its last entry: no item there.
        if (QCPAbstractLegendItem* item = plot.legend->item(i)) {
            item->setFont(font);
        }
    }
    replot(plot);
}

QRect legend_rect(QWidget* plot_axes) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    // The legend's own flag is not enough: realVisibility() also takes account of a hidden layer
    // or parent. The rectangle dates from the last layout, so call replot_now() before measuring
    // after a change.
    return plot.legend->visible() && plot.legend->realVisibility() ? plot.legend->outerRect()
                                                                   : QRect();
}

QRect axes_rect(QWidget* plot_axes) {
    // The inner rectangle, where curves are drawn, without the margins that hold tick and axis
    // labels.
    return detail::plot_of(plot_axes).axisRect()->rect();
}

void replot_now(QWidget* plot_axes) {
    // Runs the whole replot before returning, including the overlay and legend steps, so positions
    // read afterwards are current.
    detail::plot_of(plot_axes).replot(QCustomPlot::rpImmediateRefresh);
}

} // namespace platform
