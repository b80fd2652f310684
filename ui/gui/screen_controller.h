#pragma once
// What the two screens ask of the application controller. The screens never run vault work
// themselves: every user request goes through this interface, and the controller answers by
// writing into the screens' status lines and by switching screens. The main window implements
// it; tests use a recording fake.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

#include "ui/gui/password_change.h"

namespace dolbrix {

class ScreenController {
  public:
    virtual ~ScreenController() = default;

    // Login screen: confirm in create mode / open mode, with the password exactly as typed.
    virtual void create_vault_at_path(const QString& vault_path, const QString& password) = 0;
    virtual void open_vault_at_path(const QString& vault_path, const QString& password) = 0;
    // Login screen: a file chosen to open, before its password is asked. False when it cannot
    // be opened as a vault; the controller has then said why on the status line.
    virtual bool check_vault_to_open(const QString& vault_path) {
        (void)vault_path;
        return true;
    }

    // File view: "Lägg till fil" with the chosen files, in the chooser's order.
    virtual void add_files_to_vault(const std::vector<std::filesystem::path>& file_paths) = 0;
    // File view: "Extrahera" with the ticked vault paths (list order) and the chosen folder.
    virtual void extract_files_from_vault(const QStringList& vault_paths,
                                          const QString& target_folder) = 0;
    // File view: "Ta bort" after the user confirmed it.
    virtual void delete_files_from_vault(const QStringList& vault_paths) = 0;
    // File view: "🔑 Byt lösenord" once its dialog has the current password and the new one,
    // typed the same twice; with `rekey` the whole vault is sealed again under a new master key.
    // `done` hears once how it ended, so that the dialog can say why.
    virtual void change_vault_password(const QString& current, const QString& next, bool rekey,
                                       PasswordChangeDone done) = 0;
    // File view: the format of the open vault (1 or 2), 0 without one. Only a format-2 vault
    // keeps its master key through a password change, so only there is the re-key a choice.
    virtual int vault_format() const { return 0; }
    // File view: "⌧ Logga ut".
    virtual void _logout() = 0;
    // File view: asked before it lets the user choose files to add or confirm a removal. True
    // when the open vault cannot be changed; the controller has then said why.
    virtual bool refuses_changes() { return false; }

    // File view: "⚙ Inställningar" shows the minutes after which a vault left alone is locked
    // (0 = never) and stores what the user saves.
    virtual int lock_after_minutes() const = 0;
    virtual void set_lock_after_minutes(int minutes) = 0;

    // Footer buttons of both screens.
    virtual void show_manual() = 0;
    virtual void show_about() = 0;

    // The resource folder "assets", where the login screen finds the logo "dolbrix.png".
    virtual std::filesystem::path assets_directory() const = 0;

    // The multi-file chooser used by "Lägg till fil"; an empty list when cancelled.
    virtual QStringList choose_files_to_add(const QString& title) = 0;
};

}  // namespace dolbrix
