#pragma once

class QWidget;

namespace frame {

// The window's File menu: open and save designs (Ctrl+O, Ctrl+S) and export the listener
// responses as FRD files. Only these write or read files, and only where the user chooses.
void install_file_menu(QWidget* window);

} // namespace frame
