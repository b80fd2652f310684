/*
 * Reads attribute lists such as {: #id .class key="value"} out of Markdown text, writes them as
 * HTML attributes, and makes unique ids and a nested table of contents. parse_attribute_list and
 * split_heading_attributes decide whether and where a list stands; both leave its inside to
 * parse_body. Values, ids and names are held raw and escaped on the way out, in to_html and
 * render_toc. UniqueIds is what remembers anything between calls: the ids already taken.
 */
#include "ui/gui/manual/manual_attributes.h"

#include <QRegularExpression>
#include <memory>
#include <vector>

#include "ui/gui/manual/manual_text.h"

namespace dolbrix {
namespace {

// The inside of a list: anything up to the closing brace, on one line.
const QString LIST_BODY = QStringLiteral(R"(\{:?[ \t]*([^}\n]*?)[ \t]*\})");

// to_html writes keys without escaping, so this pattern is what keeps blanks, quotes and angle
// brackets out of them.
bool valid_attribute_name(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_:][-A-Za-z0-9_:.]*$"));
    return pattern.match(name).hasMatch();
}

// The order of the alternatives matters: the quoted forms come first, so that title="A b" is one
// value and is not split at the blank. For example, #top .wide title="A b" gives the id top, the
// class wide and the pair title, A b.
HtmlAttributes parse_body(const QString& body) {
    // key="value", key='value', key=value, or a bare word (#id, .class, or a flag).
    static const QRegularExpression token(
        QStringLiteral(R"re(([^\s=]+)="([^"]*)"|([^\s=]+)='([^']*)'|([^\s=]+)=(\S+)|(\S+))re"));
    HtmlAttributes attributes;
    auto add = [&attributes](const QString& key, const QString& value) {
        if (key == QLatin1String("id")) {
            attributes.id = value;
        } else if (key == QLatin1String("class")) {
            attributes.classes += value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else if (valid_attribute_name(key)) {
            // Going through merge makes a key repeated within one list keep its last value.
            attributes.merge(HtmlAttributes{{}, {}, {{key, value}}});
        }
    };
    auto it = token.globalMatch(body);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.hasCaptured(1)) {
            add(m.captured(1), m.captured(2));
        } else if (m.hasCaptured(3)) {
            add(m.captured(3), m.captured(4));
        } else if (m.hasCaptured(5)) {
            add(m.captured(5), m.captured(6));
        } else {
            const QString word = m.captured(7);
            if (word.startsWith(QLatin1Char('#')) && word.size() > 1) {
                attributes.id = word.mid(1);
            } else if (word.startsWith(QLatin1Char('.')) && word.size() > 1) {
                attributes.classes += word.mid(1);
            } else if (valid_attribute_name(word)) {
                // A flag has no value of its own and gets its name: hidden becomes
                // hidden="hidden". A lone # or . is no valid name and is dropped.
                add(word, word);
            }
        }
    }
    return attributes;
}

}  // namespace

void HtmlAttributes::merge(const HtmlAttributes& more) {
    if (!more.id.isEmpty()) {
        id = more.id;
    }
    classes += more.classes;
    for (const auto& [key, value] : more.others) {
        bool replaced = false;
        for (auto& existing : others) {
            if (existing.first == key) {
                existing.second = value;
                replaced = true;
            }
        }
        if (!replaced) {
            others.append({key, value});
        }
    }
}

QString HtmlAttributes::to_html() const {
    QString html;
    if (!id.isEmpty()) {
        html += QStringLiteral(" id=\"") + escape_html(id) + QLatin1Char('"');
    }
    if (!classes.isEmpty()) {
        html += QStringLiteral(" class=\"") + escape_html(classes.join(QLatin1Char(' '))) +
                QLatin1Char('"');
    }
    for (const auto& [key, value] : others) {
        html +=
            QLatin1Char(' ') + key + QStringLiteral("=\"") + escape_html(value) + QLatin1Char('"');
    }
    return html;
}

std::optional<HtmlAttributes> parse_attribute_list(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^\\s*") + LIST_BODY +
                                          QStringLiteral("\\s*$"));
    const QRegularExpressionMatch m = whole.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return parse_body(m.captured(1));
}

std::optional<SplitHeading> split_heading_attributes(const QString& text) {
    // The list must stand apart from the title: at the start or after a blank.
    static const QRegularExpression trailing(QStringLiteral("(^|[ \\t]+)") + LIST_BODY +
                                             QStringLiteral("[ \\t]*$"));
    const QRegularExpressionMatch m = trailing.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // Group 1 is the blank before the list, so the body is group 2 here. "Setup {: #s}" gives the
    // text "Setup", while "Setup{: #s}" does not match.
    return SplitHeading{text.left(m.capturedStart(0)), parse_body(m.captured(2))};
}

QString UniqueIds::unique(const QString& id) {
    static const QRegularExpression numbered(QStringLiteral("^(.*)_([0-9]+)$"));
    QString candidate = id;
    // With a and a_1 taken, a goes to a_1 and then a_2; with step_9 taken, step_9 goes to step_10.
    while (candidate.isEmpty() || used_.contains(candidate)) {
        const QRegularExpressionMatch m = numbered.match(candidate);
        if (m.hasMatch()) {
            candidate =
                m.captured(1) + QLatin1Char('_') + QString::number(m.captured(2).toLongLong() + 1);
        } else {
            candidate += QStringLiteral("_1");
        }
    }
    used_.insert(candidate);
    return candidate;
}

QString render_toc(const QList<TocEntry>& entries) {
    struct Node {
        const TocEntry* entry = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };
    Node root;
    // The chain of headings that can still take children, with the root at the bottom. The root
    // has no entry, so the size test must come before a level is read.
    std::vector<Node*> open{&root};
    for (const TocEntry& entry : entries) {
        // Levels 1, 3, 2 put both the 3 and the 2 under the 1: the 2 closes the 3 first, and a
        // skipped level adds no empty list between.
        while (open.size() > 1 && open.back()->entry->level >= entry.level) {
            open.pop_back();
        }
        auto node = std::make_unique<Node>();
        node->entry = &entry;
        Node* raw = node.get();
        open.back()->children.push_back(std::move(node));
        open.push_back(raw);
    }

    QString html;
    auto write_list = [&html](const auto& self, const Node& node) -> void {
        html += QStringLiteral("<ul>\n");
        for (const auto& child : node.children) {
            html += QStringLiteral("<li><a href=\"#") + escape_html(child->entry->id) +
                    QStringLiteral("\">") + escape_html(child->entry->name) +
                    QStringLiteral("</a>");
            if (!child->children.empty()) {
                html += QLatin1Char('\n');
                self(self, *child);
            }
            html += QStringLiteral("</li>\n");
        }
        html += QStringLiteral("</ul>\n");
    };
    html += QStringLiteral("<div class=\"toc\">\n");
    write_list(write_list, root);
    html += QStringLiteral("</div>\n");
    return html;
}

}  // namespace dolbrix
