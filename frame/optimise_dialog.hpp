#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace frame {

// Tools → Optimise resistors… on the main window. The dialog runs `program` (by default the
// tamblor-sim beside the running program) as a child process with the design as typed, shows
// its progress, and offers the result to apply to the fields.
void install_optimise_dialog(QWidget* window, const QString& program = {});

// Shows the dialog of the main window (made on first use; closing hides it).
QDialog* open_optimise_dialog(QWidget* window);

} // namespace frame
