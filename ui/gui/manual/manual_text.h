#pragma once
// Text helpers of the manual page: heading identifiers, HTML escaping and the plain
// preformatted rendering used when no Markdown converter is built in.

#include <QString>

namespace dolbrix {

// The identifier of a heading: lower case, spaces turned into the separator, å/ä/ö folded to
// a/a/o, then only Unicode letters, digits and separator characters kept, and separator
// characters stripped from both ends. Runs of separators inside are kept.
QString custom_slugify(const QString& value, const QString& separator);

// &, <, >, " and ' as character references.
QString escape_html(const QString& text);

// The manual as preformatted text: escaped, every "##" then every "**" removed, in <pre>.
QString fallback_markdown_to_html(const QString& markdown);

}  // namespace dolbrix
