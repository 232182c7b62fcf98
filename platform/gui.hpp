#pragma once

#include "platform/value.hpp"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>
#include <string>

class QAction;
class QWidget;

namespace platform {

// Control properties. "string": an edit field's or button's text, a text control's lines, the
// menu's item texts; "value": the menu's selected item counted from 1; window settings
// "visible" ("on"/"off") and "name" (its title); "tag": the object's name. Any other property,
// or one the object does not have, fails.
[[nodiscard]] Value get(const Value& object, const std::string& property);
void set(const Value& object, const std::string& property, const Value& value);

// Stores the record with the window of `object`; fetched back with the object alone.
void guidata(const Value& object, const Value& data);
[[nodiscard]] Value guidata(const Value& object);

// One field per object of the window whose name is a valid field name, in window order;
// objects sharing a name share one field.
[[nodiscard]] Value guihandles(QWidget* window);

// Loads the layout resource named `name` hidden, reusing an open window of that layout when
// `reuse` is set. `was_open` tells whether it was reused. Its tooltips become rich text, which
// Qt wraps, so a long one does not run across the window as one line.
[[nodiscard]] QWidget* openfig(const std::string& name, bool reuse, bool& was_open);
// Moves the window, shrinking it if need be, fully onto its screen's available area.
void movegui(QWidget* window);

// The window framework's entry: a callback call or the opening of the window named by
// gui_State.gui_Name, as the caller's arguments decide.
[[nodiscard]] Values gui_mainfcn(const Value& gui_State, const Values& args, int nargout);

// The run time's functions known by name (the main function, reached from the layout).
void register_function(const FunctionHandle& function);
[[nodiscard]] const FunctionHandle& find_function(const std::string& name);

// The window's status line. A message stays until the next one replaces it (a menu's hover
// tips do not clear it), wraps at the window's width, and its tooltip holds the whole text;
// errors read in an error colour.
void show_status(QWidget* window, const QString& text, bool is_error);
[[nodiscard]] QString status_text(QWidget* window);
[[nodiscard]] bool status_is_error(QWidget* window);

// The open window of a layout, or none.
[[nodiscard]] QWidget* find_window(const std::string& layout_name);

// Adds an action to the window's menu of that title (made when missing). A failure of the
// action shows in the status line as "<action>: <message>", or, when it names a field of the
// window (the error's id is the field's tag), as the message alone with the keyboard focus on
// that field, like a callback's. Returns the action, for its state and further shortcuts.
QAction* add_menu_action(QWidget* window, const QString& menu, const QString& text,
                         const QKeySequence& shortcut, const std::function<void()>& action);

// Keeps these window shortcuts for the window while one of its line edits has the keyboard
// focus: a line edit takes Ctrl+Z, Ctrl+Y, Ctrl+K and others as its own editing keys.
void keep_shortcuts_from_fields(QWidget* window, const QList<QKeySequence>& keys);
// Removes the window's own shortcut for `key` (a menu action takes it over).
void remove_window_shortcut(QWidget* window, const QKeySequence& key);

// The question before unsaved changes would be lost ("Quit", "Open design"): Save, Discard or
// Cancel, with Save first. `problem` (a save that failed) shows under the question.
enum class UnsavedChoice { save, discard, cancel };
[[nodiscard]] UnsavedChoice ask_unsaved_changes(QWidget* window, const QString& action,
                                                const QString& problem = {});

// Starts a Qt application, makes the start-up call of `main` with the command-line arguments
// left after Qt's own as texts, runs `after_start` (if any), then the event loop, and returns
// its exit status.
int graphics_main(int argc, char** argv, const FunctionHandle& main,
                  const std::function<void()>& after_start = {});

} // namespace platform
