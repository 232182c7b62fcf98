#include "frame/about.hpp"
#include "frame/file_menu.hpp"
#include "frame/main_window.hpp"
#include "frame/tamblor.hpp"
#include "platform/gui.hpp"
#include "tamblor/version.hpp"

#include <QString>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// A design file named last on the command line (as the desktop's file manager starts the
// program for a .tamblor file); any other argument is the main function's, as before.
[[nodiscard]] bool is_design_path(std::string_view arg) {
    const auto ends_with = [arg](std::string_view suffix) {
        return arg.size() > suffix.size() && arg.substr(arg.size() - suffix.size()) == suffix;
    };
    return !arg.starts_with('-') && (ends_with(".tamblor") || ends_with(".json"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "tamblor " << tamblor::version << '\n' << std::flush;
        return std::cout ? 0 : 1;
    }
    std::vector<char*> args(argv, argv + argc);
    std::optional<QString> design;
    if (argc > 1 && is_design_path(argv[argc - 1])) {
        design = QString::fromLocal8Bit(argv[argc - 1]);
        args.pop_back();
    }
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return platform::graphics_main(count, args.data(), frame::tamblor_handle(), [&design] {
        if (QWidget* window = platform::find_window("tamblor")) {
            // In menu order: File, Edit, View, Tools, Help.
            frame::install_main_window(window);
            frame::install_help_menu(window);
            if (design) {
                try {
                    frame::open_design_file(window, *design);
                } catch (const std::exception& e) {
                    // The window opens on the default design and says why.
                    platform::show_status(window, QString::fromUtf8(e.what()), true);
                    std::cerr << "tamblor: " << e.what() << '\n';
                }
            }
        }
    });
}
