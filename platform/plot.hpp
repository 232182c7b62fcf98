#pragma once

#include "platform/value.hpp"

#include <Eigen/Core>
#include <QColor>
#include <array>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace platform {

// Curve colours when a plot call gives no line style, in order, repeating after the last:
// blue, orange, yellow, purple, green, light blue, dark red.
[[nodiscard]] const std::vector<QColor>& default_colour_order();

// A plot axes widget ready for the operations below (log-ready axes, title, zoom reset).
[[nodiscard]] QWidget* create_plot_axes(QWidget* parent);

// Makes a plot axes of a window current: the operations below act on it.
void axes(const Value& plot_axes);
// Removes the current axes' curves; title, labels, limits and grid stay.
void cla();
// One curve per column of Y against x, x axis logarithmic with decade ticks. Style "b": solid
// blue lines; "": the default colour order, continuing after the curves already there.
void semilogx(const Eigen::ArrayXd& x, const Eigen::ArrayXXd& Y, std::string_view style = "");
// Fixes the limits [x-min x-max y-min y-max]; a double-click returns to them after zooming.
void axis(const std::array<double, 4>& limits);
void xlabel(const std::string& text);
void ylabel(const std::string& text);
void title(const std::string& text);
void grid(bool on);
// Mouse-wheel zoom and drag to pan.
void zoom(bool on);

} // namespace platform
