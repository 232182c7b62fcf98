#pragma once

class QString;
class QWidget;

namespace frame {

// The window's File menu: open and save designs (Ctrl+O, Ctrl+S), export the listener
// responses as FRD files, and Quit (Ctrl+Q, Ctrl+W). Only these write or read files, and only
// where the user chooses. With unsaved changes, Open and Quit ask first: Save, Discard, Cancel.
void install_file_menu(QWidget* window);

// Opens the design file at `path` into the window, as File → Open design does once a file is
// chosen (the program's start uses it for a file named on its command line). Throws
// model::Error, with nothing changed, for a file that cannot be read as a design.
void open_design_file(QWidget* window, const QString& path);

} // namespace frame
