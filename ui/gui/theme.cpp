#include "ui/gui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleFactory>

namespace dolbrix::theme {
namespace {

constexpr const char* DISABLED_TEXT = "#8A8A8A";
constexpr const char* TRANSPARENT_HOVER = "#3A3D40";
constexpr const char* COLOUR_EMOJI_FAMILY = "Noto Color Emoji";
constexpr const char* RETURN_FILTER_NAME = "return_presses_buttons";

// Return and Enter press the push button that has the keyboard, in every window of the program,
// as Space does; a line edit and every other widget keep their own meaning of the keys. A key
// held down presses once.
class ReturnPressesButtons : public QObject {
  public:
    explicit ReturnPressesButtons(QObject* parent) : QObject(parent) {
        setObjectName(QString::fromLatin1(RETURN_FILTER_NAME));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        // A key goes to the widget with the keyboard first: a push button that receives it is
        // the focused one.
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || !button->isEnabled()) {
            return false;
        }
        if (!key->isAutoRepeat()) {
            button->click();
        }
        return true;
    }
};

// Setting a role without a group fills the active, inactive and disabled groups alike. The loop at
// the end therefore has to come last, or the general text colours would overwrite the disabled
// ones.
QPalette dark_palette() {
    QPalette p;
    const QColor window(WINDOW);
    const QColor text(TEXT);
    const QColor disabled(DISABLED_TEXT);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(ENTRY));
    p.setColor(QPalette::AlternateBase, QColor(PANEL));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor("#9A9A9A"));
    p.setColor(QPalette::Button, QColor(INNER_PANEL));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(ACCENT));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor("#3B8ED0"));
    p.setColor(QPalette::ToolTipBase, QColor(PANEL));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor("#4A4D50"));
    p.setColor(QPalette::Midlight, QColor("#3E4245"));
    p.setColor(QPalette::Mid, QColor("#2F3234"));
    p.setColor(QPalette::Dark, QColor("#1A1A1A"));
    p.setColor(QPalette::Shadow, QColor("#101010"));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

}  // namespace

void apply_application_theme(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        app.setStyle(fusion);
    }
    app.setPalette(dark_palette());
    QFont font = app.font();
    font.setPixelSize(DEFAULT_FONT_PX);
    app.setFont(font);
    if (app.findChild<QObject*>(QString::fromLatin1(RETURN_FILTER_NAME),
                                Qt::FindDirectChildrenOnly) == nullptr) {
        app.installEventFilter(new ReturnPressesButtons(&app));
    }
}

// Tries the grey scale first, then the X11 table, then Qt's own names and "#rrggbb". Case and
// surrounding spaces do not matter. For example "gray60" gives 60 * 2.55 + 0.5 = 153.5, cut to
// 153, which is #999999.
QColor color(const QString& name) {
    static const QRegularExpression grey(QStringLiteral("^gr[ae]y(\\d{1,3})$"));
    const QRegularExpressionMatch m = grey.match(name.trimmed().toLower());
    if (m.hasMatch()) {
        const int level = m.captured(1).toInt();
        // The pattern admits up to three digits, so "gray101" to "gray999" get here and are
        // refused as invalid.
        if (level > 100) {
            return {};
        }
        // The X11 grey scale: level percent of full white.
        const int v = static_cast<int>(level * 2.55 + 0.5);
        return QColor(v, v, v);
    }
    // Colour names are X11's, where a few differ from the SVG names Qt knows.
    static const QHash<QString, QColor> x11{{QStringLiteral("green"), QColor(0, 255, 0)},
                                            {QStringLiteral("gray"), QColor(190, 190, 190)},
                                            {QStringLiteral("grey"), QColor(190, 190, 190)},
                                            {QStringLiteral("maroon"), QColor(176, 48, 96)},
                                            {QStringLiteral("purple"), QColor(160, 32, 240)}};
    // Looked up before Qt's table, which would read "green" as the darker #008000.
    const auto it = x11.constFind(name.trimmed().toLower());
    if (it != x11.constEnd()) {
        return *it;
    }
    return QColor::fromString(name.trimmed());
}

void set_font(QWidget* widget, int pixel_size, bool bold) {
    QFont font = widget->font();
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    widget->setFont(font);
}

void set_text_color(QLabel* label, const QString& colour_name) {
    QPalette p = label->palette();
    const QColor c = color(colour_name);
    // An unknown name falls back to the theme's text colour, so a status text stays readable.
    p.setColor(QPalette::WindowText, c.isValid() ? c : QColor(TEXT));
    label->setPalette(p);
}

QColor text_color(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

void set_status(QLabel* label, const QString& text, const QString& colour_name) {
    label->setText(text);
    set_text_color(label, colour_name);
}

void set_status_bold(QLabel* label, const QString& text, const QString& colour_name) {
    set_status(label, text, colour_name);
    set_font(label, 13, true);
}

// Resolves each part of the look to a style sheet value and fills the template. "transparent" is
// handled apart because as a QColor it has zero alpha, which name() drops, so it would come out as
// black.
QString button_style_sheet(const ButtonLook& look) {
    const bool transparent =
        look.fill.compare(QStringLiteral("transparent"), Qt::CaseInsensitive) == 0;
    // Known names are written as "#rrggbb", so that the style sheet does not apply Qt's meaning of
    // "green". Names that color() does not know are passed on as they are.
    auto css = [](const QString& name) {
        const QColor c = color(name);
        return c.isValid() ? c.name() : name;
    };
    const QString fill = transparent ? QStringLiteral("transparent") : css(look.fill);
    QString hover = look.hover;
    if (hover.isEmpty()) {
        hover = transparent ? QString::fromLatin1(TRANSPARENT_HOVER)
                            : QString::fromLatin1(ACCENT_HOVER);
    }
    const QString border = look.border_width > 0
                               ? QStringLiteral("%1px solid %2").arg(look.border_width).arg(BORDER)
                               : QStringLiteral("none");
    // A disabled button keeps its hue but fades, so that a red one still reads as unavailable.
    QString disabled_fill = QStringLiteral("transparent");
    // The default accent #1F6AA5 becomes rgba(31, 106, 165, 40%). A fill that is no valid colour
    // leaves the disabled background transparent.
    if (!transparent) {
        const QColor c = color(look.fill);
        if (c.isValid()) {
            disabled_fill =
                QStringLiteral("rgba(%1, %2, %3, 40%)").arg(c.red()).arg(c.green()).arg(c.blue());
        }
    }
    // The arguments go in by marker number, not by position: %1 to %3, then %4, then %5 to %8,
    // with %5 filling both the hover and the pressed rule. Among rules of equal weight the later
    // one wins, so the disabled rule must stay last.
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: %3; border-radius: %4px;"
               " padding: 0px 6px; }"
               "QPushButton:hover { background-color: %5; }"
               "QPushButton:pressed { background-color: %5; }"
               // Keyboard users must see which button Space or Return will press.
               "QPushButton:focus { border: 2px solid %8; }"
               "QPushButton:disabled { color: %6; background-color: %7; }")
        .arg(fill, css(look.text_colour), border)
        .arg(look.corner_radius)
        .arg(css(hover), QString::fromLatin1(DISABLED_TEXT), disabled_fill,
             QString::fromLatin1(FOCUS_RING));
}

void style_button(QPushButton* button, const ButtonLook& look, int font_px, bool bold) {
    button->setStyleSheet(button_style_sheet(look));
    set_font(button, font_px, bold);
    // A symbol that the text font has too ("ℹ") is drawn from it, in one colour, even when the
    // text asks for its emoji look with U+FE0F: such a text takes the colour emoji font first.
    // That font has no letters, so they still come from the button's own font.
    // Its space is wider than the text font's: the word spacing takes the difference back.
    if (button->text().contains(QChar(0xFE0F))) {
        const QFont text_font = button->font();
        QFont f = text_font;
        f.setFamilies({QString::fromLatin1(COLOUR_EMOJI_FAMILY), text_font.family()});
        const qreal wider = QFontMetricsF(f).horizontalAdvance(QLatin1Char(' ')) -
                            QFontMetricsF(text_font).horizontalAdvance(QLatin1Char(' '));
        if (wider > 0) {
            f.setWordSpacing(-wider);
        }
        button->setFont(f);
    }
    button->setCursor(Qt::PointingHandCursor);
}

}  // namespace dolbrix::theme
