/*
 * Builds the HTML page of the manual from a template that already holds the style sheet, a header
 * block with the logo or a heading, and a filler that joins these with the rendered content. The
 * template and the filler share the placeholder names as plain strings. A name changed in one must
 * change in the other, or the placeholder stays in the page as text.
 */
#include "ui/gui/manual/manual_page.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "ui/gui/manual/manual_text.h"

namespace dolbrix {

QString manual_page_template() {
    // The style sheet is joined in here and not through a placeholder, so fill_manual_template
    // scans it as part of the template: a "${" in the CSS would be read as the start of a
    // placeholder.
    return QStringLiteral(
               "<!DOCTYPE html>\n"
               "<html lang='sv'>\n"
               "<head>\n"
               "    <meta charset='utf-8'>\n"
               "    <meta name='viewport' content='width=device-width, initial-scale=1.0'>\n"
               "    <title>Dolbrix – Användarmanual</title>\n"
               "    <style>") +
           manual_style_sheet() +
           QStringLiteral(
               "</style>\n"
               "</head>\n"
               "<body>\n"
               "    <div class='wrapper'>\n"
               "        ${logo_block}\n"
               "        ${content}\n"
               "    </div>\n"
               "</body>\n"
               "</html>\n");
}

QString manual_logo_block(const QString& assets_dir) {
    const QFileInfo logo(QDir(assets_dir).filePath(QStringLiteral("dolbrix.png")));
    if (!logo.exists()) {
        return QStringLiteral("<div class='header'><h1>Dolbrix</h1></div>");
    }
    // The URI sits in a single-quoted attribute; a quote or ampersand in the path must not end
    // it early.
    const QString uri = QUrl::fromLocalFile(logo.absoluteFilePath()).toString(QUrl::FullyEncoded);
    // The inline max-height and width win over the ".header img" rule of the style sheet, so a new
    // logo size has to be set here as well.
    return QStringLiteral("<div class='header'><img src='") + escape_html(uri) +
           QStringLiteral("' alt='Dolbrix logo' style='max-height:140px; width:auto;'></div>");
}

// Both values go in as raw HTML, so text in them must be escaped beforehand. In "a${content}b" the
// opening is found at 1 and the brace at 10, the name is the 7 characters from 3, and the scan
// goes on at 11 with "b".
QString fill_manual_template(const QString& page_template, const QString& logo_block,
                             const QString& content) {
    QString page;
    page.reserve(page_template.size() + logo_block.size() + content.size());
    qsizetype pos = 0;
    while (pos < page_template.size()) {
        const qsizetype open = page_template.indexOf(QStringLiteral("${"), pos);
        if (open < 0) {
            break;
        }
        const qsizetype close = page_template.indexOf(QLatin1Char('}'), open + 2);
        if (close < 0) {
            // An opening without a closing brace ends the scan with pos still before it, so the
            // copy after the loop keeps that text unchanged.
            break;
        }
        const QStringView name = QStringView(page_template).mid(open + 2, close - open - 2);
        page += QStringView(page_template).mid(pos, open - pos);
        if (name == QLatin1String("logo_block")) {
            page += logo_block;
        } else if (name == QLatin1String("content")) {
            page += content;
        } else {
            // An unknown name is copied with its "${" and "}", hence the length close + 1 - open.
            page += QStringView(page_template).mid(open, close + 1 - open);
        }
        pos = close + 1;
    }
    // Copies what follows the last placeholder, or the whole template when it has none.
    page += QStringView(page_template).mid(pos);
    return page;
}

}  // namespace dolbrix
