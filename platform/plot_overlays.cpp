// Overlays: curves a feature keeps showing under a plot's live curves, whoever draws it next.
#include "platform/plot_detail.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// The layer is made at first use and then found by name. It sits directly below "main", so curves
// on that layer are painted over the overlays.
QCPLayer* overlay_layer(QCustomPlot& plot) {
    if (QCPLayer* layer = plot.layer("overlays")) {
        return layer;
    }
    plot.addLayer("overlays", plot.layer("main"), QCustomPlot::limBelow);
    return plot.layer("overlays");
}

// Draws one overlay curve as a run of plottables, one per stretch of finite values (a gap stays
// a gap, as in a live curve).
void add_overlay_curve(detail::PlotAxes& plot, const OverlayCurve& overlay) {
    QCPAxis* value_axis = overlay.second_axis ? plot.yAxis2 : plot.yAxis;
    const QPen pen(overlay.colour, overlay.width, overlay.dashes);
    const QString name = QString::fromStdString(overlay.name);
    std::size_t i = 0;
    // Each pass takes one finite stretch, then skips the non-finite values after it. With y = 1,
    // 2, NaN, 4 the first curve gets points 0 and 1 and the second gets point 3. Indexing y by the
    // size of x relies on the length check in set_overlays.
    while (i < overlay.x.size()) {
        QVector<double> x;
        QVector<double> y;
        for (; i < overlay.x.size() && std::isfinite(overlay.y[i]); ++i) {
            x.push_back(overlay.x[i]);
            y.push_back(overlay.y[i]);
        }
        if (!x.isEmpty()) {
            auto* curve = new QCPCurve(plot.xAxis, value_axis); // owned by the plot
            curve->setData(x, y);
            curve->setPen(pen);
            curve->setName(name);
            curve->setLayer(overlay_layer(plot));
            // The list keeps guarded pointers, which turn null when the plot deletes a curve;
            // sync_overlays detects a cleared plot that way.
            plot.overlay_plottables.emplace_back(curve);
        }
        for (; i < overlay.x.size() && !std::isfinite(overlay.y[i]); ++i) {
        }
    }
}

} // namespace

namespace detail {

// Whoever drew the plot last (a press clears its graphs and legend, a window clears every
// plottable), the overlays are found back under the new curves.
void sync_overlays(PlotAxes& plot) {
    const bool intact = std::all_of(plot.overlay_plottables.begin(), plot.overlay_plottables.end(),
                                    [](const auto& p) { return !p.isNull(); });
    // One lost curve is enough to rebuild them all, so the survivors are removed first or they
    // would appear twice. An empty list counts as intact, and then only a new generation causes
    // drawing.
    if (!intact || plot.drawn_generation != plot.overlay_generation) {
        for (const auto& p : plot.overlay_plottables) {
            if (!p.isNull()) {
                plot.removePlottable(p.data());
            }
        }
        plot.overlay_plottables.clear();
        for (const OverlayCurve& c : plot.overlays) {
            if (c.drawn) {
                add_overlay_curve(plot, c);
            }
        }
        plot.drawn_generation = plot.overlay_generation;
    }

    QCPLegend& legend = *plot.legend;
    // Overlay entries are taken out on every call and added again below, so they follow the live
    // ones. Going backwards keeps the remaining indices valid as items are removed.
    for (int i = legend.itemCount() - 1; i >= 0; --i) {
        if (is_overlay_legend_item(legend.item(i))) {
            legend.removeItem(i);
        }
    }
    const bool others = legend.itemCount() > 0;
    const bool wanted = !plot.overlay_legend.empty();
    // A legend its owner hid (too many entries to fit) stays hidden; the readout names all.
    if (wanted && (legend.visible() || !others)) {
        for (const OverlayLegendEntry& entry : plot.overlay_legend) {
            legend.addItem(make_overlay_legend_item(legend, entry));
        }
        // A legend that is still hidden here had no other entries. The flag records that the
        // overlays turned it on, so that only then may they turn it off again.
        if (!legend.visible()) {
            legend.setVisible(true);
            plot.legend_state.by_overlays = true;
        }
    } else if (!wanted && plot.legend_state.by_overlays) {
        // With the overlay entries gone, the legend stays up only if live curves have since put
        // entries in it.
        legend.setVisible(others);
        plot.legend_state.by_overlays = false;
    }
}

} // namespace detail

// Replaces the whole set, so empty lists clear the overlays. Every curve is checked before
// anything is stored, and a throw leaves the previous overlays in place.
void set_overlays(QWidget* plot_axes, std::vector<OverlayCurve> curves,
                  std::vector<OverlayLegendEntry> legend) {
    detail::PlotAxes& plot = detail::axes_of(plot_axes);
    for (const OverlayCurve& c : curves) {
        if (c.x.size() != c.y.size() || (!c.exact_y.empty() && c.exact_y.size() != c.x.size())) {
            throw model::Error("platform:plot",
                               "the overlay \"" + c.name + "\" has not one value per frequency");
        }
    }
    plot.overlays = std::move(curves);
    plot.drawn_overlays.clear();
    // These are indices into overlays, so they must be rebuilt whenever that list changes; the
    // readout looks curves up through them.
    for (std::size_t n = 0; n < plot.overlays.size(); ++n) {
        if (plot.overlays[n].drawn) {
            plot.drawn_overlays.push_back(n);
        }
    }
    plot.overlay_legend = std::move(legend);
    // Raised even if the new curves equal the old ones, so the next sync_overlays redraws them.
    ++plot.overlay_generation;
    detail::replot(plot);
}

std::vector<std::string> overlay_legend_names(QWidget* plot_axes) {
    std::vector<std::string> names;
    if (const detail::PlotAxes* plot = detail::state_of(&detail::plot_of(plot_axes))) {
        for (const OverlayLegendEntry& e : plot->overlay_legend) {
            names.push_back(e.name);
        }
    }
    return names;
}

// Call this once the curves are drawn: the first graph and the graph count are noted as a mark of
// which curves the values belong to, and kept_curves ignores the values when either has changed.
void set_exact_values(QWidget* plot_axes, ExactValues correct) {
    detail::PlotAxes& plot = detail::axes_of(plot_axes);
    plot.exact = std::move(correct);
    plot.exact_first = plot.graphCount() > 0 ? plot.graph(0) : nullptr;
    plot.exact_count = plot.graphCount();
}

KeptCurves kept_curves(QWidget* plot_axes) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    const detail::PlotAxes* axes = detail::state_of(&plot);
    const bool exact = axes != nullptr && axes->exact && plot.graphCount() > 0 &&
                       axes->exact_first == plot.graph(0) && axes->exact_count == plot.graphCount();
    const Eigen::ArrayXXd levels = exact ? detail::exported_levels(plot) : Eigen::ArrayXXd();
    KeptCurves out;
    for (int k = 0; k < plot.graphCount(); ++k) {
        const QCPGraph& graph = *plot.graph(k);
        KeptCurve c;
        c.name = graph.name().toStdString();
        c.colour = graph.pen().color();
        // Hidden graphs are kept too, marked as not drawn.
        c.drawn = graph.visible();
        c.second_axis = graph.valueAxis() == plot.yAxis2;
        for (const QCPGraphData& point : *graph.data()) {
            c.x.push_back(point.key);
            c.y.push_back(point.value);
        }
        if (exact) {
            const auto column = levels.col(k);
            // Column k belongs to graph k and is stored only when it differs from the drawn
            // values: drawn 60, 61 against 60, 61.5 stores both numbers, while an exact match
            // leaves exact_y empty. NaN never equals itself, so a curve with such a gap always
            // gets its column.
            if (!std::equal(c.y.begin(), c.y.end(), column.begin())) {
                c.exact_y.assign(column.begin(), column.end());
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace platform
