#include "sim/design_file.hpp"

#include "model/error.hpp"
#include "platform/files.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <charconv>

namespace sim {

namespace {

[[noreturn]] void bad_file(const std::string& file, const std::string& problem) {
    throw model::Error("design", "Design file \"" + file + "\": " + problem);
}

// What is wrong with a "version" that is not the number this reader knows, with the value
// shown as the field messages show texts (quoted, control bytes replaced, cut short).
std::string version_problem(const QJsonValue& version) {
    const std::string rule =
        "\"version\" must be the number " + std::to_string(design_file_version);
    switch (version.type()) {
    case QJsonValue::Double: {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, version.toDouble()).ptr;
        return "version " + std::string(buffer, end) + " is not supported (" + rule + ")";
    }
    case QJsonValue::String:
        return "version " + quoted_text(version.toString().toStdString()) + " is not supported (" +
               rule + ", not a text)";
    case QJsonValue::Undefined:
        return "\"version\" is missing (it must be the number " +
               std::to_string(design_file_version) + ")";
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

} // namespace

std::string design_json(const FieldTexts& texts) {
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
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

FieldTexts parse_design_json(const std::string& json, const std::string& file) {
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
    if (!root.value("version").isDouble() ||
        root.value("version").toDouble() != design_file_version) {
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
    return texts;
}

void save_design(const std::string& path, const FieldTexts& texts) {
    platform::write_file(path, design_json(texts));
}

FieldTexts load_design(const std::string& path) {
    return parse_design_json(
        platform::read_regular_file(path, static_cast<std::size_t>(max_design_file_bytes),
                                    "Design file"),
        path);
}

} // namespace sim
