#pragma once

class QWidget;

namespace frame {

// Everything the program adds to the main window after its start-up call: the menus and
// feature windows in menu order (File, Edit, View, Tools), a minimum size at which the plots'
// titles are whole, fields that take any text a design file can hold, and a first hint in the
// status line while the plots are empty.
void install_main_window(QWidget* window);

// The smallest main window: both plots' titles and axis labels fit, and it fits a 1024×600
// screen.
inline constexpr int main_min_width = 760;
inline constexpr int main_min_height = 500;

} // namespace frame
