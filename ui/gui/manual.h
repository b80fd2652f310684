#pragma once
// The user manual: ANVÄNDARMANUAL.md rendered into a styled HTML page in a temporary file and
// opened in the default web browser.

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace dolbrix {

// The operation behind VaultApp::show_manual, which delegates here: the manual from the
// resource directory, the logo from the given assets folder.
void show_manual(QWidget* parent, const QString& assets_dir);

// The same for a manual file at any path. Every failure is shown in an error box; nothing is
// thrown for the expected ones (missing, unreadable, no temporary file).
void show_manual_file(QWidget* parent, const QString& manual_path, const QString& assets_dir);

// The whole page for a manual text.
QString build_manual_page(const QString& markdown, const QString& assets_dir);

// What opens the page; by default the desktop's browser. Tests put a recorder here so that no
// browser is started. Returns the opener that was in place.
using UrlOpener = std::function<void(const QUrl&)>;
UrlOpener set_url_opener(UrlOpener opener);

}  // namespace dolbrix
