/*
 * Builds a status label and a vertically scrolling wrapper for a panel, both owned through their
 * Qt parents, and writes messages into a label.
 */
#include "frame/window_parts.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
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

QWidget* scrolling_panel(QWidget* window, QWidget* panel, int width, const char* name) {
    panel->setFixedWidth(width);
    auto* scroll = new QScrollArea(window); // owned by the window
    scroll->setObjectName(name);
    scroll->setWidget(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical bar takes its width from the viewport, so that width is added: otherwise the
    // bar would cover the panel's right edge, which no horizontal bar could bring back.
    scroll->setFixedWidth(width + scroll->verticalScrollBar()->sizeHint().width());
    return scroll;
}

void show_message(QLabel* label, const QString& text, bool error) {
    label->setText(text);
    label->setToolTip(text);
    label->setStyleSheet(error ? "color: #b00020;" : "");
}

} // namespace frame
