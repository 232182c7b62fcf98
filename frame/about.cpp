/*
 * Builds the About text as one HTML string and adds a Help menu entry whose handler puts that text
 * in a message box over the given window. The text is put together anew at each click, so nothing
 * is stored between openings.
 */
#include "frame/about.hpp"

#include "platform/gui.hpp"
#include "tamblor/version.hpp"

#include <QKeySequence>
#include <QMessageBox>
#include <QWidget>

namespace frame {

QString about_text() {
    // The length goes along with the pointer, so the conversion does not depend on a terminating
    // zero.
    const QString version =
        QString::fromUtf8(tamblor::version.data(), static_cast<qsizetype>(tamblor::version.size()));
    // The tag at the very start lets the message box's automatic format detection take the text as
    // rich text.
    return "<h3>tamblor " + version +
           "</h3>"
           "<p>A design tool for segmented electrostatic loudspeaker panels.</p>"
           "<p>MIT licence: free to use, copy, change and pass on, without warranty. The full "
           "text is in the LICENSE file (installed as share/doc/tamblor/LICENSE).</p>"
           "<p>The model:</p><ul>"
           "<li>Push-pull electrostatic drive at constant charge, segmented through a resistor "
           "network: P. J. Walker, \"Wide range electrostatic loudspeakers\", Wireless World, "
           "1955; P. J. Baxandall, \"Electrostatic loudspeakers\", in J. Borwick (ed.), "
           "Loudspeaker and Headphone Handbook.</li>"
           "<li>Strips radiating as line dipoles: P. M. Morse and K. U. Ingard, Theoretical "
           "Acoustics, McGraw-Hill, 1968.</li>"
           "<li>The Hankel function H<sub>1</sub><sup>(2)</sup>: NIST Digital Library of "
           "Mathematical Functions, chapter 10.</li>"
           "<li>Breakdown of the air gap, Paschen's law: Yu. P. Raizer, Gas Discharge Physics, "
           "Springer, 1991.</li></ul>";
}

void install_help_menu(QWidget* window) {
    // Alt+L: Alt+H is the panel height's, Alt+E the Edit menu's, Alt+P the stator spacing's.
    platform::add_menu_action(window, "He&lp", "&About tamblor…", QKeySequence(), [window] {
        // Modal: the handler returns once the box is closed.
        QMessageBox::about(window, "About tamblor", about_text());
    });
}

} // namespace frame
