#pragma once
// Drives a VaultApp through its real widgets (clicks, typing, scripted dialogs) and records
// every status text the controller writes, with the label's colour and font and the state of
// the window at that moment.

#include <QColor>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/scripted_dialogs.h"
#include "ui/gui/vault_app.h"

namespace dolbrix::testing {

struct StatusEntry {
    bool on_login = false;  // the login screen's line, otherwise the file view's
    QString text;
    QColor colour;
    bool bold = false;
    int pixel_size = 0;
    bool busy = false;             // the controller's chain was running
    bool add_enabled = false;      // the file view's "Lägg till fil"
    bool logout_enabled = false;   // the file view's "⌧ Logga ut"
    bool confirm_enabled = false;  // the login screen's confirm button
    QString progress_title;        // title of the open progress dialog, empty when none
    int dialog_calls = 0;          // scripted dialog calls made before this text
};

class VaultAppDriver {
  public:
    // Stops the app's progress figures (see set_progress_timing), so that no recorded text
    // depends on how fast the machine runs.
    VaultAppDriver(VaultApp& app, ScriptedDialogs& dialogs);

    VaultApp& app;
    ScriptedDialogs& dialogs;
    std::vector<StatusEntry> history;
    // Runs after each recorded status text, inside the controller's call that wrote it.
    std::function<void(const StatusEntry&)> on_status;

    // The texts written so far (optionally only those from `from` on), in order.
    QStringList texts(std::size_t from = 0) const;
    // The first entry from `from` on with this text; fails the test when there is none.
    const StatusEntry& entry(const QString& text, std::size_t from = 0) const;

    // Action selection -> chooser -> password -> confirm (by button, or by Return).
    void start_open(const std::filesystem::path& vault, const QString& password,
                    bool press_return = false);
    void start_create(const std::filesystem::path& chosen, const QString& password);
    // Runs the event loop until the file view is in the window and no work runs.
    bool wait_for_file_view();
    // Runs the event loop until no chain runs.
    bool wait_idle();
    // Runs the event loop until the status line of the current screen shows `text`.
    bool wait_for_status(const QString& text);

    // "Lägg till fil" with the chooser answering `files`.
    void add(const std::vector<std::filesystem::path>& files);
    // Ticks the rows at these positions (by clicking their check boxes).
    void tick(const std::vector<int>& rows);
    void extract(const std::filesystem::path& folder);
    void remove();  // "Ta bort", confirming with yes
    // "🔑 Byt lösenord", the three fields typed into, then the dialog's "🔑 Byt lösenord".
    void change_password(const QString& current, const QString& next, const QString& confirm);
    void logout();  // "⌧ Logga ut"

    static QColor colour(const char* name);
};

}  // namespace dolbrix::testing
