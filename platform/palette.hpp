#pragma once

#include <QColor>
#include <QString>
#include <array>

// The program's colours, named once: every plot, legend and message takes them from here.
namespace platform::palette {

// Curve colours in the order curves take them, repeating after the last: blue, orange, yellow,
// purple, green, light blue, dark red, black, pink, teal, grey, brown.
inline constexpr std::array<QRgb, 12> curve_order{0x0072BD, 0xD95319, 0xEDB120, 0x7E2F8E,
                                                  0x77AC30, 0x4DBEEE, 0xA2142F, 0x000000,
                                                  0xE7298A, 0x008080, 0x808080, 0x8C564B};
inline constexpr QRgb blue = curve_order[0];
inline constexpr QRgb orange = curve_order[1];
inline constexpr QRgb yellow = curve_order[2];
inline constexpr QRgb dark_red = curve_order[6];
inline constexpr QRgb black = curve_order[7];
// The press's diaphragm plot: every strip the same pure blue.
inline constexpr QRgb strip_blue = 0x0000FF;
// A limit drawn across a plot (the breakdown field).
inline constexpr QRgb limit_red = 0xFF0000;

inline constexpr QRgb grid = 0xB0B0B0;
inline constexpr QRgb subgrid = 0xE2E2E2;
// The pattern of a reference's legend entry: grey, since its curves keep their own hues.
inline constexpr QRgb reference_legend = 0x707070;
// A legend's background: white, slightly see-through so the curves under it still show.
inline constexpr QRgb legend_background = 0xFFFFFF;
inline constexpr int legend_background_alpha = 220;

// Text that reports an error: a dark red that reads on the window's light grey.
inline constexpr QRgb error = 0xB00020;

[[nodiscard]] inline QColor colour(QRgb rgb, int alpha = 255) {
    QColor c = QColor::fromRgb(rgb);
    c.setAlpha(alpha);
    return c;
}
[[nodiscard]] inline QColor legend_brush() {
    return colour(legend_background, legend_background_alpha);
}
// A style sheet for a label that shows an error ("color: #b00020;").
[[nodiscard]] inline QString error_style() {
    return "color: " + colour(error).name() + ";";
}

} // namespace platform::palette
