#pragma once
// The application's look: Fusion in a dark palette with a blue accent, colour names as the
// screens write them ("gray60", "green", "#00CED1", "transparent"), pixel-sized fonts, and the
// style sheets of the buttons with their fill, hover and border colours.

#include <QColor>
#include <QString>

class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace dolbrix::theme {

// The dark blue theme's own colours.
inline constexpr const char* WINDOW = "#242424";
inline constexpr const char* PANEL = "#2b2b2b";
inline constexpr const char* INNER_PANEL = "#333333";
inline constexpr const char* TEXT = "#DCE4EE";
inline constexpr const char* ACCENT = "#1F6AA5";
inline constexpr const char* ACCENT_HOVER = "#144870";
inline constexpr const char* BORDER = "#565B5E";
inline constexpr const char* ENTRY = "#343638";
// The ring of the widget that has the keyboard.
inline constexpr const char* FOCUS_RING = "#93C5FD";

// The one default font size of the theme, in pixels.
inline constexpr int DEFAULT_FONT_PX = 13;

// Fusion, the dark palette and the default font for the whole application, and the keyboard
// rule of every window: Return and Enter press the focused push button, as Space does.
void apply_application_theme(QApplication& app);

// A colour from a name: "#rrggbb", an X11 colour name such as "green" (#00FF00) or "darkred",
// or one of the grey scale "grayNN" / "greyNN" (NN from 0 to 100). An unknown name gives an
// invalid colour.
QColor color(const QString& name);

// Pixel-sized font on one widget.
void set_font(QWidget* widget, int pixel_size, bool bold = false);

// Text colour of a label (through its palette, so the Fusion style paints it).
void set_text_color(QLabel* label, const QString& colour_name);
QColor text_color(const QLabel* label);

// Status lines. The first keeps the label's font; the second makes it bold, 13 pixels.
void set_status(QLabel* label, const QString& text, const QString& colour_name);
void set_status_bold(QLabel* label, const QString& text, const QString& colour_name);

struct ButtonLook {
    QString fill = ACCENT;  // a colour name or "transparent"
    QString hover;          // empty: the theme's hover colour
    int border_width = 0;
    QString text_colour = TEXT;
    int corner_radius = 6;
};

// Style sheet of one button: fill, hover, border and a dimmed look while disabled. A button
// whose text asks for an emoji look (U+FE0F) gets it in colour.
QString button_style_sheet(const ButtonLook& look);
void style_button(QPushButton* button, const ButtonLook& look, int font_px, bool bold = false);

// The footer's version line, the same on both screens.
inline constexpr const char* VERSION_TEXT = "Dolbrix v1.0 © 2026 Dolbrix-projektet";

}  // namespace dolbrix::theme
