#include "ui/gui/vault_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "core/vfs/vfs.h"
#include "ui/dialogs.h"
#include "ui/gui/about.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/manual.h"
#include "ui/gui/resources.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

const QString IN_PROGRESS = QStringLiteral("#00CED1");
const QString WAITING_TEXT = QStringLiteral("Väntar på att pågående åtgärd ska slutföras...");

std::filesystem::path assets_folder() {
    return QFile::encodeName(resource_path({QStringLiteral("assets")})).toStdString();
}

QSize primary_screen_size() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return screen->size();
    }
    // No screen to centre on: the window goes to the origin.
    return {VaultApp::WINDOW_WIDTH, VaultApp::WINDOW_HEIGHT};
}

}  // namespace

VaultApp::VaultApp(ScreenSize screen_size)
    : QMainWindow(nullptr),
      assets_dir(assets_folder()),
      icon_loader(QFile::decodeName(QByteArray::fromStdString(assets_dir.string()))),
      async_ops(std::make_unique<AsyncOperations>(this)),
      screen_size_(screen_size ? std::move(screen_size) : ScreenSize(primary_screen_size)) {
    setWindowTitle(QStringLiteral("Dolbrix"));
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        theme::apply_application_theme(*app);
    }
    _setup_ui();
    _center_window();
}

VaultApp::~VaultApp() {
    // The blob is wiped by its allocator when the last holder lets go; the password is ours.
    _wipe_password();
}

void VaultApp::_setup_ui() {
    auto* central = new QWidget(this);
    grid_ = new QGridLayout(central);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    grid_->setRowStretch(0, 1);
    grid_->setColumnStretch(0, 1);
    setCentralWidget(central);

    login_screen = new LoginScreen(central, *this);
    login_screen->hide();
    main_interface = new MainInterface(central, *this);
    main_interface->hide();
    _place_screen(login_screen);
}

void VaultApp::_place_screen(QWidget* screen) {
    if (current_screen_ == screen) {
        return;
    }
    if (current_screen_ != nullptr) {
        grid_->removeWidget(current_screen_);
        current_screen_->hide();
    }
    grid_->addWidget(screen, 0, 0);
    screen->show();
    current_screen_ = screen;
}

QPoint VaultApp::_center_position(const QSize& screen) {
    // From the constants, not from the window's actual size.
    return {screen.width() / 2 - WINDOW_WIDTH / 2, screen.height() / 2 - WINDOW_HEIGHT / 2};
}

void VaultApp::_center_window() {
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    move(_center_position(screen_size_()));
}

void VaultApp::show_manual() {
    ::dolbrix::show_manual(this, QFile::decodeName(QByteArray::fromStdString(assets_dir.string())));
}

void VaultApp::show_about() {
    ::dolbrix::show_about(this);
}

QStringList VaultApp::choose_files_to_add(const QString& title) {
    return async_ops->show_multiple_files_dialog(title);
}

// ---- Status lines ----

void VaultApp::_login_status(const QString& text, const QString& colour) {
    // Work in progress is bold on the login screen; everything else keeps the line's font.
    if (colour == IN_PROGRESS) {
        theme::set_status_bold(login_screen->status_label, text, colour);
    } else {
        theme::set_status(login_screen->status_label, text, colour);
    }
    _status_written(login_screen->status_label);
}

void VaultApp::_file_status(const QString& text, const QString& colour) {
    main_interface->show_status(text, colour);
    _status_written(main_interface->status_label);
}

void VaultApp::_status_written(QLabel* label) {
    if (status_observer_) {
        status_observer_(label);
    }
}

void VaultApp::_progress_on_login(const QString& text) {
    if (close_pending_) {
        _show_waiting();
    } else {
        _login_status(text, IN_PROGRESS);
    }
}

void VaultApp::_progress_on_file_view(const QString& text, const QString& colour) {
    if (close_pending_) {
        _show_waiting();
    } else {
        _file_status(text, colour);
    }
}

void VaultApp::_show_waiting() {
    if (current_screen_ == main_interface) {
        _file_status(WAITING_TEXT, IN_PROGRESS);
    } else {
        _login_status(WAITING_TEXT, IN_PROGRESS);
    }
}

// ---- Work in progress, close, interrupt ----

void VaultApp::_begin_work() {
    busy_ = true;
    login_screen->set_busy(true);
    main_interface->set_busy(true);
}

void VaultApp::_finish_work() {
    busy_ = false;
    login_screen->set_busy(false);
    main_interface->set_busy(false);
    if (close_pending_ && !ended_) {
        close_pending_ = false;
        _close_now();
    }
}

void VaultApp::closeEvent(QCloseEvent* event) {
    if (!close_allowed_) {
        // Every close request goes through the controller, which may ask, save or defer
        // first. When it decides to close at once, this very event closes the window.
        in_close_event_ = true;
        on_closing();
        in_close_event_ = false;
    }
    if (close_allowed_) {
        event->accept();
    } else {
        event->ignore();
    }
}

void VaultApp::on_closing() {
    if (ended_) {
        return;
    }
    if (busy_) {
        close_pending_ = true;
        _show_waiting();
        return;
    }
    _close_now();
}

void VaultApp::request_interrupt() {
    interrupted_ = true;
    on_closing();
}

void VaultApp::_close_now() {
    if (!interrupted_ && vfs_ && vfs_->is_dirty()) {
        const bool save = Dialogs::current().ask_yes_no(
            this, QStringLiteral("Osparade ändringar"),
            QStringLiteral("Det finns osparade ändringar. Vill du spara innan du stänger?"));
        if (ended_) {
            return;
        }
        if (save) {
            _begin_work();
            async_ops->save_vault(vfs_, _password_for_operation(),
                                  [this](const OperationResult& r) { _on_saved_before_close(r); });
            return;
        }
    }
    _secure_cleanup();
    _destroy_window();
}

void VaultApp::_on_saved_before_close(const OperationResult&) {
    // Closes whatever the save's outcome; the chain ends with the window.
    busy_ = false;
    close_pending_ = false;
    _destroy_window();
}

void VaultApp::_destroy_window() {
    if (ended_) {
        return;
    }
    close_allowed_ = true;
    if (!in_close_event_) {
        close();
    }
    ended_ = true;
    if (on_ended_) {
        on_ended_();
    }
}

// ---- Log-out and clean-up ----

void VaultApp::_logout() {
    if (busy_ || ended_) {
        return;
    }
    if (vfs_ && vfs_->is_dirty()) {
        const bool save = Dialogs::current().ask_yes_no(
            this, QStringLiteral("Osparade ändringar"),
            QStringLiteral("Det finns osparade ändringar. Vill du spara innan du loggar ut?"));
        if (ended_) {
            return;
        }
        if (save) {
            _begin_work();
            async_ops->save_vault(vfs_, _password_for_operation(),
                                  [this](const OperationResult& r) { _on_logout_after_save(r); });
            return;
        }
    }
    _perform_logout();
}

void VaultApp::_on_logout_after_save(const OperationResult& result) {
    if (!result.success) {
        Dialogs::current().error(
            this, QStringLiteral("Sparfel"),
            QStringLiteral("Kunde inte spara ändringar: %1").arg(error_text(result)));
    }
    _perform_logout();
    _finish_work();
}

void VaultApp::_perform_logout() {
    _secure_cleanup();
    _place_screen(login_screen);
    login_screen->clear_password();
    login_screen->show_status(QStringLiteral("Utloggad"), QStringLiteral("green"));
    _status_written(login_screen->status_label);
}

void VaultApp::_secure_cleanup() {
    if (vfs_) {
        // In place, and the vault's lock goes now: a worker still running may hold the file
        // system, and this window, the command-line tool or another program must be able to
        // open the vault again at once.
        vfs_->wipe();
        vfs_.reset();
    }
    main_interface->clear_files();
    _wipe_password();
    vault_path_.reset();
    added_file_paths_.clear();
}

// ---- The password ----

void VaultApp::_store_password(const QString& password) {
    _wipe_password();
    QByteArray utf8 = password.toUtf8();
    password_.emplace(utf8.cbegin(), utf8.cend());
    // The conversion's buffer is ours alone; clear it before it goes back to the heap.
    std::fill(utf8.begin(), utf8.end(), '\0');
}

void VaultApp::_wipe_password() {
    if (password_) {
        std::fill(password_->begin(), password_->end(), std::uint8_t{0});
        password_.reset();
    }
}

std::string VaultApp::_password_for_operation() const {
    if (!password_) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(password_->data()), password_->size());
}

}  // namespace dolbrix
