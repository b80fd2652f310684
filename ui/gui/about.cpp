/*
 * Shows a fixed Swedish notice through whichever Dialogs implementation is current when the call
 * is made, so an installed replacement receives the text in place of a message box.
 */
#include "ui/gui/about.h"

#include "ui/dialogs.h"

namespace dolbrix {

const QString COMMERCIAL_NOTICE = QStringLiteral(
    "Dolbrix v1.0 är ett säkert filvalv: dina filer förvaras i en enda krypterad valvfil, "
    "skyddad med AES-256-GCM och ett lösenord som förstärks med Argon2id.\n"
    "\n"
    "© 2026 Dolbrix-projektet. Alla rättigheter förbehållna.\n"
    "\n"
    "Kommersiell användning kräver en licens från Dolbrix-projektet.");

void show_about(QWidget* parent) {
    Dialogs::current().information(parent, QStringLiteral("Om Dolbrix"), COMMERCIAL_NOTICE);
}

}  // namespace dolbrix
