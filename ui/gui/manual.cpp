#include "ui/gui/manual.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <utility>

#include "ui/dialogs.h"
#include "ui/gui/manual/manual_markdown.h"
#include "ui/gui/manual/manual_page.h"
#include "ui/gui/resources.h"

namespace dolbrix {
namespace {

const QString MANUAL_FILE = QStringLiteral("ANVÄNDARMANUAL.md");
// The window's size: it fits beside the main window at its smallest (800 x 500).
constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 500;

UrlOpener& url_opener() {
    static UrlOpener opener = open_in_browser;
    return opener;
}

struct ReadResult {
    std::optional<QString> text;
    QString error;
};

ReadResult read_utf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, file.errorString()};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {std::nullopt, file.errorString()};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return {std::nullopt, QStringLiteral("filen är inte giltig UTF-8")};
    }
    return {std::move(text), {}};
}

struct TempPage {
    QString path;  // empty until the page has been written
    QString error;
};

// Writes the page to a new, uniquely named file that is kept after closing. The path is known
// once the page is in the file, so a failure at flushing or closing leaves it set.
TempPage write_temp_page(const QString& page) {
    // Qt reports a temporary folder that does not exist as an empty path; the page would
    // then land in the working directory.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty()) {
        return {{}, QStringLiteral("mappen för temporära filer finns inte")};
    }
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("dolbrix-manual-XXXXXX.html")));
    file.setAutoRemove(true);  // until the page is written, so a half-made file goes away
    if (!file.open()) {
        return {{}, file.errorString()};
    }
    const QByteArray bytes = page.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        return {{}, file.errorString()};
    }
    file.setAutoRemove(false);
    TempPage result{file.fileName(), {}};
    const bool flushed = file.flush();
    file.close();
    if (!flushed || file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
    }
    return result;
}

}  // namespace

void open_in_browser(const QUrl& url, const std::function<void()>& could_not_open) {
    const QString xdg_open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdg_open.isEmpty()) {
        if (!QDesktopServices::openUrl(url)) {
            could_not_open();
        }
        return;
    }
    // Run, not started detached, so that its exit status tells whether it found a program for
    // the page: with no browser installed it ends at once with an error. Without a parent and
    // never destroyed while it runs, so that closing Dolbrix does not end a browser that
    // xdg-open became.
    auto* process = new QProcess();
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, [process, could_not_open](auto error) {
        if (error == QProcess::FailedToStart) {
            could_not_open();
            process->deleteLater();
        }
    });
    QObject::connect(process, &QProcess::finished,
                     [process, could_not_open](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) {
                             could_not_open();
                         }
                         process->deleteLater();
                     });
    process->start(xdg_open, {url.toString(QUrl::FullyEncoded)});
}

UrlOpener set_url_opener(UrlOpener opener) {
    return std::exchange(url_opener(), std::move(opener));
}

QString build_manual_page(const QString& markdown, const QString& assets_dir) {
    return fill_manual_template(manual_page_template(), manual_logo_block(assets_dir),
                                markdown_to_html(markdown));
}

void show_manual(QWidget* parent, const QString& assets_dir) {
    show_manual_file(parent, resource_path({MANUAL_FILE}), assets_dir);
}

void show_manual_file(QWidget* parent, const QString& manual_path, const QString& assets_dir) {
    if (!QFileInfo::exists(manual_path)) {
        Dialogs::current().error(parent, QStringLiteral("Manual saknas"),
                                 QStringLiteral("Kunde inte hitta ANVÄNDARMANUAL.md."));
        return;
    }
    const ReadResult manual = read_utf8(manual_path);
    if (!manual.text) {
        Dialogs::current().error(parent, QStringLiteral("Fel"),
                                 QStringLiteral("Kunde inte läsa manualen: ") + manual.error);
        return;
    }

    const QString page = build_manual_page(*manual.text, assets_dir);
    const TempPage temp = write_temp_page(page);
    if (!temp.error.isEmpty()) {
        Dialogs::current().error(
            parent, QStringLiteral("Fel"),
            QStringLiteral("Kunde inte skapa temporär fil för manualen: ") + temp.error);
        if (temp.path.isEmpty()) {
            return;
        }
        // The page went in but closing failed: write it once more in full.
        QFile again(temp.path);
        if (again.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            again.write(page.toUtf8());
        }
    }
    // The answer may come after this call: the main window may be gone by then.
    url_opener()(
        QUrl::fromLocalFile(temp.path),
        [parent = QPointer<QWidget>(parent), had_parent = parent != nullptr, page, assets_dir] {
            if (had_parent && parent.isNull()) {
                return;
            }
            show_manual_window(parent.data(), page, assets_dir);
        });
}

QWidget* show_manual_window(QWidget* parent, const QString& page, const QString& assets_dir) {
    auto* window = new QWidget(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("manual_window"));
    window->setWindowTitle(QStringLiteral("Användarmanual"));
    auto* browser = new QTextBrowser(window);
    browser->setObjectName(QStringLiteral("manual_browser"));
    // The logo and any picture the page names are found beside the program's other assets.
    browser->setSearchPaths({assets_dir});
    browser->setOpenExternalLinks(true);
    browser->setHtml(page);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    QSize size(kWindowWidth, kWindowHeight);
    if (const QScreen* screen =
            parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    window->resize(size);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace dolbrix
