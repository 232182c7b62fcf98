#pragma once

#include <QString>

class QWidget;

namespace platform {

// The save dialog every "Save …" and "Export …" action uses: `filters` as QFileDialog takes
// them ("PNG image (*.png);;PDF document (*.pdf)"), with "All files (*)" added. A name typed
// without an extension gets the chosen filter's. Empty when the user cancels.
[[nodiscard]] QString ask_save_path(QWidget* parent, const QString& caption,
                                    const QString& default_name, const QString& filters);

// The open dialog: the same filters, "All files (*)" added.
[[nodiscard]] QString ask_open_path(QWidget* parent, const QString& caption,
                                    const QString& filters);

} // namespace platform
