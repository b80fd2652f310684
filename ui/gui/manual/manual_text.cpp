/*
 * Turns text into forms that are fit for HTML: heading identifiers, escaped text and a
 * preformatted page. The functions keep no state, and the preformatted fallback builds on the
 * escaping.
 */
#include "ui/gui/manual/manual_text.h"

#include <QList>

namespace dolbrix {

// With "-" as separator, "1. Lägg till fil!" becomes "1.-lagg-till-fil!" after the replacements
// and "1-lagg-till-fil" after the filter. A heading without letters or digits gives an empty
// string.
QString custom_slugify(const QString& value, const QString& separator) {
    // Lower case comes first because the replacements below match only the small letters ä, ö and
    // å.
    QString text = value.toLower();
    text.replace(QLatin1Char(' '), separator);
    text.replace(QStringLiteral("ä"), QStringLiteral("a"));
    text.replace(QStringLiteral("ö"), QStringLiteral("o"));
    text.replace(QStringLiteral("å"), QStringLiteral("a"));

    QString kept;
    kept.reserve(text.size());
    // Walk by code point so letters outside the Basic Multilingual Plane are judged whole.
    for (const char32_t cp : text.toUcs4()) {
        const QString ch = QString::fromUcs4(&cp, 1);
        if (QChar::isLetterOrNumber(cp) || ch == separator) {
            kept += ch;
        }
    }

    // Punctuation is gone by now, so separators it had shielded are at the ends and get stripped
    // too: "- Fil -" is "--fil--" here and ends as "fil".
    qsizetype start = 0;
    qsizetype end = kept.size();
    while (start < end && separator.contains(kept.at(start))) {
        ++start;
    }
    while (end > start && separator.contains(kept.at(end - 1))) {
        --end;
    }
    return kept.mid(start, end - start);
}

// One pass over the input, so the ampersand of an inserted reference is not escaped again: "<&"
// gives "&lt;&amp;".
QString escape_html(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        switch (ch.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '"':
                out += QStringLiteral("&quot;");
                break;
            case '\'':
                out += QStringLiteral("&#x27;");
                break;
            default:
                out += ch;
        }
    }
    return out;
}

QString fallback_markdown_to_html(const QString& markdown) {
    // Escaping before the removals is harmless to them: the "#" in "&#x27;" stands between "&" and
    // "x" and can never form a "##". A "### A" heading keeps one mark and becomes "# A".
    QString cleaned = escape_html(markdown);
    cleaned.remove(QStringLiteral("##"));
    cleaned.remove(QStringLiteral("**"));
    return QStringLiteral("<pre>") + cleaned + QStringLiteral("</pre>");
}

}  // namespace dolbrix
