#pragma once
// A ScreenController that only records what the screens ask for. The file chooser of
// "Lägg till fil" goes through the dialog interface, so scripted dialogs answer it.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <utility>
#include <vector>

#include "ui/gui/screen_controller.h"

namespace dolbrix::testing {

class FakeScreenController : public ScreenController {
  public:
    struct VaultRequest {
        QString vault_path;
        QString password;
    };
    struct ExtractRequest {
        QStringList vault_paths;
        QString target_folder;
    };

    std::vector<VaultRequest> created;
    std::vector<VaultRequest> opened;
    std::vector<std::vector<std::filesystem::path>> added;
    std::vector<ExtractRequest> extracted;
    std::vector<QStringList> deleted;
    // (current, new) of each password change asked for.
    std::vector<std::pair<QString, QString>> password_changes;
    // Where to tell each of them how it ended, as the window would.
    std::vector<PasswordChangeDone> password_replies;
    // Whether each change asked for the re-key of the whole vault.
    std::vector<bool> password_rekeys;
    int format = 1;         // of the vault the file view pretends to show
    int lock_minutes = 10;  // as the settings dialog shows and saves it
    int logouts = 0;
    int manuals = 0;
    int abouts = 0;
    std::filesystem::path assets;  // where the login screen looks for the logo

    // Total number of requests of every kind, to show that nothing was asked.
    std::size_t request_count() const {
        return created.size() + opened.size() + added.size() + extracted.size() + deleted.size() +
               password_changes.size() + static_cast<std::size_t>(logouts + manuals + abouts);
    }

    void create_vault_at_path(const QString& vault_path, const QString& password) override {
        created.push_back({vault_path, password});
    }
    void open_vault_at_path(const QString& vault_path, const QString& password) override {
        opened.push_back({vault_path, password});
    }
    void add_files_to_vault(const std::vector<std::filesystem::path>& file_paths) override {
        added.push_back(file_paths);
    }
    void extract_files_from_vault(const QStringList& vault_paths,
                                  const QString& target_folder) override {
        extracted.push_back({vault_paths, target_folder});
    }
    void delete_files_from_vault(const QStringList& vault_paths) override {
        deleted.push_back(vault_paths);
    }
    void change_vault_password(const QString& current, const QString& next, bool rekey,
                               PasswordChangeDone done) override {
        password_changes.emplace_back(current, next);
        password_rekeys.push_back(rekey);
        password_replies.push_back(std::move(done));
    }
    int vault_format() const override { return format; }
    int lock_after_minutes() const override { return lock_minutes; }
    void set_lock_after_minutes(int minutes) override { lock_minutes = minutes; }
    void _logout() override { ++logouts; }
    void show_manual() override { ++manuals; }
    void show_about() override { ++abouts; }
    std::filesystem::path assets_directory() const override { return assets; }
    QStringList choose_files_to_add(const QString& title) override;
};

}  // namespace dolbrix::testing
