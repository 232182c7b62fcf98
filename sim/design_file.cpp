/*
 * Writes a design as JSON text and reads it back with checks. Saving runs from save_design()
 * through design_json(), which builds an object for each group of settings and each measurement;
 * loading runs from load_design_file() through parse_design_file(), which tests format and version
 * before it reads the sections. Both directions take their key names from the same setting tables,
 * so a key is written and looked up under one name. The first fault found on reading ends it with
 * a model::Error that names the file, so a caller gets a whole design or none.
 */
#include "sim/design_file.hpp"

#include "model/error.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "tamblor/version.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <array>
#include <cmath>

namespace sim {

namespace {

// The checks below rely on this not returning: the code after a failed test would otherwise go on
// to use the value just refused.
[[noreturn]] void bad_file(const std::string& file, const std::string& problem) {
    throw model::Error("design", "Design file " + platform::quoted_path(file) + ": " + problem);
}

// What is wrong with a "version" that is not the number this reader knows, with the value
// shown as the field messages show texts (quoted, control bytes replaced, cut short).
std::string version_problem(const QJsonValue& version) {
    // The older versions are spelled out here and again in the test of parse_design_file();
    // raising design_file_version means adding the former number in both places, or files of that
    // version are refused.
    const std::string numbers = "1, 2, 3 or " + std::to_string(design_file_version);
    const std::string rule = "\"version\" must be the number " + numbers;
    switch (version.type()) {
    // A number gets here when it is none of the known versions, such as 5 or 2.5.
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
    // Leaves the switch so that the last return serves objects and the function has a return on
    // every path.
    case QJsonValue::Object:
        break;
    }
    return rule + ", not an object";
}

QString key(std::string_view name) {
    // A string_view need not end in a zero byte, so the length is passed along.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// A setting added after its kind was first saved: a file without it keeps the default.
bool added_later(std::string_view name) {
    // A key added to a settings object that files already hold must be listed here, or those older
    // files are refused as incomplete.
    return name == "design-margin" || name == "film" || name == "wire-diameter" ||
           name == "insulation" || name == "insulation-permittivity";
}

// The texts of a settings object ("drive", "radiation"): every key present and a text.
template <std::size_t N>
void read_settings(const QJsonObject& root, const std::string& file, const char* object,
                   const char* what, const std::array<std::string_view, N>& keys,
                   std::array<std::string, N>& texts) {
    // `texts` comes in holding the defaults and is overwritten key by key, so a skipped key keeps
    // its default. Keys in the file that are not in `keys` are ignored.
    const QJsonValue settings = root.value(object);
    if (!settings.isObject()) {
        bad_file(file, "\"" + std::string(object) + "\" is " +
                           (settings.isUndefined() ? "missing" : "not an object"));
    }
    for (std::size_t i = 0; i < N; ++i) {
        const QJsonValue value = settings.toObject().value(key(keys[i]));
        // Leniency is for an absent key; a null or a number under the same name is still refused
        // below.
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
    // Name and text are paired by index, so both arrays must follow the order of the same setting
    // table.
    for (std::size_t i = 0; i < N; ++i) {
        settings.insert(key(keys[i]), QString::fromStdString(texts[i]));
    }
    return settings;
}

// Place i here is place i of the drive texts. Files hold the names and not the places, so renaming
// an option would make saved files unreadable.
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
        // The radiation and room tables give the file's name as `key`, the drive and diaphragm
        // tables as `option`.
        keys[i] = radiation_setting_infos()[i].key;
    }
    return keys;
}

std::array<std::string_view, diaphragm_setting_count> diaphragm_keys() {
    std::array<std::string_view, diaphragm_setting_count> keys;
    for (std::size_t i = 0; i < diaphragm_setting_count; ++i) {
        keys[i] = diaphragm_setting_infos()[i].option;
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

QJsonArray number_array(const model::Vector& v) {
    QJsonArray a;
    for (const double x : v) {
        // The numbers must be finite: JSON has no NaN or infinity, Qt writes them as null, and
        // read_numbers() refuses a null.
        a.append(x);
    }
    return a;
}

QJsonValue optional_number(const std::optional<double>& v) {
    // An unset value is written as null, not left out; read_optional() takes both as unset.
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonObject measurement_object(const MeasuredCurve& m) {
    QJsonObject o;
    o.insert("name", QString::fromStdString(m.curve.name));
    // The name must be one of the two words read_measurement_object() accepts, \"response\" or
    // \"impedance\".
    o.insert("kind", key(measurement_kind_name(m.curve.kind)));
    o.insert("f", number_array(m.curve.f));
    o.insert("values", number_array(m.curve.value));
    // A curve without phase gets an empty list here, which the reader accepts as no phase.
    o.insert("phase", number_array(m.curve.phase));
    if (m.curve.angle) {
        QJsonObject angle;
        angle.insert("plane", m.curve.angle->plane == MeasurementPlane::vertical ? "vertical"
                                                                                 : "horizontal");
        angle.insert("degrees", m.curve.angle->degrees);
        o.insert("angle", angle);
    } else {
        o.insert("angle", QJsonValue(QJsonValue::Null));
    }
    QJsonObject alignment;
    alignment.insert("offset_db", m.alignment.offset_db);
    alignment.insert("distance", optional_number(m.alignment.distance));
    alignment.insert("input_voltage", optional_number(m.alignment.input_voltage));
    o.insert("alignment", alignment);
    return o;
}

// Every entry a finite number; `what` names the list in the message.
model::Vector read_numbers(const QJsonValue& value, const std::string& file,
                           const std::string& what) {
    // An empty list passes and gives an empty vector; whether that is allowed is for the caller to
    // say.
    if (!value.isArray()) {
        bad_file(file, what + " is " + (value.isUndefined() ? "missing" : "not a list"));
    }
    const QJsonArray a = value.toArray();
    model::Vector v(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a[i].isDouble() || !std::isfinite(a[i].toDouble())) {
            // Entries are counted from 1 in the message, so [20, \"x\"] is at fault at entry 2.
            bad_file(file, what + " holds something other than a number at entry " +
                               std::to_string(i + 1));
        }
        v(i) = a[i].toDouble();
    }
    return v;
}

std::optional<double> read_optional(const QJsonObject& o, const char* name, const std::string& file,
                                    const std::string& what) {
    const QJsonValue v = o.value(name);
    if (v.isNull() || v.isUndefined()) {
        return std::nullopt;
    }
    // Written as a negated comparison, so that NaN fails along with 0 and negative numbers. A text
    // such as \"2\" is refused too, not read as unset.
    if (!v.isDouble() || !(v.toDouble() > 0) || !std::isfinite(v.toDouble())) {
        bad_file(file, what + " \"" + name + "\" must be a number above 0 or null");
    }
    return v.toDouble();
}

MeasuredCurve read_measurement_object(const QJsonValue& value, const std::string& file,
                                      std::size_t index) {
    // `index` counts from 1. Once the name is known to be good it is added to `what`, so later
    // messages give both number and name.
    std::string what = "measurement " + std::to_string(index);
    if (!value.isObject()) {
        bad_file(file, what + " is not an object");
    }
    const QJsonObject o = value.toObject();
    MeasuredCurve m;
    if (!o.value("name").isString() || o.value("name").toString().isEmpty()) {
        bad_file(file, what + " has no \"name\" text");
    }
    m.curve.name = o.value("name").toString().toStdString();
    what += " (" + platform::quoted_text(m.curve.name) + ")";
    // A missing or non-text kind becomes an empty string and fails the next test.
    const QString kind = o.value("kind").toString();
    if (kind != "response" && kind != "impedance") {
        bad_file(file, what + ": \"kind\" must be \"response\" or \"impedance\"");
    }
    m.curve.kind = kind == "impedance" ? MeasurementKind::impedance : MeasurementKind::response;
    m.curve.f = read_numbers(o.value("f"), file, what + ": \"f\"");
    m.curve.value = read_numbers(o.value("values"), file, what + ": \"values\"");
    // An absent \"phase\" means none, but a null one reaches read_numbers() and is refused as not
    // a list.
    m.curve.phase = o.contains("phase") ? read_numbers(o.value("phase"), file, what + ": \"phase\"")
                                        : model::Vector();
    // The lengths are settled before the entries are compared: three frequencies need three values
    // and either three phases or none.
    if (m.curve.f.size() == 0 || m.curve.value.size() != m.curve.f.size() ||
        (m.curve.phase.size() != 0 && m.curve.phase.size() != m.curve.f.size())) {
        bad_file(file, what + ": \"f\", \"values\" and \"phase\" must hold as many numbers "
                              "(\"phase\" may be empty), at least one");
    }
    for (Eigen::Index i = 0; i < m.curve.f.size(); ++i) {
        // Strictly rising, so a repeated frequency is refused: 100, 200, 200 fails at entry 3. The
        // first entry has no neighbour below it and is tested against 0 alone.
        if (!(m.curve.f(i) > 0) || (i > 0 && !(m.curve.f(i) > m.curve.f(i - 1)))) {
            bad_file(file, what + ": the frequencies must be above 0 and rising, not at entry " +
                               std::to_string(i + 1));
        }
    }
    // Absent and null both leave the angle unset; an object must be complete, with no default for
    // the plane or the degrees.
    const QJsonValue angle = o.value("angle");
    if (angle.isObject()) {
        const QString plane = angle.toObject().value("plane").toString();
        const QJsonValue degrees = angle.toObject().value("degrees");
        if ((plane != "horizontal" && plane != "vertical") || !degrees.isDouble()) {
            bad_file(file, what + ": \"angle\" must hold \"plane\" (\"horizontal\" or "
                                  "\"vertical\") and \"degrees\"");
        }
        m.curve.angle = SetAngle{plane == "vertical" ? MeasurementPlane::vertical
                                                     : MeasurementPlane::horizontal,
                                 degrees.toDouble()};
    } else if (!angle.isNull() && !angle.isUndefined()) {
        bad_file(file, what + ": \"angle\" must be an object or null");
    }
    // Without an alignment object this is empty, and the three lookups below then give an offset
    // of 0 dB and no distance or voltage.
    const QJsonObject alignment = o.value("alignment").toObject();
    const QJsonValue offset = alignment.value("offset_db");
    // Unlike distance and input voltage, the offset may be 0 or negative, but a null is refused.
    if (!offset.isUndefined() && !(offset.isDouble() && std::isfinite(offset.toDouble()))) {
        bad_file(file, what + ": \"offset_db\" must be a number");
    }
    m.alignment.offset_db = offset.toDouble();
    m.alignment.distance = read_optional(alignment, "distance", file, what + ":");
    m.alignment.input_voltage = read_optional(alignment, "input_voltage", file, what + ":");
    return m;
}

} // namespace

std::string measurement_json(const MeasuredCurve& measured) {
    // Built by the same function as the entries of a design file, so the text has the same form as
    // one of them, without line breaks.
    return QJsonDocument(measurement_object(measured)).toJson(QJsonDocument::Compact).toStdString();
}

MeasuredCurve parse_measurement_json(const std::string& json, const std::string& file) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        bad_file(file, "a measurement is not a JSON object");
    }
    // There is a single measurement here, so messages call it measurement 1.
    return read_measurement_object(doc.object(), file, 1);
}

std::string written_by() {
    return "tamblor " + std::string(tamblor::version);
}

std::string design_json(const FieldTexts& texts, const DriveTexts& drive,
                        const RadiationTexts& radiation, const RoomTexts& room,
                        const std::vector<MeasuredCurve>& measurements,
                        const DiaphragmTexts& diaphragm) {
    QJsonObject fields;
    // The field's place in field_infos() is its place in the texts; the file keeps the name.
    for (std::size_t i = 0; i < field_count; ++i) {
        const std::string_view option = field_infos()[i].option;
        fields.insert(QString::fromUtf8(option.data(), static_cast<qsizetype>(option.size())),
                      QString::fromStdString(texts.text[i]));
    }
    QJsonObject root;
    root.insert("format", "tamblor design");
    // The current version is written whatever the design was loaded from, so a version 1 file that
    // is loaded and saved again becomes version 4 with its settings spelled out.
    root.insert("version", design_file_version);
    root.insert("fields", fields);
    root.insert("segmentation", texts.segmentation == parallel ? "parallel" : "ladder");
    root.insert("drive", settings_object(drive_keys(), drive.text));
    root.insert("radiation", settings_object(radiation_keys(), radiation.text));
    root.insert("room", settings_object(room_keys(), room.text));
    root.insert("diaphragm", settings_object(diaphragm_keys(), diaphragm.text));
    // The key is left out for an empty list, and the reader then keeps its own empty list. The
    // settings objects above are written even when they hold defaults.
    if (!measurements.empty()) {
        QJsonArray list;
        for (const MeasuredCurve& m : measurements) {
            list.append(measurement_object(m));
        }
        root.insert("measurements", list);
    }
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
    // object() gives an empty object when the document is a list, so this may come before the
    // isObject() test.
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value("format").toString() != "tamblor design") {
        bad_file(file, "not a tamblor design (no \"format\": \"tamblor design\")");
    }
    const double version = root.value("version").toDouble();
    if (!root.value("version").isDouble() ||
        (version != 1 && version != 2 && version != 3 && version != design_file_version)) {
        bad_file(file, version_problem(root.value("version")));
    }
    // A file without \"fields\" yields an empty object here, and the loop reports its first field
    // as missing.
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
        // The size is in UTF-8 bytes, not characters; a text of exactly 1048576 bytes still
        // passes. The whole file may be larger, so this limit has to be kept field by field.
        if (texts.text[i].size() > static_cast<std::size_t>(max_design_file_bytes)) {
            bad_file(file, "the field \"" + option + "\" is longer than 1 MiB");
        }
    }
    const QString network = root.value("segmentation").toString();
    if (network != "ladder" && network != "parallel") {
        bad_file(file, "\"segmentation\" must be \"ladder\" or \"parallel\"");
    }
    texts.segmentation = network == "parallel" ? parallel : ladder;
    DesignFile design;
    design.texts = texts;
    // Taken as it stands and not checked: a missing or non-text entry becomes an empty string.
    design.written_by = root.value("written_by").toString().toStdString();
    // A version 1 file ends here with the defaults of DesignFile; sections it may hold beyond the
    // fields and the network are not looked at.
    if (version == 1) {
        return design;
    }
    // Required from version 2 on, so a missing \"drive\" is an error where the sections below may
    // be absent. Those go by presence and not by version number: a version 2 file that holds a
    // \"room\" has it read.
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
    // Optional: files before version 4 have the default film.
    if (root.contains("diaphragm")) {
        read_settings(root, file, "diaphragm", "diaphragm setting", diaphragm_keys(),
                      design.diaphragm.text);
    }
    if (root.contains("measurements")) {
        const QJsonValue list = root.value("measurements");
        // A null or an object is refused; to have no measurements the key is left out or the list
        // is empty.
        if (!list.isArray()) {
            bad_file(file, "\"measurements\" is not a list");
        }
        for (qsizetype i = 0; i < list.toArray().size(); ++i) {
            design.measurements.push_back(
                read_measurement_object(list.toArray()[i], file, static_cast<std::size_t>(i) + 1));
        }
    }
    return design;
}

FieldTexts parse_design_json(const std::string& json, const std::string& file) {
    // The whole file is checked although the field texts alone are returned, so a bad measurement
    // throws here too.
    return parse_design_file(json, file).texts;
}

void save_design(const std::string& path, const FieldTexts& texts, const DriveTexts& drive,
                 const RadiationTexts& radiation, const RoomTexts& room,
                 const std::vector<MeasuredCurve>& measurements, const DiaphragmTexts& diaphragm) {
    // The JSON text is complete before write_file() is called, so a failure in building it leaves
    // the file at `path` untouched.
    platform::write_file(path, design_json(texts, drive, radiation, room, measurements, diaphragm));
}

DesignFile load_design_file(const std::string& path) {
    return parse_design_file(
        platform::read_text_file(path, static_cast<std::size_t>(max_design_file_read_bytes),
                                 "Design file"),
        path);
}

FieldTexts load_design(const std::string& path) {
    // Drive, radiation, room, diaphragm and measurements are dropped; saving these texts by
    // themselves to the same path would replace them with defaults.
    return load_design_file(path).texts;
}

} // namespace sim
