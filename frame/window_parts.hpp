#pragma once

class QLabel;
class QString;
class QWidget;

namespace frame {

// A label that never wraps and never widens the window: a long text is cut, the tooltip holds
// all of it.
[[nodiscard]] QLabel* status_label(QWidget* parent, const char* name);

// `panel` at a fixed width in an area that scrolls it up and down when the window is lower.
[[nodiscard]] QWidget* scrolling_panel(QWidget* window, QWidget* panel, int width,
                                       const char* name);

// A window's message: the text (its tooltip too, for one that is cut), red for an error.
void show_message(QLabel* label, const QString& text, bool error);

} // namespace frame
