// The cursor readout: the point of a plot's curves nearest the mouse, named, with its units.
#include "platform/plot_detail.hpp"
#include "platform/text.hpp"

#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// The pixels of the keys looked at so far, by column: a plot's curves mostly share their keys,
// and on a logarithmic axis each pixel costs two logarithms.
class KeyPixels {
public:
    double at(const QCPAxis& axis, qsizetype column, double key) {
        if (&axis != axis_) {
            axis_ = &axis;
            keys_.clear();
            pixels_.clear();
        }
        const auto i = static_cast<std::size_t>(column);
        if (i >= keys_.size()) {
            keys_.resize(i + 1, NAN);
            pixels_.resize(i + 1);
        }
        if (keys_[i] != key) {
            keys_[i] = key;
            pixels_[i] = axis.coordToPixel(key);
        }
        return pixels_[i];
    }

private:
    const QCPAxis* axis_ = nullptr;
    std::vector<double> keys_;
    std::vector<double> pixels_;
};

// One curve as the search reads it: keys ascending and values, `stride` doubles apart (a live
// curve's points are key-value pairs, an overlay's two arrays).
struct Series {
    const double* keys;
    const double* values;
    std::ptrdiff_t stride;
    qsizetype size;
    const QCPAxis* key_axis;
    const QCPAxis* value_axis;
    int order; // ties go to the lower
    [[nodiscard]] double key(qsizetype i) const { return keys[i * stride]; }
    [[nodiscard]] double value(qsizetype i) const { return values[i * stride]; }
};

Series series_of(const QCPGraph& graph, int order) {
    const QCPGraphDataContainer& data = *graph.data();
    const QCPGraphData* first = data.isEmpty() ? nullptr : &*data.constBegin();
    static_assert(sizeof(QCPGraphData) == 2 * sizeof(double));
    return {first == nullptr ? nullptr : &first->key,
            first == nullptr ? nullptr : &first->value,
            2,
            data.size(),
            graph.keyAxis(),
            graph.valueAxis(),
            order};
}

Series series_of(const OverlayCurve& c, const QCustomPlot& plot, int order) {
    return {c.x.data(), c.y.data(),
            1,          static_cast<qsizetype>(std::min(c.x.size(), c.y.size())),
            plot.xAxis, c.second_axis ? plot.yAxis2 : plot.yAxis,
            order};
}

// The point of a plot's drawn curves nearest a cursor, in pixels, as a scan of every point of
// every curve in order would find it (ties go to the earlier curve, then the earlier point),
// without that scan: the keys are sorted, so a curve's key pixels are monotonic and only the
// columns nearer the cursor than the best point so far can hold a nearer one.
class NearestPoint {
public:
    NearestPoint(double pixel_x, double pixel_y) : pixel_x_(pixel_x), pixel_y_(pixel_y) {}

    // Looks at a curve's two columns either side of the cursor, so that a dense plot has a
    // near point to bound the search with before any curve is searched further.
    void seed(const Series& s) {
        if (s.size == 0) {
            return;
        }
        const Curve c = curve_of(s);
        const qsizetype past = first_past(c);
        for (const qsizetype i : {past - 1, past}) {
            if (i >= 0 && i < s.size) {
                consider(c, i);
            }
        }
        seeded_.push_back({s, past});
    }

    // Walks each seeded curve outward from the cursor while a column can still be nearer.
    void search() {
        for (const Seeded& s : seeded_) {
            const Curve c = curve_of(s.series);
            qsizetype right = s.past;
            while (right < s.series.size && consider(c, right)) {
                ++right;
            }
            qsizetype left = s.past - 1;
            while (left >= 0 && consider(c, left)) {
                --left;
            }
        }
    }

    [[nodiscard]] bool found() const { return best_.order >= 0; }
    [[nodiscard]] int order() const { return best_.order; }
    [[nodiscard]] double key() const { return best_.key; }
    [[nodiscard]] double value() const { return best_.value; }
    [[nodiscard]] const QCPAxis* value_axis() const { return best_.value_axis; }
    [[nodiscard]] const QCPAxis* key_axis() const { return best_.key_axis; }

private:
    struct Curve {
        const Series* series;
        double along;  // the cursor's pixel along the key axis
        double across; // and along the value axis
    };
    struct Seeded {
        Series series;
        qsizetype past;
    };
    struct Best {
        int order = -1;
        qsizetype index = -1;
        double key = 0;
        double value = 0;
        const QCPAxis* key_axis = nullptr;
        const QCPAxis* value_axis = nullptr;
        double distance = INFINITY; // squared
    };

    Curve curve_of(const Series& s) const {
        const bool horizontal = s.key_axis->orientation() == Qt::Horizontal;
        return {&s, horizontal ? pixel_x_ : pixel_y_, horizontal ? pixel_y_ : pixel_x_};
    }

    double key_pixel(const Curve& c, qsizetype i) {
        return key_pixels_.at(*c.series->key_axis, i, c.series->key(i));
    }

    // The first column at or past the cursor: the last curve's when it fits this one too.
    qsizetype first_past(const Curve& c) {
        const Series& s = *c.series;
        // Keys rise along the data; pixels rise with them left to right, and top to bottom on
        // a reversed vertical axis.
        const bool rising =
            (s.key_axis->orientation() == Qt::Horizontal) != s.key_axis->rangeReversed();
        const auto before = [&](qsizetype i) {
            const double p = key_pixel(c, i);
            return rising ? p < c.along : p > c.along;
        };
        if (last_past_ <= s.size && (last_past_ == 0 || before(last_past_ - 1)) &&
            (last_past_ == s.size || !before(last_past_))) {
            return last_past_;
        }
        qsizetype low = 0;
        qsizetype high = s.size;
        while (low < high) {
            const qsizetype mid = low + (high - low) / 2;
            if (before(mid)) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        last_past_ = low;
        return low;
    }

    // Takes point i when it is nearer; false once its column is too far for any point in it
    // (or beyond it) to be.
    bool consider(const Curve& c, qsizetype i) {
        const Series& s = *c.series;
        const double d_along = key_pixel(c, i) - c.along;
        if (d_along * d_along > best_.distance) {
            return false;
        }
        const double value = s.value(i);
        if (std::isfinite(value)) {
            const double d_across = s.value_axis->coordToPixel(value) - c.across;
            const double distance = d_along * d_along + d_across * d_across;
            if (distance < best_.distance ||
                (distance == best_.distance &&
                 (s.order < best_.order || (s.order == best_.order && i < best_.index)))) {
                best_ = {s.order, i, s.key(i), value, s.key_axis, s.value_axis, distance};
            }
        }
        return true;
    }

    double pixel_x_;
    double pixel_y_;
    KeyPixels key_pixels_;
    std::vector<Seeded> seeded_;
    qsizetype last_past_ = 0;
    Best best_;
};

// The unit in a label's last parentheses: "Level (dB re 20 µPa)" reads in dB, "Beamwidth
// (degrees)" in °, "|Z| (Ω)" in Ω.
QString unit_in_label(const QString& label) {
    const qsizetype close = label.lastIndexOf(')');
    const qsizetype open = close < 0 ? -1 : label.lastIndexOf('(', close);
    if (open < 0) {
        return {};
    }
    const QString inside = label.mid(open + 1, close - open - 1).trimmed();
    if (inside.startsWith("dB")) {
        return "dB";
    }
    if (inside == "degrees" || inside == "degree" || inside == "deg") {
        return "°";
    }
    return inside;
}

// Whether the plot still has the curves the layer noted: the same count, its first and last
// curve the same objects, and none of the drawn ones gone. Curves added or removed behind the
// layer's back fail this, and the readout then looks at every curve.
bool noted_graphs_hold(const detail::PlotAxes& plot) {
    const auto& d = plot.drawn_graphs;
    if (d.count != plot.graphCount()) {
        return false;
    }
    if (d.count == 0) {
        return true;
    }
    if (d.first.isNull() || d.last.isNull() || d.first != plot.graph(0) ||
        d.last != plot.graph(d.count - 1)) {
        return false;
    }
    return std::all_of(d.graphs.begin(), d.graphs.end(),
                       [](const QPointer<QCPGraph>& g) { return !g.isNull() && g->visible(); });
}

} // namespace

namespace detail {

QString unit_of(const QCustomPlot& plot, const QCPAxis& axis) {
    if (const auto* axes = dynamic_cast<const PlotAxes*>(&plot)) {
        if (const auto it = axes->units.constFind(&axis); it != axes->units.constEnd()) {
            return *it;
        }
    }
    return unit_in_label(axis.label());
}

std::string value_text(double value, const QString& unit) {
    char number[48];
    const double size = std::abs(value);
    if (unit == "dB") {
        std::snprintf(number, sizeof number, "%.2f", value);
    } else if (size != 0 && (size < 0.01 || size >= 1e6)) {
        std::snprintf(number, sizeof number, "%.3g", value);
    } else {
        // Four significant digits: as many decimals as the integer part leaves.
        const int integer_digits =
            size < 1 ? 1 : static_cast<int>(std::floor(std::log10(size))) + 1;
        std::snprintf(number, sizeof number, "%.*f", std::max(0, 4 - integer_digits), value);
    }
    if (unit.isEmpty()) {
        return number;
    }
    return std::string(number) + (unit == "°" ? "" : " ") + unit.toStdString();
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

} // namespace detail

std::string readout_text(QWidget* plot_axes, double pixel_x, double pixel_y) {
    auto* plot = qobject_cast<QCustomPlot*>(plot_axes);
    if (plot == nullptr) {
        return {};
    }
    NearestPoint nearest(pixel_x, pixel_y);
    // A hidden curve is not read out; one hidden because it equals the curve before it is named
    // by that curve, the first of its run.
    const detail::PlotAxes* axes = detail::state_of(plot);
    if (axes != nullptr && noted_graphs_hold(*axes)) {
        for (std::size_t n = 0; n < axes->drawn_graphs.graphs.size(); ++n) {
            nearest.seed(series_of(*axes->drawn_graphs.graphs[n], axes->drawn_graphs.order[n]));
        }
    } else {
        for (int k = 0; k < plot->graphCount(); ++k) {
            if (const QCPGraph* graph = plot->graph(k); graph->visible()) {
                nearest.seed(series_of(*graph, k));
            }
        }
    }
    // After the live curves: a live curve wins a tie with an overlay, as it is drawn over it.
    if (axes != nullptr) {
        for (const std::size_t n : axes->drawn_overlays) {
            nearest.seed(
                series_of(axes->overlays[n], *plot, plot->graphCount() + static_cast<int>(n)));
        }
    }
    nearest.search();
    if (!nearest.found()) {
        return {};
    }
    const int order = nearest.order();
    const std::string name =
        order < plot->graphCount()
            ? plot->graph(order)->name().toStdString()
            : axes->overlays[static_cast<std::size_t>(order - plot->graphCount())].name;
    const QCPAxis& key_axis = *nearest.key_axis();
    const QString key_unit = detail::unit_of(*plot, key_axis);
    const std::string key = detail::is_frequency_axis(key_axis) || key_unit == "Hz"
                                ? frequency_text(nearest.key())
                                : detail::value_text(nearest.key(), key_unit);
    return (name.empty() ? std::string() : name + ": ") + key + ", " +
           detail::value_text(nearest.value(), detail::unit_of(*plot, *nearest.value_axis()));
}

} // namespace platform
