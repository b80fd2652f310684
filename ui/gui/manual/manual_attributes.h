#pragma once
// The two additions the manual's Markdown needs beyond cmark-gfm: attribute lists such as
// {: #id .class key="value"} and a table of contents built from the headings.

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace dolbrix {

struct HtmlAttributes {
    QString id;
    QStringList classes;
    QList<QPair<QString, QString>> others;  // in the order written

    bool empty() const { return id.isEmpty() && classes.isEmpty() && others.isEmpty(); }
    // Later values win for the id and for a repeated key; classes accumulate.
    void merge(const HtmlAttributes& more);
    // " id=\"...\" class=\"...\" key=\"...\"", escaped; empty when there is nothing to say.
    QString to_html() const;
};

// The attributes when the whole text (blanks around it allowed) is one attribute list, written
// "{: ...}" or "{...}".
std::optional<HtmlAttributes> parse_attribute_list(const QString& text);

// A heading's text split into the text before a trailing attribute list and that list.
struct SplitHeading {
    QString text;
    HtmlAttributes attributes;
};
std::optional<SplitHeading> split_heading_attributes(const QString& text);

// Identifiers handed out so far; a taken one gets "_1", "_2", ... appended (or its number
// raised when it already ends in "_<n>"), and an empty one becomes "_1".
class UniqueIds {
  public:
    void reserve(const QString& id) { used_.insert(id); }
    QString unique(const QString& id);

  private:
    QSet<QString> used_;
};

struct TocEntry {
    int level = 1;  // 1 to 6
    QString id;
    QString name;  // plain text
};

// The entries as a nested list of links, each heading under the nearest earlier heading of a
// higher level.
QString render_toc(const QList<TocEntry>& entries);

}  // namespace dolbrix
