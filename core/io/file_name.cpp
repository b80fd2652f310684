/*
 * Tests a name against each rule in turn and returns the first one broken as a phrase.
 */
#include "core/io/file_name.h"

namespace dolbrix {

std::optional<std::string> file_name_problem(std::string_view name) {
    if (name.empty()) {
        return "its file name is empty";
    }
    if (name == "." || name == "..") {
        return "its file name \"" + std::string(name) + "\" names a folder";
    }
    // Passed on through c_str(), such a name would create a file called by the part before the
    // NUL.
    if (name.find('\0') != std::string_view::npos) {
        return "its file name holds a NUL character";
    }
    if (name.size() > MAX_FILE_NAME_BYTES) {
        return "its file name is longer than " + std::to_string(MAX_FILE_NAME_BYTES) + " bytes";
    }
    return std::nullopt;
}

}  // namespace dolbrix
