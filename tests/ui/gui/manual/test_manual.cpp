// Showing the manual: finding and reading it, the page around it, the temporary file and the
// browser; the heading slugs, the plain fallback rendering, and the About box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>

#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "ui/gui/about.h"
#include "ui/gui/manual.h"
#include "ui/gui/manual/manual_markdown.h"
#include "ui/gui/manual/manual_page.h"
#include "ui/gui/manual/manual_text.h"

namespace dolbrix {
namespace {

using testing::read_file;
using testing::ScopedScriptedDialogs;
using testing::TempDir;

// Runs the manual from a Markdown file to what the user sees, with a recording URL opener and
// scripted dialogs in place of the desktop. The ShowManual fixture points TMPDIR at a folder of
// its own and swaps the global opener, and puts both back afterwards, so a test can count the
// pages written and read them again. The remaining tests call the building blocks directly: logo
// block, page template, style sheet, template filling, heading slugs, fallback rendering and the
// About box.
QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The program's own manual windows that are open now.
QList<QWidget*> manual_windows() {
    QList<QWidget*> found;
    // allWidgets also lists hidden widgets, and a closed window can stay there until its deferred
    // deletion runs, so visibility is checked along with the object name.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QStringLiteral("manual_window") && widget->isVisible()) {
            found.append(widget);
        }
    }
    return found;
}

// Records the URLs that would be opened, sends temporary files into a folder of the test's
// own, and answers every box from a script.
class ShowManual : public ::testing::Test {
  protected:
    void SetUp() override {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so whether
        // TMPDIR was set is kept separately for TearDown.
        saved_tmpdir_ = qgetenv("TMPDIR");
        had_tmpdir_ = qEnvironmentVariableIsSet("TMPDIR");
        std::filesystem::create_directory(temp_ / "tmp");
        qputenv("TMPDIR", (temp_ / "tmp").string().c_str());
        // set_url_opener hands back the opener it replaces. The lambda captures this fixture, so
        // it must not stay installed once the fixture is gone; TearDown puts the previous one
        // back.
        previous_opener_ =
            set_url_opener([this](const QUrl& url, const std::function<void()>& could_not_open) {
                opened_.append(url);
                if (!browser_starts_) {
                    // Called before the opener returns, so a test can look for the fallback window
                    // as soon as show_manual_file is done.
                    could_not_open();
                }
            });
    }
    void TearDown() override {
        set_url_opener(previous_opener_);
        if (had_tmpdir_) {
            qputenv("TMPDIR", saved_tmpdir_);
        } else {
            // A variable that was unset is removed again, since putting back an empty value would
            // leave it set for later tests.
            qunsetenv("TMPDIR");
        }
    }

    QString write_manual(std::string_view markdown) const {
        return qpath(manuals_.write("ANVÄNDARMANUAL.md", markdown));
    }
    // This folder is never created, so pages built with it get the text heading instead of the
    // logo.
    QString no_assets() const { return qpath(manuals_ / "no-assets"); }
    // The index must be in range, so callers assert the size of opened_ first.
    std::string opened_page(int index) const {
        return read_file(opened_.at(index).toLocalFile().toStdString());
    }
    QStringList temp_files() const { return QDir(qpath(temp_ / "tmp")).entryList(QDir::Files); }

    // Pages and manuals live in separate folders, so temp_files() counts pages and not the manuals
    // the tests write.
    TempDir temp_;
    TempDir manuals_;
    ScopedScriptedDialogs dialogs_;
    QList<QUrl> opened_;
    // Set to false before show_manual_file, this makes the opener record the URL and then report
    // failure.
    bool browser_starts_ = true;  // what the opener answers

  private:
    QByteArray saved_tmpdir_;
    bool had_tmpdir_ = false;
    UrlOpener previous_opener_;
};

TEST_F(ShowManual, MissingManualShowsManualSaknasAndOpensNothing) {
    show_manual_file(nullptr, qpath(manuals_ / "ANVÄNDARMANUAL.md"), no_assets());
    ASSERT_EQ(dialogs_->calls.size(), 1);
    EXPECT_EQ(dialogs_->calls[0].kind, "error");
    EXPECT_EQ(dialogs_->calls[0].title, "Manual saknas");
    EXPECT_EQ(dialogs_->calls[0].text, "Kunde inte hitta ANVÄNDARMANUAL.md.");
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_TRUE(temp_files().isEmpty());
}

TEST_F(ShowManual, UnreadableManualShowsFelWithTheReason) {
    // A folder passes the existence check and fails when read; so do bytes that are not UTF-8.
    const QString folder = qpath(manuals_ / "folder.md");
    std::filesystem::create_directory(manuals_ / "folder.md");
    // These are Latin-1 bytes. In UTF-8, E4 opens a three-byte sequence, but the next byte is a
    // plain k, so decoding has to fail.
    const QString latin1 = qpath(manuals_.write("latin1.md", "# R\xe4ksm\xf6rg\xe5s\n"));
    for (const QString& path : {folder, latin1}) {
        // Both paths share one recorder; without clearing it the second round would count two
        // calls.
        dialogs_->calls.clear();
        show_manual_file(nullptr, path, no_assets());
        ASSERT_EQ(dialogs_->calls.size(), 1) << path.toStdString();
        EXPECT_EQ(dialogs_->calls[0].kind, "error");
        EXPECT_EQ(dialogs_->calls[0].title, "Fel");
        EXPECT_TRUE(dialogs_->calls[0].text.startsWith("Kunde inte läsa manualen: "));
        // Longer than the fixed prefix means that some reason follows it.
        EXPECT_GT(dialogs_->calls[0].text.size(), QString("Kunde inte läsa manualen: ").size());
    }
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_TRUE(temp_files().isEmpty());
}

TEST_F(ShowManual, OpensTheWrittenPageInTheTemporaryFolder) {
    const QString manual = write_manual("# Välkommen\n\nDolbrix håller dina filer säkra.\n");
    show_manual_file(nullptr, manual, no_assets());

    EXPECT_TRUE(dialogs_->calls.isEmpty());
    ASSERT_EQ(opened_.size(), 1);
    ASSERT_TRUE(opened_[0].isLocalFile());
    const QFileInfo page(opened_[0].toLocalFile());
    // The page's folder is the one TMPDIR names, which shows that the variable is honoured when
    // the page is written.
    EXPECT_EQ(page.absolutePath(), QFileInfo(qpath(temp_ / "tmp")).absoluteFilePath());
    EXPECT_TRUE(page.fileName().endsWith(".html"));
    const QString html = QString::fromStdString(opened_page(0));
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("Dolbrix håller dina filer säkra."));
    // With no logo to be found, the header carries the program's name as a heading.
    EXPECT_TRUE(html.contains("<div class='header'><h1>Dolbrix</h1></div>"));
    // The browser took it: no window of the program's own.
    EXPECT_TRUE(manual_windows().isEmpty());
}

TEST_F(ShowManual, WithoutABrowserTheManualOpensInAWindowOfTheProgram) {
    browser_starts_ = false;
    QWidget main_window;
    main_window.resize(800, 500);
    main_window.show();
    show_manual_file(&main_window,
                     write_manual("# Välkommen\n\nDolbrix håller dina filer säkra.\n"),
                     no_assets());

    EXPECT_TRUE(dialogs_->calls.isEmpty());
    // The URL is recorded before the failure is reported, so one entry here means the window came
    // after an attempt with the browser.
    EXPECT_EQ(opened_.size(), 1);  // the browser was asked first
    const QList<QWidget*> windows = manual_windows();
    ASSERT_EQ(windows.size(), 1);
    QWidget* window = windows[0];
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Användarmanual"));
    // The parent was resized to 800 by 500 above; the manual window may not be larger than that in
    // either direction.
    EXPECT_LE(window->width(), 800);
    EXPECT_LE(window->height(), 500);
    const auto* browser = window->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Dolbrix håller dina filer säkra.")))
        << browser->toPlainText().toStdString();
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Välkommen")));

    // Closed like any window, it goes.
    window->close();
    // No event loop is running here, and a widget that deletes itself on close does so through a
    // deferred-delete event, so that event type is delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(manual_windows().isEmpty());
}

// The desktop's own opener, with an xdg-open that finds no program for the page, as on a desktop
// without a browser: it starts fine and then ends with an error, and the window opens instead.
TEST_F(ShowManual, AnXdgOpenThatFindsNoBrowserOpensTheManualInAWindow) {
    const TempDir bin;
    const std::filesystem::path script = bin.write(
        "xdg-open", "#!/bin/sh\necho \"no method available for opening '$1'\" >&2\nexit 3\n");
    // The script needs the execute bit, or the search through PATH would not accept it as a
    // program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const QByteArray saved_path = qgetenv("PATH");
    // The script's folder goes first so that it is found before an xdg-open installed on the
    // machine; the rest of PATH stays in place behind it.
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()) + ':' + saved_path);
    // Replaces the recording opener from SetUp with the real one for this test. TearDown still
    // restores the opener that was there before the fixture.
    set_url_opener(open_in_browser);

    QWidget main_window;
    main_window.show();
    show_manual_file(&main_window, write_manual("# Välkommen\n\nUtan webbläsare.\n"), no_assets());
    // The script's exit code is known only after the process has ended, so the event loop must
    // turn before the window can appear.
    const bool shown = testing::spin_until([] { return !manual_windows().isEmpty(); });
    // Restored before the first ASSERT, because a failed one returns at once and would leave the
    // changed PATH to the tests that follow.
    qputenv("PATH", saved_path);

    ASSERT_TRUE(shown);
    EXPECT_TRUE(dialogs_->calls.isEmpty());
    const auto* browser = manual_windows().at(0)->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Utan webbläsare.")));
    manual_windows().at(0)->close();
}

TEST_F(ShowManual, EveryCallWritesANewFileAndKeepsTheEarlierOnes) {
    const QString manual = write_manual("Text\n");
    for (int i = 0; i < 3; ++i) {
        show_manual_file(nullptr, manual, no_assets());
    }
    ASSERT_EQ(opened_.size(), 3);
    EXPECT_NE(opened_[0], opened_[1]);
    EXPECT_NE(opened_[1], opened_[2]);
    // The third comparison is needed: the first and second differing, and the second and third
    // differing, would still allow the first and third to be the same.
    EXPECT_NE(opened_[0], opened_[2]);
    EXPECT_EQ(temp_files().size(), 3);
    for (const QUrl& url : opened_) {
        EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << url.toString().toStdString();
    }
}

TEST_F(ShowManual, PlaceholderTextInTheManualReachesThePageAsWritten) {
    // The text holds both of the template's own placeholder names, which a second round of filling
    // would replace.
    const QString manual = write_manual("Skriv ${content} och ${logo_block} och $$ som text.\n");
    show_manual_file(nullptr, manual, no_assets());
    ASSERT_EQ(opened_.size(), 1);
    const QString html = QString::fromStdString(opened_page(0));
    EXPECT_TRUE(html.contains("Skriv ${content} och ${logo_block} och $$ som text."));
    // Had ${content} in the text been filled in, the paragraph would have been inserted into
    // itself and this word would occur more than once.
    EXPECT_EQ(html.count("Skriv "), 1);
    // In the same way, a filled ${logo_block} in the text would bring a second header.
    EXPECT_EQ(html.count("<div class='header'>"), 1);
}

TEST_F(ShowManual, NoTemporaryFileShowsFelAndOpensNothing) {
    // Overrides the folder from SetUp with one that does not exist. The manual itself is still
    // written, since manuals_ was created earlier, so the failure comes from the page.
    qputenv("TMPDIR", (temp_ / "no-such-folder").string().c_str());
    show_manual_file(nullptr, write_manual("Text\n"), no_assets());
    ASSERT_EQ(dialogs_->calls.size(), 1);
    EXPECT_EQ(dialogs_->calls[0].title, "Fel");
    EXPECT_TRUE(dialogs_->calls[0].text.startsWith("Kunde inte skapa temporär fil för manualen: "));
    EXPECT_TRUE(opened_.isEmpty());
    // Nothing may be written anywhere else instead, such as the working directory.
    EXPECT_TRUE(QDir::current().entryList({"dolbrix-manual-*"}).isEmpty());
}

TEST_F(ShowManual, ShipsWithAManualThatOpensWithTheLogo) {
    show_manual(nullptr, QString(DOLBRIX_SOURCE_ROOT_FOR_TESTS) + "/assets");
    EXPECT_TRUE(dialogs_->calls.isEmpty());
    ASSERT_EQ(opened_.size(), 1);
    const QString html = QString::fromStdString(opened_page(0));
    EXPECT_TRUE(html.contains("alt='Dolbrix logo'"));
    EXPECT_FALSE(html.contains("${content}"));
    // Tables, code blocks and a table of contents need the converter. Without one the manual is
    // shown through the plain fallback, so these checks would not hold.
    if (has_markdown_converter()) {
        EXPECT_TRUE(html.contains("<div class=\"toc\">"));
        EXPECT_TRUE(html.contains("<table"));
        EXPECT_TRUE(html.contains("<pre><code"));
        // The contents marker and the attribute lists that begin with {: are instructions to the
        // converter; if either reaches the page, it was not understood.
        EXPECT_FALSE(html.contains("[TOC]"));
        EXPECT_FALSE(html.contains("{:"));
    }
}

TEST(ManualPage, LogoBlockLinksTheLogoByFileUri) {
    TempDir dir;
    // The folder name has a space and a single quote: the space tests the URI encoding, and the
    // quote tests the HTML escaping, because the src attribute is itself in single quotes.
    std::filesystem::create_directory(dir / "assets 'x'");
    dir.write("assets 'x'/dolbrix.png", "png");
    const QString block = manual_logo_block(qpath(dir / "assets 'x'"));
    const QString uri =
        QUrl::fromLocalFile(qpath(dir / "assets 'x'/dolbrix.png")).toString(QUrl::FullyEncoded);
    EXPECT_EQ(block, "<div class='header'><img src='" + escape_html(uri) +
                         "' alt='Dolbrix logo' style='max-height:140px; width:auto;'></div>");
    // The quote in the folder's name cannot end the attribute.
    EXPECT_FALSE(block.mid(block.indexOf("src='") + 5).section('\'', 0, 0).contains("alt"));
    // A folder without the logo file gives the heading instead of a broken image.
    EXPECT_EQ(manual_logo_block(qpath(dir / "elsewhere")),
              "<div class='header'><h1>Dolbrix</h1></div>");
}

TEST(ManualPage, TemplateHasExactlyTheTwoPlaceholdersAndTheHeadItNeeds) {
    const QString page = manual_page_template();
    // A total of two, together with one of each name below, rules out a third placeholder, which
    // filling would leave visible on the page.
    EXPECT_EQ(page.count("${"), 2);
    EXPECT_EQ(page.count("${logo_block}"), 1);
    EXPECT_EQ(page.count("${content}"), 1);
    EXPECT_LT(page.indexOf("${logo_block}"), page.indexOf("${content}"));
    EXPECT_LT(page.indexOf("<div class='wrapper'>"), page.indexOf("${logo_block}"));
    for (const char* part : {"<!DOCTYPE html>", "<html lang='sv'>", "<meta charset='utf-8'>",
                             "content='width=device-width, initial-scale=1.0'",
                             "<title>Dolbrix – Användarmanual</title>", "<style>"}) {
        EXPECT_TRUE(page.contains(part)) << part;
    }
}

TEST(ManualPage, StyleSheetCarriesTheThemeValues) {
    const QString css = manual_style_sheet();
    // The values are matched as plain substrings, spaces included, so rewriting a rule in another
    // notation fails here even when it looks the same in a browser.
    for (const char* value : {"box-sizing: border-box",
                              "#1a0b2e 0%, #2d1b4e 50%, #4a2c6d 100%",
                              "color: #f5f3f0",
                              "max-width: 920px",
                              "padding: 40px 48px 80px",
                              "backdrop-filter: blur(20px)",
                              "0 0 0 1px rgba(212, 175, 55, 0.2)",
                              "color: #f4d03f",
                              "margin: 2.5em 0 1.2em",
                              "font-size: 2.75em",
                              "font-size: 2.2em",
                              "border-bottom: 3px solid",
                              "width: 60px",
                              "color: #f9e79f",
                              "color: #fdeaa8",
                              "text-align: justify",
                              "'JetBrains Mono', 'Fira Code', 'Cascadia Code', Consolas, monospace",
                              "overflow-x: auto",
                              "transition: width 0.3s",
                              "border-collapse: separate",
                              "rgba(42, 25, 70, 0.7)",
                              "padding: 16px 20px",
                              "text-transform: uppercase",
                              "letter-spacing: 0.5px",
                              "tr:nth-child(even) td",
                              "rgba(244, 208, 63, 0.1)",
                              "border-left: 4px solid #f4d03f",
                              "font-size: 60px",
                              "padding-left: 36px",
                              "li::marker",
                              "margin-bottom: 50px",
                              "scale(1.05)",
                              "color: #d4af37",
                              "margin: 4em 0",
                              "width: 20px",
                              "@media (max-width: 768px)",
                              "@media print",
                              "scroll-behavior: smooth",
                              "::selection"}) {
        EXPECT_TRUE(css.contains(value)) << value;
    }
}

TEST(ManualPage, FillingRunsOncePlaceholdersInValuesStay) {
    // Each value contains the other's placeholder. Replacing one name after the other would expand
    // the ${content} that came in with the logo; a single pass over the template leaves it as
    // text. The unknown ${other}, the lone $ and the unclosed ${open also stay as they are.
    const QString page =
        fill_manual_template("A ${logo_block} B ${content} C ${other} D $ E ${open",
                             "[logo ${content}]", "[body ${logo_block} $$]");
    EXPECT_EQ(page, "A [logo ${content}] B [body ${logo_block} $$] C ${other} D $ E ${open");
}

struct SlugCase {
    const char* heading;
    const char* slug;
};

// Readable case names in test listings.
void PrintTo(const SlugCase& c, std::ostream* os) {
    *os << c.heading;
}

// Runs its test once for each SlugCase, with the case read through GetParam().
class Slugify : public ::testing::TestWithParam<SlugCase> {};

TEST_P(Slugify, MakesTheHeadingIdentifier) {
    EXPECT_EQ(custom_slugify(QString::fromUtf8(GetParam().heading), "-"),
              QString::fromUtf8(GetParam().slug));
}

// Letters are lowered, å and ä become a, and ö becomes o, while ü stays. Each space becomes a
// separator and other marks vanish, so "Säkerhet & lösenord" loses its & but keeps both spaces
// around it as a double hyphen. A tab is dropped, not turned into a separator. Separators at the
// ends are trimmed, so "- Fråga? -" gives "fraga", and a heading of marks alone gives an empty
// slug.
INSTANTIATE_TEST_SUITE_P(Headings, Slugify,
                         ::testing::Values(SlugCase{"Kom igång", "kom-igang"},
                                           SlugCase{"Säkerhet & lösenord", "sakerhet--losenord"},
                                           SlugCase{"1. Introduktion", "1-introduktion"},
                                           SlugCase{"Über uns", "über-uns"},
                                           SlugCase{"Tab\there", "tabhere"},
                                           SlugCase{"ÅÄÖ åäö", "aao-aao"},
                                           SlugCase{"  Mellanslag  ", "mellanslag"},
                                           SlugCase{"- Fråga? -", "fraga"}, SlugCase{"!!!", ""},
                                           SlugCase{"Steg 2: Lägg till", "steg-2-lagg-till"}));

TEST(Slugify, UsesTheSeparatorItIsGiven) {
    // The two spaces become two underscores and are not merged, while the underscore at the end is
    // trimmed like any separator at an edge.
    EXPECT_EQ(custom_slugify("Öppna  valv_", "_"), "oppna__valv");
}

TEST(FallbackRendering, StripsMarkdownMarksAndEscapes) {
    EXPECT_EQ(fallback_markdown_to_html("## Titel\n"), "<pre> Titel\n</pre>");
    // Marks are removed in pairs: three signs leave one behind, four leave none, and the space
    // after them stays. Asterisks go the same way, so ***mer*** keeps one on each side.
    EXPECT_EQ(fallback_markdown_to_html("### Under"), "<pre># Under</pre>");
    EXPECT_EQ(fallback_markdown_to_html("#### Fyra"), "<pre> Fyra</pre>");
    EXPECT_EQ(fallback_markdown_to_html("**fet** och ***mer***"), "<pre>fet och *mer*</pre>");
    // Each character is escaped exactly once. If & were handled after <, the &lt; already written
    // would turn into &amp;lt;.
    EXPECT_EQ(fallback_markdown_to_html("<a href=\"x\">'&'</a>"),
              "<pre>&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;</pre>");
}

TEST(AboutBox, ShowsTheNoticeInAnInformationBox) {
    ScopedScriptedDialogs dialogs;
    show_about(nullptr);
    ASSERT_EQ(dialogs->calls.size(), 1);
    EXPECT_EQ(dialogs->calls[0].kind, "information");
    EXPECT_EQ(dialogs->calls[0].title, "Om Dolbrix");
    EXPECT_EQ(dialogs->calls[0].text, COMMERCIAL_NOTICE);
}

TEST(AboutBox, NoticeNamesProgramVersionRightsHolderAndLicence) {
    const QStringList paragraphs = COMMERCIAL_NOTICE.split("\n\n");
    // An ASSERT, because the lines below index the three paragraphs.
    ASSERT_EQ(paragraphs.size(), 3);
    EXPECT_TRUE(paragraphs[0].startsWith("Dolbrix v1.0"));
    EXPECT_TRUE(paragraphs[1].contains("Dolbrix-projektet"));
    // Accepts any year from 2000 to 2099, so a new year in the notice does not break the test; the
    // word boundaries keep it from matching inside a longer number.
    EXPECT_TRUE(paragraphs[1].contains(QRegularExpression("\\b20\\d\\d\\b")));
    EXPECT_TRUE(paragraphs[2].contains("Kommersiell användning"));
    EXPECT_TRUE(paragraphs[2].contains("licens"));
}

}  // namespace
}  // namespace dolbrix
