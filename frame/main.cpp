#include "frame/main_window.hpp"
#include "frame/tamblor.hpp"
#include "platform/gui.hpp"

int main(int argc, char** argv) {
    return platform::graphics_main(argc, argv, frame::tamblor_handle(), [] {
        if (QWidget* window = platform::find_window("tamblor")) {
            frame::install_main_window(window);
        }
    });
}
