#include "frame/tamblor.hpp"
#include "platform/gui.hpp"

int main(int argc, char** argv) {
    return platform::graphics_main(argc, argv, frame::tamblor_handle());
}
