#include "platform/gui.hpp"

#include "platform/plot.hpp"
#include "platform/runtime.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QUiLoader>
#include <iostream>

namespace platform {

namespace detail {

Runtime& runtime() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw model::Error("platform:runtime", "no application: the window services need one");
    }
    auto* found = owned_child<Runtime>(app);
    return found != nullptr ? *found : *new Runtime(app); // owned by the application
}

QWidget* window_of(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        throw model::Error("platform:graphics", "the object is not part of a window");
    }
    return widget->window();
}

} // namespace detail

namespace {

constexpr const char* layout_property = "platform_layout";
constexpr const char* callback_property = "callback";
constexpr const char* shortcut_property = "shortcut_key";

[[noreturn]] void no_property(QObject* object, const std::string& property) {
    throw model::Error("platform:property", "there is no property \"" + property + "\" of " +
                                                std::string(object->metaObject()->className()) +
                                                " \"" + object->objectName().toStdString() + "\"");
}

std::vector<std::string> to_lines(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& line : text.split('\n')) {
        lines.push_back(line.toStdString());
    }
    return lines;
}

QString join_lines(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list.join('\n');
}

bool on_off(const Value& value, const std::string& property) {
    const std::string& t = value.text("the value of \"" + property + "\"");
    if (t != "on" && t != "off") {
        throw model::Error("platform:property", "\"" + property + "\" must be \"on\" or \"off\"");
    }
    return t == "on";
}

// The layout file of a window name, from the program's resources.
QString layout_resource(const std::string& name) {
    return ":/layouts/" + QString::fromStdString(name) + ".ui";
}

// Loads the plot axes of a layout as QCustomPlot through the factory the plot layer installs.
class Loader : public QUiLoader {
public:
    using QUiLoader::QUiLoader;
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;
};

} // namespace

namespace {

QWidget* Loader::createWidget(const QString& className, QWidget* parent, const QString& name) {
    if (className == "QCustomPlot") {
        QWidget* plot = create_plot_axes(parent);
        plot->setObjectName(name);
        return plot;
    }
    return QUiLoader::createWidget(className, parent, name);
}

void report_callback_error(QWidget* window, const std::string& callback, const std::string& what) {
    const std::string line = callback + ": " + what;
    std::cerr << "tamblor: error in " << line << '\n';
    if (window != nullptr) {
        show_status(window, QString::fromStdString("Error in " + line), true);
    }
}

// A control's action becomes a call of the main function named after the window: the
// callback's name, the control, empty event data and the window's stored record. An error
// ends the call and is reported; the window stays usable.
void dispatch_callback(QObject* control, const std::string& main_name,
                       const std::string& callback) {
    QPointer<QObject> guard(control);
    QWidget* window = detail::window_of(control);
    try {
        const FunctionHandle& main = find_function(main_name);
        (void)main.call(Values{Value(callback), Value(control), Value(), guidata(Value(control))},
                        0);
    } catch (const std::exception& e) {
        report_callback_error(guard.isNull() ? nullptr : window, callback, e.what());
    }
}

void connect_callbacks(QWidget* window, const std::string& main_name) {
    for (QObject* object : window->findChildren<QObject*>()) {
        const QString callback = object->property(callback_property).toString();
        if (callback.isEmpty()) {
            continue;
        }
        const std::string name = callback.toStdString();
        const auto call = [object, main_name, name] { dispatch_callback(object, main_name, name); };
        if (auto* edit = qobject_cast<QLineEdit*>(object)) {
            // Only a changed text is an edit: focus leaving an untouched field is not.
            QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, call] {
                if (edit->isModified()) {
                    edit->setModified(false);
                    call();
                }
            });
        } else if (auto* menu = qobject_cast<QComboBox*>(object)) {
            QObject::connect(menu, &QComboBox::activated, menu, call);
        } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            QObject::connect(button, &QAbstractButton::clicked, button, call);
            const QString key = button->property(shortcut_property).toString();
            if (!key.isEmpty()) {
                auto* shortcut = new QShortcut(QKeySequence(key), window); // owned by the window
                QObject::connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
            }
        }
    }
}

bool is_valid_field_name(const QString& name) {
    static const QRegularExpression pattern("^[A-Za-z][A-Za-z0-9_]{0,62}$");
    return pattern.match(name).hasMatch();
}

} // namespace

Value get(const Value& object_value, const std::string& property) {
    QObject* object = object_value.object("the object of get");
    if (property == "tag") {
        return Value(object->objectName().toStdString());
    }
    if (property == "string") {
        if (auto* edit = qobject_cast<QLineEdit*>(object)) {
            return Value(edit->text().toStdString());
        }
        if (auto* label = qobject_cast<QLabel*>(object)) {
            return Value(to_lines(label->text()));
        }
        if (auto* text = qobject_cast<QPlainTextEdit*>(object)) {
            return Value(to_lines(text->toPlainText()));
        }
        if (auto* menu = qobject_cast<QComboBox*>(object)) {
            std::vector<std::string> items;
            for (int i = 0; i < menu->count(); ++i) {
                items.push_back(menu->itemText(i).toStdString());
            }
            return Value(items);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            return Value(button->text().toStdString());
        }
    }
    if (property == "value") {
        if (auto* menu = qobject_cast<QComboBox*>(object)) {
            return Value(static_cast<double>(menu->currentIndex() + 1));
        }
    }
    if (auto* widget = qobject_cast<QWidget*>(object); widget != nullptr && widget->isWindow()) {
        if (property == "visible") {
            return Value(widget->isVisible() ? "on" : "off");
        }
        if (property == "name") {
            return Value(widget->windowTitle().toStdString());
        }
    }
    no_property(object, property);
}

void set(const Value& object_value, const std::string& property, const Value& value) {
    QObject* object = object_value.object("the object of set");
    if (property == "string") {
        if (auto* edit = qobject_cast<QLineEdit*>(object)) {
            edit->setText(QString::fromStdString(value.text("an edit field's string")));
            return;
        }
        if (auto* label = qobject_cast<QLabel*>(object)) {
            label->setText(join_lines(value.lines("a text's string")));
            return;
        }
        if (auto* text = qobject_cast<QPlainTextEdit*>(object)) {
            text->setPlainText(join_lines(value.lines("a text's string")));
            return;
        }
    }
    if (property == "value") {
        if (auto* menu = qobject_cast<QComboBox*>(object)) {
            const double v = value.scalar("a menu's value");
            if (!(v >= 1 && v <= menu->count()) || v != std::floor(v)) {
                throw model::Error("platform:property",
                                   "a menu's value must be an item number from 1 to " +
                                       std::to_string(menu->count()));
            }
            menu->setCurrentIndex(static_cast<int>(v) - 1);
            return;
        }
    }
    if (auto* widget = qobject_cast<QWidget*>(object); widget != nullptr && widget->isWindow()) {
        if (property == "visible") {
            widget->setVisible(on_off(value, property));
            return;
        }
        if (property == "name") {
            widget->setWindowTitle(QString::fromStdString(value.text("a window's name")));
            return;
        }
    }
    no_property(object, property);
}

void guidata(const Value& object, const Value& data) {
    QWidget* window = detail::window_of(object.object("the object of guidata"));
    auto* stored = detail::owned_child<detail::WindowData>(window);
    if (stored == nullptr) {
        stored = new detail::WindowData(window); // owned by the window
    }
    stored->data = data;
}

Value guidata(const Value& object) {
    QWidget* window = detail::window_of(object.object("the object of guidata"));
    const auto* stored = detail::owned_child<detail::WindowData>(window);
    return stored != nullptr ? stored->data : Value();
}

Value guihandles(QWidget* window) {
    Record record;
    const auto add = [&](QObject* object) {
        const QString name = object->objectName();
        if (!is_valid_field_name(name)) {
            return;
        }
        const std::string field = name.toStdString();
        const auto it = std::find(record.names.begin(), record.names.end(), field);
        if (it == record.names.end()) {
            record.names.push_back(field);
            record.values.emplace_back(GraphicsHandle{{QPointer<QObject>(object)}});
        } else {
            Value& shared = record.values[static_cast<std::size_t>(it - record.names.begin())];
            GraphicsHandle g = shared.graphics();
            g.objects.emplace_back(object);
            shared = Value(std::move(g));
        }
    };
    add(window);
    for (QObject* object : window->findChildren<QObject*>()) {
        add(object);
    }
    return Value(std::move(record));
}

QWidget* openfig(const std::string& name, bool reuse, bool& was_open) {
    const QString layout = QString::fromStdString(name);
    if (reuse) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->property(layout_property).toString() == layout) {
                was_open = true;
                return top;
            }
        }
    }
    was_open = false;
    QFile file(layout_resource(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw model::Error("platform:layout", "no window layout named \"" + name + "\"");
    }
    Loader loader;
    QWidget* window = loader.load(&file, nullptr);
    if (window == nullptr) {
        throw model::Error("platform:layout", "the layout \"" + name + "\" does not load: " +
                                                  loader.errorString().toStdString());
    }
    window->setAttribute(Qt::WA_DeleteOnClose); // closing the window ends it and its data
    for (const QKeySequence& key :
         {QKeySequence(QKeySequence::Close), QKeySequence(QKeySequence::Quit)}) {
        auto* shortcut = new QShortcut(key, window); // owned by the window
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    window->setProperty(layout_property, layout);
    connect_callbacks(window, name);
    return window;
}

void movegui(QWidget* window) {
    const QScreen* screen =
        window->screen() != nullptr ? window->screen() : QApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    const QSize margins = frame.size() - window->size();
    if (frame.width() > area.width() || frame.height() > area.height()) {
        window->resize(std::min(window->width(), area.width() - margins.width()),
                       std::min(window->height(), area.height() - margins.height()));
        frame = window->frameGeometry();
    }
    QPoint topLeft = frame.topLeft();
    topLeft.setX(std::clamp(topLeft.x(), area.left(),
                            std::max(area.left(), area.right() - frame.width() + 1)));
    topLeft.setY(std::clamp(topLeft.y(), area.top(),
                            std::max(area.top(), area.bottom() - frame.height() + 1)));
    window->move(topLeft);
}

Values gui_mainfcn(const Value& gui_State, const Values& args, int nargout) {
    if (args.size() > 3 && args[0].is_text() && args[1].is_live_graphics()) {
        const FunctionHandle& callback = gui_State.field("gui_Callback").function("gui_Callback");
        return callback.call(Values(args.begin() + 1, args.end()), nargout);
    }

    const std::string name = gui_State.field("gui_Name").text("gui_Name");
    const bool singleton = gui_State.field("gui_Singleton").scalar("gui_Singleton") != 0;
    bool was_open = false;
    QWidget* window = openfig(name, singleton, was_open);
    movegui(window);
    const Value figure(window);
    if (!was_open) {
        guidata(figure, guihandles(window));
    }
    bool hidden = false;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        try {
            const std::string& setting = args[i].text("a window setting's name");
            set(figure, setting, args[i + 1]);
            hidden = hidden || (setting == "visible" && args[i + 1].text() == "off");
        } catch (const model::Error&) {
            break; // the remaining settings are not applied
        }
    }
    Values opening_args{figure, Value(), guidata(figure)};
    opening_args.insert(opening_args.end(), args.begin(), args.end());
    (void)gui_State.field("gui_OpeningFcn").function("gui_OpeningFcn").call(opening_args, 0);
    if (!hidden) {
        window->show();
        window->raise();
    }
    return gui_State.field("gui_OutputFcn")
        .function("gui_OutputFcn")
        .call(Values{figure, Value(), guidata(figure)}, nargout);
}

void register_function(const FunctionHandle& function) {
    detail::runtime().functions[function.name] = function;
}

const FunctionHandle& find_function(const std::string& name) {
    const auto& functions = detail::runtime().functions;
    const auto it = functions.find(name);
    if (it == functions.end()) {
        throw model::Error("platform:function", "undefined function \"" + name + "\"");
    }
    return it->second;
}

void show_status(QWidget* window, const QString& text, bool is_error) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (main == nullptr) {
        return;
    }
    QStatusBar* bar = main->statusBar();
    bar->setStyleSheet(is_error ? "QStatusBar { color: #b00020; font-weight: bold; }" : "");
    bar->setProperty("is_error", is_error);
    bar->showMessage(text);
}

QWidget* find_window(const std::string& layout_name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->property(layout_property).toString() == QString::fromStdString(layout_name)) {
            return top;
        }
    }
    return nullptr;
}

void add_menu_action(QWidget* window, const QString& menu_title, const QString& text,
                     const QKeySequence& shortcut, const std::function<void()>& action) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (main == nullptr) {
        return;
    }
    QMenu* menu = nullptr;
    for (QAction* a : main->menuBar()->actions()) {
        if (a->menu() != nullptr && a->menu()->title() == menu_title) {
            menu = a->menu();
        }
    }
    if (menu == nullptr) {
        menu = main->menuBar()->addMenu(menu_title);
    }
    QAction* item = menu->addAction(text);
    item->setShortcut(shortcut);
    QPointer<QWidget> guard(window);
    QObject::connect(item, &QAction::triggered, window, [guard, text, action] {
        try {
            action();
        } catch (const std::exception& e) {
            report_callback_error(guard.data(), QString(text).remove("&").remove("…").toStdString(),
                                  e.what());
        }
    });
}

int graphics_main(int argc, char** argv, const FunctionHandle& main,
                  const std::function<void()>& after_start) {
    QApplication app(argc, argv);
    register_function(main);
    Values args;
    for (const QString& arg : QApplication::arguments().mid(1)) {
        args.emplace_back(arg.toStdString());
    }
    try {
        (void)main.call(args, 0);
    } catch (const std::exception& e) {
        std::cerr << main.name << ": " << e.what() << '\n';
        return 1;
    }
    if (after_start) {
        after_start();
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); })) {
        return 0; // nothing on screen that could ever be closed
    }
    return QApplication::exec();
}

} // namespace platform
