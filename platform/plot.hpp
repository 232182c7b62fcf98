#pragma once

#include "platform/value.hpp"

#include <Eigen/Core>
#include <QColor>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QCPAxis;
class QWidget;

namespace platform {

// Curve colours when a plot call gives no line style, in order, repeating after the last:
// blue, orange, yellow, purple, green, light blue, dark red, black, pink, teal, grey, brown;
// one for each curve a legend names (max_legend_entries).
[[nodiscard]] const std::vector<QColor>& default_colour_order();

// A plot axes widget ready for the operations below (log-ready axes, title, zoom reset), with
// the context menu and cursor readout below.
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
// curve, its name (a curve not drawn because it equals the one before it is named by that
// one), frequency ("1.26 kHz", three significant digits) and level (dB, two decimals); empty
// when the plot has no curves.
[[nodiscard]] std::string readout_text(QWidget* plot_axes, double pixel_x, double pixel_y);
// What a plot's context menu (right click) offers, as functions: back to the limits last set,
// the plot as a PNG (at `scale` times the screen resolution) or PDF file, and the plotted
// curves as CSV (RFC 4180: a header naming the columns, frequency in Hz, one level column per
// curve). The savers write through platform::write_file and throw model::Error when they
// cannot; the CSV also when there are no curves yet, or curves at different frequencies.
void reset_zoom(QWidget* plot_axes);
void save_plot_image(QWidget* plot_axes, const std::string& path, double scale);
[[nodiscard]] std::string plot_csv_text(QWidget* plot_axes);
void save_plot_csv(QWidget* plot_axes, const std::string& path);

// ---- References: curves kept from an earlier drawing, shown under the live ones ------------

// One curve of a plot as it was drawn: the numbers themselves, never recomputed.
struct KeptCurve {
    std::string name;
    QColor colour;
    bool drawn = true;        // false: equal to the curve before it, so not painted
    bool second_axis = false; // against the plot's right value axis
    std::vector<double> x;
    std::vector<double> y;
};
using KeptCurves = std::vector<KeptCurve>;

// Every curve of a plot axes as drawn now, in order; empty when it has none.
[[nodiscard]] KeptCurves kept_curves(QWidget* plot_axes);

// A reference as one plot shows it: its name, which of the dash patterns it is drawn in, and
// its curves of that plot.
struct ShownReference {
    std::string name;
    int style = 0;
    std::shared_ptr<const KeptCurves> curves;
};

// Shows these references under the plot's live curves (replacing those it showed): muted
// dashed lines in each curve's own hue, one legend entry per reference, read out by the cursor
// as "<reference> · <curve>", and in the plot's CSV as columns "<reference> · <curve> dB". The
// plot keeps showing them through every later drawing until told otherwise.
void show_references(QWidget* plot_axes, std::vector<ShownReference> references);
[[nodiscard]] std::vector<std::string> shown_reference_names(QWidget* plot_axes);

// Offers "Keep as reference" in the plot's context menu, running `keep` (failures go to the
// status line).
void set_keep_reference(QWidget* plot_axes, std::function<void()> keep);

// The plot as an image on the clipboard, as it shows now.
void copy_plot_image(QWidget* plot_axes);

} // namespace platform
