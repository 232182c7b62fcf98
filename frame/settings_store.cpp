/*
 * Keeps each kind of settings in a named child object of the window and converts between the
 * fixed-size arrays of the sim types and the vector a store holds. Reading goes through
 * find_store, which makes nothing and leaves the defaults when there is no store. Writing goes
 * through store_of, which first makes a missing store. A store signals only when its texts differ,
 * and the watch functions turn that signal into a call, either at once or gathered into one call
 * for a burst.
 */
#include "frame/settings_store.hpp"

#include <QTimer>
#include <array>
#include <memory>

namespace frame {

namespace {

template <std::size_t N> std::vector<std::string> as_vector(const std::array<std::string, N>& a) {
    return {a.begin(), a.end()};
}

// Lays the vector over the defaults, so sizes need not match: two texts for an array of three
// leave the third at its default, and texts beyond N are ignored.
template <std::size_t N>
std::array<std::string, N> as_array(const std::vector<std::string>& v,
                                    std::array<std::string, N> defaults) {
    for (std::size_t i = 0; i < N && i < v.size(); ++i) {
        defaults[i] = v[i];
    }
    return defaults;
}

const SettingsStore* find_store(const QObject* window, const char* name) {
    return window == nullptr ? nullptr
                             : window->findChild<SettingsStore*>(name, Qt::FindDirectChildrenOnly);
}

// Needs a window, unlike find_store. When the store exists already, `defaults` goes unused and its
// texts stay as they are.
SettingsStore* store_of(QObject* window, const char* name, std::vector<std::string> defaults) {
    if (auto* found = window->findChild<SettingsStore*>(name, Qt::FindDirectChildrenOnly)) {
        return found;
    }
    return new SettingsStore(window, name, std::move(defaults)); // owned by the window
}

} // namespace

SettingsStore::SettingsStore(QObject* window, const char* name, std::vector<std::string> texts)
    : QObject(window), texts_(std::move(texts)) {
    // The name is the key both lookups search by; without it store_of would make another store on
    // every call.
    setObjectName(name);
}

void SettingsStore::set_texts(const std::vector<std::string>& texts) {
    if (texts != texts_) {
        // Assigned before the signal, so a listener that calls texts() reads the new ones.
        texts_ = texts;
        emit changed();
    }
}

SettingsStore* drive_settings_object(QObject* window) {
    return store_of(window, drive_settings_name, as_vector(sim::default_drive_texts().text));
}

SettingsStore* radiation_settings_object(QObject* window) {
    return store_of(window, radiation_settings_name, as_vector(sim::RadiationTexts{}.text));
}

SettingsStore* room_settings_object(QObject* window) {
    return store_of(window, room_settings_name, as_vector(sim::RoomTexts{}.text));
}

SettingsStore* diaphragm_settings_object(QObject* window) {
    return store_of(window, diaphragm_settings_name, as_vector(sim::DiaphragmTexts{}.text));
}

sim::DriveTexts window_drive_texts(const QObject* window) {
    sim::DriveTexts texts = sim::default_drive_texts();
    if (const SettingsStore* store = find_store(window, drive_settings_name)) {
        texts.text = as_array(store->texts(), texts.text);
    }
    return texts;
}

sim::RadiationTexts window_radiation_texts(const QObject* window) {
    sim::RadiationTexts texts;
    if (const SettingsStore* store = find_store(window, radiation_settings_name)) {
        texts.text = as_array(store->texts(), texts.text);
    }
    return texts;
}

sim::RoomTexts window_room_texts(const QObject* window) {
    sim::RoomTexts texts;
    if (const SettingsStore* store = find_store(window, room_settings_name)) {
        texts.text = as_array(store->texts(), texts.text);
    }
    return texts;
}

sim::DiaphragmTexts window_diaphragm_texts(const QObject* window) {
    sim::DiaphragmTexts texts;
    if (const SettingsStore* store = find_store(window, diaphragm_settings_name)) {
        texts.text = as_array(store->texts(), texts.text);
    }
    return texts;
}

void set_window_drive_texts(QObject* window, const sim::DriveTexts& texts) {
    drive_settings_object(window)->set_texts(as_vector(texts.text));
}

void set_window_radiation_texts(QObject* window, const sim::RadiationTexts& texts) {
    radiation_settings_object(window)->set_texts(as_vector(texts.text));
}

void set_window_room_texts(QObject* window, const sim::RoomTexts& texts) {
    room_settings_object(window)->set_texts(as_vector(texts.text));
}

void set_window_diaphragm_texts(QObject* window, const sim::DiaphragmTexts& texts) {
    diaphragm_settings_object(window)->set_texts(as_vector(texts.text));
}

void watch_settings(SettingsStore* store, QObject* context, std::function<void()> changed) {
    QObject::connect(store, &SettingsStore::changed, context, std::move(changed));
}

void watch_settings_after(SettingsStore* store, QObject* context, std::function<void()> changed) {
    // Shared by the watcher and the timer's call, and outlives this function. Of three changes in
    // one turn, the first sets it and starts the timer, the other two return early, and `changed`
    // runs once.
    auto pending = std::make_shared<bool>(false);
    watch_settings(store, context, [context, pending, changed = std::move(changed)] {
        if (*pending) {
            return;
        }
        *pending = true;
        QTimer::singleShot(0, context, [pending, changed] {
            *pending = false;
            // The flag is already down here, so a change that this call itself makes queues
            // another call instead of being dropped.
            changed();
        });
    });
}

} // namespace frame
