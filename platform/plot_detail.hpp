#pragma once

// What the plot layer's files share, and no one else sees: the plot axes widget with the state
// it keeps, and the steps the operations have in common.

#include "model/error.hpp"
#include "platform/plot.hpp"

#include <QHash>
#include <QPointer>
#include <optional>
#include <qcustomplot.h>

namespace platform::detail {

// The legend as the user left it.
struct LegendState {
    bool user_hidden = false; // hidden from the context menu
    bool dragged = false;     // put somewhere by a drag: stays there, relative to the axes
    QPointF dragged_at;       // its top left, as fractions of the axes' rectangle
    bool dragging = false;
    QPointF grab;             // where in the legend the drag took it, pixels
    bool outside = false;     // beside the axes now
    bool by_overlays = false; // shown only for the overlays' entries
    QRect placed_for;         // the axes' rectangle the place was chosen for
    int replacements = 0;     // placed again in a row after a layout changed the axes
    bool placed = false;      // placed inside at `where` before
    Qt::Alignment where;
};

struct ContextAction {
    QString text;
    std::function<void()> run;
};

// A plot axes: QCustomPlot with the state the layer keeps for it, so that each operation finds it
// in one step (no search through the plot's children, which are its every curve).
class PlotAxes : public QCustomPlot {
public:
    explicit PlotAxes(QWidget* parent);

    std::optional<std::array<double, 4>> limits; // what a double-click returns to
    QHash<const QCPAxis*, QString> units;        // set_axis_unit's, over the label's
    std::vector<OverlayCurve> overlays;
    std::vector<std::size_t> drawn_overlays; // the indices of those drawn, for the readout
    std::vector<OverlayLegendEntry> overlay_legend;
    quint64 overlay_generation = 0; // counts changes of the overlays: stale plottables go
    quint64 drawn_generation = 0;   // the generation the plottables below were made for
    std::vector<QPointer<QCPAbstractPlottable>> overlay_plottables;
    std::vector<ContextAction> actions;
    ExactValues exact;
    QPointer<QCPGraph> exact_first; // the first curve `exact` was given for
    int exact_count = 0;
    LegendState legend_state;
    // The drawn live curves, as the plot layer drew them: the readout looks at these alone
    // rather than at every curve (most of 10 000 strips repeat their neighbour), while the plot
    // still has exactly these curves.
    struct DrawnGraphs {
        std::vector<QPointer<QCPGraph>> graphs;
        std::vector<int> order;
        int count = -1; // the plot's curve count they were noted for; -1: not noted
        QPointer<QCPGraph> first;
        QPointer<QCPGraph> last;
    } drawn_graphs;
    // Notes the plot's drawn curves after the layer changed them.
    void note_drawn_graphs();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// On a path drawn as a decoration (CurveStyle::decoration): not data for the legend to avoid.
inline constexpr const char* decoration_property = "platform_decoration";

// The layer's state of a plot axes; none for a QCustomPlot made elsewhere.
[[nodiscard]] inline PlotAxes* state_of(QCustomPlot* plot) {
    return dynamic_cast<PlotAxes*>(plot);
}

[[nodiscard]] QCustomPlot& current();
[[nodiscard]] QCustomPlot& plot_of(QWidget* widget);
[[nodiscard]] PlotAxes& axes_of(QWidget* widget); // throws unless made by create_plot_axes
[[nodiscard]] QCPAxis* axis_of(QCustomPlot& plot, PlotAxis axis);
[[nodiscard]] QCPTextElement& title_element(QCustomPlot& plot);
void replot(QCustomPlot& plot);
void reset_to_limits(QCustomPlot& plot);

// Ticks (plot_ticks.cpp): whether `axis` carries the frequency labels.
[[nodiscard]] bool is_frequency_axis(const QCPAxis& axis);

// Units (plot_readout.cpp): an axis's unit, "" for none, and a value written with it.
[[nodiscard]] QString unit_of(const QCustomPlot& plot, const QCPAxis& axis);
[[nodiscard]] std::string value_text(double value, const QString& unit);
void show_readout(QCustomPlot* plot, QMouseEvent* event);

// Overlays (plot_overlays.cpp): brings the overlay plottables and legend entries in line with
// the state, before each replot.
void sync_overlays(PlotAxes& plot);
// The live curves' values as the CSV gives them, points × curves (exact where known).
[[nodiscard]] Eigen::ArrayXXd exported_levels(QCustomPlot& plot);

// Legend items (plot_legend.cpp): an overlay group's entry, told apart from the live ones.
[[nodiscard]] QCPAbstractLegendItem* make_overlay_legend_item(QCPLegend& legend,
                                                              const OverlayLegendEntry& entry);
[[nodiscard]] bool is_overlay_legend_item(QCPAbstractLegendItem* item);

// Legend (plot_legend.cpp): places the legend before each replot; the drag's steps.
void place_legend(PlotAxes& plot);
// After a layout: places the legend again when the axes it was placed for have changed.
void check_legend_place(PlotAxes& plot);
[[nodiscard]] bool start_legend_drag(PlotAxes& plot, const QPointF& at);
void drag_legend(PlotAxes& plot, const QPointF& at);
void end_legend_drag(PlotAxes& plot);
// The legend's items in the context menu.
void add_legend_actions(PlotAxes& plot, QMenu& menu);

// Menu (plot_menu.cpp).
void open_context_menu(QCustomPlot* plot, const QPoint& at);
// Runs a menu action: what it did, or why it failed, goes to the window's status line.
void report(QWidget* plot, const QString& action, const std::function<QString()>& run);

} // namespace platform::detail
