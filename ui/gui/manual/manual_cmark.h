#pragma once
// The cmark-gfm conversion of the manual; only built when cmark-gfm is available.

#include <QString>

namespace dolbrix {

// Parses with the table extension, applies attribute lists, gives every heading a unique
// identifier from custom_slugify with "-", replaces a paragraph holding only [TOC] by the
// table of contents, and renders HTML. Raw HTML in the Markdown is left out.
QString cmark_markdown_to_html(const QString& markdown);

}  // namespace dolbrix
