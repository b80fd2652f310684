/*
 * Plays the user of the app: an action queues the answers its dialogs will ask for, then clicks
 * and types in the real widgets. The answer has to be queued before the click, since a dialog that
 * finds its queue empty takes the cancelling fallback. The actions only start work, so a test
 * follows them with one of the wait functions, which run the event loop. Meanwhile an observer set
 * in the constructor appends a snapshot to `history` for each status text, and texts() and entry()
 * read it back.
 */
#include "support/vault_app_driver.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "support/event_loop.h"
#include "support/file_view_rows.h"
#include "ui/async_ops/progress_dialog.h"
#include "ui/gui/change_password_dialog.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/theme.h"

namespace dolbrix::testing {
namespace {

QString qpath(const std::filesystem::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

// A hidden or disabled button fails the test and is not clicked, so a step that a user could not
// take does not pass unnoticed. The checks leave only this helper; the caller goes on with its
// next line.
void click(QAbstractButton* button) {
    ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Types text as key events carrying the characters, so that letters outside ASCII and emoji
// arrive as a keyboard would deliver them.
void type_text(QWidget* widget, const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        // A character outside the basic plane is two QChars and must arrive in one event. For "a"
        // followed by an emoji the size is 3: i = 0 sends one unit, i = 1 sends two and moves i on
        // by one more, and the loop ends at 3. A high surrogate at the very end is sent alone.
        const int n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString unit = text.mid(i, n);
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, unit, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, unit, Qt::NoModifier);
        i += n - 1;
    }
}

}  // namespace

VaultAppDriver::VaultAppDriver(VaultApp& app, ScriptedDialogs& dialogs)
    : app(app), dialogs(dialogs) {
    // The figures of a long operation appear once it has taken a second, which a loaded
    // machine reaches at random: with the meter's clock standing still the recorded texts are
    // the same on every run. A test of the figures sets its own timing after this.
    app.async_operations().set_progress_timing(
        {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
         [] { return std::chrono::steady_clock::time_point{}; }});
    // The observer holds `this`, so the driver must stay alive and at its address for as long as
    // the app may write a status text.
    app.set_status_observer([this](QLabel* label) {
        StatusEntry e;
        // `this->` is needed: plain `app` and `dialogs` would name the constructor's parameters,
        // which the lambda does not capture.
        e.on_login = label == this->app.login_screen->status_label;
        e.text = label->text();
        e.colour = theme::text_color(label);
        e.bold = label->font().bold();
        e.pixel_size = label->font().pixelSize();
        e.busy = this->app.busy();
        e.add_enabled = this->app.main_interface->add_button->isEnabled();
        e.logout_enabled = this->app.main_interface->logout_button->isEnabled();
        e.confirm_enabled = this->app.login_screen->confirm_button->isEnabled();
        if (ProgressDialog* d = this->app.async_operations().progress_dialog();
            d != nullptr && d->window) {
            e.progress_title = d->window->windowTitle();
        }
        e.dialog_calls = static_cast<int>(this->dialogs.calls.size());
        history.push_back(e);
        if (on_status) {
            on_status(StatusEntry(history.back()));  // a copy: the hook may add entries
        }
    });
}

// A test can note history.size() before an action and pass it as `from` to see only what the
// action wrote. A `from` at or past the end gives an empty list.
QStringList VaultAppDriver::texts(std::size_t from) const {
    QStringList out;
    for (std::size_t i = from; i < history.size(); ++i) {
        out << history[i].text;
    }
    return out;
}

// The reference points into `history`, so it holds only until the next status text is recorded,
// which may move the entries. Copy the entry to keep it across a wait.
const StatusEntry& VaultAppDriver::entry(const QString& text, std::size_t from) const {
    for (std::size_t i = from; i < history.size(); ++i) {
        if (history[i].text == text) {
            return history[i];
        }
    }
    ADD_FAILURE() << "no status text " << text.toStdString();
    // Static, so that there is still something to refer to after the failure; its fields have
    // their defaults.
    static const StatusEntry none;
    return none;
}

void VaultAppDriver::start_open(const std::filesystem::path& vault, const QString& password,
                                bool press_return) {
    dialogs.open_file_answers.push_back(qpath(vault));
    click(app.login_screen->open_vault_button);
    type_text(app.login_screen->password_entry, password);
    if (press_return) {
        QTest::keyClick(app.login_screen->password_entry, Qt::Key_Return);
    } else {
        click(app.login_screen->confirm_button);
    }
}

// The same password goes into both fields, so this cannot produce a mismatch between them.
void VaultAppDriver::start_create(const std::filesystem::path& chosen, const QString& password) {
    dialogs.save_file_answers.push_back(qpath(chosen));
    click(app.login_screen->create_vault_button);
    type_text(app.login_screen->password_entry, password);
    type_text(app.login_screen->confirm_password_entry, password);
    click(app.login_screen->confirm_button);
}

bool VaultAppDriver::wait_for_file_view() {
    // Both conditions count: the file view may already be showing while a chain still runs.
    return spin_until([this] { return app.current_screen() == app.main_interface && !app.busy(); });
}

bool VaultAppDriver::wait_idle() {
    return spin_until([this] { return !app.busy(); });
}

bool VaultAppDriver::wait_for_status(const QString& text) {
    return spin_until([this, text] {
        // The label is chosen anew on each check, because the screen can change during the wait.
        // Only the text shown at that moment is compared; one that has already been replaced is
        // found in `history` instead.
        const QLabel* label = app.current_screen() == app.main_interface
                                  ? app.main_interface->status_label
                                  : app.login_screen->status_label;
        return label->text() == text;
    });
}

void VaultAppDriver::add(const std::vector<std::filesystem::path>& files) {
    QStringList chosen;
    for (const auto& f : files) {
        chosen << qpath(f);
    }
    // One queue entry is the whole selection, as the chooser opens once for several files.
    dialogs.open_files_answers.push_back(chosen);
    click(app.main_interface->add_button);
}

void VaultAppDriver::tick(const std::vector<int>& rows) {
    for (const int r : rows) {
        click_tick_box(*app.main_interface, r);
        // A row that is not ticked after its click, such as one the click has just unticked, fails
        // the test and leaves the remaining rows alone.
        ASSERT_TRUE(app.main_interface->file_model->is_ticked(r)) << "row " << r;
    }
}

void VaultAppDriver::extract(const std::filesystem::path& folder) {
    dialogs.folder_answers.push_back(qpath(folder));
    click(app.main_interface->extract_button);
}

void VaultAppDriver::remove() {
    // If no question is asked, this yes stays queued and answers the next yes/no dialog.
    dialogs.yes_no_answers.push_back(true);
    click(app.main_interface->delete_button);
}

void VaultAppDriver::change_password(const QString& current, const QString& next,
                                     const QString& confirm) {
    click(app.main_interface->password_button);
    // Read right after the click, so the button must open the dialog without blocking until it
    // closes. The fields are typed into only once its window is exposed.
    ChangePasswordDialog* dialog = app.main_interface->password_dialog;
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    type_text(dialog->current_entry, current);
    type_text(dialog->new_entry, next);
    type_text(dialog->confirm_entry, confirm);
    click(dialog->change_button);
}

void VaultAppDriver::logout() {
    click(app.main_interface->logout_button);
}

QColor VaultAppDriver::colour(const char* name) {
    return theme::color(QString::fromLatin1(name));
}

}  // namespace dolbrix::testing
