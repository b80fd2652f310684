#include "core/error.h"

#include <cerrno>
#include <system_error>

#include <string.h>

namespace dolbrix {
namespace {

// strerror_r comes in two forms, chosen by the C library and its feature macros: the GNU one
// returns the text (perhaps a static string, not the buffer), the POSIX one returns 0 or an
// error number and fills the buffer. Overloading on the result takes whichever is declared.
[[maybe_unused]] const char* text_of(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* text_of(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

}  // namespace

ErrorReason Error::reason() const noexcept {
    if (reason_ != ErrorReason::unknown) {
        return reason_;
    }
    switch (kind_) {
        case ErrorKind::tag_mismatch:
            return ErrorReason::wrong_key;
        case ErrorKind::decompression:
        case ErrorKind::json:
            return ErrorReason::damaged;
        case ErrorKind::vault_in_use:
            return ErrorReason::vault_in_use;
        case ErrorKind::vault_read_only:
            return ErrorReason::vault_read_only;
        case ErrorKind::wrong_password:
            return ErrorReason::wrong_current_password;
        default:
            return ErrorReason::unknown;
    }
}

ErrorReason reason_of_errno(int errnum) noexcept {
    switch (errnum) {
        case ENOSPC:
        case EDQUOT:
            return ErrorReason::disk_full;
        case EACCES:
        case EPERM:
            return ErrorReason::no_permission;
        default:
            return ErrorReason::unknown;
    }
}

ErrorReason reason_of(const std::exception& e) noexcept {
    if (const auto* error = dynamic_cast<const Error*>(&e)) {
        return error->reason();
    }
    if (const auto* call = dynamic_cast<const SystemCallError*>(&e)) {
        return reason_of_errno(call->errnum());
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
        const std::error_category& category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) {
            return reason_of_errno(system->code().value());
        }
    }
    return ErrorReason::unknown;
}

std::string system_text(int errnum) {
    char buffer[256] = {};
    const char* text = text_of(::strerror_r(errnum, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "Unknown error " + std::to_string(errnum);
    }
    return text;
}

}  // namespace dolbrix
