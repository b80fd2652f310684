/*
 * Turns Markdown into HTML: cmark-gfm parses it to a tree, the tree is edited in place, and the
 * blocks are then written out here so that they can carry attributes. Converter's run collects
 * headings, paragraphs and tables, moves the attribute lists from their text into attributes_,
 * gives the headings ids while filling toc_, and renders last. Rendering is const and reads what
 * the earlier steps left behind. Inline content, and blocks with no case of their own here, go to
 * cmark's renderer. All of it is compiled only when DOLBRIX_WITH_CMARK is defined.
 */
#include "ui/gui/manual/manual_cmark.h"

#ifdef DOLBRIX_WITH_CMARK

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ui/gui/manual/manual_attributes.h"
#include "ui/gui/manual/manual_text.h"

namespace dolbrix {
namespace {

// The table extension gets its node type when it is registered, so a table cannot be a case label
// and is told by its type name.
bool is_type(cmark_node* node, const char* name) {
    return node != nullptr && std::strcmp(cmark_node_get_type_string(node), name) == 0;
}

QString literal(cmark_node* node) {
    return QString::fromUtf8(cmark_node_get_literal(node));
}

// The text a reader sees in a node, without markup.
QString plain_text(cmark_node* node) {
    QString text;
    for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
         child = cmark_node_next(child)) {
        switch (cmark_node_get_type(child)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
                text += literal(child);
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                // A line break counts as a blank, or the words on either side would run together
                // in the id and the contents.
                text += QLatin1Char(' ');
                break;
            case CMARK_NODE_HTML_INLINE:
                break;
            default:
                // Emphasis, links and the like add only the text inside them: "Use **this** now"
                // gives "Use this now".
                text += plain_text(child);
        }
    }
    return text;
}

// Frees the node and its children, so no pointer to them may be used after. The steps below pass
// in only text nodes, line breaks and table rows, which keeps the pointers in headings_,
// paragraphs_, tables_ and attributes_ valid.
void remove_node(cmark_node* node) {
    cmark_node_unlink(node);
    cmark_node_free(node);
}

// Works on one text: the constructor parses it and run is called once, since a second call would
// collect the nodes and fill toc_ again.
class Converter {
  public:
    explicit Converter(const QString& markdown) {
        cmark_gfm_core_extensions_ensure_registered();
        parser_ = cmark_parser_new(OPTIONS);
        if (cmark_syntax_extension* table = cmark_find_syntax_extension("table")) {
            cmark_parser_attach_syntax_extension(parser_, table);
        }
        const QByteArray utf8 = markdown.toUtf8();
        cmark_parser_feed(parser_, utf8.constData(), static_cast<size_t>(utf8.size()));
        document_ = cmark_parser_finish(parser_);
        // Delimiters that did not become markup stay as separate text nodes; joined, an
        // attribute list or [TOC] is one text node.
        cmark_consolidate_text_nodes(document_);
    }
    ~Converter() {
        cmark_node_free(document_);
        cmark_parser_free(parser_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    QString run() {
        collect(document_);
        // The lists come out before the headings are named, so that {: #start} sets the id and
        // stays out of the name. Naming comes before rendering because [TOC] may stand above the
        // headings it lists.
        for (cmark_node* heading : headings_) {
            take_heading_attributes(heading);
        }
        for (cmark_node* paragraph : paragraphs_) {
            take_trailing_attribute_line(paragraph);
        }
        for (cmark_node* table : tables_) {
            take_table_attribute_row(table);
        }
        name_headings();
        QString html;
        render_block(document_, html);
        return html;
    }

  private:
    static constexpr int OPTIONS = CMARK_OPT_DEFAULT;

    // Keeps document order, which the contents and the numbering of ids follow. It goes down into
    // quotes, lists and items but not into the blocks it collects, whose children are inline nodes
    // or table rows.
    void collect(cmark_node* node) {
        for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
             child = cmark_node_next(child)) {
            const cmark_node_type type = cmark_node_get_type(child);
            if (type == CMARK_NODE_HEADING) {
                headings_.push_back(child);
            } else if (type == CMARK_NODE_PARAGRAPH) {
                paragraphs_.push_back(child);
            } else if (is_type(child, "table")) {
                tables_.push_back(child);
            } else {
                collect(child);
            }
        }
    }

    // "## Title {: #id .class}" sets the heading's attributes.
    void take_heading_attributes(cmark_node* heading) {
        // A list at the end of the heading sits in its last child. "Setup {: #s}" is one text node
        // and is cut to "Setup"; when a code span comes before the list, the last text holds
        // nothing else and is removed.
        cmark_node* last = cmark_node_last_child(heading);
        if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_TEXT) {
            return;
        }
        const auto split = split_heading_attributes(literal(last));
        if (!split) {
            return;
        }
        attributes_[heading].merge(split->attributes);
        if (split->text.isEmpty()) {
            remove_node(last);
        } else {
            cmark_node_set_literal(last, split->text.toUtf8().constData());
        }
    }

    // A line holding only an attribute list, right under a paragraph's (or a list's) last
    // line, belongs to that block; Markdown joins it to the paragraph as its last line.
    void take_trailing_attribute_line(cmark_node* paragraph) {
        cmark_node* last = cmark_node_last_child(paragraph);
        if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_TEXT) {
            return;
        }
        cmark_node* before = cmark_node_previous(last);
        // Without a break before it the text is the whole paragraph or follows other markup on the
        // same line, and is left as it is.
        if (before == nullptr || (cmark_node_get_type(before) != CMARK_NODE_SOFTBREAK &&
                                  cmark_node_get_type(before) != CMARK_NODE_LINEBREAK)) {
            return;
        }
        const auto attributes = parse_attribute_list(literal(last));
        if (!attributes) {
            return;
        }
        remove_node(last);
        remove_node(before);
        attributes_[owner_of_trailing_line(paragraph)].merge(*attributes);
    }

    // The last paragraph of a list's last item ends the list: a line after it is the list's.
    static cmark_node* owner_of_trailing_line(cmark_node* paragraph) {
        cmark_node* item = cmark_node_parent(paragraph);
        // For "- one", "- two" and then "{: .steps}" the paragraph is in the last item, so the
        // list gets the class. Under an item with more items after it, the paragraph itself gets
        // the attributes.
        if (cmark_node_next(paragraph) != nullptr || item == nullptr ||
            cmark_node_get_type(item) != CMARK_NODE_ITEM || cmark_node_next(item) != nullptr) {
            return paragraph;
        }
        return cmark_node_parent(item);
    }

    // Under a table the line becomes one more row: its first cell holds the list and the
    // others are empty.
    void take_table_attribute_row(cmark_node* table) {
        cmark_node* row = cmark_node_last_child(table);
        if (row == nullptr || cmark_gfm_extensions_get_table_row_is_header(row)) {
            return;
        }
        cmark_node* first = cmark_node_first_child(row);
        if (first == nullptr) {
            return;
        }
        for (cmark_node* cell = cmark_node_next(first); cell != nullptr;
             cell = cmark_node_next(cell)) {
            if (cmark_node_first_child(cell) != nullptr) {
                return;
            }
        }
        cmark_node* text = cmark_node_first_child(first);
        // Markup in the first cell means more than one node or one of another kind, so the row is
        // kept as data.
        if (text == nullptr || cmark_node_next(text) != nullptr ||
            cmark_node_get_type(text) != CMARK_NODE_TEXT) {
            return;
        }
        const auto attributes = parse_attribute_list(literal(text));
        if (!attributes) {
            return;
        }
        remove_node(row);
        attributes_[table].merge(*attributes);
    }

    // Every heading gets an identifier; ids written by hand are kept and never handed out
    // again.
    void name_headings() {
        UniqueIds ids;
        // All ids written by hand are reserved before the first one is made up, since such an id
        // may stand further down. If two headings both give the slug start, they get start and
        // start_1; with a written start elsewhere they get start_1 and start_2.
        for (const auto& [node, attributes] : attributes_) {
            if (!attributes.id.isEmpty()) {
                ids.reserve(attributes.id);
            }
        }
        for (cmark_node* heading : headings_) {
            const QString name = plain_text(heading).trimmed();
            HtmlAttributes& attributes = attributes_[heading];
            if (attributes.id.isEmpty()) {
                attributes.id = ids.unique(custom_slugify(name, QStringLiteral("-")));
            }
            toc_.append(TocEntry{cmark_node_get_heading_level(heading), attributes.id, name});
        }
    }

    // A result that is not empty begins with a blank, so callers put it right behind the tag name.
    QString attributes_of(cmark_node* node) const {
        const auto it = attributes_.find(node);
        return it == attributes_.end() ? QString() : it->second.to_html();
    }

    void render_inlines(cmark_node* node, QString& html) const {
        for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
             child = cmark_node_next(child)) {
            render_with_cmark(child, html);
        }
    }

    void render_with_cmark(cmark_node* node, QString& html) const {
        // cmark allocates the string and leaves it to the caller to free. The extensions come from
        // the parser, which must therefore live until rendering is over.
        char* rendered =
            cmark_render_html(node, OPTIONS, cmark_parser_get_syntax_extensions(parser_));
        html += QString::fromUtf8(rendered);
        std::free(rendered);
    }

    void render_children(cmark_node* node, QString& html) const {
        for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
             child = cmark_node_next(child)) {
            render_block(child, html);
        }
    }

    // Looks at the direct parent and grandparent only, so a paragraph in a quote inside a tight
    // item is not counted and keeps its tags. A top-level paragraph has no grandparent.
    static bool in_tight_list(cmark_node* paragraph) {
        cmark_node* item = cmark_node_parent(paragraph);
        cmark_node* list = item != nullptr ? cmark_node_parent(item) : nullptr;
        return list != nullptr && cmark_node_get_type(list) == CMARK_NODE_LIST &&
               cmark_node_get_list_tight(list) != 0;
    }

    void render_block(cmark_node* node, QString& html) const {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_DOCUMENT:
                render_children(node, html);
                return;
            case CMARK_NODE_HEADING: {
                const QString level = QString::number(cmark_node_get_heading_level(node));
                html += QStringLiteral("<h") + level + attributes_of(node) + QLatin1Char('>');
                render_inlines(node, html);
                html += QStringLiteral("</h") + level + QStringLiteral(">\n");
                return;
            }
            case CMARK_NODE_PARAGRAPH:
                render_paragraph(node, html);
                return;
            case CMARK_NODE_BLOCK_QUOTE:
                html += QStringLiteral("<blockquote>\n");
                render_children(node, html);
                html += QStringLiteral("</blockquote>\n");
                return;
            case CMARK_NODE_LIST:
                render_list(node, html);
                return;
            case CMARK_NODE_ITEM:
                html += QStringLiteral("<li>");
                for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
                     child = cmark_node_next(child)) {
                    // Text in a tight item follows the tag directly, while a nested list or a
                    // loose paragraph starts on a new line.
                    if (cmark_node_get_type(child) != CMARK_NODE_PARAGRAPH ||
                        !in_tight_list(child)) {
                        html += QLatin1Char('\n');
                    }
                    render_block(child, html);
                }
                html += QStringLiteral("</li>\n");
                return;
            default:
                break;
        }
        if (is_type(node, "table")) {
            render_table(node, html);
        } else {
            // Code blocks, thematic breaks, raw HTML (left out): cmark's own rendering.
            render_with_cmark(node, html);
        }
    }

    void render_paragraph(cmark_node* node, QString& html) const {
        cmark_node* only = cmark_node_first_child(node);
        // The marker must be alone in its paragraph; [TOC] inside a sentence stays as text. toc_
        // is complete by now, so the list also has the headings further down.
        if (only != nullptr && cmark_node_next(only) == nullptr &&
            cmark_node_get_type(only) == CMARK_NODE_TEXT &&
            literal(only).trimmed() == QLatin1String("[TOC]")) {
            html += render_toc(toc_);
            return;
        }
        const QString attributes = attributes_of(node);
        // Paragraphs in a tight list get no tags, unless there are attributes, which need a tag to
        // sit on.
        if (in_tight_list(node) && attributes.isEmpty()) {
            render_inlines(node, html);
            return;
        }
        html += QStringLiteral("<p") + attributes + QLatin1Char('>');
        render_inlines(node, html);
        html += QStringLiteral("</p>\n");
    }

    void render_list(cmark_node* node, QString& html) const {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        QString open = ordered ? QStringLiteral("<ol") : QStringLiteral("<ul");
        if (ordered && cmark_node_get_list_start(node) != 1) {
            open += QStringLiteral(" start=\"") + QString::number(cmark_node_get_list_start(node)) +
                    QLatin1Char('"');
        }
        html += open + attributes_of(node) + QStringLiteral(">\n");
        render_children(node, html);
        html += ordered ? QStringLiteral("</ol>\n") : QStringLiteral("</ul>\n");
    }

    void render_table(cmark_node* table, QString& html) const {
        const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
        const int columns = cmark_gfm_extensions_get_table_columns(table);
        html += QStringLiteral("<table") + attributes_of(table) + QStringLiteral(">\n");
        bool body_open = false;
        for (cmark_node* row = cmark_node_first_child(table); row != nullptr;
             row = cmark_node_next(row)) {
            // The header row gets its own thead, and tbody opens at the first row after it. A
            // table of only a header, as may be left once its attribute row is taken, gets no
            // tbody.
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
            if (header) {
                html += QStringLiteral("<thead>\n");
            } else if (!body_open) {
                html += QStringLiteral("<tbody>\n");
                body_open = true;
            }
            html += QStringLiteral("<tr>\n");
            int column = 0;
            for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr;
                 cell = cmark_node_next(cell), ++column) {
                const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
                html += QLatin1Char('<') + tag;
                const char align = column < columns && alignments != nullptr
                                       ? static_cast<char>(alignments[column])
                                       : '\0';
                // The column's marker in the Markdown decides: :---, :---: and ---: give l, c and
                // r, and a plain --- gives none of them, so the cell gets no style.
                if (align == 'l' || align == 'c' || align == 'r') {
                    const char* side = align == 'l' ? "left" : align == 'c' ? "center" : "right";
                    html += QStringLiteral(" style=\"text-align: %1;\"").arg(QLatin1String(side));
                }
                html += QLatin1Char('>');
                render_inlines(cell, html);
                html += QStringLiteral("</") + tag + QStringLiteral(">\n");
            }
            html += QStringLiteral("</tr>\n");
            if (header) {
                html += QStringLiteral("</thead>\n");
            }
        }
        if (body_open) {
            html += QStringLiteral("</tbody>\n");
        }
        html += QStringLiteral("</table>\n");
    }

    cmark_parser* parser_ = nullptr;
    // Owns the nodes that the vectors and the map point to.
    cmark_node* document_ = nullptr;
    std::vector<cmark_node*> headings_;
    std::vector<cmark_node*> paragraphs_;
    std::vector<cmark_node*> tables_;
    // Keyed by node address, so its order means nothing; the order of ids comes from headings_.
    std::unordered_map<cmark_node*, HtmlAttributes> attributes_;
    QList<TocEntry> toc_;
};

}  // namespace

QString cmark_markdown_to_html(const QString& markdown) {
    return Converter(markdown).run();
}

}  // namespace dolbrix

#endif  // DOLBRIX_WITH_CMARK
