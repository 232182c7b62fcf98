#pragma once

#include <QString>

class QWidget;

namespace frame {

// What Help → About shows: the version, the licence and the works the model rests on.
[[nodiscard]] QString about_text();

// The window's Help menu (Alt+L): About tamblor.
void install_help_menu(QWidget* window);

} // namespace frame
