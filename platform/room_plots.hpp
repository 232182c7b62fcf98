#pragma once

#include <Eigen/Core>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace platform {

// ---- The reflectogram: each reflection's level against its delay, as stems ----------------

struct Stem {
    double delay_ms = 0;
    double level_db = 0; // re the direct sound
    bool rear = false;   // left from the panel's rear
};

// A plot axes (platform::create_plot_axes, so with its context menu) with a linear delay axis.
[[nodiscard]] QWidget* create_reflectogram(QWidget* parent);
// Draws the direct sound at 0 ms and 0 dB and a stem per reflection from the floor of the
// scale, front and rear in colours of their own; levels below the floor sit on it.
void draw_reflectogram(QWidget* plot, const std::vector<Stem>& stems, const std::string& title);
// The stems drawn, the direct sound included; 0 when cleared.
[[nodiscard]] int reflectogram_stems(QWidget* plot);

// ---- The placement map: level against frequency and the panel's distance from a wall -------

// A plot axes holding a colour map with its colour scale (dB), frequency across on a
// logarithmic axis, distance up; the cursor shows frequency, distance and level.
[[nodiscard]] QWidget* create_placement_map(QWidget* parent);
// Shows `level` (rows along `f`, evenly spaced in log f; columns along `distances`, evenly
// spaced) over 40 dB below its highest level, with a line across at `chosen` (m).
void draw_placement_map(QWidget* map, const Eigen::ArrayXd& f, const Eigen::ArrayXd& distances,
                        const Eigen::ArrayXXd& level, double chosen, const std::string& title);
// "1.26 kHz, 0.84 m, 78.20 dB" for the cell under a cursor at `pixel`; empty off the map.
[[nodiscard]] std::string placement_map_readout(QWidget* map, double pixel_x, double pixel_y);
// Cells (frequencies, distances) shown, the one at (k, i), and where the chosen line is.
[[nodiscard]] std::pair<int, int> placement_map_size(QWidget* map);
[[nodiscard]] double placement_map_cell(QWidget* map, int k, int i);
[[nodiscard]] double placement_map_marked(QWidget* map); // NaN when none

// Removes what a reflectogram or placement map shows; titles and labels stay.
void clear_room_plot(QWidget* plot);

} // namespace platform
