// The legend: entries that fit their plot, put where they hide fewest data points, moved by a
// drag and hidden from the context menu.
#include "platform/plot_detail.hpp"

#include <QMenu>
#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// The text of an entry, cut with "…" to `max_width` pixels: a long name never runs past the plot.
class EntryText {
public:
    void set_max_width(int pixels) { max_width_ = pixels; }
    [[nodiscard]] QString shown(const QFontMetrics& metrics, const QString& text) const {
        return metrics.elidedText(text, Qt::ElideRight, max_width_);
    }

private:
    int max_width_ = std::numeric_limits<int>::max() / 2;
};

// A live curve's entry: its pen across the icon and its name.
class CurveLegendItem : public QCPPlottableLegendItem, public EntryText {
public:
    using QCPPlottableLegendItem::QCPPlottableLegendItem;

protected:
    void draw(QCPPainter* painter) override {
        if (mPlottable == nullptr) {
            return;
        }
        painter->setFont(getFont());
        const QSize icon = mParentLegend->iconSize();
        const QString text = shown(painter->fontMetrics(), mPlottable->name());
        const QRect bounds =
            painter->fontMetrics().boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, text);
        const int height = std::max(bounds.height(), icon.height());
        painter->setPen(QPen(getTextColor()));
        painter->drawText(mRect.x() + icon.width() + mParentLegend->iconTextPadding(), mRect.y(),
                          bounds.width(), height, Qt::TextDontClip, text);
        const double middle = mRect.top() + icon.height() / 2.0;
        painter->setPen(mPlottable->pen());
        painter->drawLine(QLineF(mRect.left(), middle, mRect.left() + icon.width(), middle));
    }
    QSize minimumOuterSizeHint() const override {
        if (mPlottable == nullptr) {
            return {};
        }
        const QSize icon = mParentLegend->iconSize();
        const QFontMetrics metrics(getFont());
        const QRect text = metrics.boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip,
                                                shown(metrics, mPlottable->name()));
        return {icon.width() + mParentLegend->iconTextPadding() + text.width() + mMargins.left() +
                    mMargins.right(),
                std::max(text.height(), icon.height()) + mMargins.top() + mMargins.bottom()};
    }
};

// A group of overlay curves as one entry: its dash pattern and its name.
class OverlayLegendItem : public QCPAbstractLegendItem, public EntryText {
public:
    OverlayLegendItem(QCPLegend* legend, QString name, QPen pen)
        : QCPAbstractLegendItem(legend), name_(std::move(name)), pen_(std::move(pen)) {}

protected:
    void draw(QCPPainter* painter) override {
        painter->setFont(mFont);
        const QSize icon = mParentLegend->iconSize();
        const QString text = shown(painter->fontMetrics(), name_);
        const QRect bounds =
            painter->fontMetrics().boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, text);
        const int height = std::max(bounds.height(), icon.height());
        const int middle = mRect.top() + height / 2;
        painter->setPen(pen_);
        painter->drawLine(QLineF(mRect.left(), middle, mRect.left() + icon.width(), middle));
        painter->setPen(QPen(mTextColor));
        painter->drawText(mRect.left() + icon.width() + mParentLegend->iconTextPadding(),
                          mRect.top(), bounds.width(), height, Qt::TextDontClip, text);
    }
    QSize minimumOuterSizeHint() const override {
        const QSize icon = mParentLegend->iconSize();
        const QFontMetrics metrics(mFont);
        const QRect text =
            metrics.boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, shown(metrics, name_));
        return {icon.width() + mParentLegend->iconTextPadding() + text.width() + mMargins.left() +
                    mMargins.right(),
                std::max(text.height(), icon.height()) + mMargins.top() + mMargins.bottom()};
    }

private:
    QString name_;
    QPen pen_;
};

EntryText* entry_text(QCPAbstractLegendItem* item) {
    return dynamic_cast<EntryText*>(item);
}

// Live entries as our own items, which cut long names, in the order they were added.
void adopt_entries(QCPLegend& legend) {
    std::vector<QCPAbstractLegendItem*> order;
    std::vector<QCPAbstractLegendItem*> replaced;
    for (int i = 0; i < legend.itemCount(); ++i) {
        QCPAbstractLegendItem* item = legend.item(i);
        auto* plain = dynamic_cast<QCPPlottableLegendItem*>(item);
        if (plain != nullptr && entry_text(item) == nullptr) {
            // Owned by the plot, and by the legend once added below.
            order.push_back(new CurveLegendItem(&legend, plain->plottable()));
            replaced.push_back(item);
        } else {
            order.push_back(item);
        }
    }
    if (replaced.empty()) {
        return;
    }
    for (QCPAbstractLegendItem* item : replaced) {
        legend.removeItem(item); // deletes it
    }
    for (QCPAbstractLegendItem* item : order) {
        if (legend.hasItem(item)) {
            legend.take(item); // a new entry is in no layout yet
        }
    }
    legend.simplify();
    for (QCPAbstractLegendItem* item : order) {
        legend.addItem(item);
    }
}

// The places a legend may take inside the axes, in the order ties are settled.
const std::array<Qt::Alignment, 8>& places() {
    static const std::array<Qt::Alignment, 8> all{
        Qt::AlignBottom | Qt::AlignLeft,  Qt::AlignTop | Qt::AlignRight,
        Qt::AlignTop | Qt::AlignLeft,     Qt::AlignBottom | Qt::AlignRight,
        Qt::AlignTop | Qt::AlignHCenter,  Qt::AlignBottom | Qt::AlignHCenter,
        Qt::AlignVCenter | Qt::AlignLeft, Qt::AlignVCenter | Qt::AlignRight,
    };
    return all;
}

// A legend covering more than this share of a plot's drawn points anywhere inside goes below the
// axes; once there, it comes back only when a place inside covers a quarter of that.
constexpr double crowded_share = 0.02;

// Where the axes' inset layout puts a legend of `size` aligned at `where`: `axes` less the
// layout's margins.
QRect rect_at(const QRect& axes, const QSize& size, Qt::Alignment where) {
    const int x = (where & Qt::AlignLeft)    ? axes.left()
                  : (where & Qt::AlignRight) ? axes.right() + 1 - size.width()
                                             : axes.center().x() - size.width() / 2;
    const int y = (where & Qt::AlignTop)      ? axes.top()
                  : (where & Qt::AlignBottom) ? axes.bottom() + 1 - size.height()
                                              : axes.center().y() - size.height() / 2;
    return {QPoint(x, y), size};
}

// The plot's drawn curves as points in pixels: every data point, and points along each segment
// between them at most 8 pixels apart, so a straight line across a corner counts there too.
std::vector<QPointF> drawn_points(QCustomPlot& plot) {
    std::vector<QPointF> points;
    const auto add_curve = [&](const QCPAxis& key_axis, const QCPAxis& value_axis,
                               const auto& keys_values) {
        QPointF last;
        bool have_last = false;
        for (const auto& [key, value] : keys_values) {
            if (!std::isfinite(value) || !std::isfinite(key)) {
                have_last = false;
                continue;
            }
            const QPointF p(key_axis.coordToPixel(key), value_axis.coordToPixel(value));
            if (have_last) {
                const double length = std::hypot(p.x() - last.x(), p.y() - last.y());
                const int steps = std::min(200, static_cast<int>(length / 8));
                for (int s = 1; s < steps; ++s) {
                    points.push_back(last + (p - last) * (static_cast<double>(s) / steps));
                }
            }
            points.push_back(p);
            last = p;
            have_last = true;
        }
    };
    for (int n = 0; n < plot.plottableCount(); ++n) {
        QCPAbstractPlottable* p = plot.plottable(n);
        if (!p->visible() || !p->realVisibility()) {
            continue;
        }
        std::vector<std::pair<double, double>> kv;
        if (auto* graph = qobject_cast<QCPGraph*>(p)) {
            for (const QCPGraphData& d : *graph->data()) {
                kv.emplace_back(d.key, d.value);
            }
        } else if (auto* curve = qobject_cast<QCPCurve*>(p);
                   curve != nullptr && !curve->property(detail::decoration_property).toBool()) {
            for (const QCPCurveData& d : *curve->data()) {
                kv.emplace_back(d.key, d.value);
            }
        } else {
            continue;
        }
        add_curve(*p->keyAxis(), *p->valueAxis(), kv);
        if (points.size() > 400000) {
            break; // enough to tell the places apart
        }
    }
    return points;
}

std::size_t covered(const std::vector<QPointF>& points, const QRect& rect) {
    const QRectF r(rect);
    return static_cast<std::size_t>(std::count_if(points.begin(), points.end(),
                                                  [&](const QPointF& p) { return r.contains(p); }));
}

// Hidden from the menu: on a layer that is not drawn, so that what the owner asked for stays.
QCPLayer* hidden_layer(QCustomPlot& plot) {
    if (QCPLayer* layer = plot.layer("hidden legend")) {
        return layer;
    }
    plot.addLayer("hidden legend");
    QCPLayer* layer = plot.layer("hidden legend");
    layer->setVisible(false);
    return layer;
}

void move_inside(detail::PlotAxes& plot) {
    if (!plot.legend_state.outside) {
        return;
    }
    plot.plotLayout()->take(plot.legend);
    plot.plotLayout()->simplify();
    plot.axisRect()->insetLayout()->addElement(plot.legend, Qt::AlignBottom | Qt::AlignLeft);
    plot.legend_state.outside = false;
}

// Below the axes, as wide as the plot, in the row after theirs: the title (row 0) and the axes
// (row 1) keep their places.
void move_outside(detail::PlotAxes& plot) {
    if (plot.legend_state.outside) {
        return;
    }
    QCPLayoutGrid& layout = *plot.plotLayout();
    if (layout.rowCount() != 2 || layout.columnCount() != 1) {
        return; // not the layout create_plot_axes made: the legend stays inside
    }
    plot.axisRect()->insetLayout()->take(plot.legend);
    layout.addElement(2, 0, plot.legend);
    layout.setRowStretchFactor(2, 0.001);
    plot.legend_state.outside = true;
}

void arrange(QCPLegend& legend, QCPLayoutGrid::FillOrder order, int wrap) {
    if (legend.fillOrder() != order || legend.wrap() != wrap) {
        legend.setWrap(wrap);
        legend.setFillOrder(order, true);
    }
}

void set_text_widths(QCPLegend& legend, int per_column) {
    const int text = per_column - legend.iconSize().width() - legend.iconTextPadding() - 8;
    for (int i = 0; i < legend.itemCount(); ++i) {
        if (EntryText* entry = entry_text(legend.item(i))) {
            entry->set_max_width(std::max(24, text));
        }
    }
}

// Below the axes: as many columns as `width` has room for at 150 pixels each.
void fit_entries_below(QCPLegend& legend, int width) {
    const int count = legend.itemCount();
    const QMargins margins = legend.margins();
    const int room = width - margins.left() - margins.right();
    const int columns = std::clamp(room / 150, 1, std::max(1, count));
    arrange(legend, QCPLayoutGrid::foColumnsFirst, columns);
    set_text_widths(legend, room / columns);
}

int inset_index(detail::PlotAxes& plot) {
    QCPLayoutInset& inset = *plot.axisRect()->insetLayout();
    for (int i = 0; i < inset.elementCount(); ++i) {
        if (inset.elementAt(i) == plot.legend) {
            return i;
        }
    }
    return -1;
}

// Every entry's text cut so that the legend, in as many columns as its height needs, is at
// most `width` pixels wide and `height` high.
void fit_entries(QCPLegend& legend, int width, int height) {
    const int count = legend.itemCount();
    if (count == 0) {
        return;
    }
    const QMargins margins = legend.margins();
    const int row = QFontMetrics(legend.font()).height() + 4; // an entry's height with its margins
    const int rows = std::max(1, (height - margins.top() - margins.bottom()) / row);
    const int columns = (count + rows - 1) / rows;
    // Down the rows of a column, then on to the next column.
    arrange(legend, QCPLayoutGrid::foRowsFirst, columns > 1 ? rows : 0);
    set_text_widths(legend, (width - margins.left() - margins.right()) / columns);
}

} // namespace

namespace detail {

QCPAbstractLegendItem* make_overlay_legend_item(QCPLegend& legend,
                                                const OverlayLegendEntry& entry) {
    return new OverlayLegendItem(&legend, QString::fromStdString(entry.name),
                                 QPen(entry.colour, 1.2, entry.dashes)); // owned by the legend
}

bool is_overlay_legend_item(QCPAbstractLegendItem* item) {
    return dynamic_cast<OverlayLegendItem*>(item) != nullptr;
}

void place_legend(PlotAxes& plot) {
    QCPLegend& legend = *plot.legend;
    LegendState& state = plot.legend_state;
    // Moved only when it changes: a move puts the legend after its entries in the layer, and its
    // background would cover them.
    if (QCPLayer* layer = state.user_hidden ? hidden_layer(plot) : plot.layer("legend");
        legend.layer() != layer) {
        legend.setLayer(layer);
        for (int i = 0; i < legend.itemCount(); ++i) {
            legend.item(i)->setLayer(layer); // after the legend, so drawn over its background
        }
    }
    if (!legend.visible() || legend.itemCount() == 0 || state.user_hidden) {
        move_inside(plot);
        return;
    }
    adopt_entries(legend);
    // The axes as last laid out; before the first layout, the widget less its margins.
    QRect axes = plot.axisRect()->rect();
    state.placed_for = axes;
    if (state.outside) {
        axes.setHeight(axes.height() + legend.outerRect().height());
    }
    if (axes.width() < 50 || axes.height() < 50) {
        axes = plot.rect().adjusted(60, 30, -20, -40);
    }
    fit_entries(legend, axes.width() * 3 / 4, axes.height() - 8);
    const QSize size = legend.minimumOuterSizeHint();

    if (state.dragged) {
        move_inside(plot);
        const int i = inset_index(plot);
        QCPLayoutInset& inset = *plot.axisRect()->insetLayout();
        const double w = std::min(1.0, size.width() / std::max(1.0, double(axes.width())));
        const double h = std::min(1.0, size.height() / std::max(1.0, double(axes.height())));
        const double x = std::clamp(state.dragged_at.x(), 0.0, 1.0 - w);
        const double y = std::clamp(state.dragged_at.y(), 0.0, 1.0 - h);
        inset.setInsetPlacement(i, QCPLayoutInset::ipFree);
        inset.setInsetRect(i, QRectF(x, y, w, h));
        return;
    }

    const std::vector<QPointF> points = drawn_points(plot);
    const QRect inner = axes.marginsRemoved(plot.axisRect()->insetLayout()->margins());
    std::size_t best = std::numeric_limits<std::size_t>::max();
    Qt::Alignment where = Qt::AlignBottom | Qt::AlignLeft;
    for (const Qt::Alignment place : places()) {
        const std::size_t n = covered(points, rect_at(inner, size, place));
        if (n < best) {
            best = n;
            where = place;
        }
    }
    // While panning and zooming the legend keeps its place as long as no other covers less.
    if (state.placed && where != state.where &&
        covered(points, rect_at(inner, size, state.where)) == best) {
        where = state.where;
    }
    state.placed = true;
    state.where = where;
    const double share =
        points.empty() ? 0.0 : static_cast<double>(best) / static_cast<double>(points.size());
    // Crowded: it would hide too much anywhere, or about as much as anywhere else on a plot the
    // curves fill evenly (its share of the points near its share of the area).
    const double area = static_cast<double>(size.width()) * size.height() /
                        std::max(1.0, static_cast<double>(inner.width()) * inner.height());
    const double allowed = state.outside ? crowded_share / 4 : crowded_share;
    const bool crowded = share > allowed || (best > 0 && share > area / (state.outside ? 4 : 2));
    if (crowded) {
        fit_entries_below(legend, plot.axisRect()->outerRect().width());
        move_outside(plot);
        if (state.outside) {
            return;
        }
        fit_entries(legend, axes.width() * 3 / 4, axes.height() - 8);
    }
    move_inside(plot);
    const int i = inset_index(plot);
    QCPLayoutInset& inset = *plot.axisRect()->insetLayout();
    inset.setInsetPlacement(i, QCPLayoutInset::ipBorderAligned);
    inset.setInsetAlignment(i, where);
}

void check_legend_place(PlotAxes& plot) {
    LegendState& state = plot.legend_state;
    // Placed for the axes of the last layout; laid out anew (a resize, the legend moved beside
    // the axes) it is placed again, a few times at most so that no two places take turns.
    if (plot.legend->visible() && !state.user_hidden &&
        plot.axisRect()->rect() != state.placed_for && state.replacements < 3) {
        ++state.replacements;
        plot.replot(QCustomPlot::rpQueuedReplot);
    } else {
        state.replacements = 0;
    }
}

bool start_legend_drag(PlotAxes& plot, const QPointF& at) {
    QCPLegend& legend = *plot.legend;
    if (!legend.visible() || plot.legend_state.user_hidden ||
        !legend.outerRect().contains(at.toPoint())) {
        return false;
    }
    LegendState& state = plot.legend_state;
    const QRect axes = plot.axisRect()->rect();
    const QRect now = legend.outerRect();
    state.grab = at - QPointF(now.topLeft());
    state.dragging = true;
    state.dragged = true;
    // A legend beside the axes comes inside where it is dropped.
    state.dragged_at =
        QPointF(std::clamp(double(now.left() - axes.left()), 0.0, double(axes.width())) /
                    std::max(1, axes.width()),
                double(now.top() - axes.top()) / std::max(1, axes.height()));
    return true;
}

void drag_legend(PlotAxes& plot, const QPointF& at) {
    const QRect axes = plot.axisRect()->rect();
    const QPointF top_left = at - plot.legend_state.grab;
    plot.legend_state.dragged_at =
        QPointF((top_left.x() - axes.left()) / std::max(1, axes.width()),
                (top_left.y() - axes.top()) / std::max(1, axes.height()));
    plot.replot(QCustomPlot::rpQueuedReplot);
}

void end_legend_drag(PlotAxes& plot) {
    plot.legend_state.dragging = false;
    plot.replot(QCustomPlot::rpQueuedReplot);
}

void add_legend_actions(PlotAxes& plot, QMenu& menu) {
    LegendState& state = plot.legend_state;
    const bool has_legend =
        plot.legend->itemCount() > 0 && (plot.legend->visible() || state.user_hidden);
    if (!has_legend) {
        return;
    }
    menu.addSeparator();
    QAction* shown = menu.addAction("Show legend");
    shown->setCheckable(true);
    shown->setChecked(!state.user_hidden);
    QObject::connect(shown, &QAction::toggled, &plot, [&plot](bool on) {
        plot.legend_state.user_hidden = !on;
        plot.replot(QCustomPlot::rpQueuedReplot);
    });
    if (state.dragged) {
        menu.addAction("Put legend back in place", &plot, [&plot] {
            plot.legend_state.dragged = false;
            plot.replot(QCustomPlot::rpQueuedReplot);
        });
    }
}

void PlotAxes::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && start_legend_drag(*this, event->position())) {
        event->accept();
        return;
    }
    QCustomPlot::mousePressEvent(event);
}

void PlotAxes::mouseMoveEvent(QMouseEvent* event) {
    if (legend_state.dragging) {
        drag_legend(*this, event->position());
        event->accept();
        return;
    }
    QCustomPlot::mouseMoveEvent(event);
}

void PlotAxes::mouseReleaseEvent(QMouseEvent* event) {
    if (legend_state.dragging) {
        end_legend_drag(*this);
        event->accept();
        return;
    }
    QCustomPlot::mouseReleaseEvent(event);
}

} // namespace detail

} // namespace platform
