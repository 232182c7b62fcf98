#pragma once

#include "platform/value.hpp"

#include <Eigen/Core>
#include <QColor>
#include <QRect>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QCPAxis;
class QWidget;

namespace platform {

// Curve colours when a plot call gives no line style: palette::curve_order, one for each curve
// a legend names (max_legend_entries).
[[nodiscard]] const std::vector<QColor>& default_colour_order();

// A plot axes widget ready for the operations below (log-ready axes, title, zoom reset), with
// the context menu, cursor readout and legend below. The plot layer keeps its state on it.
[[nodiscard]] QWidget* create_plot_axes(QWidget* parent);

// Makes `axis` a logarithmic frequency axis labelled 10, 20, 50, 100, …, 1k, 2k, 5k, … with
// the other mantissas as minor ticks; zoomed in past three of those labels, the multiples of a
// 1-2-5 step (15k, 20k, 25k) label it instead. Every label is its tick's frequency.
void set_frequency_axis(QCPAxis* axis);

// Makes a plot axes of a window current: the operations below act on it.
void axes(const Value& plot_axes);
// Removes the current axes' curves; title, labels, limits and grid stay.
void cla();
// One curve per column of Y against x, x a frequency axis (set_frequency_axis). Style "b": solid
// blue lines; "": the default colour order, continuing after the curves already there. A column
// equal to the one before it is a curve like any other but is painted only once.
void semilogx(const Eigen::ArrayXd& x, const Eigen::ArrayXXd& Y, std::string_view style = "");
// Fixes the limits [x-min x-max y-min y-max]; a double-click returns to them after zooming.
void axis(const std::array<double, 4>& limits);
void xlabel(const std::string& text);
void ylabel(const std::string& text);
void title(const std::string& text);
void grid(bool on);
// Mouse-wheel zoom and drag to pan.
void zoom(bool on);
// Names the current axes' curves in order, for the cursor readout; with `show_legend` also in
// a legend inside the plot, as long as there are at most max_legend_entries curves.
inline constexpr int max_legend_entries = 12;
void curve_names(const std::vector<std::string>& names, bool show_legend);

// The readout for a cursor at `pixel` in a plot axes widget: the nearest point of a drawn
// curve or overlay, its name (a curve not drawn because it equals the one before it is named by
// that one), frequency ("1.26 kHz", three significant digits) and value in its axis's unit
// ("88.12 dB" with two decimals, "118.3°", "12.35 Ω", four significant digits; see
// set_axis_label); empty when the plot has no curves.
[[nodiscard]] std::string readout_text(QWidget* plot_axes, double pixel_x, double pixel_y);
// What a plot's context menu (right click) offers, as functions: back to the limits last set,
// the plot as a PNG (at `scale` times the screen resolution) or PDF file, and the plotted
// curves as CSV (RFC 4180: a header naming the columns with their axis's unit, frequency in Hz,
// one column per curve and overlay, each row the values at its own frequency). Curves at other
// frequencies than the first curve's come in blocks side by side, one per set of frequencies:
// "frequency_hz 2" and the curves at those frequencies, then "frequency_hz 3", …; a block
// shorter than the longest leaves its cells empty below its last row. The savers write through
// platform::write_file and throw model::Error when they cannot; the CSV also when there are no
// curves yet.
void reset_zoom(QWidget* plot_axes);
void save_plot_image(QWidget* plot_axes, const std::string& path, double scale);
[[nodiscard]] std::string plot_csv_text(QWidget* plot_axes);
void save_plot_csv(QWidget* plot_axes, const std::string& path);

// ---- Curves kept from a drawing -----------------------------------------------------------

// One curve of a plot as it was drawn: the numbers themselves, never recomputed.
struct KeptCurve {
    std::string name;
    QColor colour;
    bool drawn = true;        // false: equal to the curve before it, so not painted
    bool second_axis = false; // against the plot's right value axis
    std::vector<double> x;
    std::vector<double> y;
    // The values at exactly x where the drawn ones are not (see set_exact_values); empty: y.
    std::vector<double> exact_y;
};
using KeptCurves = std::vector<KeptCurve>;

// Every curve of a plot axes as drawn now, in order; empty when it has none.
[[nodiscard]] KeptCurves kept_curves(QWidget* plot_axes);

// ---- Overlays: curves a feature shows under the live ones, through every later drawing ------

struct OverlayCurve {
    std::string name; // what the readout and the CSV call it
    QColor colour;
    Qt::PenStyle dashes = Qt::DashLine;
    double width = 1.2;
    bool second_axis = false;
    bool drawn = true;           // false: in the CSV only (equal to the curve before it)
    std::vector<double> x;       // ascending
    std::vector<double> y;       // a non-finite value is a gap
    std::vector<double> exact_y; // what the CSV writes (empty: y)
};
// A legend entry of its own for a group of overlay curves.
struct OverlayLegendEntry {
    std::string name;
    QColor colour;
    Qt::PenStyle dashes = Qt::DashLine;
};
// Shows these curves under the plot's live curves (replacing the overlays it showed) until told
// otherwise: whoever draws the plot next finds them back. The cursor reads them out by name, the
// plot's CSV has a column for each (at the live curves' frequencies, or it refuses), and the
// legend lists `legend` after the live entries.
void set_overlays(QWidget* plot_axes, std::vector<OverlayCurve> curves,
                  std::vector<OverlayLegendEntry> legend);
[[nodiscard]] std::vector<std::string> overlay_legend_names(QWidget* plot_axes);

// Adds an item to the plot's context menu, after its own; a failure of `run` goes to the status
// line as "<text>: <message>". An item of the same text is replaced.
void add_context_action(QWidget* plot_axes, const std::string& text, std::function<void()> run);

// The values the plot's CSV (and kept_curves) give for its live curves, when some drawn points
// are not the value at their own frequency: `correct` receives the drawn levels, points ×
// curves, and puts the true ones in their place. Dropped when the curves are cleared.
using ExactValues = std::function<void(Eigen::ArrayXXd& levels)>;
void set_exact_values(QWidget* plot_axes, ExactValues correct);

// ---- Plot axes by handle: everything a window draws, without a current axes ---------------

enum class PlotAxis { x, y, y2 };
enum class AxisScale { linear, logarithmic, frequency };
// `frequency`: set_frequency_axis; `logarithmic`: powers of ten labelled (1, 10, 100 or 10⁻⁶).
void set_axis_scale(QWidget* plot_axes, PlotAxis axis, AxisScale scale);
void set_axis_range(QWidget* plot_axes, PlotAxis axis, double low, double high);
// The label names the axis's unit in its last parentheses ("Beamwidth (degrees)", "Level (dB re
// 20 µPa)"): the readout and the CSV take the unit from there.
void set_axis_label(QWidget* plot_axes, PlotAxis axis, const std::string& label);
// A unit for the readout and the CSV other than the label's; empty: the label's again.
void set_axis_unit(QWidget* plot_axes, PlotAxis axis, const std::string& unit);
// The unit the readout gives a value of this axis: "dB", "°", "Ω"; empty for none.
[[nodiscard]] std::string axis_unit(QWidget* plot_axes, PlotAxis axis);
void show_axis(QWidget* plot_axes, PlotAxis axis, bool shown);
void set_title(QWidget* plot_axes, const std::string& text);
// The title as shown, and the pixels its text takes in the title's font, for the ones who check
// that it fits its plot.
[[nodiscard]] std::string plot_title(QWidget* plot_axes);
[[nodiscard]] int title_width(QWidget* plot_axes);
// Sets the x and y ranges and makes them the limits a double-click and Reset zoom return to.
void set_limits(QWidget* plot_axes, const std::array<double, 4>& limits);

struct CurveStyle {
    QColor colour;
    double width = 1.2;
    Qt::PenStyle dashes = Qt::SolidLine;
    bool second_axis = false; // against the right value axis
    bool in_legend = true;
    // Part of the drawing rather than data (a polar plot's rings): a legend may cover it.
    bool decoration = false;
};
// Adds one curve of y against x (x ascending; a non-finite y is a gap) and returns its index
// among the plot's curves.
int add_curve(QWidget* plot_axes, const std::vector<double>& x, const std::vector<double>& y,
              const std::string& name, const CurveStyle& style);
// A path through the points (x, y) in their order, for what is not a function of frequency (a
// polar curve, an isobar, a ring); a non-finite point is a gap. The frequency readout and the
// CSV leave paths out: their points are not at frequencies.
void add_path(QWidget* plot_axes, const std::vector<double>& x, const std::vector<double>& y,
              const std::string& name, const CurveStyle& style);
[[nodiscard]] int curve_count(QWidget* plot_axes);
// Removes every live curve and path and their legend entries; title, labels, limits, overlays
// and anything else drawn on the plot stay.
void clear_curves(QWidget* plot_axes);

// The legend: shown when asked and there is something in it. It goes where it covers fewest
// data points, or beside the axes when every place inside would hide too many; a drag moves it
// (and keeps it there), and the context menu hides it or puts it back in place.
void show_legend(QWidget* plot_axes, bool shown);
void set_legend_font_size(QWidget* plot_axes, int points);
// Where the legend is now, in the widget's pixels (empty when it is not shown), and the axes'
// own rectangle, for the ones who check that the legend stays in its plot.
[[nodiscard]] QRect legend_rect(QWidget* plot_axes);
[[nodiscard]] QRect axes_rect(QWidget* plot_axes);
// Draws the plot now, as it would before it is next shown.
void replot_now(QWidget* plot_axes);

// The plot as an image on the clipboard, as it shows now.
void copy_plot_image(QWidget* plot_axes);

} // namespace platform
