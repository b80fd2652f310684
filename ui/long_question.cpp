/*
 * Builds a modal dialog on the stack, with an icon beside a scrolling text and two buttons below,
 * and blocks in exec() until it is answered. Only a click on "Ja" leads to accept, so every other
 * way out returns false.
 */
#include "ui/long_question.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace dolbrix {

bool ask_long_yes_no(QWidget* parent, const QString& title, const QString& text,
                     bool warning_icon) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);

    auto* icon = new QLabel;
    const int extent = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    icon->setPixmap(dialog.style()
                        ->standardIcon(warning_icon ? QStyle::SP_MessageBoxWarning
                                                    : QStyle::SP_MessageBoxQuestion)
                        .pixmap(extent, extent));
    icon->setAlignment(Qt::AlignTop);

    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);  // file names: never markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("long_question_text"));
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Heights follow the label's font: at a line spacing of 16 pixels the text area is at least
    // 192 and at most 320 high. The label does not wrap, so its width hint is that of its longest
    // line.
    const int line = label->fontMetrics().lineSpacing();
    scroll->setMinimumSize(label->sizeHint().width() + 2 * line, 12 * line);
    scroll->setMaximumHeight(LONG_QUESTION_LINES * line);

    auto* buttons = new QDialogButtonBox;
    QPushButton* yes = buttons->addButton(QStringLiteral("Ja"), QDialogButtonBox::YesRole);
    QPushButton* no = buttons->addButton(QStringLiteral("Nej"), QDialogButtonBox::NoRole);
    // Buttons in a dialog are auto-default, so "Ja" would otherwise become the default on gaining
    // focus and Enter would confirm.
    yes->setAutoDefault(false);
    no->setDefault(true);
    QObject::connect(yes, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(no, &QPushButton::clicked, &dialog, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(scroll, 1);
    // Installing the layout on the dialog gives it ownership of the parentless widgets above,
    // which are then destroyed with it.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // Escape and closing reject: "Nej".
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace dolbrix
