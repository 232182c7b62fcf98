/*
 * Opens windows from Qt Designer layouts and turns what the user does in them into calls of
 * registered functions. openfig loads a layout and connects each control that carries a callback
 * property; gui_mainfcn then stores a record of handles, calls the opening function and shows the
 * window. A later action goes through dispatch_callback, which looks up the function registered
 * under the layout's name and passes it the control and the window's record. The function table
 * hangs on the application object and each record on its window, so both end with their owners. A
 * QApplication must therefore exist before anything is registered. Errors from callbacks and menu
 * actions end on the window's status line.
 */
#include "platform/gui.hpp"

#include "platform/palette.hpp"
#include "platform/plot.hpp"
#include "platform/runtime.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QTextDocument>
#include <QUiLoader>
#include <iostream>

namespace platform {

namespace detail {

// The table is made on first use as a child of the application and found again through that
// parent, so no global outlives the QApplication.
Runtime& runtime() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw model::Error("platform:runtime", "no application: the window services need one");
    }
    auto* found = owned_child<Runtime>(app);
    return found != nullptr ? *found : *new Runtime(app); // owned by the application
}

// A widget that is itself a window returns itself. Null and objects that are not widgets, such as
// a QAction or a QShortcut, both fail the cast and throw.
QWidget* window_of(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        throw model::Error("platform:graphics", "the object is not part of a window");
    }
    return widget->window();
}

} // namespace detail

namespace {

// Set by openfig on the window; find_window and the reuse search of openfig recognise a window by
// it, whatever its title says.
constexpr const char* layout_property = "platform_layout";
// Read from the loaded widgets, so it has to be spelled as in the layout files; a mismatch leaves
// the control silently unconnected.
constexpr const char* callback_property = "callback";
constexpr const char* shortcut_property = "shortcut_key";
constexpr const char* status_label_name = "status_message";
// Kept on the status label, so that status_is_error need not inspect the style sheet.
constexpr const char* error_property = "is_error";
constexpr int status_max_lines = 4; // a longer message is cut there; its tooltip holds it all

// Being noreturn, it can end get() without a value to return.
[[noreturn]] void no_property(QObject* object, const std::string& property) {
    throw model::Error("platform:property", "there is no property \"" + property + "\" of " +
                                                std::string(object->metaObject()->className()) +
                                                " \"" + object->objectName().toStdString() + "\"");
}

// Empty parts are kept: "a\n" gives "a" and "", and an empty text gives one empty line, not an
// empty list.
std::vector<std::string> to_lines(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& line : text.split('\n')) {
        lines.push_back(line.toStdString());
    }
    return lines;
}

// Undoes to_lines, except that an empty list and a list of one empty line both become the empty
// text.
QString join_lines(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list.join('\n');
}

// The comparison is exact: "On" or "yes" throws instead of counting as off.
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

// The loader calls this for each widget of the layout. The plot bypasses the base class, so its
// name is set here; without it neither findChild nor guihandles could find the plot by name.
QWidget* Loader::createWidget(const QString& className, QWidget* parent, const QString& name) {
    if (className == "QCustomPlot") {
        QWidget* plot = create_plot_axes(parent);
        plot->setObjectName(name);
        return plot;
    }
    return QUiLoader::createWidget(className, parent, name);
}

// Rich text, which Qt wraps in a tooltip.
QString wrapping_tooltip(const QString& text) {
    return "<p>" + text.toHtmlEscaped() + "</p>";
}

// Tips that are already rich text are skipped, since escaping them would show their tags. This
// also makes a second run harmless: a converted tip starts with a paragraph tag and is left alone.
void wrap_tooltips(QWidget* window) {
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const QString tip = widget->toolTip();
        if (!tip.isEmpty() && !Qt::mightBeRichText(tip)) {
            widget->setToolTip(wrapping_tooltip(tip));
        }
    }
}

// The status line is a label of its own: the status bar's temporary message is replaced by
// every hover tip of a menu, so it would lose the last message.
QLabel* find_status_label(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    return main != nullptr ? main->statusBar()->findChild<QLabel*>(status_label_name,
                                                                   Qt::FindDirectChildrenOnly)
                           : nullptr;
}

// Makes the label on the first call and returns the same one afterwards, so callers need not know
// whether it exists.
QLabel* status_label(QMainWindow* main) {
    if (QLabel* found = find_status_label(main)) {
        return found;
    }
    QStatusBar* bar = main->statusBar();
    auto* label = new QLabel(bar); // owned by the status bar
    label->setObjectName(status_label_name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Any width: a long path in a message must not widen the window.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Lets the layout ask how tall the wrapped text is at the current width; otherwise a wrapped
    // message could be given the height of a single line.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setWordWrap(true);
    // With a line spacing of 16 pixels, for example, the label stops growing at 64.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * status_max_lines);
    // The stretch of 1 hands the label the free width of the bar, which its ignored size hint
    // would not claim.
    bar->addWidget(label, 1);
    return label;
}

// The field an error's id names, given the keyboard focus with its text selected for
// retyping; none when the id names no field of the window.
QWidget* focus_field(QWidget* window, const std::string& id) {
    // An empty name does not mean "none" to findChild: it could match a widget that has no name.
    if (id.empty()) {
        return nullptr;
    }
    auto* field = window->findChild<QWidget*>(QString::fromStdString(id));
    // A widget that takes no focus, such as an ordinary label, counts as no field, so the caller
    // puts the action's name before the message.
    if (field == nullptr || field->focusPolicy() == Qt::NoFocus) {
        return nullptr;
    }
    field->setFocus(Qt::OtherFocusReason);
    // The walk goes up through all ancestors because scroll areas can be nested, and each one has
    // to bring the field into view.
    for (QWidget* outer = field->parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(outer)) {
            area->ensureWidgetVisible(field);
        }
    }
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        edit->selectAll();
    }
    return field;
}

// A failed action, worded for the user: a field's message alone (it starts with the field's
// label), anything else after the action's name. stderr keeps the internal name.
void report_failure(QWidget* window, const QString& action, const std::string& source,
                    const std::string& id, const std::string& what) {
    // Written before the window is looked at, so a failure whose window is gone still leaves a
    // trace.
    std::cerr << "tamblor: error in " << source << ": " << what << '\n';
    if (window == nullptr) {
        return;
    }
    const QString message = QString::fromStdString(what);
    // focus_field both moves the focus and decides the wording. An error whose id names a field
    // shows "message"; any other shows "Action: message".
    show_status(window, focus_field(window, id) != nullptr ? message : action + ": " + message,
                true);
}

// What the user calls a control's action: a button's text, else the text of its label.
QString action_name(QObject* control) {
    // The ampersand marks the mnemonic: "&Calculate" is reported as "Calculate". The text is a
    // copy, so the button keeps its mnemonic.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text().remove('&');
    }
    if (auto* widget = qobject_cast<QWidget*>(control)) {
        for (const QLabel* label : widget->window()->findChildren<QLabel*>()) {
            // A layout ties a label to its field by the buddy setting; without one the object name
            // is the fallback.
            if (label->buddy() == widget) {
                return label->text().remove('&');
            }
        }
    }
    return control->objectName();
}

// A control's action becomes a call of the main function named after the window: the
// callback's name, the control, empty event data and the window's stored record. An error
// ends the call and is reported; the window stays usable.
void dispatch_callback(QObject* control, const std::string& main_name,
                       const std::string& callback) {
    // The callback may close the window and so delete the control. The raw window pointer is used
    // only while this guard still holds the control; after that the error goes to stderr alone.
    QPointer<QObject> guard(control);
    QWidget* window = detail::window_of(control);
    const auto report = [&](const std::string& id, const char* what) {
        if (guard.isNull()) {
            report_failure(nullptr, {}, callback, id, what);
        } else {
            report_failure(window, action_name(control), callback, id, what);
        }
    };
    try {
        // Looked up inside the try, so a window whose function was never registered reports that
        // on its status line instead of throwing into Qt's event loop.
        const FunctionHandle& main = find_function(main_name);
        (void)main.call(Values{Value(callback), Value(control), Value(), guidata(Value(control))},
                        0);
    } catch (const model::Error& e) {
        report(e.id(), e.what());
    } catch (const std::exception& e) {
        // Other exceptions carry no id, so no field is focused and the action's name precedes the
        // message.
        report({}, e.what());
    }
}

// Runs once per loaded window, as a second run would connect each callback twice. Each connection
// has its control as context and ends with it.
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
                // Typing sets the modified flag and setText clears it, so a text written through
                // set() does not count as an edit.
                if (edit->isModified()) {
                    // Cleared before the call: a callback that opens a dialog takes the focus
                    // away, which emits editingFinished again and would run the same edit twice.
                    edit->setModified(false);
                    call();
                }
            });
        } else if (auto* menu = qobject_cast<QComboBox*>(object)) {
            // activated comes only from the user's choice, so a callback that changes the menu
            // through set() does not trigger itself. It also comes when the current item is chosen
            // again.
            QObject::connect(menu, &QComboBox::activated, menu, call);
        } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            QObject::connect(button, &QAbstractButton::clicked, button, call);
            const QString key = button->property(shortcut_property).toString();
            if (!key.isEmpty()) {
                auto* shortcut = new QShortcut(QKeySequence(key), window); // owned by the window
                // The key goes through click() and not straight to the callback, so a disabled
                // button ignores it and a checkable one toggles as with the mouse.
                QObject::connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
            }
        }
    }
}

// Accepts a letter followed by up to 62 letters, digits or underscores, 63 characters in all:
// "edit_1" passes, "_x", "1a" and an empty name do not.
bool is_valid_field_name(const QString& name) {
    static const QRegularExpression pattern("^[A-Za-z][A-Za-z0-9_]{0,62}$");
    return pattern.match(name).hasMatch();
}

} // namespace

// Each property is tried against the kinds of object that have it. A known property on the wrong
// kind, such as "value" of a line edit, falls through to the same error as an unknown one.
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
            // A menu's string is the list of all its items; the chosen one is found through
            // "value".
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
            // Item numbers start at 1 while Qt's start at 0. With nothing selected Qt gives -1, so
            // the result is 0, a number that set() refuses.
            return Value(static_cast<double>(menu->currentIndex() + 1));
        }
    }
    // Only a top-level widget has these two properties; asking a control inside a window for
    // "visible" throws.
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

// Accepts fewer combinations than get(): "tag" and the strings of buttons and menus can be read
// but not set.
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
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too. In a menu of 3 items, 3 selects index 2, while 0, 4 and 2.5 throw; an empty
            // menu refuses every number.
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

// Any control of a window reaches the same record, because the data is kept on the window and not
// on the object passed. A new record replaces the old one as a whole.
void guidata(const Value& object, const Value& data) {
    QWidget* window = detail::window_of(object.object("the object of guidata"));
    auto* stored = detail::owned_child<detail::WindowData>(window);
    if (stored == nullptr) {
        stored = new detail::WindowData(window); // owned by the window
    }
    stored->data = data;
}

// A window with nothing stored yields an empty Value and no error.
Value guidata(const Value& object) {
    QWidget* window = detail::window_of(object.object("the object of guidata"));
    const auto* stored = detail::owned_child<detail::WindowData>(window);
    return stored != nullptr ? stored->data : Value();
}

// Builds a record with one field per object name, where names[i] belongs to values[i]. Objects
// whose names cannot be fields are left out.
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
            // Objects sharing a name share one field: two widgets named "axis_label" give a single
            // handle holding both, in the order they were found. The handle is taken out, extended
            // and put back.
            Value& shared = record.values[static_cast<std::size_t>(it - record.names.begin())];
            GraphicsHandle g = shared.graphics();
            g.objects.emplace_back(object);
            shared = Value(std::move(g));
        }
    };
    // findChildren does not include the window itself, so it is added separately, and first.
    add(window);
    for (QObject* object : window->findChildren<QObject*>()) {
        add(object);
    }
    return Value(std::move(record));
}

// The caller learns through was_open whether it got an existing window, whose stored data it
// should leave alone. A reused window comes back as it is, hidden or not.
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
        // As direct children of the window these can later be taken away by
        // remove_window_shortcut.
        auto* shortcut = new QShortcut(key, window); // owned by the window
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    window->setProperty(layout_property, layout);
    // Needs the finished widget tree. The layout's name doubles as the name of the function the
    // callbacks will call.
    connect_callbacks(window, name);
    wrap_tooltips(window);
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        (void)status_label(main);
    }
    return window;
}

// Brings the whole frame, title bar included, into the usable part of the screen, shrinking the
// window first if it is too large.
void movegui(QWidget* window) {
    const QScreen* screen =
        window->screen() != nullptr ? window->screen() : QApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    // resize() sets the size without the frame, so the frame's share is taken off. With 1000
    // pixels available, a window 1200 wide in a frame of 1210 has a margin of 10 and shrinks to
    // 990.
    const QSize margins = frame.size() - window->size();
    if (frame.width() > area.width() || frame.height() > area.height()) {
        window->resize(std::min(window->width(), area.width() - margins.width()),
                       std::min(window->height(), area.height() - margins.height()));
        frame = window->frameGeometry();
    }
    QPoint topLeft = frame.topLeft();
    // QRect::right() is left + width - 1, hence the + 1: in an area from 0 to 999, a frame 300
    // wide may start at 700 at most, so 850 becomes 700. The inner max keeps the upper bound from
    // falling below the lower one, for which std::clamp is undefined.
    topLeft.setX(std::clamp(topLeft.x(), area.left(),
                            std::max(area.left(), area.right() - frame.width() + 1)));
    topLeft.setY(std::clamp(topLeft.y(), area.top(),
                            std::max(area.top(), area.bottom() - frame.height() + 1)));
    window->move(topLeft);
}

// Serves two kinds of call: a control's callback, which is passed on, and an opening call, which
// loads or reuses the window and starts it.
Values gui_mainfcn(const Value& gui_State, const Values& args, int nargout) {
    // Matches the four arguments dispatch_callback sends: name, control, event data and record.
    // The name is dropped, so gui_Callback gets the control first.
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
    // A reused window keeps the record its callbacks have built up; storing fresh handles would
    // wipe it.
    if (!was_open) {
        guidata(figure, guihandles(window));
    }
    bool hidden = false;
    // Arguments are read as name and value pairs; a last one without a partner is not applied. The
    // first pair that fails ends the loop, but the opening function still receives all arguments.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        try {
            const std::string& setting = args[i].text("a window setting's name");
            set(figure, setting, args[i + 1]);
            // Remembered because the show() further down would otherwise undo the request to stay
            // hidden.
            hidden = hidden || (setting == "visible" && args[i + 1].text() == "off");
        } catch (const model::Error&) {
            break; // the remaining settings are not applied
        }
    }
    Values opening_args{figure, Value(), guidata(figure)};
    opening_args.insert(opening_args.end(), args.begin(), args.end());
    (void)gui_State.field("gui_OpeningFcn").function("gui_OpeningFcn").call(opening_args, 0);
    // Shown only after the opening function has run, so the user first sees the window filled in.
    // raise() matters for a reused window that lies behind others.
    if (!hidden) {
        window->show();
        window->raise();
    }
    // The record is fetched again because the opening function may have stored a changed one.
    return gui_State.field("gui_OutputFcn")
        .function("gui_OutputFcn")
        .call(Values{figure, Value(), guidata(figure)}, nargout);
}

// A second function with the same name replaces the first.
void register_function(const FunctionHandle& function) {
    detail::runtime().functions[function.name] = function;
}

// The reference points into the table owned by the application, so it must not be kept beyond the
// application's life.
const FunctionHandle& find_function(const std::string& name) {
    const auto& functions = detail::runtime().functions;
    const auto it = functions.find(name);
    if (it == functions.end()) {
        throw model::Error("platform:function", "undefined function \"" + name + "\"");
    }
    return it->second;
}

// Does nothing for null or for a window that is not a QMainWindow, so callers may report without
// checking.
void show_status(QWidget* window, const QString& text, bool is_error) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (main == nullptr) {
        return;
    }
    QLabel* label = status_label(main);
    // Set on every call, so an ordinary message also clears the look of an earlier error.
    label->setStyleSheet(is_error ? "QLabel { " + palette::error_style() + " font-weight: bold; }"
                                  : QString());
    label->setProperty(error_property, is_error);
    label->setText(text);
    label->setToolTip(text.isEmpty() ? QString() : wrapping_tooltip(text));
}

// Asking does not create the label: a window without one reads as an empty text, and
// status_is_error as false.
QString status_text(QWidget* window) {
    const QLabel* label = find_status_label(window);
    return label != nullptr ? label->text() : QString();
}

bool status_is_error(QWidget* window) {
    const QLabel* label = find_status_label(window);
    return label != nullptr && label->property(error_property).toBool();
}

// Finds hidden windows as well, and returns null when none was loaded from that layout.
QWidget* find_window(const std::string& layout_name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->property(layout_property).toString() == QString::fromStdString(layout_name)) {
            return top;
        }
    }
    return nullptr;
}

// Returns null when the window has no menu bar to offer, that is, when it is not a QMainWindow.
QAction* add_menu_action(QWidget* window, const QString& menu_title, const QString& text,
                         const QKeySequence& shortcut, const std::function<void()>& action) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (main == nullptr) {
        return nullptr;
    }
    QMenu* menu = nullptr;
    for (QAction* a : main->menuBar()->actions()) {
        // Titles are compared with their ampersands: "&File" and "File" would become two menus.
        if (a->menu() != nullptr && a->menu()->title() == menu_title) {
            menu = a->menu();
        }
    }
    if (menu == nullptr) {
        menu = main->menuBar()->addMenu(menu_title);
    }
    QAction* item = menu->addAction(text);
    item->setShortcut(shortcut);
    // The action may close the window while it runs; the guard then gives report_failure a null
    // window, and the error goes to stderr only.
    QPointer<QWidget> guard(window);
    const QString name = QString(text).remove('&').remove(QChar(0x2026)); // "Save design"
    QObject::connect(item, &QAction::triggered, window, [guard, name, action] {
        try {
            action();
        } catch (const model::Error& e) {
            report_failure(guard.data(), name, name.toStdString(), e.id(), e.what());
        } catch (const std::exception& e) {
            report_failure(guard.data(), name, name.toStdString(), {}, e.what());
        }
    });
    return item;
}

namespace {

// Declines a line edit's claim on the kept keys, so the window's shortcut runs instead.
class ShortcutKeeper : public QObject {
public:
    ShortcutKeeper(QObject* parent, QList<QKeySequence> keys)
        : QObject(parent), keys_(std::move(keys)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride) {
            return false;
        }
        // Holds a single key combination, so a kept sequence of several strokes would never match.
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        // Returning true stops the event before the field can accept it; Qt then goes on to look
        // for a shortcut.
        return keys_.contains(pressed);
    }

private:
    QList<QKeySequence> keys_;
};

} // namespace

// Covers the line edits that exist at the time of the call; fields added later keep their own
// handling of the keys.
void keep_shortcuts_from_fields(QWidget* window, const QList<QKeySequence>& keys) {
    auto* keeper = new ShortcutKeeper(window, keys); // owned by the window
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        edit->installEventFilter(keeper);
    }
}

void remove_window_shortcut(QWidget* window, const QKeySequence& key) {
    for (QShortcut* shortcut : window->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
        if (shortcut->key() == key) {
            shortcut->setEnabled(false); // at once: an enabled twin would make the key ambiguous
            // Deferred, so this may be called from a slot of the very shortcut being removed.
            shortcut->deleteLater();
        }
    }
}

// Blocks until the user answers and only returns the choice; saving is left to the caller.
UnsavedChoice ask_unsaved_changes(QWidget* window, const QString& action, const QString& problem) {
    QMessageBox box(QMessageBox::Question, action,
                    "The design has changes that are not saved. Save them first?",
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window);
    box.setObjectName("unsaved_changes_question");
    if (!problem.isEmpty()) {
        box.setInformativeText(problem);
    }
    box.button(QMessageBox::Save)->setText("&Save…");
    box.button(QMessageBox::Discard)->setText("&Discard");
    box.setDefaultButton(QMessageBox::Save);
    // Pressing Escape or closing the box counts as cancel, so neither can lose the changes.
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return UnsavedChoice::save;
    case QMessageBox::Discard:
        return UnsavedChoice::discard;
    default:
        return UnsavedChoice::cancel;
    }
}

// Returns 1 when the main function throws, 0 when it leaves no visible window, and otherwise the
// event loop's result.
int graphics_main(int argc, char** argv, const FunctionHandle& main,
                  const std::function<void()>& after_start) {
    // Must come first: register_function needs a running application to hold its table.
    QApplication app(argc, argv);
    register_function(main);
    Values args;
    // Skips the program's own name, so the main function sees only real arguments.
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
        // Runs before the windows are counted, so those it opens or closes decide whether the
        // event loop starts.
        after_start();
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); })) {
        return 0; // nothing on screen that could ever be closed
    }
    return QApplication::exec();
}

} // namespace platform
