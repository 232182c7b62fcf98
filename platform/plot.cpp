#include "platform/plot.hpp"

#include "platform/runtime.hpp"

#include <qcustomplot.h>

namespace platform {

namespace {

constexpr const char* limits_property = "platform_limits";

QCustomPlot& current() {
    auto* plot = qobject_cast<QCustomPlot*>(detail::runtime().current_axes.data());
    if (plot == nullptr) {
        throw model::Error("platform:axes", "no current plot axes: make one current first");
    }
    return *plot;
}

QCPTextElement& title_element(QCustomPlot& plot) {
    return *qobject_cast<QCPTextElement*>(plot.plotLayout()->element(0, 0));
}

void replot(QCustomPlot& plot) {
    plot.replot(QCustomPlot::rpQueuedReplot);
}

void reset_to_limits(QCustomPlot& plot) {
    const QVariantList limits = plot.property(limits_property).toList();
    if (limits.size() == 4) {
        plot.xAxis->setRange(limits[0].toDouble(), limits[1].toDouble());
        plot.yAxis->setRange(limits[2].toDouble(), limits[3].toDouble());
        replot(plot);
    }
}

QColor colour_for(std::string_view style, int index) {
    if (style == "b") {
        return QColor(0, 0, 255);
    }
    if (!style.empty()) {
        throw model::Error("platform:plot", "unknown line style \"" + std::string(style) + "\"");
    }
    const auto& order = default_colour_order();
    return order[static_cast<std::size_t>(index) % order.size()];
}

} // namespace

const std::vector<QColor>& default_colour_order() {
    static const std::vector<QColor> order = {QColor(0x00, 0x72, 0xBD), QColor(0xD9, 0x53, 0x19),
                                              QColor(0xED, 0xB1, 0x20), QColor(0x7E, 0x2F, 0x8E),
                                              QColor(0x77, 0xAC, 0x30), QColor(0x4D, 0xBE, 0xEE),
                                              QColor(0xA2, 0x14, 0x2F)};
    return order;
}

QWidget* create_plot_axes(QWidget* parent) {
    auto* plot = new QCustomPlot(parent); // owned by the window
    plot->plotLayout()->insertRow(0);
    QFont font = plot->font();
    font.setBold(true);
    plot->plotLayout()->addElement(0, 0, new QCPTextElement(plot, "", font));
    plot->setMinimumSize(240, 160);
    plot->setAntialiasedElements(QCP::aePlottables);
    // Polylines drawn as one path each: many times faster for hundreds of curves.
    plot->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    plot->setAutoAddPlottableToLegend(false); // no legend: adding to it re-lays it out each time
    QObject::connect(plot, &QCustomPlot::mouseDoubleClick, plot, [plot](QMouseEvent*) {
        if (plot->interactions().testFlag(QCP::iRangeZoom)) {
            reset_to_limits(*plot);
        }
    });
    return plot;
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
    plot.clearGraphs();
    replot(plot);
}

void semilogx(const Eigen::ArrayXd& x, const Eigen::ArrayXXd& Y, std::string_view style) {
    if (Y.rows() != x.size()) {
        throw model::Error("platform:plot", "the curves have " + std::to_string(Y.rows()) +
                                                " points but x has " + std::to_string(x.size()));
    }
    QCustomPlot& plot = current();
    plot.xAxis->setScaleType(QCPAxis::stLogarithmic);
    auto ticker = QSharedPointer<QCPAxisTickerLog>::create();
    ticker->setLogBase(10);
    ticker->setSubTickCount(8);
    plot.xAxis->setTicker(ticker);
    plot.xAxis->setNumberFormat("eb");
    plot.xAxis->setNumberPrecision(0);

    const QVector<double> keys(x.begin(), x.end());
    const int first = plot.graphCount();
    for (Eigen::Index k = 0; k < Y.cols(); ++k) {
        QCPGraph* graph = plot.addGraph();
        const auto column = Y.col(k);
        graph->setData(keys, QVector<double>(column.begin(), column.end()), true);
        QPen pen(colour_for(style, first + static_cast<int>(k)));
        pen.setWidthF(1.2);
        graph->setPen(pen);
    }
    replot(plot);
}

void axis(const std::array<double, 4>& limits) {
    QCustomPlot& plot = current();
    plot.xAxis->setRange(limits[0], limits[1]);
    plot.yAxis->setRange(limits[2], limits[3]);
    plot.setProperty(limits_property, QVariantList{limits[0], limits[1], limits[2], limits[3]});
    replot(plot);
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
    title_element(current()).setText(QString::fromStdString(text));
    replot(current());
}

void grid(bool on) {
    QCustomPlot& plot = current();
    for (QCPAxis* a : {plot.xAxis, plot.yAxis}) {
        a->grid()->setVisible(on);
        a->grid()->setSubGridVisible(on);
        a->grid()->setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 0, Qt::SolidLine));
        a->grid()->setSubGridPen(QPen(QColor(0xE2, 0xE2, 0xE2), 0, Qt::DotLine));
    }
    replot(plot);
}

void zoom(bool on) {
    QCustomPlot& plot = current();
    plot.setInteraction(QCP::iRangeDrag, on);
    plot.setInteraction(QCP::iRangeZoom, on);
    replot(plot);
}

} // namespace platform
