/*
 * Completes a main window that already exists by running each feature's installer on it once. The
 * installers share only the window pointer here, and the field limits, minimum size and status
 * hint are set after them.
 */
#include "frame/main_window.hpp"

#include "frame/compare.hpp"
#include "frame/cta2034_window.hpp"
#include "frame/diaphragm_window.hpp"
#include "frame/directivity_window.hpp"
#include "frame/drive_window.hpp"
#include "frame/edit_menu.hpp"
#include "frame/file_menu.hpp"
#include "frame/fit_dialog.hpp"
#include "frame/measurements.hpp"
#include "frame/optimise_dialog.hpp"
#include "frame/room_window.hpp"
#include "frame/window_files.hpp"
#include "platform/gui.hpp"

#include <QWidget>

namespace frame {

void install_main_window(QWidget* window) {
    // The calls follow the menu order, so moving one can move its entries.
    install_file_menu(window);
    install_edit_menu(window);
    install_directivity(window);
    install_cta2034(window);
    install_drive_window(window);
    install_compare(window);
    install_optimise_dialog(window);
    install_room_window(window);
    install_measurements(window);
    install_fit_dialog(window);
    install_diaphragm_window(window);
    window->setMinimumSize(main_min_width, main_min_height);
    // Needs the window's stored handles, so the fields must exist before this function is called.
    allow_long_field_texts(platform::guidata(platform::Value(window)));
    platform::show_status(window,
                          "Type a design on the left (or open one with Ctrl+O) and press Simulate "
                          "(F5 or Enter) to plot it",
                          false);
}

} // namespace frame
