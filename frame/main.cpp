#include "frame/compare.hpp"
#include "frame/directivity_window.hpp"
#include "frame/drive_window.hpp"
#include "frame/edit_menu.hpp"
#include "frame/file_menu.hpp"
#include "frame/optimise_dialog.hpp"
#include "frame/tamblor.hpp"
#include "platform/gui.hpp"

int main(int argc, char** argv) {
    return platform::graphics_main(argc, argv, frame::tamblor_handle(), [] {
        if (QWidget* window = platform::find_window("tamblor")) {
            // In menu order: File, Edit, View, Tools.
            frame::install_file_menu(window);
            frame::install_edit_menu(window);
            frame::install_directivity(window);
            frame::install_drive_window(window);
            frame::install_compare(window);
            frame::install_optimise_dialog(window);
        }
    });
}
