#pragma once

#include "platform/value.hpp"

#include <QObject>
#include <QPointer>
#include <map>

class QWidget;

namespace platform::detail {

// The run time's own state, owned by the application object: functions by name and the
// current axes that plot operations draw into.
class Runtime : public QObject {
public:
    using QObject::QObject;
    std::map<std::string, FunctionHandle> functions;
    QPointer<QObject> current_axes;
};

[[nodiscard]] Runtime& runtime();

// The direct child of `parent` of type T (these types carry no meta-object of their own, so
// the search goes by C++ type, not by Qt's).
template <typename T> [[nodiscard]] T* owned_child(const QObject* parent) {
    for (QObject* child : parent->children()) {
        if (auto* found = dynamic_cast<T*>(child)) {
            return found;
        }
    }
    return nullptr;
}

// What the window framework keeps with each window: the stored record.
class WindowData : public QObject {
public:
    using QObject::QObject;
    Value data;
};

[[nodiscard]] QWidget* window_of(QObject* object);

} // namespace platform::detail
