/*
 * Makes a one-line status label with selectable text and writes plain or error messages into it.
 */
#include "frame/window_text.hpp"

#include <QLabel>
#include <QString>

namespace frame {

QLabel* status_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent); // owned by the parent
    label->setObjectName(name);
    label->setWordWrap(false);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void show_message(QLabel* label, const QString& text, bool error) {
    label->setText(text);
    // Set on every call, so the tooltip never keeps an earlier message.
    label->setToolTip(text);
    label->setStyleSheet(error ? "color: #b00020;" : "");
}

} // namespace frame
