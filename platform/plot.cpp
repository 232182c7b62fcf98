#include "platform/plot.hpp"

#include "platform/gui.hpp"
#include "platform/runtime.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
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

// Shows the readout of the point nearest the cursor beside the cursor, leaving the status
// line to what the last action reported.
void show_readout(QCustomPlot* plot, QMouseEvent* event) {
    const std::string text = readout_text(plot, event->position().x(), event->position().y());
    if (text.empty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(event->globalPosition().toPoint(), QString::fromStdString(text), plot);
}

QCustomPlot& plot_of(QWidget* widget) {
    auto* plot = qobject_cast<QCustomPlot*>(widget);
    if (plot == nullptr) {
        throw model::Error("platform:axes", "not a plot axes");
    }
    return *plot;
}

// Runs a menu action, reporting a failure in the window's status line.
void report_failures(QWidget* plot, const QString& action, const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        show_status(plot->window(), action + ": " + QString::fromStdString(e.what()), true);
    }
}

void open_context_menu(QCustomPlot* plot, const QPoint& at) {
    QMenu menu(plot);
    menu.addAction("Reset zoom", plot, [plot] { reset_zoom(plot); });
    menu.addAction("Save image…", plot, [plot] {
        const QString path = QFileDialog::getSaveFileName(
            plot, "Save image", "plot.png", "PNG image (*.png);;PDF document (*.pdf)");
        if (path.isEmpty()) {
            return;
        }
        double scale = 1;
        if (!path.endsWith(".pdf", Qt::CaseInsensitive)) {
            bool ok = false;
            const QString choice = QInputDialog::getItem(
                plot, "Save image", "Resolution", {"Screen (1×)", "2×", "3×", "4×"}, 0, false, &ok);
            if (!ok) {
                return;
            }
            scale = choice.startsWith("Screen") ? 1 : choice.left(1).toDouble();
        }
        report_failures(plot, "Save image",
                        [&] { save_plot_image(plot, path.toStdString(), scale); });
    });
    menu.addAction("Save data as CSV…", plot, [plot] {
        const QString path =
            QFileDialog::getSaveFileName(plot, "Save data as CSV", "plot.csv", "CSV file (*.csv)");
        if (!path.isEmpty()) {
            report_failures(plot, "Save data as CSV",
                            [&] { save_plot_csv(plot, path.toStdString()); });
        }
    });
    menu.exec(plot->mapToGlobal(at));
}

void write_with_qsavefile(const std::string& path, const QByteArray& bytes) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw model::Error("platform:file",
                           "cannot write \"" + path + "\": " + file.errorString().toStdString());
    }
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
    plot->setMouseTracking(true);
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(plot, &QWidget::customContextMenuRequested, plot,
                     [plot](const QPoint& at) { open_context_menu(plot, at); });
    QObject::connect(plot, &QCustomPlot::mouseMove, plot,
                     [plot](QMouseEvent* event) { show_readout(plot, event); });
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
        // A curve equal to the one before it would paint the same pixels again: it stays one
        // of the plot's curves, with its data and name, but is not drawn twice.
        graph->setVisible(k == 0 || !(column == Y.col(k - 1)).all());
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

void curve_names(const std::vector<std::string>& names, bool show_legend) {
    QCustomPlot& plot = current();
    for (int k = 0; k < plot.graphCount() && static_cast<std::size_t>(k) < names.size(); ++k) {
        plot.graph(k)->setName(QString::fromStdString(names[static_cast<std::size_t>(k)]));
    }
    // A legend of more entries than fit beside the curves would hide them and cost a replot
    // most of its time; the cursor readout names every curve anyway.
    const bool legend =
        show_legend && plot.graphCount() > 0 && plot.graphCount() <= max_legend_entries;
    plot.legend->clearItems();
    if (legend) {
        for (int k = 0; k < plot.graphCount(); ++k) {
            plot.graph(k)->addToLegend();
        }
    }
    plot.legend->setVisible(legend);
    plot.legend->setBrush(QColor(255, 255, 255, 220));
    // Low frequencies at low levels: the corner the curves leave free most often.
    plot.axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignLeft);
    replot(plot);
}

void reset_zoom(QWidget* plot_axes) {
    reset_to_limits(plot_of(plot_axes));
}

void save_plot_image(QWidget* plot_axes, const std::string& path, double scale) {
    QCustomPlot& plot = plot_of(plot_axes);
    // Drawn to a temporary file beside the target, then moved into place.
    QTemporaryFile temp(QFileInfo(QString::fromStdString(path)).absolutePath() + "/.plot-XXXXXX");
    if (!temp.open()) {
        throw model::Error("platform:file",
                           "cannot write \"" + path + "\": " + temp.errorString().toStdString());
    }
    temp.close();
    const bool pdf = QString::fromStdString(path).endsWith(".pdf", Qt::CaseInsensitive);
    const bool ok =
        pdf ? plot.savePdf(temp.fileName()) : plot.savePng(temp.fileName(), 0, 0, scale);
    // rename() replaces the old file in one step, so it is never lost half-way.
    if (!ok || std::rename(temp.fileName().toLocal8Bit().constData(), path.c_str()) != 0) {
        throw model::Error("platform:file", "cannot write \"" + path + "\"");
    }
}

std::string plot_csv_text(QWidget* plot_axes) {
    QCustomPlot& plot = plot_of(plot_axes);
    std::string out = "frequency_hz";
    for (int k = 0; k < plot.graphCount(); ++k) {
        const QString name = plot.graph(k)->name();
        out +=
            "," + (name.isEmpty() ? "curve " + std::to_string(k + 1) : name.toStdString()) + " dB";
    }
    out += "\n";
    const int rows = plot.graphCount() > 0 ? plot.graph(0)->dataCount() : 0;
    for (int i = 0; i < rows; ++i) {
        out += QString::number(plot.graph(0)->data()->at(i)->key, 'g', 17).toStdString();
        for (int k = 0; k < plot.graphCount(); ++k) {
            out +=
                "," + QString::number(plot.graph(k)->data()->at(i)->value, 'g', 17).toStdString();
        }
        out += "\n";
    }
    return out;
}

void save_plot_csv(QWidget* plot_axes, const std::string& path) {
    write_with_qsavefile(path, QByteArray::fromStdString(plot_csv_text(plot_axes)));
}

std::string frequency_text(double hz) {
    const bool kilo = hz >= 999.5;
    const double v = kilo ? hz / 1000 : hz;
    // Three significant digits: as many decimals as the integer part leaves.
    const int integer_digits = v < 1 ? 1 : static_cast<int>(std::floor(std::log10(v))) + 1;
    const int decimals = std::max(0, 3 - integer_digits);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, v, kilo ? "kHz" : "Hz");
    return buffer;
}

std::string readout_text(QWidget* plot_axes, double pixel_x, double pixel_y) {
    auto* plot = qobject_cast<QCustomPlot*>(plot_axes);
    if (plot == nullptr) {
        return {};
    }
    double best = INFINITY;
    QCPGraph* best_graph = nullptr;
    double key = 0;
    double value = 0;
    for (int k = 0; k < plot->graphCount(); ++k) {
        QCPGraph* graph = plot->graph(k);
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            if (!std::isfinite(it->value)) {
                continue;
            }
            const double dx = plot->xAxis->coordToPixel(it->key) - pixel_x;
            const double dy = plot->yAxis->coordToPixel(it->value) - pixel_y;
            const double distance = dx * dx + dy * dy;
            if (distance < best) {
                best = distance;
                best_graph = graph;
                key = it->key;
                value = it->value;
            }
        }
    }
    if (best_graph == nullptr) {
        return {};
    }
    char level[32];
    std::snprintf(level, sizeof level, "%.2f dB", value);
    const QString name = best_graph->name();
    return (name.isEmpty() ? std::string() : name.toStdString() + ": ") + frequency_text(key) +
           ", " + level;
}

void zoom(bool on) {
    QCustomPlot& plot = current();
    plot.setInteraction(QCP::iRangeDrag, on);
    plot.setInteraction(QCP::iRangeZoom, on);
    replot(plot);
}

} // namespace platform
