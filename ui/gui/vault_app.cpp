/*
 * Builds the window around one grid cell that shows either the login screen or the main interface,
 * and passes their requests for work on a vault to the session. The session calls back through the
 * SessionView interface, where end() lets the window close. The idle timer and the desktop's lock
 * signals lock the vault through that same session. Construction has an order: the theme comes
 * before the screens, and the timer exists before its minutes can be read or set.
 */
#include "ui/gui/vault_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include "core/vfs/vfs.h"
#include "ui/gui/about.h"
#include "ui/gui/extraction_plan.h"
#include "ui/gui/idle_timer.h"
#include "ui/gui/lock_settings.h"
#include "ui/gui/lock_signals.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/manual.h"
#include "ui/gui/resources.h"
#include "ui/gui/theme.h"
#include "ui/gui/vault_format_settings.h"

namespace dolbrix {
namespace {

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

// Members are initialised in the order the class declares them: icon_loader reads assets_dir, and
// the session takes a reference to *async_ops, so each of those two must stay declared ahead of
// its user.
VaultApp::VaultApp(ScreenSize screen_size)
    : QMainWindow(nullptr),
      assets_dir(assets_folder()),
      icon_loader(QFile::decodeName(QByteArray::fromStdString(assets_dir.string()))),
      async_ops(std::make_unique<AsyncOperations>(this)),
      screen_size_(screen_size ? std::move(screen_size) : ScreenSize(primary_screen_size)),
      session_(std::make_unique<VaultSession>(static_cast<SessionView&>(*this), *async_ops)) {
    setWindowTitle(QStringLiteral("Dolbrix"));
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    // Done before _setup_ui, so that the screens are built with the palette and font already in
    // place.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        theme::apply_application_theme(*app);
    }
    _setup_ui();
    _center_window();
    idle_timer_ = new IdleTimer(this);
    idle_timer_->set_timeout(std::chrono::minutes(lock_settings::lock_after_minutes()));
    // The minutes are read when the timer fires, so a timeout changed since construction is the
    // one handed to the session.
    idle_timer_->set_on_idle([this] {
        session_->lock(VaultSession::LockReason::Idle,
                       static_cast<int>(idle_timer_->timeout().count()));
    });
    set_lock_signals(make_desktop_lock_signals());
}

// Replaces the present source, which is destroyed with its callback; a null pointer leaves the
// window without news of a locked desktop.
void VaultApp::set_lock_signals(std::unique_ptr<LockSignals> lock_signals) {
    lock_signals_ = std::move(lock_signals);
    if (lock_signals_) {
        lock_signals_->set_on_lock(
            [this] { session_->lock(VaultSession::LockReason::SessionLocked); });
    }
}

int VaultApp::lock_after_minutes() const {
    return static_cast<int>(idle_timer_->timeout().count());
}

void VaultApp::set_lock_after_minutes(int minutes) {
    lock_settings::set_lock_after_minutes(minutes);
    // Reads the setting back instead of using `minutes`, so that the timer runs on what
    // lock_settings reports. The countdown restarts only while a vault is open.
    idle_timer_->set_timeout(std::chrono::minutes(lock_settings::lock_after_minutes()));
    if (session_->vfs()) {
        idle_timer_->arm();  // counts from now
    }
}

// Defined here because the header only declares LockSignals, and its unique_ptr needs the complete
// type to delete it.
VaultApp::~VaultApp() = default;

void VaultApp::_setup_ui() {
    auto* central = new QWidget(this);
    grid_ = new QGridLayout(central);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    grid_->setRowStretch(0, 1);
    grid_->setColumnStretch(0, 1);
    setCentralWidget(central);

    // Both screens live as long as the central widget, their parent, and start hidden, so that
    // only the one placed in the cell is seen.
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
    // Taking a widget out of the grid neither hides nor deletes it; without hide() the old screen
    // would stay visible in the same area.
    if (current_screen_ != nullptr) {
        grid_->removeWidget(current_screen_);
        current_screen_->hide();
    }
    grid_->addWidget(screen, 0, 0);
    screen->show();
    current_screen_ = screen;
}

// A 1920 x 1080 screen gives (960 - 450, 540 - 300) = (510, 240). A screen smaller than the window
// gives negative coordinates.
QPoint VaultApp::_center_position(const QSize& screen) {
    // From the constants, not from the window's actual size.
    return {screen.width() / 2 - WINDOW_WIDTH / 2, screen.height() / 2 - WINDOW_HEIGHT / 2};
}

void VaultApp::_center_window() {
    // Settles pending layout work first, so that the resize below starts from current size limits.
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

// ---- Requests of the screens ----

void VaultApp::create_vault_at_path(const QString& vault_path, const QString& password) {
    session_->create(vault_path, password, login_screen->new_vault_target(),
                     vault_format_settings::new_vault_format());
}

void VaultApp::open_vault_at_path(const QString& vault_path, const QString& password) {
    session_->open(vault_path, password);
}

bool VaultApp::check_vault_to_open(const QString& vault_path) {
    // A file that cannot be a vault is reported at once; asking for its password first would
    // only delay the same failure.
    return session_->check_vault_to_open(vault_path);
}

void VaultApp::start_with_vault(const QString& vault_path) {
    login_screen->choose_vault_to_open(vault_path);
}

void VaultApp::add_files_to_vault(const std::vector<std::filesystem::path>& file_paths) {
    session_->add(file_paths);
}

void VaultApp::extract_files_from_vault(const QStringList& vault_paths,
                                        const QString& target_folder) {
    // Without an open vault, or while the session takes no requests, the user is not asked
    // anything.
    if (!session_->vfs() || !session_->accepts_requests()) {
        return;
    }
    // Asked here, before any work starts; the questions are modal, so the session checks again.
    const std::optional<ExtractionPlan> plan = plan_extraction(
        this, vault_paths, std::filesystem::path(QFile::encodeName(target_folder).toStdString()));
    // No plan means the user backed out of the questions; the session is told, and nothing is
    // extracted.
    if (!plan) {
        session_->extraction_cancelled();
        return;
    }
    session_->extract(*plan, target_folder);
}

void VaultApp::delete_files_from_vault(const QStringList& vault_paths) {
    session_->remove(vault_paths);
}

void VaultApp::change_vault_password(const QString& current, const QString& next, bool rekey,
                                     PasswordChangeDone done) {
    session_->change_password(current, next, rekey, std::move(done));
}

// 0 stands for no open vault.
int VaultApp::vault_format() const {
    const auto& vfs = session_->vfs();
    return vfs ? vfs->format_version() : 0;
}

void VaultApp::_logout() {
    session_->log_out();
}

bool VaultApp::refuses_changes() {
    return session_->refuses_changes();
}

// ---- Close and interrupt ----

void VaultApp::closeEvent(QCloseEvent* event) {
    if (!close_allowed_) {
        // Every close request goes through the session, which may ask, save or defer first.
        // When it ends at once, this very event closes the window.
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
    session_->request_close();
}

void VaultApp::request_interrupt() {
    session_->request_interrupt();
}

// Reached in two ways. During closeEvent the flag alone is enough, since that event is accepted
// once on_closing() returns, and calling close() there would nest a second close event. After a
// deferred close, or an interrupt, no event is under way, so close() sends a new one, which finds
// close_allowed_ set and skips the session. In the first case on_ended_ runs before the event is
// accepted.
void VaultApp::end() {
    close_allowed_ = true;
    if (!in_close_event_) {
        close();
    }
    if (on_ended_) {
        on_ended_();
    }
}

}  // namespace dolbrix
