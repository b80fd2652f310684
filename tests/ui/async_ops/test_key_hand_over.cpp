// The key a create hands to the open that follows: only for the same path and the same password,
// and only once.

#include <gtest/gtest.h>

#include <string>

#include "ui/async_ops/key_hand_over.h"

namespace dolbrix {
namespace {

// Drives KeyHandOver on its own, with no vault file or worker: the tests offer a key for a path
// and a password, then take it with equal or differing values. The key built here has fixed
// content, sixteen salt bytes of 3, the fast cost and 32 bytes of 0x42, so what comes back can be
// compared with a second copy. A take empties the store whether it matched or not, so a further
// key has to be offered first.
DerivedKey some_key() {
    return DerivedKey{Bytes(16, 3), KdfCost::fast, SecureBytes(32, 0x42)};
}

TEST(KeyHandOver, GivesTheKeyOnlyForTheSamePathAndPasswordAndOnlyOnce) {
    // The refused rows differ by letter case, a trailing space, a shortened or empty password,
    // another file and a trailing slash: both strings are compared as written, without trimming or
    // path normalization.
    const struct {
        const char* path;
        std::string password;
        bool given;
    } cases[] = {
        {"/v/a.vault", "lösenord", true},   {"/v/a.vault", "lösenorD", false},
        {"/v/a.vault", "lösenord ", false}, {"/v/a.vault", "lösen", false},
        {"/v/a.vault", "", false},          {"/v/b.vault", "lösenord", false},
        {"/v/a.vault/", "lösenord", false},
    };
    for (const auto& c : cases) {
        KeyHandOver hand_over;
        hand_over.offer("/v/a.vault", "lösenord", some_key());
        const std::optional<DerivedKey> taken = hand_over.take(c.path, c.password);
        EXPECT_EQ(taken.has_value(), c.given) << c.path << " '" << c.password << "'";
        if (taken) {
            EXPECT_EQ(taken->key, some_key().key);
            EXPECT_TRUE(taken->belongs_to(Bytes(16, 3), KdfCost::fast));
        }
        // Whatever the outcome, nothing is left for a second open.
        EXPECT_FALSE(hand_over.take("/v/a.vault", "lösenord").has_value()) << c.password;
    }
}

TEST(KeyHandOver, AnEmptyPasswordMatchesOnlyAnEmptyOne) {
    KeyHandOver hand_over;
    hand_over.offer("/v/a.vault", "", some_key());
    EXPECT_FALSE(hand_over.take("/v/a.vault", "x").has_value());
    hand_over.offer("/v/a.vault", "", some_key());
    EXPECT_TRUE(hand_over.take("/v/a.vault", "").has_value());
}

TEST(KeyHandOver, ANewOfferReplacesTheOldAndForgetDropsIt) {
    KeyHandOver hand_over;
    hand_over.offer("/v/a.vault", "first", some_key());
    // There is one slot, not one per path: this offer drops the key for a.vault although it names
    // another file.
    hand_over.offer("/v/b.vault", "second", some_key());
    EXPECT_FALSE(hand_over.take("/v/a.vault", "first").has_value());

    hand_over.offer("/v/a.vault", "first", some_key());
    hand_over.forget();
    EXPECT_FALSE(hand_over.take("/v/a.vault", "first").has_value());
}

TEST(KeyHandOver, TheKeyBelongsOnlyToItsOwnSaltAndCosts) {
    const DerivedKey key = some_key();
    EXPECT_TRUE(key.belongs_to(Bytes(16, 3), KdfCost::fast));
    EXPECT_FALSE(key.belongs_to(Bytes(16, 3), KdfCost::standard));
    // The salt is compared by content and by length: here the same length with another byte, below
    // the same byte but one fewer.
    EXPECT_FALSE(key.belongs_to(Bytes(16, 4), KdfCost::fast));
    EXPECT_FALSE(key.belongs_to(Bytes(15, 3), KdfCost::fast));
}

}  // namespace
}  // namespace dolbrix
