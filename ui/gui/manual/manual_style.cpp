// The style sheet of the manual page: gold headings and links on a deep violet gradient, with a
// print variant in black on white.
#include "ui/gui/manual/manual_page.h"

namespace dolbrix {

// The rules rely on class names written elsewhere: "wrapper" comes from manual_page_template and
// "header" from manual_logo_block, so a renamed class must change in both places. Without a
// Markdown converter the whole manual is one pre element, and the pre rules then style all of it.
// The two media blocks stand last because their selectors weigh the same as the base rules and the
// later rule wins: h1 drops from 2.75em (44px at the 16px body size) to 2.2em (35.2px) on screens
// up to 768px wide. Moved above the base rules, they would lose those overrides.
QString manual_style_sheet() {
    // A raw string keeps the backslash in '\201C' for the CSS parser, which reads it as an opening
    // quotation mark; an ordinary literal would take it as an octal escape. The h1 gradient shows
    // only through its transparent text fill, so the print rule must reset the fill as well as the
    // colour. "pre code" sets 1em so that sizes do not multiply to 0.9 x 0.85 = 0.765. Tables use
    // separate borders because rounded corners have no effect on collapsed ones, and hidden
    // overflow clips the cells to those corners. The h2 underline sits at -3px to cover the 3px
    // border.
    return QStringLiteral(R"CSS(
* { box-sizing: border-box; }
html { scroll-behavior: smooth; }
::selection { background: rgba(244, 208, 63, 0.3); color: #f5f3f0; }
body {
    font-family: 'Segoe UI', system-ui, -apple-system, BlinkMacSystemFont, sans-serif;
    background: linear-gradient(135deg, #1a0b2e 0%, #2d1b4e 50%, #4a2c6d 100%);
    background-attachment: fixed;
    color: #f5f3f0;
    margin: 0;
    padding: 40px 20px;
    line-height: 1.7;
    min-height: 100vh;
    font-size: 16px;
}
.wrapper {
    max-width: 920px;
    margin: 0 auto;
    padding: 40px 48px 80px;
    background: linear-gradient(135deg, rgba(42, 25, 70, 0.85), rgba(30, 15, 50, 0.9));
    border-radius: 16px;
    backdrop-filter: blur(20px);
    -webkit-backdrop-filter: blur(20px);
    box-shadow: 0 25px 50px rgba(0, 0, 0, 0.5), 0 0 0 1px rgba(212, 175, 55, 0.2);
    border: 1px solid rgba(212, 175, 55, 0.15);
}
h1, h2, h3, h4, h5, h6 {
    color: #f4d03f;
    font-weight: 700;
    margin: 2.5em 0 1.2em;
    line-height: 1.3;
}
h1 {
    font-size: 2.75em;
    text-align: center;
    margin-bottom: 2em;
    background: linear-gradient(135deg, #f4d03f, #d4af37);
    -webkit-background-clip: text;
    background-clip: text;
    -webkit-text-fill-color: transparent;
    text-shadow: 0 2px 20px rgba(244, 208, 63, 0.3);
}
h2 {
    font-size: 2.2em;
    position: relative;
    border-bottom: 3px solid rgba(212, 175, 55, 0.3);
    padding-bottom: 0.5em;
}
h2::after {
    content: '';
    position: absolute;
    left: 0;
    bottom: -3px;
    width: 60px;
    height: 3px;
    background: linear-gradient(90deg, #f4d03f, transparent);
}
h3 { font-size: 1.6em; color: #f9e79f; }
h4 { font-size: 1.3em; color: #fdeaa8; }
p { margin: 0 0 1.2em; text-align: justify; }
code {
    font-family: 'JetBrains Mono', 'Fira Code', 'Cascadia Code', Consolas, monospace;
    color: #f9e79f;
    background: linear-gradient(135deg, #2a1946, #1e0f32);
    padding: 4px 8px;
    border-radius: 6px;
    font-size: 0.85em;
    border: 1px solid rgba(212, 175, 55, 0.3);
    box-shadow: 0 2px 4px rgba(0, 0, 0, 0.2);
}
pre {
    font-family: 'JetBrains Mono', 'Fira Code', 'Cascadia Code', Consolas, monospace;
    position: relative;
    color: #f5f3f0;
    background: linear-gradient(135deg, rgba(26, 11, 46, 0.9), rgba(20, 8, 35, 0.95));
    padding: 24px;
    border-radius: 12px;
    overflow-x: auto;
    border: 1px solid rgba(212, 175, 55, 0.25);
    font-size: 0.9em;
    line-height: 1.6;
    box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4), inset 0 1px 0 rgba(212, 175, 55, 0.1);
}
pre::before {
    content: '';
    position: absolute;
    top: 0;
    left: 0;
    right: 0;
    height: 1px;
    background: linear-gradient(90deg, transparent, rgba(244, 208, 63, 0.5), transparent);
}
pre code {
    background: none;
    padding: 0;
    border: none;
    box-shadow: none;
    color: inherit;
    font-size: 1em;
}
a {
    color: #f4d03f;
    text-decoration: none;
    font-weight: 500;
    position: relative;
}
a::after {
    content: '';
    position: absolute;
    left: 0;
    bottom: -2px;
    width: 0;
    height: 2px;
    background: #f4d03f;
    transition: width 0.3s ease;
}
a:hover::after { width: 100%; }
table {
    border-collapse: separate;
    border-spacing: 0;
    width: 100%;
    margin: 32px 0;
    background: rgba(42, 25, 70, 0.7);
    border-radius: 12px;
    overflow: hidden;
    box-shadow: 0 10px 30px rgba(0, 0, 0, 0.3);
    border: 1px solid rgba(212, 175, 55, 0.25);
}
th, td {
    border: none;
    padding: 16px 20px;
    text-align: left;
}
th {
    /* Top to bottom, so that neighbouring header cells meet without a seam. */
    background: linear-gradient(180deg, rgba(74, 44, 109, 0.95), rgba(45, 27, 78, 0.95));
    color: #f4d03f;
    font-weight: 600;
    font-size: 0.95em;
    text-transform: uppercase;
    letter-spacing: 0.5px;
}
tr:nth-child(even) td { background: rgba(42, 25, 70, 0.4); }
tr:hover td { background: rgba(244, 208, 63, 0.1); }
blockquote {
    position: relative;
    border-left: 4px solid #f4d03f;
    margin: 24px 0;
    padding: 20px 28px;
    background: linear-gradient(135deg, rgba(244, 208, 63, 0.08), rgba(244, 208, 63, 0.02));
    border-radius: 0 12px 12px 0;
    color: #f9e79f;
    font-style: italic;
    box-shadow: 0 4px 15px rgba(0, 0, 0, 0.2);
}
blockquote::before {
    content: '\201C';
    position: absolute;
    top: -18px;
    left: 4px;
    font-size: 60px;
    font-family: Georgia, serif;
    color: rgba(244, 208, 63, 0.25);
}
blockquote p:last-child { margin-bottom: 0; }
ul, ol { padding-left: 36px; margin: 0 0 1.2em; }
li { margin-bottom: 0.8em; }
li::marker { color: #f4d03f; font-weight: bold; }
.toc {
    margin: 0 0 2em;
    padding: 20px 28px 8px;
    background: rgba(26, 11, 46, 0.5);
    border: 1px solid rgba(212, 175, 55, 0.2);
    border-radius: 12px;
}
.toc ul { margin: 0 0 0.4em; padding-left: 22px; }
.toc li { margin-bottom: 0.25em; }
.header { text-align: center; margin-bottom: 50px; }
.header img {
    max-height: 140px;
    width: auto;
    border-radius: 12px;
    box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
    transition: transform 0.3s ease;
}
.header img:hover { transform: scale(1.05); }
strong, b { color: #f4d03f; font-weight: 600; }
em, i { color: #d4af37; font-style: italic; }
hr {
    position: relative;
    border: none;
    height: 2px;
    background: linear-gradient(90deg, transparent, rgba(212, 175, 55, 0.4), transparent);
    margin: 4em 0;
    overflow: visible;
}
hr::after {
    content: '';
    position: absolute;
    left: 50%;
    top: 50%;
    width: 20px;
    height: 4px;
    background: #f4d03f;
    border-radius: 2px;
    transform: translate(-50%, -50%);
}
@media (max-width: 768px) {
    body { padding: 20px 10px; }
    .wrapper { padding: 24px 20px 40px; border-radius: 12px; }
    h1 { font-size: 2.2em; }
    h2 { font-size: 1.8em; }
    h3 { font-size: 1.4em; }
    pre { padding: 16px; font-size: 0.85em; }
}
@media print {
    body { background: white; color: black; }
    .wrapper { background: white; box-shadow: none; border: none; }
    h1, h2, h3, h4, h5, h6 { color: black; -webkit-text-fill-color: black; text-shadow: none; }
    a { color: black; text-decoration: underline; }
}
)CSS");
}

}  // namespace dolbrix
