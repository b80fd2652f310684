#pragma once
// How hard a new password is to guess, from zxcvbn's estimate, as five steps from "mycket svag"
// to "mycket stark", and the small meter under the password fields that shows it while the user
// types. The estimate only informs: no password is refused for being weak.

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace dolbrix {

// zxcvbn's estimate in bits (log2 of the guesses an attacker needs) as a step from 0 to 4,
// with the step limits zxcvbn itself uses for its score: fewer than 10^3 guesses is 0, 10^6
// is 1, 10^8 is 2, 10^10 is 3, and from 10^10 on 4.
int strength_score_from_bits(double bits);
// The step of a password. Its UTF-8 form only ever lives in a buffer that is wiped.
int password_strength(const QString& password);
// "mycket svag", "svag", "godkänd", "stark", "mycket stark".
QString strength_word(int score);
// The colour name of a step, red for the weakest to green for the strongest.
QString strength_colour(int score);

class StrengthMeter : public QWidget {
  public:
    explicit StrengthMeter(QWidget* parent);

    // Estimates the password and shows the result; an empty password shows nothing.
    void show_for(const QString& password);
    void clear();

    // The step shown, -1 when nothing is.
    int score() const { return score_; }

    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;

  private:
    void _show(int score);

    int score_ = -1;
};

}  // namespace dolbrix
