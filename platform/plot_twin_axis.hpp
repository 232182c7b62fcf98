#pragma once

#include <string>

class QWidget;

namespace platform {

// A second value axis on the right of a plot axes made by create_plot_axes, for curves in
// another quantity of the same unit (directivity indices beside levels): it keeps the left
// axis's decibels per pixel, reading `offset` dB less, so zoom, drag, a double-click and Reset
// zoom move both together. The readout, the CSV, images and references take its curves as they
// take the others.

// Moves the plot's curves from index `first` on to the right axis, labelled `label`, reading
// the left axis's value less `offset`. Throws model::Error when `plot_axes` is not a plot axes.
void put_on_second_axis(QWidget* plot_axes, int first, const std::string& label, double offset);
// Hides the right axis (its curves, if any, stay where cla() leaves them: gone).
void hide_second_axis(QWidget* plot_axes);
// Whether a curve is drawn against the right axis, and that axis's range now.
[[nodiscard]] bool on_second_axis(QWidget* plot_axes, int curve);
[[nodiscard]] bool second_axis_visible(QWidget* plot_axes);
[[nodiscard]] std::string second_axis_label(QWidget* plot_axes);
// Puts the legend in the top left corner of the plot (curve_names puts it bottom left): where
// a loudspeaker's levels, rising from the bass, leave room. Call it after curve_names.
void legend_top_left(QWidget* plot_axes);

struct AxisRange {
    double low = 0;
    double high = 0;
};
[[nodiscard]] AxisRange second_axis_range(QWidget* plot_axes);

} // namespace platform
