/*
 * Passes the file choice to the installed dialogs, without a parent window, and returns their
 * answer without recording it.
 */
#include "support/fake_screen_controller.h"

#include "ui/dialogs.h"

namespace dolbrix::testing {

QStringList FakeScreenController::choose_files_to_add(const QString& title) {
    return Dialogs::current().open_files(nullptr, title,
                                         {{QStringLiteral("Alla filer"), QStringLiteral("*")}});
}

}  // namespace dolbrix::testing
