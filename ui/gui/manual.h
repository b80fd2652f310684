#pragma once
// The user manual: ANVÄNDARMANUAL.md rendered into a styled HTML page in a temporary file and
// opened in the default web browser. Where no browser can be started, the same page opens in a
// window of the program ("Användarmanual"), so the manual always opens.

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

// What opens the page; by default the desktop's browser through xdg-open. It calls
// `could_not_open` (at once or later, on the UI thread) when no browser could show the page:
// xdg-open missing, failing to start, or ending with an error because it found no program for
// it. Tests put a recorder here so that no browser is started. Returns the opener in place.
using UrlOpener = std::function<void(const QUrl& url, const std::function<void()>& could_not_open)>;
UrlOpener set_url_opener(UrlOpener opener);

// The default opener.
void open_in_browser(const QUrl& url, const std::function<void()>& could_not_open);

// The window that shows the page when no browser could: "Användarmanual", 800 x 500 (or the
// screen, when smaller), closed like any window. Its object name is "manual_window".
QWidget* show_manual_window(QWidget* parent, const QString& page, const QString& assets_dir);

}  // namespace dolbrix
