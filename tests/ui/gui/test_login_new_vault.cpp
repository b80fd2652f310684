// "Skapa nytt valv" never loses a file to one click: a vault at the chosen place is refused
// (whatever the chooser said), any other file is replaced only after our own "Ja", and a new
// password the meter rates weak is questioned before anything is written.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "login_fixture.h"
#include "support/vault_fixture.h"
#include "ui/gui/password_strength.h"

namespace dolbrix::testing {
namespace {

// Goes through the path's narrow string, which fromStdString reads as UTF-8, so dialog answers and
// expected paths are built the same way.
QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

using NewVaultTest = LoginScreenTest;

// A real vault lies at the chosen place, and the screen must stay in the action selection with the
// file unchanged. No question may be asked, because a "Ja" would then be a way to overwrite a
// vault.
TEST_F(NewVaultTest, AVaultAtThePlaceIsRefusedWithoutAQuestion) {
    const auto vault = dir / "huvud.vault";
    create_fast_vault_file(vault, "lösen");
    // Taken before the choice is made, so that the comparison further down notices any write to
    // the vault.
    const std::string image = read_file(vault);

    choose_to_create(qpath(vault));
    EXPECT_FALSE(screen->in_password_input());
    EXPECT_EQ(screen->status_label->text(),
              QStringLiteral("Det finns redan ett valv i huvud.vault. Välj ett annat namn."));
    EXPECT_TRUE(dialogs->calls_of("ask_yes_no").isEmpty());
    EXPECT_EQ(read_file(vault), image);
    EXPECT_TRUE(app.created.empty());
}

// The folder's name already ends in .vault, so the path that is checked is the folder itself.
// Replacing it is not offered either: the refusal comes with its own text and no question.
TEST_F(NewVaultTest, AFolderAtThePlaceIsRefusedWithoutAQuestion) {
    std::filesystem::create_directory(dir / "mapp.vault");
    choose_to_create(qpath(dir / "mapp.vault"));
    EXPECT_FALSE(screen->in_password_input());
    EXPECT_EQ(
        screen->status_label->text(),
        QStringLiteral(
            "mapp.vault är en mapp eller en specialfil, ingen vanlig fil. Välj ett annat namn."));
    EXPECT_TRUE(dialogs->calls_of("ask_yes_no").isEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "mapp.vault"));
    EXPECT_TRUE(app.created.empty());
}

// The chooser returns "huvud", which does not exist, while "huvud.vault" does. A check of the name
// as chosen would find a free place, and the suffix added afterwards would point the create at the
// existing vault.
TEST_F(NewVaultTest, TheNameGainsItsSuffixBeforeTheCheck) {
    create_fast_vault_file(dir / "huvud.vault", "lösen");
    choose_to_create(qpath(dir / "huvud"));
    EXPECT_FALSE(screen->in_password_input());
    EXPECT_TRUE(screen->status_label->text().startsWith("Det finns redan ett valv i huvud.vault"));
}

struct OtherFile {
    const char* name;
    const char* content;  // a vault's magic bytes cut short count as no vault: nothing to lose
};

class ReplacingAnotherFile : public LoginScreenTest,
                             public ::testing::WithParamInterface<OtherFile> {};

// Two rounds on the same file: the first declines by default and must leave the action selection
// and the content as they were, the second agrees and reaches the password input. Even then only
// the intention is recorded, as replace_other_file.
TEST_P(ReplacingAnotherFile, IsAskedWithNoAsTheAnswerUnlessTheUserSaysYes) {
    const auto file = dir.write(GetParam().name, GetParam().content);

    choose_to_create(qpath(file));  // unscripted: "Nej", the default
    const auto asked = dialogs->calls_of("ask_yes_no");
    // Stops the test here if no question came, since asked[0] is read next.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].warning_icon);
    EXPECT_TRUE(asked[0].text.contains(QString::fromUtf8(GetParam().name)))
        << asked[0].text.toStdString();
    EXPECT_FALSE(screen->in_password_input());
    EXPECT_EQ(read_file(file), GetParam().content);

    // Queued before the choice, because the question is answered while choose_to_create is still
    // running.
    dialogs->yes_no_answers.push_back(true);
    choose_to_create(qpath(file));
    ASSERT_TRUE(screen->in_password_input());
    EXPECT_EQ(screen->vault_action(), LoginScreen::VaultAction::Create);
    EXPECT_EQ(screen->new_vault_target(), NewVaultTarget::replace_other_file);
    EXPECT_EQ(read_file(file), GetParam().content) << "nothing is written before the password";
}

// Ordinary text, a file of zero bytes and a short beginning of a vault all take the same path: one
// question, then a replace. An empty file is asked about too, although it has no content to lose.
INSTANTIATE_TEST_SUITE_P(Files, ReplacingAnotherFile,
                         ::testing::Values(OtherFile{"anteckningar.vault", "inköpslista\n"},
                                           OtherFile{"tom.vault", ""},
                                           OtherFile{"kort.vault", "ZQVAULT2"}));

// The "Ja" given for gammal.vault must not outlive the back button. If it did, the next choice, a
// free name, would still carry replace_other_file.
TEST_F(NewVaultTest, ANewPlaceIsCreatedAsANewFileAndBackForgetsAnAgreedReplace) {
    dialogs->yes_no_answers.push_back(true);
    choose_to_create(qpath(dir.write("gammal.vault", "text")));
    ASSERT_EQ(screen->new_vault_target(), NewVaultTarget::replace_other_file);
    QTest::mouseClick(screen->back_button, Qt::LeftButton);

    choose_to_create(qpath(dir / "nytt"));
    ASSERT_TRUE(screen->in_password_input());
    EXPECT_EQ(screen->new_vault_target(), NewVaultTarget::new_file);
    // Counts over the whole test: the one question belongs to gammal.vault, and the free name
    // "nytt" adds none.
    EXPECT_EQ(dialogs->calls_of("ask_yes_no").size(), 1);
}

struct NewPassword {
    const char* password;
    bool warned;
};

class WeakNewPassword : public LoginScreenTest,
                        public ::testing::WithParamInterface<NewPassword> {};

// A strong password is created at the first click and the test ends there. A weak one runs both
// answers in turn on the same screen: first the default, which creates nothing, then the explicit
// choice to use it anyway.
TEST_P(WeakNewPassword, IsQuestionedBeforeTheCreate) {
    const QString password = QString::fromUtf8(GetParam().password);
    // Ties the table to the meter: ratings up to 1 are questioned, higher ones are not. If the
    // meter's scale changes, the test stops here instead of failing later in the dialog checks.
    ASSERT_EQ(password_strength(password) <= 1, GetParam().warned) << "the meter's rating";
    choose_to_create(qpath(dir / "nytt"));
    type_password(password);
    type_confirmation(password);
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);  // unscripted: the default

    const auto asked = dialogs->calls_of("ask_choice");
    if (!GetParam().warned) {
        EXPECT_TRUE(asked.isEmpty());
        ASSERT_EQ(app.created.size(), 1u);
        EXPECT_EQ(app.created[0].password, password);
        return;
    }
    // Both recordings describe the same dialog: calls_of gives its icon and text, choice_calls its
    // buttons and default index.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].warning_icon);
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("lätt att gissa")));
    ASSERT_EQ(dialogs->choice_calls.size(), 1);
    EXPECT_EQ(dialogs->choice_calls[0].buttons,
              QStringList({"Välj ett annat lösenord", "Använd ändå"}));
    // Index 0 is the first button, so accepting the default never lets a weak password through.
    EXPECT_EQ(dialogs->choice_calls[0].default_index, 0);
    // "Välj ett annat lösenord": nothing is created, and the fields are ready for another.
    EXPECT_TRUE(app.created.empty());
    EXPECT_TRUE(screen->in_password_input());
    EXPECT_TRUE(screen->password_entry->text().isEmpty());
    EXPECT_TRUE(screen->confirm_password_entry->text().isEmpty());
    EXPECT_EQ(screen->focusWidget(), screen->password_entry);

    // "Använd ändå": the create goes ahead with the password as typed.
    dialogs->choice_answers.push_back(1);
    // Both fields were emptied by the first round and must be typed again. The queued 1 is the
    // index of "Använd ändå" among the two buttons, and Return in the confirmation field starts
    // the create just as the button did.
    type_password(password);
    type_confirmation(password);
    QTest::keyClick(screen->confirm_password_entry, Qt::Key_Return);
    ASSERT_EQ(app.created.size(), 1u);
    EXPECT_EQ(app.created[0].password, password);
}

INSTANTIATE_TEST_SUITE_P(Passwords, WeakNewPassword,
                         ::testing::Values(NewPassword{"abc", true}, NewPassword{"qwerty", true},
                                           NewPassword{"password1", true},
                                           NewPassword{"tre glada kaniner hoppar", false}));

// The same "abc" that is questioned for a new vault goes straight to the controller here. An
// existing vault's password is already set, so rating it would only stand in the way of opening.
TEST_F(NewVaultTest, OpeningAVaultAsksNothingAboutItsPassword) {
    choose_to_open(qpath(dir / "a.vault"));
    type_password(QStringLiteral("abc"));
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    EXPECT_TRUE(dialogs->calls_of("ask_choice").isEmpty());
    EXPECT_EQ(app.opened.size(), 1u);
}

}  // namespace
}  // namespace dolbrix::testing
