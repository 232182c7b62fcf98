/*
 * Keeps the typed drive settings as dynamic properties of a named direct child of the window.
 * Reading starts from the defaults and lays over them whichever properties exist, so a null window
 * or one without the child gives the defaults. Writing makes the child when needed and sets just
 * the texts that differ.
 */
#include "sim/drive_store.hpp"

#include <QObject>
#include <QVariant>

namespace sim {

namespace {

const QObject* find_settings(const QObject* window) {
    return window == nullptr
               ? nullptr
               : window->findChild<QObject*>(drive_settings_name, Qt::FindDirectChildrenOnly);
}

QByteArray property_name(std::size_t i) {
    const std::string_view option = drive_setting_infos()[i].option;
    return QByteArray(option.data(), static_cast<qsizetype>(option.size()));
}

} // namespace

QObject* drive_settings_object(QObject* window) {
    if (QObject* found =
            window->findChild<QObject*>(drive_settings_name, Qt::FindDirectChildrenOnly)) {
        return found;
    }
    auto* settings = new QObject(window); // owned by the window
    // The name must be set before the texts are written: set_window_drive_texts looks the object
    // up by it, and without it would make another and recurse without end.
    settings->setObjectName(drive_settings_name);
    set_window_drive_texts(window, default_drive_texts());
    return settings;
}

DriveTexts window_drive_texts(const QObject* window) {
    DriveTexts texts = default_drive_texts();
    if (const QObject* settings = find_settings(window)) {
        for (std::size_t i = 0; i < drive_setting_count; ++i) {
            const QVariant value = settings->property(property_name(i).constData());
            if (value.isValid()) {
                texts.text[i] = value.toString().toStdString();
            }
        }
    }
    return texts;
}

void set_window_drive_texts(QObject* window, const DriveTexts& texts) {
    QObject* settings = drive_settings_object(window);
    for (std::size_t i = 0; i < drive_setting_count; ++i) {
        const QString text = QString::fromStdString(texts.text[i]);
        // Only real changes, so that a listener that writes back does not loop.
        if (settings->property(property_name(i).constData()).toString() != text ||
            !settings->property(property_name(i).constData()).isValid()) {
            // A property not yet made reads as an empty string, so the validity test above is what
            // stores a blank text; without it the setting would read back as its default.
            settings->setProperty(property_name(i).constData(), text);
        }
    }
}

} // namespace sim
