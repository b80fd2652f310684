#include "core/error.h"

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

std::string system_text(int errnum) {
    char buffer[256] = {};
    const char* text = text_of(::strerror_r(errnum, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "Unknown error " + std::to_string(errnum);
    }
    return text;
}

}  // namespace dolbrix
