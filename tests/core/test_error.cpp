// The engine's errors share one base whose kind() tells them apart, while each keeps its own
// type, its std::runtime_error ancestry and its message.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/error.h"
#include "core/format/container.h"
#include "core/io/atomic_file.h"
#include "core/io/secure_delete.h"
#include "core/vfs/vfs.h"

namespace dolbrix {
namespace {

// One row per error type. `raise` throws a new error at each call, which the test relies on
// because it calls it twice, and `what` is the whole message, compared exactly.
struct Case {
    const char* name;
    std::function<void()> raise;
    ErrorKind kind;
    std::string what;
};

// Errors built without arguments supply their own message, so their rows pin that fixed text; for
// TagMismatch it is the empty string.
std::vector<Case> cases() {
    return {
        {"crypto", [] { throw CryptoError("AES-GCM failed: init"); }, ErrorKind::crypto,
         "AES-GCM failed: init"},
        {"tag", [] { throw TagMismatch(); }, ErrorKind::tag_mismatch, ""},
        {"inflate", [] { throw DecompressionError("too big"); }, ErrorKind::decompression,
         "too big"},
        {"utf8", [] { throw Utf8Error("bad byte"); }, ErrorKind::utf8, "bad byte"},
        {"json", [] { throw JsonError(std::string("deep")); }, ErrorKind::json, "deep"},
        {"replace", [] { throw AtomicWriteError("rename: No space"); }, ErrorKind::atomic_write,
         "rename: No space"},
        {"wipe", [] { throw SecureDeleteError("gone"); }, ErrorKind::secure_delete, "gone"},
        {"container", [] { throw ContainerError("Invalid vault file"); }, ErrorKind::container,
         "Invalid vault file"},
        {"in use", [] { throw VaultInUseError(); }, ErrorKind::vault_in_use,
         "Vault is in use by another program"},
        {"read-only", [] { throw VaultReadOnlyError(); }, ErrorKind::vault_read_only,
         "Vault was opened read-only"},
        {"wrong password", [] { throw WrongPasswordError(); }, ErrorKind::wrong_password,
         "The current password is not the vault's"},
        {"vfs", [] { throw VfsError("Failed to add file: x"); }, ErrorKind::vfs,
         "Failed to add file: x"},
    };
}

TEST(EngineErrors, AreCaughtThroughTheBaseWithTheirKindAndMessage) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The expectations on kind and message sit inside the handler, so a `raise` that returned
        // without throwing would skip them unnoticed; this flag turns that into a failure.
        bool caught = false;
        try {
            c.raise();
        } catch (const Error& e) {
            caught = true;
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.what);
        }
        EXPECT_TRUE(caught);
        // Callers that only know std::runtime_error still see the same message.
        try {
            // Thrown afresh, because the first handler has already consumed the earlier error. A
            // type outside std::runtime_error would escape this handler and fail the test.
            c.raise();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

// The ancestry is checked at compile time, so a changed base class stops the build. TagMismatch
// must stay outside CryptoError: a handler for CryptoError then lets a failed tag check pass on to
// its own handler.
TEST(EngineErrors, LockRefusalsRemainContainerErrorsAndTagMismatchNoCryptoError) {
    static_assert(std::is_base_of_v<ContainerError, VaultInUseError>);
    static_assert(std::is_base_of_v<ContainerError, VaultReadOnlyError>);
    static_assert(std::is_base_of_v<ContainerError, WrongPasswordError>);
    static_assert(!std::is_base_of_v<CryptoError, TagMismatch>);
    static_assert(std::is_base_of_v<std::runtime_error, Error>);
    try {
        throw VaultInUseError();
    } catch (const ContainerError& e) {
        // Caught by reference to the base, the error still reports its own kind, not
        // ErrorKind::container.
        EXPECT_EQ(e.kind(), ErrorKind::vault_in_use);
    }
}

TEST(EngineErrors, RealFailuresCarryTheirKind) {
    const CryptoManager crypto;
    const Bytes key(CryptoManager::KEY_SIZE, 7);
    auto [nonce, sealed] = crypto.encrypt(Bytes{1, 2, 3}, key);
    // Flipping the lowest bit always changes the byte, whatever its value, so the sealed data can
    // no longer match its tag.
    sealed.back() ^= 1;
    try {
        (void)crypto.decrypt(nonce, sealed, key);
        // Reached only when decrypt returns normally; without it, a missing exception would pass
        // silently.
        ADD_FAILURE() << "a changed tag was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::tag_mismatch);
    }
    // A key of the wrong length is reported as a crypto error, distinct from the tag mismatch
    // above.
    try {
        (void)crypto.encrypt(Bytes{1}, Bytes(5, 0));
        ADD_FAILURE() << "a 5-byte key was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::crypto);
    }
}

}  // namespace
}  // namespace dolbrix
