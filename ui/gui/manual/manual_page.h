#pragma once
// The HTML page around the rendered manual: a fixed template with two placeholders, the logo
// block and the style sheet.

#include <QString>

namespace dolbrix {

// The page with the placeholders ${logo_block} and ${content} still in it.
QString manual_page_template();
QString manual_style_sheet();

// The logo from "dolbrix.png" in the assets folder as a file URI, or the product name as a
// heading when there is no such file.
QString manual_logo_block(const QString& assets_dir);

// Puts the two values in place of their placeholders in one pass over the template only:
// what is inserted is never scanned again, and any other "${...}" is left as it stands.
QString fill_manual_template(const QString& page_template, const QString& logo_block,
                             const QString& content);

}  // namespace dolbrix
