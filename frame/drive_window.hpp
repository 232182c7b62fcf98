#pragma once

#include <string>

class QMainWindow;
class QWidget;

namespace frame {

// View → Drive and safety… (Ctrl+E) on the main window: opens the Drive window, which follows
// every press of the main window while it is open.
void install_drive_window(QWidget* window);

// Shows the Drive window of the main window (made on first use; closing hides it) and
// computes it for the design as typed.
QMainWindow* open_drive_window(QWidget* window);

// What the Drive window's export buttons write after their save dialog: the fields and the
// drive settings read afresh, the figures computed, the file written. Throw model::Error and
// write nothing when the design or a setting is refused.
void export_drive_zma(QWidget* window, const std::string& path);
void export_drive_csv(QWidget* window, const std::string& path);

} // namespace frame
