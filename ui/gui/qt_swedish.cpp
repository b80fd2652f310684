/*
 * Answers Qt's requests for interface texts from a fixed table of Swedish strings. When Qt looks
 * up a text, it hands translate() the context, usually the class that asks, and the English
 * source; translate() searches kEntries for a row that equals both and returns its Swedish column.
 * A miss comes back as a null string, which tells Qt to ask the next installed translator.
 */
#include "ui/gui/qt_swedish.h"

#include <cstring>

namespace dolbrix {
namespace {

// One row of the table. Its pointers refer to string literals, which live as long as the program,
// so no row owns or frees anything. The pair of context and source is the key and must be unique,
// since the search stops at the first match.
struct Entry {
    // Compared exactly, so a text that several Qt classes use needs a row for each: "Delete"
    // stands under QFileDialog, QLineEdit and QWidgetTextControl.
    const char* context;
    // Must equal Qt's source text byte for byte, with its ampersand, colon, dots and blanks. "New
    // Folder" and "&New Folder" are therefore two rows, and "Show " keeps its trailing blank.
    const char* source;
    // An ampersand marks the shortcut letter and may move to another one, as from "Cu&t" to "Klipp
    // &ut". A %1 must survive the translation, because Qt fills it in afterwards: "%1 File"
    // becomes "%1-fil", which turns TXT into "TXT-fil".
    const char* swedish;
};

// Qt's own words (context and source text as Qt asks for them), as the program says them. Where
// Qt tells two uses of a word apart by a comment (the "Folder" of a type column), the word is
// the same in Swedish for both.
const Entry kEntries[] = {
    // The widget file dialog.
    {"QFileDialog", "Look in:", "Leta i:"},
    {"QFileDialog", "File &name:", "Fil&namn:"},
    {"QFileDialog", "Files of type:", "Filtyp:"},
    {"QFileDialog", "&Choose", "&Välj"},
    {"QFileDialog", "&Open", "&Öppna"},
    {"QFileDialog", "&Save", "&Spara"},
    {"QFileDialog", "Open", "Öppna"},
    {"QFileDialog", "Save As", "Spara som"},
    {"QFileDialog", "Find Directory", "Välj mapp"},
    {"QFileDialog", "Directory:", "Mapp:"},
    {"QFileDialog", "Directory", "Mapp"},
    {"QFileDialog", "Directories", "Mappar"},
    {"QFileDialog", "Files", "Filer"},
    {"QFileDialog", "All Files (*)", "Alla filer (*)"},
    {"QFileDialog", "New Folder", "Ny mapp"},
    {"QFileDialog", "&New Folder", "&Ny mapp"},
    {"QFileDialog", "Create New Folder", "Skapa ny mapp"},
    {"QFileDialog", "Create a New Folder", "Skapa en ny mapp"},
    {"QFileDialog", "&Rename", "&Byt namn"},
    {"QFileDialog", "&Delete", "&Ta bort"},
    {"QFileDialog", "Delete", "Ta bort"},
    {"QFileDialog", "Remove", "Ta bort"},
    {"QFileDialog", "Show &hidden files", "Visa &dolda filer"},
    {"QFileDialog", "Show hidden files", "Visa dolda filer"},
    {"QFileDialog", "Show ", "Visa "},
    {"QFileDialog", "Back", "Tillbaka"},
    {"QFileDialog", "Forward", "Framåt"},
    {"QFileDialog", "Parent Directory", "Överordnad mapp"},
    {"QFileDialog", "Go back", "Gå tillbaka"},
    {"QFileDialog", "Go forward", "Gå framåt"},
    {"QFileDialog", "Go to the parent directory", "Gå till överordnad mapp"},
    {"QFileDialog", "List View", "Listvy"},
    {"QFileDialog", "Detail View", "Detaljerad vy"},
    {"QFileDialog", "Change to list view mode", "Byt till listvy"},
    {"QFileDialog", "Change to detail view mode", "Byt till detaljerad vy"},
    {"QFileDialog", "Sidebar", "Sidopanel"},
    {"QFileDialog", "List of places and bookmarks", "Platser och bokmärken"},
    {"QFileDialog", "Recent Places", "Senaste platser"},
    {"QFileDialog", "Folder", "Mapp"},
    {"QFileDialog", "File Folder", "Mapp"},
    {"QFileDialog", "File", "Fil"},
    {"QFileDialog", "Shortcut", "Genväg"},
    {"QFileDialog", "Alias", "Alias"},
    {"QFileDialog", "Unknown", "Okänd"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Vill du verkligen ta bort '%1'?"},
    // Its model: the column titles, the side bar's machine and the check of a new name.
    {"QFileSystemModel", "Name", "Namn"},
    {"QFileSystemModel", "Size", "Storlek"},
    {"QFileSystemModel", "Type", "Typ"},
    {"QFileSystemModel", "Kind", "Typ"},
    {"QFileSystemModel", "Date Modified", "Ändrad"},
    {"QFileSystemModel", "Computer", "Dator"},
    {"QFileSystemModel", "My Computer", "Dator"},
    {"QFileSystemModel", "Invalid filename", "Ogiltigt filnamn"},
    {"QFileSystemModel",
     "<b>The name \"%1\" cannot be used.</b><p>Try using another name, with fewer characters or "
     "no punctuation marks.",
     "<b>Namnet \"%1\" kan inte användas.</b><p>Försök med ett annat namn, med färre tecken "
     "eller utan skiljetecken."},
    {"QFileSystemModel", "%1 byte(s)", "%1 byte"},
    // The type names of the dialog's list.
    {"QAbstractFileIconProvider", "Drive", "Enhet"},
    {"QAbstractFileIconProvider", "File", "Fil"},
    {"QAbstractFileIconProvider", "%1 File", "%1-fil"},
    {"QAbstractFileIconProvider", "Folder", "Mapp"},
    {"QAbstractFileIconProvider", "Shortcut", "Genväg"},
    {"QAbstractFileIconProvider", "Alias", "Alias"},
    {"QAbstractFileIconProvider", "Unknown", "Okänd"},
    // The standard buttons of message boxes and button boxes.
    {"QPlatformTheme", "OK", "OK"},
    {"QPlatformTheme", "Save", "Spara"},
    {"QPlatformTheme", "Save All", "Spara alla"},
    {"QPlatformTheme", "Open", "Öppna"},
    {"QPlatformTheme", "&Yes", "&Ja"},
    {"QPlatformTheme", "Yes to &All", "Ja till &alla"},
    {"QPlatformTheme", "&No", "&Nej"},
    {"QPlatformTheme", "N&o to All", "N&ej till alla"},
    {"QPlatformTheme", "Abort", "Avbryt"},
    {"QPlatformTheme", "Retry", "Försök igen"},
    {"QPlatformTheme", "Ignore", "Ignorera"},
    {"QPlatformTheme", "Close", "Stäng"},
    {"QPlatformTheme", "Cancel", "Avbryt"},
    {"QPlatformTheme", "Discard", "Förkasta"},
    {"QPlatformTheme", "Help", "Hjälp"},
    {"QPlatformTheme", "Apply", "Verkställ"},
    {"QPlatformTheme", "Reset", "Återställ"},
    {"QPlatformTheme", "Restore Defaults", "Återställ standardvärden"},
    {"QMessageBox", "Show Details...", "Visa detaljer..."},
    {"QMessageBox", "Hide Details...", "Dölj detaljer..."},
    // Context menus of the text fields, the manual's text view and the spin boxes.
    {"QLineEdit", "&Undo", "&Ångra"},
    {"QLineEdit", "&Redo", "&Gör om"},
    {"QLineEdit", "Cu&t", "Klipp &ut"},
    {"QLineEdit", "&Copy", "&Kopiera"},
    {"QLineEdit", "&Paste", "Klistra &in"},
    {"QLineEdit", "Delete", "Ta bort"},
    {"QLineEdit", "Select All", "Markera alla"},
    {"QWidgetTextControl", "&Undo", "&Ångra"},
    {"QWidgetTextControl", "&Redo", "&Gör om"},
    {"QWidgetTextControl", "Cu&t", "Klipp &ut"},
    {"QWidgetTextControl", "&Copy", "&Kopiera"},
    {"QWidgetTextControl", "Copy &Link Location", "Kopiera &länkadress"},
    {"QWidgetTextControl", "&Paste", "Klistra &in"},
    {"QWidgetTextControl", "Delete", "Ta bort"},
    {"QWidgetTextControl", "Select All", "Markera alla"},
    {"QAbstractSpinBox", "&Select All", "&Markera alla"},
    {"QAbstractSpinBox", "&Step up", "Stega &uppåt"},
    {"QAbstractSpinBox", "Step &down", "Stega &nedåt"},
};

}  // namespace

// The disambiguation and the plural count are ignored, so uses of one text that differ only in
// these get the same Swedish.
QString QtSwedish::translate(const char* context, const char* source_text,
                             const char* /*disambiguation*/, int /*n*/) const {
    // strcmp has undefined behaviour on a null pointer, so both arguments are tested before the
    // search.
    if (context == nullptr || source_text == nullptr) {
        return {};
    }
    for (const Entry& entry : kEntries) {
        // The source is compared only once the context fits. A request for "Delete" from QLineEdit
        // passes the QFileDialog row of that text and stops at its own.
        if (std::strcmp(entry.context, context) == 0 &&
            std::strcmp(entry.source, source_text) == 0) {
            // The literals hold letters such as å and ö as several bytes, so they are decoded as
            // UTF-8.
            return QString::fromUtf8(entry.swedish);
        }
    }
    // The null string lets a text without a row, such as "&Open" from QLineEdit, go on.
    return {};
}

}  // namespace dolbrix
