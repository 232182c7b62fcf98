#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace frame {

// Tools → Fit model to measurement…: fits ticked parameters of the design to the imported
// measurements in a `program` (tamblor-sim beside the running program by default) child with
// progress and Cancel, reports the fitted values, the RMS difference before and after and the
// parameters the data cannot pin down; Apply writes the fitted values into the fields (Undo
// takes them back), the drive settings and the film's settings, and presses. The film's
// settings are offered, and the child's model uses the film, while the film is the membrane.
void install_fit_dialog(QWidget* main, const QString& program = {});
QDialog* open_fit_dialog(QWidget* main);

} // namespace frame
