#include "ui/gui/password_strength.h"

#include <QLabel>
#include <QProgressBar>
#include <QStringEncoder>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include <zxcvbn.h>

#include "core/memory/secure_buffer.h"
#include "ui/gui/theme.h"

namespace dolbrix {

int strength_score_from_bits(double bits) {
    if (!(bits >= 0.0)) {  // also NaN
        return 0;
    }
    const double log10_guesses = bits * std::log10(2.0);
    if (log10_guesses < 3.0) {
        return 0;
    }
    if (log10_guesses < 6.0) {
        return 1;
    }
    if (log10_guesses < 8.0) {
        return 2;
    }
    if (log10_guesses < 10.0) {
        return 3;
    }
    return 4;
}

int password_strength(const QString& password) {
    // Encoded straight into a buffer that is wiped when it goes: a QByteArray from toUtf8()
    // would leave the password in freed heap memory.
    QStringEncoder encoder(QStringEncoder::Utf8);
    SecureBytes utf8(static_cast<std::size_t>(encoder.requiredSpace(password.size())) + 1, 0);
    char* const begin = reinterpret_cast<char*>(utf8.data());
    char* const end = encoder.appendToBuffer(begin, password);
    *end = '\0';
    return strength_score_from_bits(ZxcvbnMatch(begin, nullptr, nullptr));
}

QString strength_word(int score) {
    static const char* const words[] = {"mycket svag", "svag", "godkänd", "stark", "mycket stark"};
    return QString::fromUtf8(words[std::clamp(score, 0, 4)]);
}

QString strength_colour(int score) {
    static const char* const colours[] = {"red", "#F97316", "#EAB308", "#84CC16", "green"};
    return QString::fromLatin1(colours[std::clamp(score, 0, 4)]);
}

StrengthMeter::StrengthMeter(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    theme::set_font(label, 12);
    // The line keeps its height while it is empty: the widgets below stay where they are as the
    // user starts typing.
    label->setFixedHeight(label->fontMetrics().height());
    column->addWidget(label);

    bar = new QProgressBar(this);
    bar->setRange(0, 5);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    column->addWidget(bar);
    clear();
}

void StrengthMeter::show_for(const QString& password) {
    if (password.isEmpty()) {
        clear();
        return;
    }
    _show(password_strength(password));
}

void StrengthMeter::clear() {
    score_ = -1;
    label->setText(QString());
    bar->setValue(0);
    // The bar's track stays visible.
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px; }")
            .arg(theme::ENTRY));
}

void StrengthMeter::_show(int score) {
    score_ = score;
    const QString colour = theme::color(strength_colour(score)).name();
    label->setText(QStringLiteral("Lösenordsstyrka: %1").arg(strength_word(score)));
    theme::set_text_color(label, strength_colour(score));
    // Even the weakest step shows a sliver of colour.
    bar->setValue(score + 1);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px; }"
                       "QProgressBar::chunk { background-color: %2; border-radius: 2px; }")
            .arg(theme::ENTRY, colour));
}

}  // namespace dolbrix
