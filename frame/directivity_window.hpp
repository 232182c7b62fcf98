#pragma once

class QWidget;

namespace frame {

// View → Directivity… (Ctrl+D) opens the Directivity window, which follows every later press of
// the main window's simulation button while it is open; File → Export response set… writes the
// full circle as FRD files.
void install_directivity(QWidget* window);

} // namespace frame
