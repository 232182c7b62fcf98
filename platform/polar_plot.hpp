#pragma once

#include <Eigen/Core>
#include <QColor>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace platform {

// ---- Isobars: where a field of levels crosses a level --------------------------------------

// Line segments as x and y lists, each segment two points followed by a NaN.
struct Polyline {
    std::vector<double> x;
    std::vector<double> y;
};

// The lines where `values` (rows along `f`, columns along `angles`, both ascending) cross
// `level`, traced cell by cell (marching squares), interpolated linearly in log f and in angle,
// so a field linear in both is traced exactly. x holds frequencies, y angles.
[[nodiscard]] Polyline trace_isobar(const Eigen::ArrayXd& f, const Eigen::ArrayXd& angles,
                                    const Eigen::ArrayXXd& values, double level);

// ---- The polar map: level against frequency and angle --------------------------------------

enum class MapColours { viridis, grey, jet };

struct MapView {
    MapColours colours = MapColours::viridis;
    double top = 0;    // dB at the top of the colour scale
    double range = 40; // dB the colours span below top
    double angle_low = -180;
    double angle_high = 180;
    std::string title;
    std::string angle_label;
    std::string level_label;
    std::vector<double> isobars; // dB; −3 and −6 (re top) are drawn apart from the others
};

// A plot axes (platform::create_plot_axes, so with its context menu) holding a colour map and
// its colour scale; the cursor shows frequency, angle and level beside it.
[[nodiscard]] QWidget* create_polar_map(QWidget* parent);
// Shows `values` (rows along `f`, columns along `angles`, both evenly spaced in log f and angle
// as the grids are) with labelled isobars at view.isobars.
void draw_polar_map(QWidget* map, const Eigen::ArrayXd& f, const Eigen::ArrayXd& angles,
                    const Eigen::ArrayXXd& values, const MapView& view);
// "1.26 kHz, 30°, −4.20 dB" for the cell under a cursor at `pixel`; empty off the map.
[[nodiscard]] std::string polar_map_readout(QWidget* map, double pixel_x, double pixel_y);
// The shown cell at frequency index k and angle index i; the isobars' levels and the colour
// scale's range, for checks.
[[nodiscard]] double polar_map_cell(QWidget* map, int k, int i);
[[nodiscard]] std::pair<int, int> polar_map_size(QWidget* map);
[[nodiscard]] std::vector<double> polar_map_isobars(QWidget* map);
[[nodiscard]] std::pair<double, double> polar_map_range(QWidget* map);
[[nodiscard]] std::string polar_map_title(QWidget* map);
[[nodiscard]] std::pair<double, double> polar_map_angles(QWidget* map); // the angles shown

// ---- The polar plot: level against angle round a circle ------------------------------------

struct PolarCurve {
    std::string name;
    QColor colour;
    std::vector<double> angles; // degrees, 0° up, clockwise
    std::vector<double> level;  // dB
};

// A plot axes drawn as a circle: rings every 10 dB labelled in dB, spokes and labels every
// 30°, no rectangular axes; it stays round at every size.
[[nodiscard]] QWidget* create_polar_plot(QWidget* parent);
// Draws the curves with `top` dB at the outer ring and `top − range` at the centre (levels
// below it at the centre).
void draw_polar_plot(QWidget* plot, const std::vector<PolarCurve>& curves, double top, double range,
                     const std::string& title);
// Pixels per dB across and up the plot as last laid out: equal when the rings are round.
[[nodiscard]] std::pair<double, double> polar_plot_scale(QWidget* plot);
// The texts the plot shows beside its rings and spokes, and its curves' names.
[[nodiscard]] std::vector<std::string> polar_plot_labels(QWidget* plot);
[[nodiscard]] std::vector<std::string> polar_plot_curve_names(QWidget* plot);

} // namespace platform
