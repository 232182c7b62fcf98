#pragma once

class QWidget;

namespace frame {

// The main window's Edit menu: Undo, Redo (undo.hpp) and Copy plot (Ctrl+C: the focused
// plot, or else the listener plot, as an image to the clipboard; a focused field keeps Ctrl+C
// for its text); and Enter in a field presses Simulate, as F5 does.
void install_edit_menu(QWidget* main);

} // namespace frame
