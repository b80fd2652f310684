/*
 * Lets a password rated above 1 through silently and otherwise leaves the decision to the user.
 */
#include "ui/gui/weak_password_question.h"

#include <QStringList>

#include "ui/dialogs.h"
#include "ui/gui/password_strength.h"

namespace dolbrix {

bool accept_new_password(QWidget* parent, const QString& password) {
    // "mycket svag" and "svag"
    if (password_strength(password) > 1) {
        return true;
    }
    // The order matters: the answer is an index into this list, where 0, passed as the default,
    // refuses the password and 1 accepts it.
    const QStringList buttons{QStringLiteral("Välj ett annat lösenord"),
                              QStringLiteral("Använd ändå")};
    const int choice = Dialogs::current().ask_choice(
        parent, QStringLiteral("Svagt lösenord"),
        QStringLiteral("Lösenordet är lätt att gissa. Den som får tag i valvfilen kan då prova "
                       "sig fram till det och läsa allt som finns i valvet.\n\nVälj gärna ett "
                       "längre lösenord, till exempel flera ord som inte hör ihop."),
        buttons, 0);
    return choice == 1;
}

}  // namespace dolbrix
