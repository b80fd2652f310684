/*
 * Chooses the manual's Markdown renderer at compile time. Both functions sit in the same
 * DOLBRIX_WITH_CMARK branch, so the reported converter and the one that runs cannot disagree.
 */
#include "ui/gui/manual/manual_markdown.h"

#include "ui/gui/manual/manual_text.h"

#ifdef DOLBRIX_WITH_CMARK
#include "ui/gui/manual/manual_cmark.h"
#endif

namespace dolbrix {

#ifdef DOLBRIX_WITH_CMARK

bool has_markdown_converter() {
    return true;
}

QString markdown_to_html(const QString& markdown) {
    return cmark_markdown_to_html(markdown);
}

#else

bool has_markdown_converter() {
    return false;
}

QString markdown_to_html(const QString& markdown) {
    return fallback_markdown_to_html(markdown);
}

#endif

}  // namespace dolbrix
