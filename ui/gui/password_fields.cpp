#include "ui/gui/password_fields.h"

#include <QLineEdit>
#include <algorithm>

#include "ui/gui/theme.h"

namespace dolbrix {

QLineEdit* make_password_entry(const QString& object_name, const QString& placeholder) {
    // Styled before it gets a parent: the masking character is read from the style sheet when
    // the entry's style changes, which a parent's style sheet would otherwise pre-empt.
    auto* entry = new QLineEdit;
    entry->setObjectName(object_name);
    entry->setEchoMode(QLineEdit::Password);
    entry->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 2px solid %3;"
                       " border-radius: 6px; padding: 0px 8px; lineedit-password-character: 42; }"
                       "QLineEdit:focus { border-color: %4; }")
            .arg(theme::ENTRY, theme::TEXT, theme::BORDER, theme::ACCENT));
    entry->setPlaceholderText(placeholder);
    theme::set_font(entry, 14);
    entry->setFixedHeight(45);
    return entry;
}

// The field's text is shared with a copy taken here; once the field lets go (clear, then a new
// text, which also drops the undo history with its removed characters), that copy owns the
// buffer alone and is wiped in place.
void wipe_field(QLineEdit* field) {
    QString held = field->text();
    field->clear();
    field->setText(QString());
    wipe_text(held);
}

void wipe_text(QString& text) {
    if (text.isDetached()) {
        std::fill(text.begin(), text.end(), QChar());
    }
}

}  // namespace dolbrix
