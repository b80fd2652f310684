// The manual's Markdown conversion: tables and fenced code from cmark-gfm, and our heading
// identifiers, [TOC] and attribute lists on top of its syntax tree.
#include <gtest/gtest.h>

#include <QString>

#include "ui/gui/manual/manual_attributes.h"
#include "ui/gui/manual/manual_markdown.h"

namespace dolbrix {
namespace {

// Feeds short Markdown texts through markdown_to_html() and looks for the exact HTML pieces that
// should come out. The fixture skips its tests in a build without cmark-gfm, since the fallback
// rendering has none of this markup. The plain tests at the end call the attribute list parser,
// the identifier counter and the contents renderer directly, so they run in either build. Those
// three supply the rules that the rendered headings and contents list depend on.
class Markdown : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!has_markdown_converter()) {
            GTEST_SKIP() << "built without cmark-gfm";
        }
    }
    static QString html(const char* markdown) {
        return markdown_to_html(QString::fromUtf8(markdown));
    }
};

// Identifiers are handed out in document order: the first "Kom igång" gets the bare slug and the
// repeats get _1 and _2, whatever their heading level. "!!!" has an empty slug, and since an id
// cannot be empty it starts at _1.
TEST_F(Markdown, HeadingsGetSlugIdsMadeUnique) {
    const QString out = html(
        "# Kom igång\n\n## Säkerhet & lösenord\n\n## Kom igång\n\n### Kom igång\n\n"
        "## !!!\n");
    EXPECT_TRUE(out.contains("<h1 id=\"kom-igang\">Kom igång</h1>"));
    EXPECT_TRUE(out.contains("<h2 id=\"sakerhet--losenord\">Säkerhet &amp; lösenord</h2>"));
    EXPECT_TRUE(out.contains("<h2 id=\"kom-igang_1\">Kom igång</h2>"));
    EXPECT_TRUE(out.contains("<h3 id=\"kom-igang_2\">Kom igång</h3>"));
    EXPECT_TRUE(out.contains("<h2 id=\"_1\">!!!</h2>"));
}

// The slug is made from the heading's plain text, while the code and strong elements stay in the
// visible heading.
TEST_F(Markdown, SlugIgnoresInlineMarkup) {
    const QString out = html("## Öppna `valv` med **lösenord**\n");
    EXPECT_TRUE(
        out.contains("<h2 id=\"oppna-valv-med-losenord\">Öppna <code>valv</code> med "
                     "<strong>lösenord</strong></h2>"));
}

TEST_F(Markdown, TocParagraphBecomesNestedLinksToEveryHeading) {
    // The marker stands before most of the headings it lists, so their identifiers must be settled
    // before the list can be written. The heading above the marker is listed as well.
    const QString out =
        html("# Manual\n\n[TOC]\n\n## Start\n\n### Steg ett\n\n### Steg två\n\n## Fel & råd\n");
    EXPECT_FALSE(out.contains("[TOC]"));
    const QString expected =
        "<div class=\"toc\">\n<ul>\n<li><a href=\"#manual\">Manual</a>\n<ul>\n"
        "<li><a href=\"#start\">Start</a>\n<ul>\n"
        "<li><a href=\"#steg-ett\">Steg ett</a></li>\n"
        "<li><a href=\"#steg-tva\">Steg två</a></li>\n</ul>\n</li>\n"
        "<li><a href=\"#fel--rad\">Fel &amp; råd</a></li>\n</ul>\n</li>\n</ul>\n</div>\n";
    EXPECT_TRUE(out.contains(expected)) << out.toStdString();
    // The marker is only a whole paragraph; inside text it stays.
    EXPECT_TRUE(html("Se [TOC] här.\n").contains("<p>Se [TOC] här.</p>"));
}

TEST_F(Markdown, HeadingAttributeListSetsIdClassAndKeys) {
    EXPECT_TRUE(html("## Rubrik {: #egen .viktig data-x=\"1 2\"}\n")
                    .contains("<h2 id=\"egen\" class=\"viktig\" data-x=\"1 2\">Rubrik</h2>"));
    // The colon after the opening brace is optional, and several classes are joined into one
    // attribute.
    EXPECT_TRUE(
        html("### Annan {#kort .a .b}\n").contains("<h3 id=\"kort\" class=\"a b\">Annan</h3>"));
    // A hand-made id is never handed out again as a slug.
    const QString out = html("## Ett {#tva}\n\n## Två\n");
    EXPECT_TRUE(out.contains("<h2 id=\"tva_1\">Två</h2>")) << out.toStdString();
    // Braces that are part of the title stay.
    EXPECT_TRUE(html("## Mängd{a}\n").contains(">Mängd{a}</h2>"));
}

TEST_F(Markdown, AttributeLineUnderABlockSetsThatBlock) {
    EXPECT_TRUE(html("Ett stycke\nsom fortsätter.\n{: .not}\n")
                    .contains("<p class=\"not\">Ett stycke\nsom fortsätter.</p>"));
    // To Markdown the last line continues the text of the item "två". It must be taken out of that
    // item and applied to the whole list.
    const QString list = html("- ett\n- två\n{: .steg}\n");
    EXPECT_TRUE(list.contains("<ul class=\"steg\">")) << list.toStdString();
    EXPECT_TRUE(list.contains("<li>två</li>"));
    const QString table = html("| A | B |\n|---|:-:|\n| 1 | 2 |\n{: #tab .smal}\n");
    EXPECT_TRUE(table.contains("<table id=\"tab\" class=\"smal\">")) << table.toStdString();
    EXPECT_FALSE(table.contains("{:"));
    // The table syntax would read the attribute line as one more row. Two rows, the header and one
    // of data, show that it was removed.
    EXPECT_EQ(table.count("<tr>"), 2);
}

TEST_F(Markdown, AttributeValuesCannotBreakOutOfTheTag) {
    // The quote and the bracket inside the title are escaped, so the value stays within its
    // attribute. A key that itself holds a quote is dropped together with its value.
    const QString out = html("## R {: title='a\"> x' bad\"name=1}\n");
    EXPECT_TRUE(out.contains("<h2 id=\"r\" title=\"a&quot;&gt; x\">R</h2>")) << out.toStdString();
    EXPECT_FALSE(out.contains("bad\"name"));
}

TEST_F(Markdown, TablesFencedCodeAndListsRender) {
    const QString out = html(
        "| Fel | Åtgärd |\n|:---|---:|\n| `x` | **y** |\n\n"
        "```text\nKunde inte öppna valv: <fel>\n```\n\n3. tre\n4. fyra\n");
    EXPECT_TRUE(out.contains("<th style=\"text-align: left;\">Fel</th>"));
    EXPECT_TRUE(out.contains("<td style=\"text-align: right;\"><strong>y</strong></td>"));
    EXPECT_TRUE(out.contains("<thead>") && out.contains("<tbody>"));
    EXPECT_TRUE(out.contains(
        "<pre><code class=\"language-text\">Kunde inte öppna valv: &lt;fel&gt;\n</code></pre>"));
    // The list begins at 3, so the start number must be written out or the browser would count
    // from 1.
    EXPECT_TRUE(out.contains("<ol start=\"3\">"));
}

TEST_F(Markdown, LooseListsKeepParagraphsAndRawHtmlIsLeftOut) {
    // The blank line between the items makes the list loose, which is why each item keeps its
    // paragraph element.
    const QString loose = html("- a\n\n- b\n");
    EXPECT_TRUE(loose.contains("<li>\n<p>a</p>\n</li>")) << loose.toStdString();
    EXPECT_FALSE(html("<script>alert(1)</script>\n").contains("<script>"));
}

TEST(AttributeList, ParsesOnlyWholeLists) {
    // Spaces around the list are allowed. Quotes are stripped from values, and a bare word such as
    // "flag" gets its own name as value.
    const auto full = parse_attribute_list(" {: #a .b .c k=v q='x y' flag} ");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->id, "a");
    EXPECT_EQ(full->classes, QStringList({"b", "c"}));
    ASSERT_EQ(full->others.size(), 3);
    EXPECT_EQ(full->others[0], qMakePair(QString("k"), QString("v")));
    EXPECT_EQ(full->others[1], qMakePair(QString("q"), QString("x y")));
    EXPECT_EQ(full->others[2], qMakePair(QString("flag"), QString("flag")));
    // Text before or after the braces means the line is ordinary content, so nothing is parsed
    // from it.
    EXPECT_FALSE(parse_attribute_list("text {: .a}").has_value());
    EXPECT_FALSE(parse_attribute_list("{: .a} text").has_value());
    EXPECT_FALSE(parse_attribute_list("[TOC]").has_value());
}

TEST(UniqueIdentifiers, CountUpFromTheLastNumber) {
    UniqueIds ids;
    EXPECT_EQ(ids.unique("a"), "a");
    EXPECT_EQ(ids.unique("a"), "a_1");
    EXPECT_EQ(ids.unique("a"), "a_2");
    // "a_1" is already taken, so counting goes on from its number: a_2 is taken too, and a_3 is
    // the first free one.
    EXPECT_EQ(ids.unique("a_1"), "a_3");
    EXPECT_EQ(ids.unique(""), "_1");
    EXPECT_EQ(ids.unique(""), "_2");
}

TEST(TableOfContents, DeeperFirstHeadingAndLevelJumpsStayWellFormed) {
    // A deeper heading opens one list however many levels it skips, so D at level 4 sits directly
    // under A at level 1. B at level 2 is shallower than D but deeper than A, so it becomes D's
    // sibling. C at level 3 comes first with nothing above it, which puts A beside it and not
    // around it.
    const QString toc = render_toc({{3, "c", "C"}, {1, "a", "A"}, {4, "d", "D"}, {2, "b", "B"}});
    EXPECT_EQ(toc,
              "<div class=\"toc\">\n<ul>\n<li><a href=\"#c\">C</a></li>\n"
              "<li><a href=\"#a\">A</a>\n<ul>\n<li><a href=\"#d\">D</a></li>\n"
              "<li><a href=\"#b\">B</a></li>\n</ul>\n</li>\n</ul>\n</div>\n");
    EXPECT_EQ(toc.count("<ul>"), toc.count("</ul>"));
    EXPECT_EQ(toc.count("<li>"), toc.count("</li>"));
}

}  // namespace
}  // namespace dolbrix
