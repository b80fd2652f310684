#pragma once
// Markdown to HTML for the manual: cmark-gfm with its table extension (fenced code is part of
// CommonMark), plus heading identifiers, a [TOC] table of contents and attribute lists, all
// worked on cmark's syntax tree.

#include <QString>

namespace dolbrix {

// Whether this build has the Markdown converter (cmark-gfm).
bool has_markdown_converter();

// The manual's body HTML: the converted Markdown, or without a converter the preformatted
// fallback.
QString markdown_to_html(const QString& markdown);

}  // namespace dolbrix
