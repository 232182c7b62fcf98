#pragma once

// What the level maps share (the polar map, the room's placement map): their colours and a
// colour map filling a plot with its scale beside it. For the platform's drawing files only.
#include "platform/polar_plot.hpp"

#include <qcustomplot.h>
#include <string>

namespace platform::detail {

// Viridis (lightness rising evenly from dark blue to yellow), grey for print, or jet.
[[nodiscard]] QCPColorGradient map_gradient(MapColours colours);

// A colour map on `plot`'s axes, its colour scale to the right, the two kept the same height,
// and `readout` (plot, pixel x, pixel y) shown as a tooltip where the cursor moves.
QCPColorMap* add_colour_map(QCustomPlot* plot,
                            std::string (*readout)(QWidget* plot, double x, double y));

} // namespace platform::detail
