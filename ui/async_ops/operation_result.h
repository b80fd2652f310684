#pragma once
// The record that every background worker hands back, and the typed results that the vault
// operations deliver to their callers' completion calls.

#include <cassert>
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
    // What the engine found to be the cause, for the words the window puts first.
    ErrorReason error_reason = ErrorReason::unknown;

    bool has_data() const noexcept { return !std::holds_alternative<std::monostate>(data); }
    // The value as kind T, or nullptr when data holds another kind (or none).
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&data);
    }
};

// What one kind of operation delivers: its value when it succeeded, otherwise the failure's
// message text (possibly empty) and, for the engine's own failures, their kind.
template <class T>
struct TypedResult {
    bool success = false;
    T value{};
    std::optional<std::string> error;
    std::optional<ErrorKind> error_kind;
    ErrorReason error_reason = ErrorReason::unknown;

    // From a worker's record. A successful operation always returns a value of kind T, so
    // another kind is a programming error; it then arrives as a failure without a message.
    static TypedResult from(const OperationResult& record) {
        TypedResult out;
        if (!record.success) {
            out.error = record.error.value_or(std::string());
            out.error_kind = record.error_kind;
            out.error_reason = record.error_reason;
            return out;
        }
        const T* value = record.get_if<T>();
        assert(value != nullptr && "operation returned a value of another kind");
        if (value == nullptr) {
            out.error = std::string();
            return out;
        }
        out.success = true;
        out.value = *value;
        return out;
    }
};

using CreateResult = TypedResult<std::shared_ptr<VirtualFileSystem>>;  // the new vault, held
using OpenResult = TypedResult<std::shared_ptr<VirtualFileSystem>>;    // the open file system
using SaveResult = TypedResult<std::string>;                           // "Valv sparat"
using AddResult = TypedResult<AddFilesResult>;                         // what was stored
using ExtractResult = TypedResult<std::vector<std::string>>;           // destinations written
using RemoveResult = TypedResult<std::vector<std::string>>;            // vault paths removed
using DeleteResult = TypedResult<DeletionReport>;                      // secure deletion report

}  // namespace dolbrix
