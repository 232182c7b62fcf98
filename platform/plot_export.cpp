// What leaves a plot: its picture (PNG, PDF, the clipboard) and its numbers (CSV).
#include "platform/csv.hpp"
#include "platform/files.hpp"
#include "platform/plot_detail.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Each export has its complete result in memory before it goes to write_file or the clipboard, so
// an error raised while drawing or collecting comes before the destination is touched. Pictures
// are taken from the widget after an immediate replot. Numbers come from the curves' data
// containers through exported_levels, not from pixels, and the keys of graph 0 serve as the
// table's frequency column. Live curves and overlays alike must therefore match those keys
// exactly, or the CSV is refused with a model::Error.
bool same_keys(const QCPGraphDataContainer& a, const QCPGraphDataContainer& b) {
    // With both ends given, std::equal is also false for different lengths; keys are compared
    // without tolerance.
    return std::equal(a.constBegin(), a.constEnd(), b.constBegin(), b.constEnd(),
                      [](const QCPGraphData& p, const QCPGraphData& q) { return p.key == q.key; });
}

// "30° dB", or the name alone for an axis with no unit.
std::string column_name(const std::string& name, const QString& unit) {
    return unit.isEmpty() ? name : name + " " + unit.toStdString();
}

} // namespace

namespace detail {

// One row per point of graph 0 and one column per graph, in the plot's order. The plot must have
// at least one graph, since graph(0) is dereferenced at once; plot_csv_text checks this before
// calling.
Eigen::ArrayXXd exported_levels(QCustomPlot& plot) {
    const int curves = plot.graphCount();
    const QCPGraphDataContainer& first = *plot.graph(0)->data();
    Eigen::ArrayXXd levels(first.size(), curves);
    for (int k = 0; k < curves; ++k) {
        const QCPGraphDataContainer& data = *plot.graph(k)->data();
        // This comes before the copy because `levels` has only as many rows as graph 0 has points:
        // a longer curve would be written past the end.
        if (!same_keys(first, data)) {
            throw model::Error("platform:plot", "the curves are not all at the same frequencies, "
                                                "so they do not fit one table");
        }
        Eigen::Index i = 0;
        for (auto point = data.constBegin(); point != data.constEnd(); ++point) {
            levels(i++, k) = point->value;
        }
    }
    // The owner's true values where the drawn points stand in for another frequency.
    const PlotAxes* axes = state_of(&plot);
    // The exact values apply only while the plot still starts with the same graph and has the same
    // number of them. A deleted first graph turns the QPointer null, so the comparison fails and
    // the drawn values are returned.
    if (axes != nullptr && axes->exact && axes->exact_first == plot.graph(0) &&
        axes->exact_count == curves) {
        Eigen::ArrayXXd corrected = levels;
        axes->exact(corrected);
        if (corrected.rows() != levels.rows() || corrected.cols() != levels.cols()) {
            throw model::Error("platform:plot", "the exact values do not match the curves drawn");
        }
        levels = std::move(corrected);
    }
    return levels;
}

} // namespace detail

// The path's ending picks the format: ".pdf" in any letter case gives a PDF, everything else a
// PNG, even "plot.jpg". `scale` is checked and used for PNG only.
void save_plot_image(QWidget* plot_axes, const std::string& path, double scale) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    plot.replot(QCustomPlot::rpImmediateRefresh); // what is queued, references included
    const auto cannot = [&](const std::string& why) {
        return model::Error("platform:file", "cannot write \"" + path + "\": " + why);
    };
    QByteArray bytes;
    if (QString::fromStdString(path).endsWith(".pdf", Qt::CaseInsensitive)) {
        // The PDF writer wants a file name: a private folder holds it until it is read back.
        const QTemporaryDir folder;
        if (!folder.isValid()) {
            throw cannot("no temporary folder: " + folder.errorString().toStdString());
        }
        const QString drawn = folder.filePath("plot.pdf");
        if (!plot.savePdf(drawn)) {
            throw cannot("the plot could not be drawn as PDF");
        }
        // The bytes are read while `folder` is in scope, as its destructor deletes the directory
        // with the PDF in it.
        bytes = QByteArray::fromStdString(
            read_regular_file(drawn.toStdString(), std::size_t{1} << 30, "Drawn PDF"));
    } else {
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too.
        if (!(scale > 0 && scale <= 16)) {
            throw cannot("the scale must be above 0 and at most 16, got " + std::to_string(scale));
        }
        // Zero width and height mean the widget's current size: 800 × 600 at scale 2 gives 1600 ×
        // 1200 pixels.
        QImage image = plot.toPixmap(0, 0, scale).toImage();
        // As many dots per inch more as pixels: printed, the image keeps the screen's size.
        const int dots_per_metre = static_cast<int>(std::lround(scale * 96 / 0.0254));
        // Scale 1 gives 96 / 0.0254 = 3779.5, rounded to 3780 dots per metre; scale 2 gives 7559.
        image.setDotsPerMeterX(dots_per_metre);
        image.setDotsPerMeterY(dots_per_metre);
        QBuffer buffer(&bytes);
        // The format is named because a buffer has no file ending to tell it from.
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
            throw cannot("the plot could not be drawn as PNG");
        }
    }
    write_file(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::string plot_csv_text(QWidget* plot_axes) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    if (plot.graphCount() == 0) {
        throw model::Error("platform:plot", "there is nothing to save yet: press Simulate first");
    }
    const Eigen::ArrayXXd levels = detail::exported_levels(plot);
    std::vector<std::string> fields{"frequency_hz"};
    for (int k = 0; k < plot.graphCount(); ++k) {
        const QCPGraph& graph = *plot.graph(k);
        const QString name = graph.name();
        fields.push_back(
            column_name(name.isEmpty() ? "curve " + std::to_string(k + 1) : name.toStdString(),
                        detail::unit_of(plot, *graph.valueAxis())));
    }
    // The overlays as further columns, at the live curves' frequencies.
    const QCPGraphDataContainer& keys = *plot.graph(0)->data();
    std::vector<const std::vector<double>*> overlays;
    if (const detail::PlotAxes* axes = detail::state_of(&plot)) {
        for (const OverlayCurve& c : axes->overlays) {
            // Equal length matters as much as equal keys: the rows below index the overlay by the
            // live curves' point number. One overlay that differs stops the whole export.
            if (!std::equal(keys.constBegin(), keys.constEnd(), c.x.begin(), c.x.end(),
                            [](const QCPGraphData& a, double b) { return a.key == b; })) {
                throw model::Error("platform:plot",
                                   "\"" + c.name +
                                       "\" is at other frequencies than the curves drawn now: "
                                       "hide it to save the rest");
            }
            // Pointers into the plot's own overlays, not copies, so that list must stay unchanged
            // until the rows are written.
            overlays.push_back(c.exact_y.empty() ? &c.y : &c.exact_y);
            fields.push_back(column_name(
                c.name, detail::unit_of(plot, c.second_axis ? *plot.yAxis2 : *plot.yAxis)));
        }
    }
    // 17 significant digits bring back the same double when read again, so 0.1 is written as
    // 0.10000000000000001. QString::number writes a decimal point whatever the locale.
    const auto number = [](double v) { return QString::number(v, 'g', 17).toStdString(); };
    std::string out = csv_row(fields);
    for (Eigen::Index i = 0; i < levels.rows(); ++i) {
        // Starts the row afresh with its frequency; the values then follow in the header's order,
        // live curves before overlays.
        fields.assign(1, number((keys.constBegin() + i)->key));
        for (Eigen::Index k = 0; k < levels.cols(); ++k) {
            fields.push_back(number(levels(i, k)));
        }
        for (const std::vector<double>* y : overlays) {
            fields.push_back(number((*y)[static_cast<std::size_t>(i)]));
        }
        out += csv_row(fields);
    }
    return out;
}

void save_plot_csv(QWidget* plot_axes, const std::string& path) {
    write_file(path, plot_csv_text(plot_axes));
}

void copy_plot_image(QWidget* plot_axes) {
    QCustomPlot& plot = detail::plot_of(plot_axes);
    plot.replot(QCustomPlot::rpImmediateRefresh); // what is queued, references included
    const QImage image = plot.toPixmap().toImage();
    QClipboard* clipboard = QApplication::clipboard();
    if (image.isNull() || clipboard == nullptr) {
        throw model::Error("platform:plot", "the plot could not be drawn for the clipboard");
    }
    clipboard->setImage(image);
}

} // namespace platform
