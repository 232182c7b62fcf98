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

// Curves that share their frequencies: one frequency column and one column for each curve.
struct CsvBlock {
    std::vector<double> f;
    std::vector<std::string> names;
    std::vector<std::vector<double>> values; // each as long as f
};

// The blocks side by side: "frequency_hz" then the first block's curves, "frequency_hz 2" then
// the second's, and so on; a block shorter than the longest leaves its cells empty below its
// last row. One block is the plain table of one frequency column.
std::string csv_blocks_text(const std::vector<CsvBlock>& blocks) {
    std::vector<std::string> fields;
    std::size_t rows = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        fields.push_back(b == 0 ? "frequency_hz" : "frequency_hz " + std::to_string(b + 1));
        fields.insert(fields.end(), blocks[b].names.begin(), blocks[b].names.end());
        rows = std::max(rows, blocks[b].f.size());
    }
    const auto number = [](double v) { return QString::number(v, 'g', 17).toStdString(); };
    std::string out = csv_row(fields);
    for (std::size_t i = 0; i < rows; ++i) {
        fields.clear();
        for (const CsvBlock& block : blocks) {
            const bool here = i < block.f.size();
            fields.push_back(here ? number(block.f[i]) : std::string());
            for (const std::vector<double>& y : block.values) {
                fields.push_back(here && i < y.size() ? number(y[i]) : std::string());
            }
        }
        out += csv_row(fields);
    }
    return out;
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
    std::vector<CsvBlock> blocks;
    const auto add = [&blocks](std::vector<double> f, std::string name, std::vector<double> y) {
        auto block =
            std::find_if(blocks.begin(), blocks.end(), [&](const CsvBlock& b) { return b.f == f; });
        if (block == blocks.end()) {
            blocks.push_back({std::move(f), {}, {}});
            block = blocks.end() - 1;
        }
        block->names.push_back(std::move(name));
        block->values.push_back(std::move(y));
    };
    const auto keys_of = [](const QCPGraph& graph) {
        std::vector<double> f;
        for (const QCPGraphData& point : *graph.data()) {
            f.push_back(point.key);
        }
        return f;
    };
    // The live curves: exact where known, which needs them all at one set of frequencies.
    const QCPGraphDataContainer& first = *plot.graph(0)->data();
    bool shared = true;
    for (int k = 1; k < plot.graphCount() && shared; ++k) {
        shared = same_keys(first, *plot.graph(k)->data());
    }
    const Eigen::ArrayXXd levels = shared ? detail::exported_levels(plot) : Eigen::ArrayXXd();
    for (int k = 0; k < plot.graphCount(); ++k) {
        const QCPGraph& graph = *plot.graph(k);
        const QString name = graph.name();
        std::vector<double> y;
        if (shared) {
            const auto column = levels.col(k);
            y.assign(column.begin(), column.end());
        } else {
            for (const QCPGraphData& point : *graph.data()) {
                y.push_back(point.value);
            }
        }
        add(keys_of(graph),
            column_name(name.isEmpty() ? "curve " + std::to_string(k + 1) : name.toStdString(),
                        detail::unit_of(plot, *graph.valueAxis())),
            std::move(y));
    }
    // The overlays after them, each at its own frequencies.
    if (const detail::PlotAxes* axes = detail::state_of(&plot)) {
        for (const OverlayCurve& c : axes->overlays) {
            add(c.x,
                column_name(c.name,
                            detail::unit_of(plot, c.second_axis ? *plot.yAxis2 : *plot.yAxis)),
                c.exact_y.empty() ? c.y : c.exact_y);
        }
    }
    return csv_blocks_text(blocks);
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
