// A window session in a process of its own, for a parent that then reads the whole of its
// memory: opens a vault in the offscreen window, extracts its one file and adds one, says "open"
// on standard output and waits for a byte on standard input, logs out, says "logged out" and
// waits until standard input closes.
//
// The secrets never pass the command line: the password is read from a file (which is removed)
// into a cleansing buffer, and the file to add is the one file in a folder. Whatever the process
// still holds after log-out is the program's.
//
// Usage: dolbrix_window_session <vault> <password file> <extract folder> <folder to add from>
// Exit status: 0 after the parent let go, 1 when a step of the session failed.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/memory/secure_buffer.h"
#include "support/scripted_dialogs.h"
#include "support/vault_app_driver.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace {

int fail(const char* step) {
    std::fprintf(stderr, "dolbrix_window_session: %s\n", step);
    return 1;
}

// The file's bytes in a cleansing buffer, read with no buffer in between; the file goes.
dolbrix::SecureBytes take_secret_file(const char* path) {
    dolbrix::SecureBytes bytes(4096);
    std::size_t used = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = 0;
        while (used < bytes.size() &&
               (n = ::read(fd, bytes.data() + used, bytes.size() - used)) > 0) {
            used += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    ::unlink(path);
    bytes.resize(used);
    return bytes;
}

// Says `line` on standard output, then waits for one byte on standard input (`one`: false when
// none came) or for its end.
bool tell_and_wait(const char* line, bool one) {
    if (::write(STDOUT_FILENO, line, std::strlen(line)) < 0) {
        return false;
    }
    char byte = 0;
    if (one) {
        return ::read(STDIN_FILENO, &byte, 1) == 1;
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return true;
}

int run_session(const std::filesystem::path& vault, const char* password_file,
                const std::filesystem::path& extract_to, const std::filesystem::path& add_from) {
    using namespace dolbrix;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app([] { return QSize(1920, 1080); });
    testing::VaultAppDriver ui(app, *dialogs);
    app.show();
    {
        SecureBytes password = take_secret_file(password_file);
        QString typed = QString::fromUtf8(reinterpret_cast<const char*>(password.data()),
                                          static_cast<qsizetype>(password.size()));
        secure_wipe(password);
        ui.start_open(vault, typed);
        std::fill(typed.begin(), typed.end(), QChar());
    }
    if (!ui.wait_for_file_view() || app.main_interface->file_model->rowCount() != 1) {
        return fail("the vault did not open with its one file");
    }
    ui.tick({0});
    ui.extract(extract_to);
    if (!ui.wait_idle() || std::filesystem::is_empty(extract_to)) {
        return fail("the file was not extracted");
    }
    {
        std::filesystem::path source;
        for (const auto& entry : std::filesystem::directory_iterator(add_from)) {
            source = entry.path();
        }
        dialogs->yes_no_answers.push_back(false);  // keep the original
        ui.add({source});
    }
    if (!ui.wait_idle() || app.main_interface->file_model->rowCount() != 2) {
        return fail("the file was not added");
    }
    // The scripted dialogs' record and the driver's history are this helper's, not the window's.
    dialogs->calls.clear();
    ui.history.clear();
    if (!tell_and_wait("open\n", true)) {
        return fail("the parent went away");
    }
    ui.logout();
    if (!ui.wait_idle() || !ui.wait_for_status("Utloggad")) {
        return fail("the window did not log out");
    }
    dialogs->calls.clear();
    ui.history.clear();
    tell_and_wait("logged out\n", false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return fail("usage: <vault> <password file> <extract folder> <folder to add from>");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication qt(argc, argv);
    // The window keeps the vaults it opened in the setting store: a folder of this run's own,
    // never the user's.
    const QTemporaryDir settings_folder;
    if (!settings_folder.isValid()) {
        return fail("no folder for the settings");
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_folder.path());
    return run_session(argv[1], argv[2], argv[3], argv[4]);
}
