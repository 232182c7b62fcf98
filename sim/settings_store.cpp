/*
 * Keeps a window's drive and radiation settings as texts in dynamic properties of a named child
 * object, one child for each of the two kinds. A Kind pairs the child's name with its property
 * names, and the lookup, read and write templates work from it, so the public functions only
 * choose a kind. Setting or asking for the object creates it with its defaults, while reading
 * leaves the window untouched and falls back to the defaults. Watchers hear of changes through the
 * events Qt sends when a dynamic property is set.
 */
#include "sim/settings_store.hpp"

#include <QEvent>
#include <QObject>
#include <QVariant>
#include <array>

namespace sim {

namespace {

// One kind of settings: its object's name and its properties' names.
template <std::size_t N> struct Kind {
    const char* name;
    // QByteArray, because property() and setProperty() need names that end in a NUL, which a
    // string_view does not promise.
    std::array<QByteArray, N> keys;
};

QByteArray bytes(std::string_view text) {
    return {text.data(), static_cast<qsizetype>(text.size())};
}

Kind<drive_setting_count> drive_kind() {
    Kind<drive_setting_count> kind{drive_settings_name, {}};
    for (std::size_t i = 0; i < drive_setting_count; ++i) {
        kind.keys[i] = bytes(drive_setting_infos()[i].option);
    }
    return kind;
}

Kind<radiation_setting_count> radiation_kind() {
    Kind<radiation_setting_count> kind{radiation_settings_name, {}};
    for (std::size_t i = 0; i < radiation_setting_count; ++i) {
        kind.keys[i] = bytes(radiation_setting_infos()[i].key);
    }
    return kind;
}

const QObject* find_store(const QObject* window, const char* name) {
    return window == nullptr ? nullptr
                             : window->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
}

// A text that already matches is not set again, so no watcher is called for it. Changed texts are
// set one by one: a watcher runs once per change and may then read later settings that are still
// old.
template <std::size_t N>
void write(QObject* store, const Kind<N>& kind, const std::array<std::string, N>& texts) {
    for (std::size_t i = 0; i < N; ++i) {
        const QString text = QString::fromStdString(texts[i]);
        const QVariant now = store->property(kind.keys[i].constData());
        // An absent property and an empty text differ: the first must be created even when the new
        // text is empty.
        if (!now.isValid() || now.toString() != text) {
            store->setProperty(kind.keys[i].constData(), text);
        }
    }
}

// An existing child is returned as it stands; the defaults serve only a new one. The window must
// not be null here, unlike in find_store.
template <std::size_t N>
QObject* store_object(QObject* window, const Kind<N>& kind,
                      const std::array<std::string, N>& defaults) {
    if (QObject* found = window->findChild<QObject*>(kind.name, Qt::FindDirectChildrenOnly)) {
        return found;
    }
    auto* store = new QObject(window); // owned by the window
    store->setObjectName(kind.name);
    write(store, kind, defaults);
    return store;
}

// The stored texts over `texts` (the defaults).
template <std::size_t N>
std::array<std::string, N> read(const QObject* window, const Kind<N>& kind,
                                std::array<std::string, N> texts) {
    if (const QObject* store = find_store(window, kind.name)) {
        for (std::size_t i = 0; i < N; ++i) {
            const QVariant value = store->property(kind.keys[i].constData());
            // A stored empty text is valid and replaces the default; only an absent property keeps
            // it.
            if (value.isValid()) {
                texts[i] = value.toString().toStdString();
            }
        }
    }
    return texts;
}

class Watcher : public QObject {
public:
    Watcher(QObject* context, std::function<void()> changed)
        : QObject(context), changed_(std::move(changed)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::DynamicPropertyChange) {
            changed_();
        }
        // False lets the event travel on to the store and its other filters.
        return false;
    }

private:
    std::function<void()> changed_;
};

} // namespace

QObject* drive_settings_object(QObject* window) {
    return store_object(window, drive_kind(), default_drive_texts().text);
}

QObject* radiation_settings_object(QObject* window) {
    return store_object(window, radiation_kind(), RadiationTexts{}.text);
}

DriveTexts window_drive_texts(const QObject* window) {
    DriveTexts texts;
    texts.text = read(window, drive_kind(), default_drive_texts().text);
    return texts;
}

RadiationTexts window_radiation_texts(const QObject* window) {
    RadiationTexts texts;
    texts.text = read(window, radiation_kind(), texts.text);
    return texts;
}

void set_window_drive_texts(QObject* window, const DriveTexts& texts) {
    write(drive_settings_object(window), drive_kind(), texts.text);
}

void set_window_radiation_texts(QObject* window, const RadiationTexts& texts) {
    write(radiation_settings_object(window), radiation_kind(), texts.text);
}

// Every call adds one more watcher, so watching twice calls back twice. The callbacks end when
// `context` is destroyed.
void watch_settings(QObject* store, QObject* context, std::function<void()> changed) {
    store->installEventFilter(new Watcher(context, std::move(changed))); // owned by `context`
}

} // namespace sim
