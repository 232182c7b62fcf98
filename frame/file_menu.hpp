#pragma once

class QWidget;

namespace frame {

// The window's File menu: open and save designs (Ctrl+O, Ctrl+S), export the listener
// responses as FRD files, and Quit (Ctrl+Q, Ctrl+W). Only these write or read files, and only
// where the user chooses. With unsaved changes, Open and Quit ask first: Save, Discard, Cancel.
void install_file_menu(QWidget* window);

} // namespace frame
