#pragma once
// The About box: who makes Dolbrix and the notice on commercial use.

#include <QString>

class QWidget;

namespace dolbrix {

// The text of the About box.
extern const QString COMMERCIAL_NOTICE;

// The operation behind VaultApp::show_about, which delegates here: an information box
// "Om Dolbrix" with COMMERCIAL_NOTICE.
void show_about(QWidget* parent);

}  // namespace dolbrix
