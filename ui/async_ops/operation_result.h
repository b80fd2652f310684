#pragma once
// The record that every background operation hands to its completion call.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/io/secure_delete.h"

namespace dolbrix {

class VirtualFileSystem;

// What add_files delivers: both lists in the order of the files given.
struct AddFilesResult {
    std::vector<std::string> vault_paths;     // the vault path each file was stored under
    std::vector<std::string> original_paths;  // each file's path as given, made absolute
};

// The value of a successful operation: std::monostate means "none" (failure, or an operation
// that returns nothing); the other kinds are the values the vault operations return.
using OperationData = std::variant<std::monostate, std::string, std::shared_ptr<VirtualFileSystem>,
                                   std::vector<std::string>, AddFilesResult, DeletionReport>;

struct OperationResult {
    OperationResult() = default;
    explicit OperationResult(bool success, OperationData data = {},
                             std::optional<std::string> error = std::nullopt,
                             std::optional<ErrorKind> error_kind = std::nullopt)
        : success(success),
          data(std::move(data)),
          error(std::move(error)),
          error_kind(error_kind) {}

    bool success = false;
    OperationData data;
    // The failing error's message text; it can be empty, which is not the same as none.
    std::optional<std::string> error;
    // The kind of the failing error when it is one of the engine's own; none for any other.
    std::optional<ErrorKind> error_kind;

    bool has_data() const noexcept { return !std::holds_alternative<std::monostate>(data); }
    // The value as kind T, or nullptr when data holds another kind (or none).
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&data);
    }
};

}  // namespace dolbrix
