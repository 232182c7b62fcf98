#include "sim/design_file.hpp"

#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "tamblor/version.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <array>

namespace sim {

namespace {

[[noreturn]] void bad_file(const std::string& file, const std::string& problem) {
    throw model::Error("design", "Design file " + platform::quoted_path(file) + ": " + problem);
}

// What is wrong with a "version" that is not the number this reader knows, with the value
// shown as the field messages show texts (quoted, control bytes replaced, cut short).
std::string version_problem(const QJsonValue& version) {
    const std::string numbers = "1, 2 or " + std::to_string(design_file_version);
    const std::string rule = "\"version\" must be the number " + numbers;
    switch (version.type()) {
    case QJsonValue::Double:
        return "version " + platform::exact_number_text(version.toDouble()) +
               " is not supported (" + rule + ")";
    case QJsonValue::String:
        return "version " + platform::quoted_text(version.toString().toStdString()) +
               " is not supported (" + rule + ", not a text)";
    case QJsonValue::Undefined:
        return "\"version\" is missing (it must be the number " + numbers + ")";
    case QJsonValue::Bool:
        return rule + ", not " + (version.toBool() ? "true" : "false");
    case QJsonValue::Null:
        return rule + ", not null";
    case QJsonValue::Array:
        return rule + ", not a list";
    case QJsonValue::Object:
        break;
    }
    return rule + ", not an object";
}

QString key(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// A setting added after its kind was first saved: a file without it keeps the default.
bool added_later(std::string_view name) {
    return name == "design-margin";
}

// The texts of a settings object ("drive", "radiation"): every key present and a text.
template <std::size_t N>
void read_settings(const QJsonObject& root, const std::string& file, const char* object,
                   const char* what, const std::array<std::string_view, N>& keys,
                   std::array<std::string, N>& texts) {
    const QJsonValue settings = root.value(object);
    if (!settings.isObject()) {
        bad_file(file, "\"" + std::string(object) + "\" is " +
                           (settings.isUndefined() ? "missing" : "not an object"));
    }
    for (std::size_t i = 0; i < N; ++i) {
        const QJsonValue value = settings.toObject().value(key(keys[i]));
        if (value.isUndefined() && added_later(keys[i])) {
            continue;
        }
        if (!value.isString()) {
            bad_file(file, "the " + std::string(what) + " \"" + std::string(keys[i]) + "\" is " +
                               (value.isUndefined() ? "missing" : "not a text"));
        }
        texts[i] = value.toString().toStdString();
    }
}

template <std::size_t N>
QJsonObject settings_object(const std::array<std::string_view, N>& keys,
                            const std::array<std::string, N>& texts) {
    QJsonObject settings;
    for (std::size_t i = 0; i < N; ++i) {
        settings.insert(key(keys[i]), QString::fromStdString(texts[i]));
    }
    return settings;
}

std::array<std::string_view, drive_setting_count> drive_keys() {
    std::array<std::string_view, drive_setting_count> keys;
    for (std::size_t i = 0; i < drive_setting_count; ++i) {
        keys[i] = drive_setting_infos()[i].option;
    }
    return keys;
}

std::array<std::string_view, radiation_setting_count> radiation_keys() {
    std::array<std::string_view, radiation_setting_count> keys;
    for (std::size_t i = 0; i < radiation_setting_count; ++i) {
        keys[i] = radiation_setting_infos()[i].key;
    }
    return keys;
}

std::array<std::string_view, room_setting_count> room_keys() {
    std::array<std::string_view, room_setting_count> keys;
    for (std::size_t i = 0; i < room_setting_count; ++i) {
        keys[i] = room_setting_infos()[i].key;
    }
    return keys;
}

} // namespace

std::string written_by() {
    return "tamblor " + std::string(tamblor::version);
}

std::string design_json(const FieldTexts& texts, const DriveTexts& drive,
                        const RadiationTexts& radiation, const RoomTexts& room) {
    QJsonObject fields;
    for (std::size_t i = 0; i < field_count; ++i) {
        const std::string_view option = field_infos()[i].option;
        fields.insert(QString::fromUtf8(option.data(), static_cast<qsizetype>(option.size())),
                      QString::fromStdString(texts.text[i]));
    }
    QJsonObject root;
    root.insert("format", "tamblor design");
    root.insert("version", design_file_version);
    root.insert("fields", fields);
    root.insert("segmentation", texts.segmentation == parallel ? "parallel" : "ladder");
    root.insert("drive", settings_object(drive_keys(), drive.text));
    root.insert("radiation", settings_object(radiation_keys(), radiation.text));
    root.insert("room", settings_object(room_keys(), room.text));
    // For whoever reads the file later; readers, older ones included, ignore it.
    root.insert("written_by", QString::fromStdString(written_by()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

DesignFile parse_design_file(const std::string& json, const std::string& file) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError) {
        bad_file(file, "not JSON (" + error.errorString().toStdString() + " at character " +
                           std::to_string(error.offset) + ")");
    }
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value("format").toString() != "tamblor design") {
        bad_file(file, "not a tamblor design (no \"format\": \"tamblor design\")");
    }
    const double version = root.value("version").toDouble();
    if (!root.value("version").isDouble() ||
        (version != 1 && version != 2 && version != design_file_version)) {
        bad_file(file, version_problem(root.value("version")));
    }
    const QJsonObject fields = root.value("fields").toObject();
    FieldTexts texts;
    for (std::size_t i = 0; i < field_count; ++i) {
        const std::string option(field_infos()[i].option);
        const QJsonValue value = fields.value(QString::fromStdString(option));
        if (!value.isString()) {
            bad_file(file, "the field \"" + option + "\" is " +
                               (value.isUndefined() ? "missing" : "not a text"));
        }
        texts.text[i] = value.toString().toStdString();
    }
    const QString network = root.value("segmentation").toString();
    if (network != "ladder" && network != "parallel") {
        bad_file(file, "\"segmentation\" must be \"ladder\" or \"parallel\"");
    }
    texts.segmentation = network == "parallel" ? parallel : ladder;
    DesignFile design;
    design.texts = texts;
    design.written_by = root.value("written_by").toString().toStdString();
    if (version == 1) {
        return design;
    }
    read_settings(root, file, "drive", "drive setting", drive_keys(), design.drive.text);
    // Optional: files saved before the radiation settings were kept hold none.
    if (root.contains("radiation")) {
        read_settings(root, file, "radiation", "radiation setting", radiation_keys(),
                      design.radiation.text);
    }
    // Optional: files before version 3 have no room.
    if (root.contains("room")) {
        read_settings(root, file, "room", "room setting", room_keys(), design.room.text);
    }
    return design;
}

FieldTexts parse_design_json(const std::string& json, const std::string& file) {
    return parse_design_file(json, file).texts;
}

void save_design(const std::string& path, const FieldTexts& texts, const DriveTexts& drive,
                 const RadiationTexts& radiation, const RoomTexts& room) {
    platform::write_file(path, design_json(texts, drive, radiation, room));
}

DesignFile load_design_file(const std::string& path) {
    return parse_design_file(
        platform::read_text_file(path, static_cast<std::size_t>(max_design_file_bytes),
                                 "Design file"),
        path);
}

FieldTexts load_design(const std::string& path) {
    return load_design_file(path).texts;
}

} // namespace sim
