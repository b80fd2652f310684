#include "ui/gui/app_entry.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QTranslator>
#include <exception>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <sys/prctl.h>
#include <sys/resource.h>

#include "ui/gui/interrupt.h"
#include "ui/gui/qt_swedish.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

// Qt cannot carry an exception through its event loop. Failures that escape an event handler
// are caught here instead, the loop is ended, and the window entry throws them again, so the
// program frame reports them like any other failure.
class GuardedApplication : public QApplication {
  public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
            exit(1);
            return false;
        }
    }

    std::exception_ptr failure;
};

}  // namespace

bool install_qt_translations() {
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT(app != nullptr);
    static const char* const kInstalled = "dolbrix_qt_translations";
    if (app->property(kInstalled).toBool()) {
        return true;
    }
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Qt's per-module catalogue where there is one; otherwise the older catalogue of all of Qt,
    // which is what Debian ships for Swedish.
    bool loaded = false;
    for (const QString& name : {QStringLiteral("qtbase_sv"), QStringLiteral("qt_sv")}) {
        auto* translator = new QTranslator(app);
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator)) {
            loaded = true;
            break;
        }
        delete translator;
    }
    // The program's own words for what the catalogue lacks; installed last, so asked first.
    QCoreApplication::installTranslator(new QtSwedish(app));
    // Qt's dialogs take dates, sizes and the names of file types (from the system's MIME
    // database) in the default locale's language.
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    app->setProperty(kInstalled, true);
    return loaded;
}

WindowExit run_window_entry(const std::function<void(VaultApp&)>& on_ready) {
    // No command-line options: Qt sees the program name only.
    static int argc = 1;
    static char name[] = "dolbrix";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<GuardedApplication> owned_app;
    if (QCoreApplication::instance() == nullptr) {
        owned_app = std::make_unique<GuardedApplication>(argc, argv);
    }
    install_qt_translations();

    bool ended = false;
    {
        VaultApp window;
        window.set_on_ended([&ended] {
            ended = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                Qt::QueuedConnection);
        });
        InterruptWatcher interrupts([&window] { window.request_interrupt(); });
        window.show();
        if (on_ready) {
            on_ready(window);
        }
        // Another window closing must not end the run, only this one.
        while (!ended) {
            QCoreApplication::exec();
            if (owned_app && owned_app->failure) {
                std::rethrow_exception(owned_app->failure);
            }
        }
        if (window.interrupted()) {
            return WindowExit::Interrupted;
        }
    }
    return WindowExit::Closed;
}

void disable_core_dumps() noexcept {
    // Both are best effort: neither can fail for an ordinary process, and the program is still
    // usable if one did.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int run_program(std::ostream& out, const std::vector<DependencyProbe>& probes,
                const std::function<WindowExit()>& window_entry) {
    disable_core_dumps();
    // From here on an interrupt is recorded rather than ending the process on the spot; the
    // window entry picks it up as soon as its event loop runs.
    InterruptWatcher::install();
    out << "Dolbrix v1.0 - Säker filkryptering\n" << std::string(50, '=') << std::endl;
    if (!check_dependencies(probes, out)) {
        return 1;
    }
    if (InterruptWatcher::take_pending()) {
        // Interrupted during the check: no window is built.
        out << "\nAvbrytet av användare" << std::endl;
        return 0;
    }
    try {
        const WindowExit exit = window_entry();
        if (exit == WindowExit::Interrupted) {
            out << "\nAvbrytet av användare" << std::endl;
        }
        return 0;
    } catch (const std::exception& e) {
        out << "Ett oväntat fel uppstod: " << e.what() << std::endl;
    } catch (...) {
        out << "Ett oväntat fel uppstod: okänt fel" << std::endl;
    }
    return 1;
}

}  // namespace dolbrix
