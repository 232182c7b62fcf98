#include "platform/plot.hpp"

#include "platform/csv.hpp"
#include "platform/dialogs.hpp"
#include "platform/files.hpp"
#include "platform/gui.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QInputDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <qcustomplot.h>

namespace platform {

namespace {

constexpr const char* limits_property = "platform_limits";

// ---- Frequency axis ticks --------------------------------------------------------------------

// digits × 10^exponent. Ticks are built from these so that a label is its tick's frequency
// written out in decimal, with no binary rounding between the two.
struct Decimal {
    std::int64_t digits;
    int exponent;
};

double value_of(Decimal d) {
    const double scale = std::pow(10.0, std::abs(d.exponent));
    const auto digits = static_cast<double>(d.digits);
    return d.exponent >= 0 ? digits * scale : digits / scale;
}

// The digits with the decimal point `exponent` places in from the right (or zeros appended).
QString fixed_text(std::int64_t digits, int exponent) {
    QString text = QString::number(digits);
    if (exponent >= 0) {
        return text + QString(exponent, '0');
    }
    const auto places = static_cast<qsizetype>(-exponent);
    if (text.size() <= places) {
        text.prepend(QString(places - text.size() + 1, '0'));
    }
    return text.left(text.size() - places) + '.' + text.right(places);
}

// "20", "12.5k", "19.95k", "0.5", "2M"; beyond the prefixes "2e12", which the axis draws as a
// power of ten.
QString label_of(Decimal d) {
    while (d.digits % 10 == 0 && d.digits != 0) {
        d.digits /= 10;
        ++d.exponent;
    }
    const int magnitude = static_cast<int>(QString::number(d.digits).size()) - 1 + d.exponent;
    if (magnitude >= 9 || magnitude < -3) {
        return fixed_text(d.digits, d.exponent - magnitude) + 'e' + QString::number(magnitude);
    }
    if (magnitude >= 6) {
        return fixed_text(d.digits, d.exponent - 6) + 'M';
    }
    if (magnitude >= 3) {
        return fixed_text(d.digits, d.exponent - 3) + 'k';
    }
    return fixed_text(d.digits, d.exponent);
}

struct TickPlan {
    QVector<double> major;
    QVector<QString> labels;
    QVector<double> minor;

    void add_major(Decimal d, const QCPRange& range) {
        if (const double v = value_of(d); range.contains(v)) {
            major.push_back(v);
            labels.push_back(label_of(d));
        }
    }
    void add_minor(Decimal d, const QCPRange& range) {
        if (const double v = value_of(d); range.contains(v)) {
            minor.push_back(v);
        }
    }
};

// Fewer labels than this and the axis no longer says where it is; more and they collide.
constexpr qsizetype min_labels = 3;
constexpr qsizetype max_labels = 16;

// One step of a 1-2-5 sequence: mantissa (1, 2 or 5) × 10^exponent.
struct Step {
    int mantissa;
    int exponent;
};

// The next smaller step of the sequence.
Step smaller(Step s) {
    return s.mantissa == 5   ? Step{2, s.exponent}
           : s.mantissa == 2 ? Step{1, s.exponent}
                             : Step{5, s.exponent - 1};
}

// The minor step between labels a step apart: fifths of 1 and 5, quarters of 2.
Step minor_step(Step s) {
    return s.mantissa == 1   ? Step{2, s.exponent - 1}
           : s.mantissa == 2 ? Step{5, s.exponent - 1}
                             : Step{1, s.exponent};
}

std::int64_t power_of_ten(int exponent) {
    std::int64_t p = 1;
    for (int i = 0; i < exponent; ++i) {
        p *= 10;
    }
    return p;
}

// 10, 20, 50, 100, 200, 500, 1k, …: the labels this field reads, the other mantissas of each
// decade as minor ticks.
TickPlan readable_ticks(const QCPRange& range, int first_decade, int last_decade) {
    TickPlan plan;
    for (int e = first_decade; e <= last_decade; ++e) {
        for (std::int64_t m = 1; m <= 9; ++m) {
            if (m == 1 || m == 2 || m == 5) {
                plan.add_major({m, e}, range);
            } else {
                plan.add_minor({m, e}, range);
            }
        }
    }
    return plan;
}

// Zoomed out: every `step`-th decade labelled, the decades (or with step 1 the mantissas)
// between them as minor ticks.
TickPlan decade_ticks(const QCPRange& range, int first_decade, int last_decade, Step step) {
    const auto every = static_cast<int>(step.mantissa * power_of_ten(step.exponent));
    const Step sub = minor_step(step);
    const auto minor_every =
        sub.exponent < 0 ? 1 : static_cast<int>(sub.mantissa * power_of_ten(sub.exponent));
    TickPlan plan;
    for (int e = first_decade; e <= last_decade; ++e) {
        if (e % every == 0) {
            plan.add_major({1, e}, range);
        } else if (e % minor_every == 0) {
            plan.add_minor({1, e}, range);
        }
        if (every == 1) {
            for (std::int64_t m = 2; m <= 9; ++m) {
                plan.add_minor({m, e}, range);
            }
        }
    }
    return plan;
}

// Zoomed in: the multiples of one step, minor ticks between them.
TickPlan linear_ticks(const QCPRange& range, Step step) {
    TickPlan plan;
    const auto multiples = [&](Step s, const auto& add) {
        const double size = value_of({s.mantissa, s.exponent});
        const auto first = static_cast<std::int64_t>(std::floor(range.lower / size)) - 1;
        const auto last = static_cast<std::int64_t>(std::ceil(range.upper / size)) + 1;
        for (std::int64_t n = first; n <= last; ++n) {
            add(n * s.mantissa, s.exponent);
        }
    };
    multiples(step, [&](std::int64_t digits, int exponent) {
        plan.add_major({digits, exponent}, range);
    });
    // Minor ticks lie on a grid at most one decade finer; those on a label are left out.
    const Step sub = minor_step(step);
    const std::int64_t major_in_sub_units =
        step.mantissa * power_of_ten(step.exponent - sub.exponent);
    multiples(sub, [&](std::int64_t digits, int exponent) {
        if (digits % major_in_sub_units != 0) {
            plan.add_minor({digits, exponent}, range);
        }
    });
    return plan;
}

// How much room the labels of an axis have: pixels per decade, and the room one label needs
// ("100k" and a gap). Unknown (no layout yet): as if there were room for every label.
struct LabelRoom {
    double decade_pixels = std::numeric_limits<double>::infinity();
    double label_pixels = 0;

    // Labels a fraction `decades` of a decade apart do not collide.
    [[nodiscard]] bool fits(double decades) const {
        return decades * decade_pixels >= label_pixels;
    }
};

// The ticks and labels of a logarithmic frequency axis showing `range`: the readable labels
// while at least three of them are visible and they have room; zoomed in further, the multiples
// of the largest 1-2-5 step of which three are; zoomed out, or on a narrow plot, fewer decades.
TickPlan frequency_ticks(const QCPRange& range, const LabelRoom& room) {
    if (!(range.lower > 0) || !(range.upper > range.lower) || !std::isfinite(range.upper)) {
        return {};
    }
    const int first = static_cast<int>(std::floor(std::log10(range.lower)));
    const int last = static_cast<int>(std::floor(std::log10(range.upper)));
    TickPlan plan = readable_ticks(range, first, last);
    // 1 and 2, or 5 and 10, are the closest readable labels: log10(2) of a decade apart.
    const bool readable_fit = room.fits(std::log10(2.0));
    if (plan.major.size() >= min_labels && plan.major.size() <= max_labels && readable_fit) {
        return plan;
    }
    if (plan.major.size() >= min_labels) {
        // On a plot too small for even these, the sparsest plan that still has two labels.
        TickPlan best = plan;
        for (Step step{1, 0};; step = step.mantissa == 1   ? Step{2, step.exponent}
                                      : step.mantissa == 2 ? Step{5, step.exponent}
                                                           : Step{1, step.exponent + 1}) {
            plan = decade_ticks(range, first, last, step);
            const double decades = step.mantissa * static_cast<double>(power_of_ten(step.exponent));
            if (plan.major.size() <= max_labels && room.fits(decades)) {
                return plan.major.size() >= 2 ? plan : best;
            }
            if (plan.major.size() >= 2) {
                best = plan;
            }
        }
    }
    const int width_decade = static_cast<int>(std::floor(std::log10(range.upper - range.lower)));
    for (Step step{5, width_decade};; step = smaller(step)) {
        // Finer than this, a label would need more digits than the tick's double holds.
        if (value_of({step.mantissa, step.exponent}) < range.upper * 1e-12) {
            return {};
        }
        plan = linear_ticks(range, step);
        if (plan.major.size() >= min_labels) {
            return plan;
        }
    }
}

// Labels a logarithmic frequency axis as this field reads it: 10, 20, 50, 100, …, 1k, 2k, …,
// with finer true labels (15k, 25k) once zoomed in past those.
class FrequencyTicker : public QCPAxisTicker {
public:
    explicit FrequencyTicker(QCPAxis* axis) : axis_(axis) {}

protected:
    QVector<double> createTickVector(double, const QCPRange& range) override {
        plan_ = frequency_ticks(range, room(range));
        return plan_.major;
    }
    QVector<double> createSubTickVector(int, const QVector<double>&) override {
        return plan_.minor;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        const auto at = std::find(plan_.major.cbegin(), plan_.major.cend(), tick);
        return at == plan_.major.cend() ? QString::number(tick, 'g', 15)
                                        : plan_.labels[at - plan_.major.cbegin()];
    }

private:
    [[nodiscard]] LabelRoom room(const QCPRange& range) const {
        LabelRoom r;
        const QCPAxisRect* rect = axis_ != nullptr ? axis_->axisRect() : nullptr;
        const double pixels = rect == nullptr                          ? 0
                              : axis_->orientation() == Qt::Horizontal ? rect->width()
                                                                       : rect->height();
        const double decades = std::log10(range.upper / range.lower);
        if (pixels > 0 && decades > 0) {
            r.decade_pixels = pixels / decades;
            r.label_pixels = QFontMetricsF(axis_->tickLabelFont()).horizontalAdvance("100k") + 10;
        }
        return r;
    }

    QCPAxis* axis_; // the axis this ticker labels; it owns the ticker
    // The ticks of the range the axis asked for last; the labels and minor ticks the axis
    // asks for next belong to it.
    TickPlan plan_;
};

// ---- Plots -----------------------------------------------------------------------------------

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
    // Solid lines only: past the legend's twelve curves a dash pattern would tell no more and
    // cost each replot its stroking.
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

// ---- References ------------------------------------------------------------------------------

constexpr const char* reference_property = "platform_reference"; // on reference plottables
constexpr const char* legend_by_references = "platform_legend_by_references";
constexpr const char* reference_separator = " · ";

// What a plot keeps for its references: what it shows and what "Keep as reference" runs. Owned
// by the plot, so it lives exactly as long.
class ReferenceStore : public QObject {
public:
    using QObject::QObject;
    std::vector<ShownReference> shown;
    std::function<void()> keep;
    quint64 generation = 0; // counts changes of `shown`, so stale plottables are told apart
};

ReferenceStore* find_store(const QObject* plot) {
    return detail::owned_child<ReferenceStore>(plot);
}

// A legend entry for a whole reference: its dash pattern in grey and its name.
class ReferenceLegendItem : public QCPAbstractLegendItem {
public:
    ReferenceLegendItem(QCPLegend* legend, QString name, QPen pen)
        : QCPAbstractLegendItem(legend), name_(std::move(name)), pen_(std::move(pen)) {}

protected:
    void draw(QCPPainter* painter) override {
        painter->setFont(mFont);
        const QSize icon = mParentLegend->iconSize();
        const QRect text =
            painter->fontMetrics().boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, name_);
        const int height = std::max(text.height(), icon.height());
        const int middle = mRect.top() + height / 2;
        painter->setPen(pen_);
        painter->drawLine(QLineF(mRect.left(), middle, mRect.left() + icon.width(), middle));
        painter->setPen(QPen(mTextColor));
        painter->drawText(mRect.left() + icon.width() + mParentLegend->iconTextPadding(),
                          mRect.top(), text.width(), height, Qt::TextDontClip, name_);
    }
    QSize minimumOuterSizeHint() const override {
        const QSize icon = mParentLegend->iconSize();
        const QRect text =
            QFontMetrics(mFont).boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, name_);
        return {icon.width() + mParentLegend->iconTextPadding() + text.width() + mMargins.left() +
                    mMargins.right(),
                std::max(text.height(), icon.height()) + mMargins.top() + mMargins.bottom()};
    }

private:
    QString name_;
    QPen pen_;
};

Qt::PenStyle reference_dashes(int style) {
    constexpr std::array<Qt::PenStyle, 4> patterns{Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                   Qt::DashDotDotLine};
    return patterns[static_cast<std::size_t>(std::abs(style)) % patterns.size()];
}

// The curve's hue, faded towards white: the live curves stand out over it.
QColor muted(const QColor& colour) {
    const auto fade = [](int c) { return (c * 11 + 255 * 9) / 20; };
    return {fade(colour.red()), fade(colour.green()), fade(colour.blue())};
}

QCPLayer* reference_layer(QCustomPlot& plot) {
    if (QCPLayer* layer = plot.layer("references")) {
        return layer;
    }
    plot.addLayer("references", plot.layer("main"), QCustomPlot::limBelow);
    return plot.layer("references");
}

std::string reference_curve_name(const ShownReference& r, const KeptCurve& c, std::size_t k) {
    return r.name + reference_separator +
           (c.name.empty() ? "curve " + std::to_string(k + 1) : c.name);
}

// Draws one kept curve as a run of plottables, one per stretch of finite values (a gap stays a
// gap, as in the live curve).
void add_reference_curve(QCustomPlot& plot, const KeptCurve& kept, const QPen& pen,
                         const QString& name, quint64 generation) {
    QCPAxis* value_axis = kept.second_axis ? plot.yAxis2 : plot.yAxis;
    std::size_t i = 0;
    while (i < kept.x.size()) {
        QVector<double> x;
        QVector<double> y;
        for (; i < kept.x.size() && std::isfinite(kept.y[i]); ++i) {
            x.push_back(kept.x[i]);
            y.push_back(kept.y[i]);
        }
        if (!x.isEmpty()) {
            auto* curve = new QCPCurve(plot.xAxis, value_axis); // owned by the plot
            curve->setData(x, y);
            curve->setPen(pen);
            curve->setName(name);
            curve->setLayer(reference_layer(plot));
            curve->setProperty(reference_property, generation);
        }
        for (; i < kept.x.size() && !std::isfinite(kept.y[i]); ++i) {
        }
    }
}

// Brings the plot's reference plottables and legend entries in line with its store, before
// each replot: whoever draws the plot next (a press clears its graphs and legend, a window
// clears every plottable) finds the references back under the new curves.
void sync_references(QCustomPlot& plot, const ReferenceStore& store) {
    bool current = false;
    bool stale = false;
    for (int n = 0; n < plot.plottableCount(); ++n) {
        const QVariant g = plot.plottable(n)->property(reference_property);
        if (g.isValid()) {
            (g.toULongLong() == store.generation ? current : stale) = true;
        }
    }
    const bool wanted = std::any_of(store.shown.begin(), store.shown.end(),
                                    [](const ShownReference& r) { return !r.curves->empty(); });
    if (stale || current != wanted) {
        for (int n = plot.plottableCount() - 1; n >= 0; --n) {
            if (plot.plottable(n)->property(reference_property).isValid()) {
                plot.removePlottable(n);
            }
        }
        for (const ShownReference& r : store.shown) {
            for (std::size_t k = 0; k < r.curves->size(); ++k) {
                const KeptCurve& c = (*r.curves)[k];
                if (c.drawn) {
                    add_reference_curve(
                        plot, c, QPen(muted(c.colour), 1.2, reference_dashes(r.style)),
                        QString::fromStdString(reference_curve_name(r, c, k)), store.generation);
                }
            }
        }
    }

    QCPLegend& legend = *plot.legend;
    for (int i = legend.itemCount() - 1; i >= 0; --i) {
        if (dynamic_cast<ReferenceLegendItem*>(legend.item(i)) != nullptr) {
            legend.removeItem(i);
        }
    }
    const bool others = legend.itemCount() > 0;
    // A legend its owner hid (too many entries to fit) stays hidden; the readout names all.
    if (wanted && (legend.visible() || !others)) {
        for (const ShownReference& r : store.shown) {
            if (!r.curves->empty()) {
                legend.addItem(new ReferenceLegendItem(
                    &legend, QString::fromStdString(r.name),
                    QPen(QColor(0x70, 0x70, 0x70), 1.2, reference_dashes(r.style))));
            }
        }
        if (!legend.visible()) {
            legend.setVisible(true);
            legend.setBrush(QColor(255, 255, 255, 220));
            plot.setProperty(legend_by_references, true);
        }
    } else if (!wanted && plot.property(legend_by_references).toBool()) {
        legend.setVisible(others);
        plot.setProperty(legend_by_references, false);
    }
}

ReferenceStore& store_of(QCustomPlot& plot) {
    if (ReferenceStore* found = find_store(&plot)) {
        return *found;
    }
    auto* store = new ReferenceStore(&plot); // owned by the plot
    QObject::connect(&plot, &QCustomPlot::beforeReplot, store,
                     [&plot, store] { sync_references(plot, *store); });
    return *store;
}

// The nearest point of the references' drawn curves, and its squared pixel distance.
struct ReferencePoint {
    std::string name;
    double x = 0;
    double y = 0;
    double distance = INFINITY;
};

ReferencePoint nearest_reference_point(QCustomPlot& plot, double pixel_x, double pixel_y) {
    ReferencePoint best;
    const ReferenceStore* store = find_store(&plot);
    if (store == nullptr) {
        return best;
    }
    std::vector<double> key_pixels;
    for (const ShownReference& r : store->shown) {
        for (std::size_t k = 0; k < r.curves->size(); ++k) {
            const KeptCurve& c = (*r.curves)[k];
            if (!c.drawn) {
                continue;
            }
            const QCPAxis* value_axis = c.second_axis ? plot.yAxis2 : plot.yAxis;
            key_pixels.resize(c.x.size());
            for (std::size_t i = 0; i < c.x.size(); ++i) {
                key_pixels[i] = plot.xAxis->coordToPixel(c.x[i]);
            }
            for (std::size_t i = 0; i < c.x.size(); ++i) {
                if (!std::isfinite(c.y[i])) {
                    continue;
                }
                const double dx = key_pixels[i] - pixel_x;
                const double dy = value_axis->coordToPixel(c.y[i]) - pixel_y;
                if (dx * dx + dy * dy < best.distance) {
                    best = {reference_curve_name(r, c, k), c.x[i], c.y[i], dx * dx + dy * dy};
                }
            }
        }
    }
    return best;
}

// Runs a menu action: what it did, or why it failed, goes to the window's status line.
void report(QWidget* plot, const QString& action, const std::function<QString()>& run) {
    try {
        const QString done = run();
        if (!done.isEmpty()) {
            show_status(plot->window(), done, false);
        }
    } catch (const std::exception& e) {
        show_status(plot->window(), action + ": " + QString::fromStdString(e.what()), true);
    }
}

void save_image_from_menu(QCustomPlot* plot) {
    const QString path =
        ask_save_path(plot, "Save image", "plot.png", "PNG image (*.png);;PDF document (*.pdf)");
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
    report(plot, "Save image", [&] {
        save_plot_image(plot, path.toStdString(), scale);
        return "Saved image to " + path;
    });
}

void save_csv_from_menu(QCustomPlot* plot) {
    report(plot, "Save data as CSV", [&] {
        // Nothing to save is said before a file is asked for.
        const std::string text = plot_csv_text(plot);
        const QString path =
            ask_save_path(plot, "Save data as CSV", "plot.csv", "CSV file (*.csv)");
        if (path.isEmpty()) {
            return QString();
        }
        write_file(path.toStdString(), text);
        return "Saved CSV to " + path;
    });
}

void open_context_menu(QCustomPlot* plot, const QPoint& at) {
    QMenu menu(plot);
    menu.addAction("Reset zoom", plot, [plot] { reset_zoom(plot); });
    menu.addAction("Save image…", plot, [plot] { save_image_from_menu(plot); });
    menu.addAction("Save data as CSV…", plot, [plot] { save_csv_from_menu(plot); });
    menu.addAction("Copy image", plot, [plot] {
        report(plot, "Copy image", [plot] {
            copy_plot_image(plot);
            return QString("Copied the plot to the clipboard");
        });
    });
    if (const ReferenceStore* store = find_store(plot); store != nullptr && store->keep) {
        menu.addSeparator();
        menu.addAction("Keep as reference", plot, [plot] {
            if (const ReferenceStore* s = find_store(plot); s != nullptr && s->keep) {
                const auto keep = s->keep; // the action may replace the store's function
                report(plot, "Keep as reference", [keep] {
                    keep();
                    return QString();
                });
            }
        });
    }
    menu.exec(plot->mapToGlobal(at));
}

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

// The point of a plot's drawn curves nearest a cursor, in pixels, as a scan of every point of
// every curve in order would find it (ties go to the earlier curve, then the earlier point),
// without that scan: the keys are sorted, so a curve's key pixels are monotonic and only the
// columns nearer the cursor than the best point so far can hold a nearer one.
class NearestPoint {
public:
    NearestPoint(double pixel_x, double pixel_y) : pixel_x_(pixel_x), pixel_y_(pixel_y) {}

    // Looks at a curve's two columns either side of the cursor, so that a dense plot has a
    // near point to bound the search with before any curve is searched further.
    void seed(const QCPGraph& graph, int curve) {
        const Curve c = curve_of(graph, curve);
        if (c.size == 0) {
            return;
        }
        const qsizetype past = first_past(c);
        for (const qsizetype i : {past - 1, past}) {
            if (i >= 0 && i < c.size) {
                consider(c, i);
            }
        }
        seeded_.push_back({&graph, curve, past});
    }

    // Walks each seeded curve outward from the cursor while a column can still be nearer.
    void search() {
        for (const Seeded& s : seeded_) {
            const Curve c = curve_of(*s.graph, s.curve);
            qsizetype right = s.past;
            while (right < c.size && consider(c, right)) {
                ++right;
            }
            qsizetype left = s.past - 1;
            while (left >= 0 && consider(c, left)) {
                --left;
            }
        }
    }

    [[nodiscard]] bool found() const { return best_.graph != nullptr; }
    [[nodiscard]] double distance() const { return best_.distance; }
    [[nodiscard]] const QCPGraph& graph() const { return *best_.graph; }
    [[nodiscard]] const QCPGraphData& point() const {
        return *(best_.graph->data()->constBegin() + best_.index);
    }

private:
    struct Curve {
        const QCPGraph* graph;
        int order;
        QCPGraphDataContainer::const_iterator begin;
        qsizetype size;
        const QCPAxis* key_axis;
        const QCPAxis* value_axis;
        double along;  // the cursor's pixel along the key axis
        double across; // and along the value axis
    };
    struct Seeded {
        const QCPGraph* graph;
        int curve;
        qsizetype past;
    };
    struct Best {
        const QCPGraph* graph = nullptr;
        int order = -1;
        qsizetype index = -1;
        double distance = INFINITY; // squared
    };

    Curve curve_of(const QCPGraph& graph, int order) const {
        const QCPGraphDataContainer& data = *graph.data();
        const bool horizontal = graph.keyAxis()->orientation() == Qt::Horizontal;
        return {&graph,
                order,
                data.constBegin(),
                data.size(),
                graph.keyAxis(),
                graph.valueAxis(),
                horizontal ? pixel_x_ : pixel_y_,
                horizontal ? pixel_y_ : pixel_x_};
    }

    double key_pixel(const Curve& c, qsizetype i) {
        return key_pixels_.at(*c.key_axis, i, (c.begin + i)->key);
    }

    // The first column at or past the cursor: the last curve's when it fits this one too.
    qsizetype first_past(const Curve& c) {
        // Keys rise along the data; pixels rise with them left to right, and top to bottom on
        // a reversed vertical axis.
        const bool rising =
            (c.key_axis->orientation() == Qt::Horizontal) != c.key_axis->rangeReversed();
        const auto before = [&](qsizetype i) {
            const double p = key_pixel(c, i);
            return rising ? p < c.along : p > c.along;
        };
        if (last_past_ <= c.size && (last_past_ == 0 || before(last_past_ - 1)) &&
            (last_past_ == c.size || !before(last_past_))) {
            return last_past_;
        }
        qsizetype low = 0;
        qsizetype high = c.size;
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
        const double d_along = key_pixel(c, i) - c.along;
        if (d_along * d_along > best_.distance) {
            return false;
        }
        const double value = (c.begin + i)->value;
        if (std::isfinite(value)) {
            const double d_across = c.value_axis->coordToPixel(value) - c.across;
            const double distance = d_along * d_along + d_across * d_across;
            if (distance < best_.distance ||
                (distance == best_.distance &&
                 (c.order < best_.order || (c.order == best_.order && i < best_.index)))) {
                best_ = {c.graph, c.order, i, distance};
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

} // namespace

const std::vector<QColor>& default_colour_order() {
    static const std::vector<QColor> order = {
        QColor(0x00, 0x72, 0xBD), QColor(0xD9, 0x53, 0x19), QColor(0xED, 0xB1, 0x20),
        QColor(0x7E, 0x2F, 0x8E), QColor(0x77, 0xAC, 0x30), QColor(0x4D, 0xBE, 0xEE),
        QColor(0xA2, 0x14, 0x2F), QColor(0x00, 0x00, 0x00), QColor(0xE7, 0x29, 0x8A),
        QColor(0x00, 0x80, 0x80), QColor(0x80, 0x80, 0x80), QColor(0x8C, 0x56, 0x4B)};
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
    plot->setFocusPolicy(Qt::ClickFocus); // a clicked plot is the one Copy plot copies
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

void set_frequency_axis(QCPAxis* axis) {
    if (axis == nullptr) {
        throw model::Error("platform:axes", "no axis to make a frequency axis");
    }
    axis->setScaleType(QCPAxis::stLogarithmic);
    axis->setTicker(QSharedPointer<FrequencyTicker>::create(axis));
    // Labels come from the ticker; "b" draws its "2e12" beyond the prefixes as 2·10¹².
    axis->setNumberFormat("gb");
    // QCustomPlot leaves out a label that would cross the widget's edge: room for "100k" at
    // the end of a horizontal axis.
    if (axis->orientation() == Qt::Horizontal && axis->axisRect() != nullptr) {
        QMargins margins = axis->axisRect()->minimumMargins();
        margins.setRight(std::max(margins.right(), 24));
        axis->axisRect()->setMinimumMargins(margins);
    }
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
    set_frequency_axis(plot.xAxis);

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
        bytes = QByteArray::fromStdString(
            read_regular_file(drawn.toStdString(), std::size_t{1} << 30, "Drawn PDF"));
    } else {
        if (!(scale > 0 && scale <= 16)) {
            throw cannot("the scale must be above 0 and at most 16, got " + std::to_string(scale));
        }
        QImage image = plot.toPixmap(0, 0, scale).toImage();
        // As many dots per inch more as pixels: printed, the image keeps the screen's size.
        const int dots_per_metre = static_cast<int>(std::lround(scale * 96 / 0.0254));
        image.setDotsPerMeterX(dots_per_metre);
        image.setDotsPerMeterY(dots_per_metre);
        QBuffer buffer(&bytes);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
            throw cannot("the plot could not be drawn as PNG");
        }
    }
    write_file(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::string plot_csv_text(QWidget* plot_axes) {
    QCustomPlot& plot = plot_of(plot_axes);
    if (plot.graphCount() == 0) {
        throw model::Error("platform:plot", "there is nothing to save yet: press Simulate first");
    }
    std::vector<QSharedPointer<QCPGraphDataContainer>> curves;
    std::vector<std::string> fields{"frequency_hz"};
    for (int k = 0; k < plot.graphCount(); ++k) {
        curves.push_back(plot.graph(k)->data());
        if (!std::equal(
                curves[0]->constBegin(), curves[0]->constEnd(), curves.back()->constBegin(),
                curves.back()->constEnd(),
                [](const QCPGraphData& a, const QCPGraphData& b) { return a.key == b.key; })) {
            throw model::Error("platform:plot", "the curves are not all at the same frequencies, "
                                                "so they do not fit one table");
        }
        const QString name = plot.graph(k)->name();
        fields.push_back((name.isEmpty() ? "curve " + std::to_string(k + 1) : name.toStdString()) +
                         " dB");
    }
    // The shown references as further columns, at the live curves' frequencies.
    std::vector<const KeptCurve*> kept;
    if (const ReferenceStore* store = find_store(&plot)) {
        for (const ShownReference& r : store->shown) {
            for (std::size_t k = 0; k < r.curves->size(); ++k) {
                const KeptCurve& c = (*r.curves)[k];
                if (!std::equal(curves[0]->constBegin(), curves[0]->constEnd(), c.x.begin(),
                                c.x.end(),
                                [](const QCPGraphData& a, double b) { return a.key == b; })) {
                    throw model::Error("platform:plot",
                                       "the reference \"" + r.name +
                                           "\" is at other frequencies than the curves drawn "
                                           "now: hide it to save the rest");
                }
                kept.push_back(&c);
                fields.push_back(reference_curve_name(r, c, k) + " dB");
            }
        }
    }
    const auto number = [](double v) { return QString::number(v, 'g', 17).toStdString(); };
    std::string out = csv_row(fields);
    for (int i = 0; i < curves[0]->size(); ++i) {
        fields.assign(1, number(curves[0]->at(i)->key));
        for (const auto& curve : curves) {
            fields.push_back(number(curve->at(i)->value));
        }
        for (const KeptCurve* c : kept) {
            fields.push_back(number(c->y[static_cast<std::size_t>(i)]));
        }
        out += csv_row(fields);
    }
    return out;
}

KeptCurves kept_curves(QWidget* plot_axes) {
    QCustomPlot& plot = plot_of(plot_axes);
    KeptCurves out;
    for (int k = 0; k < plot.graphCount(); ++k) {
        const QCPGraph& graph = *plot.graph(k);
        KeptCurve c;
        c.name = graph.name().toStdString();
        c.colour = graph.pen().color();
        c.drawn = graph.visible();
        c.second_axis = graph.valueAxis() == plot.yAxis2;
        for (const QCPGraphData& point : *graph.data()) {
            c.x.push_back(point.key);
            c.y.push_back(point.value);
        }
        out.push_back(std::move(c));
    }
    return out;
}

void show_references(QWidget* plot_axes, std::vector<ShownReference> references) {
    QCustomPlot& plot = plot_of(plot_axes);
    for (const ShownReference& r : references) {
        if (r.curves == nullptr) {
            throw model::Error("platform:plot", "the reference \"" + r.name + "\" has no curves");
        }
    }
    ReferenceStore& store = store_of(plot);
    store.shown = std::move(references);
    ++store.generation;
    replot(plot);
}

std::vector<std::string> shown_reference_names(QWidget* plot_axes) {
    std::vector<std::string> names;
    if (const ReferenceStore* store = find_store(&plot_of(plot_axes))) {
        for (const ShownReference& r : store->shown) {
            names.push_back(r.name);
        }
    }
    return names;
}

void set_keep_reference(QWidget* plot_axes, std::function<void()> keep) {
    store_of(plot_of(plot_axes)).keep = std::move(keep);
}

void copy_plot_image(QWidget* plot_axes) {
    QCustomPlot& plot = plot_of(plot_axes);
    plot.replot(QCustomPlot::rpImmediateRefresh); // what is queued, references included
    const QImage image = plot.toPixmap().toImage();
    QClipboard* clipboard = QApplication::clipboard();
    if (image.isNull() || clipboard == nullptr) {
        throw model::Error("platform:plot", "the plot could not be drawn for the clipboard");
    }
    clipboard->setImage(image);
}

void save_plot_csv(QWidget* plot_axes, const std::string& path) {
    write_file(path, plot_csv_text(plot_axes));
}

std::string readout_text(QWidget* plot_axes, double pixel_x, double pixel_y) {
    auto* plot = qobject_cast<QCustomPlot*>(plot_axes);
    if (plot == nullptr) {
        return {};
    }
    NearestPoint nearest(pixel_x, pixel_y);
    for (int k = 0; k < plot->graphCount(); ++k) {
        // A hidden curve is not read out; one hidden because it equals the curve before it
        // is named by that curve, the first of its run.
        if (const QCPGraph* graph = plot->graph(k); graph->visible()) {
            nearest.seed(*graph, k);
        }
    }
    nearest.search();
    // A live curve wins a tie with a reference: it is drawn over it.
    const ReferencePoint reference = nearest_reference_point(*plot, pixel_x, pixel_y);
    const auto text = [](const std::string& name, double x, double y) {
        char level[32];
        std::snprintf(level, sizeof level, "%.2f dB", y);
        return (name.empty() ? std::string() : name + ": ") + frequency_text(x) + ", " + level;
    };
    if (reference.distance < nearest.distance()) {
        return text(reference.name, reference.x, reference.y);
    }
    if (!nearest.found()) {
        return {};
    }
    return text(nearest.graph().name().toStdString(), nearest.point().key, nearest.point().value);
}

void zoom(bool on) {
    QCustomPlot& plot = current();
    plot.setInteraction(QCP::iRangeDrag, on);
    plot.setInteraction(QCP::iRangeZoom, on);
    replot(plot);
}

} // namespace platform
