#pragma once
// How a password change asked for in "Byt lösenord" ended, told back to the dialog that asked, so
// that it closes on success and otherwise keeps what was typed and says why.

#include <QString>
#include <functional>

namespace dolbrix {

struct PasswordChangeOutcome {
    enum class Kind {
        changed,        // the vault is sealed under the new password: the dialog closes
        wrong_current,  // the current password typed is not the vault's
        failed,         // anything else: nothing changed
    };
    Kind kind = Kind::failed;
    QString text;  // why, in the words the dialog shows (empty for changed)
};

// Called once per request, with how it ended.
using PasswordChangeDone = std::function<void(const PasswordChangeOutcome&)>;

}  // namespace dolbrix
