/*
 * Ties a plot's right value axis to its left one at a fixed distance in value, and moves curves
 * between the two. The distance is kept as a dynamic property on the plot, where
 * put_on_second_axis writes it and follow_left reads it back at each range change. The getters
 * read the axis itself, so they report what is on the plot now.
 */
#include "platform/plot_twin_axis.hpp"

#include "model/error.hpp"

#include <qcustomplot.h>

namespace platform {

namespace {

constexpr const char* offset_property = "platform_second_axis_offset";

QCustomPlot& plot_of(QWidget* widget) {
    auto* plot = qobject_cast<QCustomPlot*>(widget);
    if (plot == nullptr) {
        throw model::Error("platform:axes", "not a plot axes");
    }
    return *plot;
}

// With the left axis at 40 to 90 and an offset of 30, the right one shows 10 to 60: the span is
// the same, so a decibel takes as many pixels on both.
void follow_left(QCustomPlot& plot, const QCPRange& left) {
    const double offset = plot.property(offset_property).toDouble();
    plot.yAxis2->setRange(left.lower - offset, left.upper - offset);
}

} // namespace

void put_on_second_axis(QWidget* plot_axes, int first, const std::string& label, double offset) {
    QCustomPlot& plot = plot_of(plot_axes);
    // Must be read before the property is set below: its presence is the mark that the handler is
    // already connected, and a later call then only changes the offset.
    const bool linked = plot.property(offset_property).isValid();
    plot.setProperty(offset_property, offset);
    if (!linked) {
        // Once per plot: the right axis follows every change of the left one, zoom included.
        QCustomPlot* p = &plot;
        QObject::connect(plot.yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), p,
                         [p](const QCPRange& range) { follow_left(*p, range); });
    }
    for (int k = std::max(first, 0); k < plot.graphCount(); ++k) {
        plot.graph(k)->setValueAxis(plot.yAxis2);
    }
    plot.yAxis2->setVisible(true);
    plot.yAxis2->setTickLabels(true);
    plot.yAxis2->setLabel(QString::fromStdString(label));
    plot.yAxis2->grid()->setVisible(false);
    // The handler runs only when the left range changes, so a first call or a new offset has to be
    // applied here.
    follow_left(plot, plot.yAxis->range());
    plot.replot(QCustomPlot::rpQueuedReplot);
}

void hide_second_axis(QWidget* plot_axes) {
    QCustomPlot& plot = plot_of(plot_axes);
    plot.yAxis2->setVisible(false);
    plot.replot(QCustomPlot::rpQueuedReplot);
}

void legend_top_left(QWidget* plot_axes) {
    QCustomPlot& plot = plot_of(plot_axes);
    plot.axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    plot.replot(QCustomPlot::rpQueuedReplot);
}

bool on_second_axis(QWidget* plot_axes, int curve) {
    QCustomPlot& plot = plot_of(plot_axes);
    return curve >= 0 && curve < plot.graphCount() && plot.graph(curve)->valueAxis() == plot.yAxis2;
}

bool second_axis_visible(QWidget* plot_axes) {
    return plot_of(plot_axes).yAxis2->visible();
}

std::string second_axis_label(QWidget* plot_axes) {
    return plot_of(plot_axes).yAxis2->label().toStdString();
}

AxisRange second_axis_range(QWidget* plot_axes) {
    const QCPRange r = plot_of(plot_axes).yAxis2->range();
    return {r.lower, r.upper};
}

} // namespace platform
