// A new vault's password: typed twice, checked for equality before anything is created, and
// its strength shown while it is typed without ever refusing a weak one.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <limits>

#include "ui/gui/login_fixture.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/password_strength.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

using testing::LoginScreenTest;

TEST_F(LoginScreenTest, CreateAsksForThePasswordTwiceOpenOnce) {
    choose_to_create(QStringLiteral("/data/nytt"));
    ASSERT_TRUE(screen->confirm_password_entry->isVisible());
    ASSERT_TRUE(screen->confirm_password_label->isVisible());
    EXPECT_EQ(screen->confirm_password_label->text(), QStringLiteral("🔑 Bekräfta lösenord:"));
    // Under the first field, looking like it.
    QLineEdit* first = screen->password_entry;
    QLineEdit* second = screen->confirm_password_entry;
    // Both positions are mapped to the screen so that they can be compared even with different
    // parents. With the first field at 200 and 40 high, the second must start below 240.
    EXPECT_GT(second->mapTo(screen.get(), QPoint(0, 0)).y(),
              first->mapTo(screen.get(), QPoint(0, first->height())).y());
    EXPECT_EQ(second->echoMode(), QLineEdit::Password);
    EXPECT_EQ(second->size(), first->size());
    EXPECT_EQ(second->font(), first->font());
    EXPECT_EQ(second->styleSheet(), first->styleSheet());
    EXPECT_EQ(screen->confirm_password_label->font(), screen->password_label->font());
    type_confirmation(QStringLiteral("abc"));
    // displayText() is what the field draws, so three typed characters must appear as three mask
    // characters.
    EXPECT_EQ(second->displayText(), QStringLiteral("***"));

    // Going back and choosing to open on the same screen checks that the "abc" just typed is
    // dropped and not merely hidden.
    QTest::mouseClick(screen->back_button, Qt::LeftButton);
    choose_to_open(QStringLiteral("/data/a.vault"));
    EXPECT_FALSE(screen->confirm_password_entry->isVisible());
    EXPECT_FALSE(screen->strength_meter->isVisible());
    EXPECT_TRUE(screen->confirm_password_entry->text().isEmpty());
}

struct TwiceCase {
    const char* password;
    const char* confirmation;
    bool return_in_confirmation;  // otherwise the button
    bool creates;
};

void PrintTo(const TwiceCase& c, std::ostream* os) {
    *os << "'" << c.password << "' / '" << c.confirmation << "'"
        << (c.return_in_confirmation ? " by return" : " by button");
}

class LoginNewPasswordTwice : public LoginScreenTest,
                              public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(LoginNewPasswordTwice, CreatesOnlyWhenBothFieldsAreTheSame) {
    const TwiceCase& c = GetParam();
    // The answer is queued for each case before confirming, as the case table does not say which
    // passwords count as weak.
    dialogs->choice_answers.push_back(1);  // "Använd ändå", should the password be weak
    choose_to_create(QStringLiteral("/data/nytt"));
    type_password(QString::fromUtf8(c.password));
    type_confirmation(QString::fromUtf8(c.confirmation));
    if (c.return_in_confirmation) {
        QTest::keyClick(screen->confirm_password_entry, Qt::Key_Return);
    } else {
        QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    }

    // The second field is emptied once it has been compared, whatever the outcome.
    EXPECT_TRUE(screen->confirm_password_entry->text().isEmpty());
    // The first field keeps its text in both outcomes, which lets a mismatch be put right by
    // retyping the second alone.
    EXPECT_EQ(screen->password_entry->text(), QString::fromUtf8(c.password));
    EXPECT_TRUE(app.opened.empty());
    if (c.creates) {
        ASSERT_EQ(app.created.size(), 1u);
        // The chosen name had no extension; the request carries ".vault".
        EXPECT_EQ(app.created[0].vault_path, QStringLiteral("/data/nytt.vault"));
        EXPECT_EQ(app.created[0].password, QString::fromUtf8(c.password));
        EXPECT_EQ(screen->status_label->text(), QString());
    } else {
        EXPECT_TRUE(app.created.empty());
        EXPECT_EQ(screen->status_label->text(), QStringLiteral("Lösenorden matchar inte"));
        EXPECT_EQ(theme::text_color(screen->status_label), QColor(255, 0, 0));
        // After a mismatch the screen must stay on the password step with Create still chosen, so
        // the next confirmation is again for a new vault.
        EXPECT_TRUE(screen->in_password_input());
        EXPECT_EQ(screen->vault_action(), LoginScreen::VaultAction::Create);
    }
}

// The comparison is exact: "Hemligt" and "hemligt" differ in case, and " kant " and "kant" differ
// in the spaces around them, so neither pair may be folded or trimmed to match. An empty second
// field is tried by both button and Return.
INSTANTIATE_TEST_SUITE_P(Cases, LoginNewPasswordTwice,
                         ::testing::Values(TwiceCase{"hemligt", "hemligt", false, true},
                                           TwiceCase{"hemligt", "hemligt", true, true},
                                           TwiceCase{"lösen ord", "lösen ord", false, true},
                                           // A weak password is the user's choice, once
                                           // warned.
                                           TwiceCase{"a", "a", false, true},
                                           TwiceCase{"hemligt", "hemlig", false, false},
                                           TwiceCase{"hemligt", "", false, false},
                                           TwiceCase{"hemligt", "", true, false},
                                           TwiceCase{"Hemligt", "hemligt", false, false},
                                           TwiceCase{" kant ", "kant", true, false}));

TEST_F(LoginScreenTest, AMismatchCanBeCorrectedByTypingTheSecondFieldAgain) {
    choose_to_create(QStringLiteral("/data/nytt"));
    type_password(QStringLiteral("hemligt"));
    type_confirmation(QStringLiteral("hemlgit"));
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    ASSERT_TRUE(app.created.empty());
    // The field is empty and cannot be brought back by undo.
    screen->confirm_password_entry->undo();
    // An empty text() alone would not prove this: a QLineEdit emptied by an edit gives the old
    // text back on undo, while setText() drops the undo history.
    EXPECT_TRUE(screen->confirm_password_entry->text().isEmpty());

    type_confirmation(QStringLiteral("hemligt"));
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    ASSERT_EQ(app.created.size(), 1u);
    EXPECT_EQ(app.created[0].password, QStringLiteral("hemligt"));
}

TEST_F(LoginScreenTest, ClearingThePasswordAlsoEmptiesTheConfirmation) {
    choose_to_create(QStringLiteral("/data/nytt"));
    type_password(QStringLiteral("hemligt"));
    type_confirmation(QStringLiteral("hemligt"));
    screen->clear_password();  // what the log-out does
    EXPECT_TRUE(screen->password_entry->text().isEmpty());
    EXPECT_TRUE(screen->confirm_password_entry->text().isEmpty());
    screen->confirm_password_entry->undo();
    EXPECT_TRUE(screen->confirm_password_entry->text().isEmpty());
    // -1 is the meter's score for no password, distinct from 0, which a very weak one gets.
    EXPECT_EQ(screen->strength_meter->score(), -1);
    EXPECT_TRUE(screen->strength_meter->label->text().isEmpty());
}

struct StrengthCase {
    const char* password;
    int score;
    const char* word;
};

void PrintTo(const StrengthCase& c, std::ostream* os) {
    *os << c.password;
}

class LoginStrength : public LoginScreenTest, public ::testing::WithParamInterface<StrengthCase> {};

TEST_P(LoginStrength, FollowsThePasswordAsItIsTyped) {
    const StrengthCase& c = GetParam();
    choose_to_create(QStringLiteral("/data/nytt"));
    StrengthMeter* meter = screen->strength_meter;
    ASSERT_TRUE(meter->isVisible());
    EXPECT_EQ(meter->score(), -1);
    EXPECT_TRUE(meter->label->text().isEmpty());

    type_password(QString::fromUtf8(c.password));
    EXPECT_EQ(meter->score(), c.score);
    EXPECT_EQ(meter->label->text(),
              QStringLiteral("Lösenordsstyrka: %1").arg(QString::fromUtf8(c.word)));
    // The expected colour goes through strength_colour and theme::color, so this checks that the
    // label follows the score, not which shade is used.
    EXPECT_EQ(theme::text_color(meter->label), theme::color(strength_colour(c.score)));
    // The bar shows one step more than the score, so score 0 still fills one step and 4 fills
    // five; an empty password gives -1 and so 0.
    EXPECT_EQ(meter->bar->value(), c.score + 1);
    EXPECT_LE(meter->bar->height(), 6);
    // Under both fields.
    EXPECT_GT(meter->mapTo(screen.get(), QPoint(0, 0)).y(),
              screen->confirm_password_entry->mapTo(screen.get(), QPoint(0, 0)).y());

    screen->password_entry->clear();
    EXPECT_EQ(meter->score(), -1);
    EXPECT_EQ(meter->bar->value(), 0);
}

// Length alone does not decide: "password" has eight characters and scores 0, while "Xk9q" has
// four and scores 2. One more character takes "Xk9q" from 2 to 3. The words are tied to the
// strength estimate, so a change to it may need new examples here.
INSTANTIATE_TEST_SUITE_P(Steps, LoginStrength,
                         ::testing::Values(StrengthCase{"abc", 0, "mycket svag"},
                                           StrengthCase{"password", 0, "mycket svag"},
                                           StrengthCase{"hund", 1, "svag"},
                                           StrengthCase{"Xk9q", 2, "godkänd"},
                                           StrengthCase{"Xk9qL", 3, "stark"},
                                           StrengthCase{"Xk9qLm2p", 4, "mycket stark"}));

// The same password scores 4 when creating, so -1 here means that the meter was left without an
// estimate.
TEST_F(LoginScreenTest, StrengthIsNotEstimatedForAnOpen) {
    choose_to_open(QStringLiteral("/data/a.vault"));
    type_password(QStringLiteral("Xk9qLm2p"));
    EXPECT_EQ(screen->strength_meter->score(), -1);
}

// `bits` is the base-2 logarithm of the number of guesses, so 10^3 guesses are about 9.97 bits and
// 10^10 about 33.22.
struct BitsCase {
    double bits;
    int score;
};

class StrengthFromBits : public ::testing::TestWithParam<BitsCase> {};

// zxcvbn's limits: 10^3, 10^6, 10^8 and 10^10 guesses.
TEST_P(StrengthFromBits, UsesTheGuessLimitsOfZxcvbnsScore) {
    EXPECT_EQ(strength_score_from_bits(GetParam().bits), GetParam().score)
        << GetParam().bits << " bits";
}

// Each limit is tried 0.01 bits to either side, about 0.7 per cent in guesses (993 and 1007 around
// 1000), and not at the limit itself, where rounding in log2 could decide the result. NaN makes
// ordinary comparisons false, so the function needs a path that leads it to 0, as for a negative
// value; 200 bits must stop at 4.
INSTANTIATE_TEST_SUITE_P(
    Limits, StrengthFromBits,
    ::testing::Values(BitsCase{0.0, 0}, BitsCase{-1.0, 0},
                      BitsCase{std::numeric_limits<double>::quiet_NaN(), 0},
                      BitsCase{std::log2(1e3) - 0.01, 0}, BitsCase{std::log2(1e3) + 0.01, 1},
                      BitsCase{std::log2(1e6) - 0.01, 1}, BitsCase{std::log2(1e6) + 0.01, 2},
                      BitsCase{std::log2(1e8) - 0.01, 2}, BitsCase{std::log2(1e8) + 0.01, 3},
                      BitsCase{std::log2(1e10) - 0.01, 3}, BitsCase{std::log2(1e10) + 0.01, 4},
                      BitsCase{200.0, 4}));

}  // namespace
}  // namespace dolbrix
