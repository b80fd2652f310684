// CryptoManager, the integer coders and the error kinds.
// One standard-mode derivation (512 MiB) in this file; every other derivation is fast mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/crypto.h"
#include "core/crypto/gcm_stream.h"
#include "support/gcm_access.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

using testing::to_hex;

Bytes counting_salt() {
    Bytes salt(16);
    for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<std::uint8_t>(i);
    }
    return salt;
}

// Runs `f` and returns the message of the CryptoError it throws ("" and a failure otherwise).
std::string crypto_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoError& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a CryptoError: " << e.what();
        return "";
    }
    ADD_FAILURE() << "no CryptoError";
    return "";
}

const std::string kPassword = "correct horse battery staple";

// ---- error kinds and constants ----

TEST(CryptoErrors, TagMismatchIsNoCryptoErrorAndHasAnEmptyMessage) {
    static_assert(std::is_base_of_v<std::runtime_error, CryptoError>);
    static_assert(std::is_base_of_v<std::runtime_error, TagMismatch>);
    static_assert(!std::is_base_of_v<CryptoError, TagMismatch>);
    EXPECT_STREQ(TagMismatch().what(), "");
}

TEST(CryptoConstants, AreTheVaultFormats) {
    EXPECT_EQ(CryptoManager::ARGON2_TIME_COST, 4);
    EXPECT_EQ(CryptoManager::ARGON2_MEMORY_COST, 524288);
    EXPECT_EQ(CryptoManager::ARGON2_PARALLELISM, 4);
    EXPECT_EQ(CryptoManager::ARGON2_HASH_LEN, 32);
    EXPECT_EQ(CryptoManager::SALT_SIZE, 16);
    EXPECT_EQ(CryptoManager::NONCE_SIZE, 12);
    EXPECT_EQ(CryptoManager::KEY_SIZE, 32);
}

TEST(CryptoRandom, SaltAndNonceHaveTheirSizesAndDiffer) {
    const Bytes s1 = CryptoManager::generate_salt();
    const Bytes s2 = CryptoManager::generate_salt();
    const Bytes n1 = CryptoManager::generate_nonce();
    const Bytes n2 = CryptoManager::generate_nonce();
    EXPECT_EQ(s1.size(), 16U);
    EXPECT_EQ(n1.size(), 12U);
    EXPECT_NE(s1, s2);
    EXPECT_NE(n1, n2);
}

// ---- key derivation ----

TEST(DeriveKey, RefusesASaltOfAnotherLengthWithoutDeriving) {
    const CryptoManager crypto;
    for (std::size_t size : {0U, 15U, 17U, 32U}) {
        SCOPED_TRACE(size);
        // Standard mode: a derivation would take seconds and 512 MiB, the refusal takes none.
        EXPECT_EQ(crypto_error_of([&] { (void)crypto.derive_key(kPassword, Bytes(size)); }),
                  "Salt must be 16 bytes");
    }
}

// Known answers of an independent implementation (Botan 2.19's Argon2id; libargon2 agrees).
TEST(DeriveKey, FastModeKnownAnswers) {
    const CryptoManager crypto;
    struct Case {
        std::string password;
        std::string key_hex;
    };
    const Case cases[] = {
        {kPassword, "52822d33acf9a78e1ac43309ec66e22b97a936afe1cf52f41fbac166e3364eb7"},
        {"", "020f63072e5f59abc57adc1a37edda37802926251ee2d84758058c36020ab4ed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // Twice: the same inputs always give the same key.
        for (int round = 0; round < (c.password.empty() ? 1 : 2); ++round) {
            const SecureBytes key = crypto.derive_key(c.password, counting_salt(), true);
            EXPECT_EQ(key.size(), 32U);
            EXPECT_EQ(to_hex(key), c.key_hex);
        }
    }
}

// The one standard-mode derivation of this file. verify_password derives in standard mode and
// compares with the expected key, so this checks both it and the standard-mode known answer
// (which differs from the fast-mode answer for the same password and salt above).
TEST(DeriveKey, StandardModeKnownAnswerThroughVerifyPassword) {
    const CryptoManager crypto;
    const Bytes expected =
        from_hex("e245ae8c6f69f2d8816032765481b5001ba37afa9bd18437db893535291295a5");
    EXPECT_TRUE(crypto.verify_password(kPassword, counting_salt(), expected));
}

TEST(VerifyPassword, IsFalseWhenTheDerivationFails) {
    const CryptoManager crypto;
    EXPECT_FALSE(crypto.verify_password(kPassword, Bytes(15), Bytes(32)));
}

// ---- encryption and decryption ----

class Aead : public ::testing::Test {
  protected:
    CryptoManager crypto;
    Bytes key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
};

TEST_F(Aead, RoundTripsWithAndWithoutAad) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"", "header"},
        {"x", ""},
        {"hello vault", "38 bytes of header"},
        {std::string(100000, 'z'), "aad"}};
    for (const auto& [text, aad_text] : cases) {
        SCOPED_TRACE(text.size());
        const ByteView data = as_bytes(text);
        const ByteView aad = as_bytes(aad_text);
        const auto [nonce, ct] = crypto.encrypt(data, key, aad);
        EXPECT_EQ(nonce.size(), 12U);
        EXPECT_EQ(ct.size(), data.size() + 16);
        const SecureBytes plain = crypto.decrypt(nonce, ct, key, aad);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
    }
}

TEST_F(Aead, EachEncryptionDrawsAFreshNonce) {
    const Bytes data = from_hex("00112233");
    const auto first = crypto.encrypt(data, key);
    const auto second = crypto.encrypt(data, key);
    EXPECT_NE(first.first, second.first);
    EXPECT_NE(first.second, second.second);
}

TEST_F(Aead, AnyChangeFailsWithTagMismatchThatCryptoErrorDoesNotCatch) {
    const Bytes data = from_hex("0102030405060708090a");
    const Bytes aad = from_hex("aabbcc");
    const auto [nonce, ct] = crypto.encrypt(data, key, aad);
    struct Case {
        const char* name;
        std::function<void(Bytes& n, Bytes& c, Bytes& k, Bytes& a)> change;
    };
    const Case cases[] = {
        {"other key", [](Bytes&, Bytes&, Bytes& k, Bytes&) { k[31] ^= 1; }},
        {"other aad", [](Bytes&, Bytes&, Bytes&, Bytes& a) { a[0] ^= 1; }},
        {"no aad", [](Bytes&, Bytes&, Bytes&, Bytes& a) { a.clear(); }},
        {"nonce bit", [](Bytes& n, Bytes&, Bytes&, Bytes&) { n[11] ^= 0x80; }},
        {"data bit", [](Bytes&, Bytes& c, Bytes&, Bytes&) { c[0] ^= 1; }},
        {"tag bit", [](Bytes&, Bytes& c, Bytes&, Bytes&) { c.back() ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes n = nonce, ctext = ct, k = key, a = aad;
        c.change(n, ctext, k, a);
        bool tag_mismatch = false;
        try {
            try {
                (void)crypto.decrypt(n, ctext, k, a);
            } catch (const CryptoError&) {
                ADD_FAILURE() << "caught as CryptoError";
            }
        } catch (const TagMismatch& e) {
            tag_mismatch = true;
            EXPECT_STREQ(e.what(), "");
        }
        EXPECT_TRUE(tag_mismatch);
    }
}

TEST_F(Aead, ArgumentChecksInTheirOrder) {
    const Bytes nonce(12);
    struct Case {
        std::size_t key_size;
        std::size_t nonce_size;
        std::size_t ct_size;
        const char* message;
    };
    const Case cases[] = {
        {31, 11, 32, "Key must be 32 bytes"},  // the key is tested first
        {33, 12, 32, "Key must be 32 bytes"},
        {0, 12, 32, "Key must be 32 bytes"},
        {32, 11, 32, "Nonce must be 12 bytes"},
        {32, 13, 0, "Nonce must be 12 bytes"},  // before the length of the ciphertext
        {32, 12, 15, "Ciphertext too short for auth tag"},
        {32, 12, 0, "Ciphertext too short for auth tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + std::string(" ") + std::to_string(c.key_size));
        EXPECT_EQ(crypto_error_of([&] {
                      (void)crypto.decrypt(Bytes(c.nonce_size), Bytes(c.ct_size),
                                           Bytes(c.key_size));
                  }),
                  c.message);
    }
    EXPECT_EQ(crypto_error_of([&] { (void)crypto.encrypt(Bytes(4), Bytes(31)); }),
              "Key must be 32 bytes");
    EXPECT_EQ(crypto_error_of([&] { (void)crypto.encrypt(Bytes(4), Bytes(33)); }),
              "Key must be 32 bytes");
}

TEST_F(Aead, ATagAloneOverEmptyDataDecryptsToNothing) {
    const auto [nonce, ct] = crypto.encrypt({}, key, as_bytes("aad"));
    ASSERT_EQ(ct.size(), 16U);
    EXPECT_TRUE(crypto.decrypt(nonce, ct, key, as_bytes("aad")).empty());
}

// Project Wycheproof's AES-GCM cases with a 256-bit key and 128-bit tag.
struct WycheproofCase {
    int id = 0;
    bool vault_sizes = false;  // a 96-bit IV, as every vault uses
    std::string result;        // "valid" or "invalid"
    Bytes key, iv, aad, msg, ct, tag;
};

std::vector<WycheproofCase> wycheproof_cases() {
    std::ifstream in(std::string(DOLBRIX_TEST_DATA) + "/wycheproof/aes_gcm_test.json");
    EXPECT_TRUE(in) << "missing test data";
    if (!in) {
        return {};
    }
    const auto doc = nlohmann::json::parse(in);
    std::vector<WycheproofCase> cases;
    for (const auto& group : doc.at("testGroups")) {
        if (group.at("keySize") != 256 || group.at("tagSize") != 128) {
            continue;
        }
        for (const auto& test : group.at("tests")) {
            WycheproofCase c;
            c.id = test.at("tcId").get<int>();
            c.vault_sizes = group.at("ivSize") == 96;
            c.result = test.at("result").get<std::string>();
            c.key = from_hex(test.at("key").get<std::string>());
            c.iv = from_hex(test.at("iv").get<std::string>());
            c.aad = from_hex(test.at("aad").get<std::string>());
            c.msg = from_hex(test.at("msg").get<std::string>());
            c.ct = from_hex(test.at("ct").get<std::string>());
            c.tag = from_hex(test.at("tag").get<std::string>());
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// Every case with a 96-bit IV: "valid" ones must give their message, "invalid" ones must be
// refused with TagMismatch. (The file has no "acceptable" case with these sizes; one would fail
// this test, to be looked at.) The cases with other IV sizes must be refused with the
// nonce-length CryptoError.
TEST_F(Aead, WycheproofVectors) {
    int valid = 0, invalid = 0, other_iv = 0;
    for (const auto& c : wycheproof_cases()) {
        SCOPED_TRACE("tcId " + std::to_string(c.id));
        Bytes ct = c.ct;
        ct.insert(ct.end(), c.tag.begin(), c.tag.end());
        if (!c.vault_sizes) {
            ++other_iv;
            EXPECT_EQ(crypto_error_of([&] { (void)crypto.decrypt(c.iv, ct, c.key, c.aad); }),
                      "Nonce must be 12 bytes");
        } else if (c.result == "valid") {
            ++valid;
            const SecureBytes plain = crypto.decrypt(c.iv, ct, c.key, c.aad);
            EXPECT_EQ(to_hex(plain), to_hex(c.msg));
        } else if (c.result == "invalid") {
            ++invalid;
            EXPECT_THROW((void)crypto.decrypt(c.iv, ct, c.key, c.aad), TagMismatch);
        } else {
            ADD_FAILURE() << "unexpected result kind " << c.result;
        }
    }
    EXPECT_EQ(valid, 39);
    EXPECT_EQ(invalid, 27);
    EXPECT_GT(other_iv, 0);
}

// The same cases through the streaming opener (fed in uneven pieces), the in-place opener that
// loading uses, and the sealer that saving uses, given the case's nonce.
TEST_F(Aead, WycheproofVectorsThroughTheStreamingPath) {
    int checked = 0;
    for (const auto& c : wycheproof_cases()) {
        SCOPED_TRACE("tcId " + std::to_string(c.id));
        if (!c.vault_sizes) {
            EXPECT_EQ(crypto_error_of([&] { GcmOpener opener(c.iv, c.key, c.aad); }),
                      "Nonce must be 12 bytes");
            Bytes data = c.ct;
            EXPECT_EQ(crypto_error_of([&] { gcm_open_in_place(c.iv, data, c.tag, c.key, c.aad); }),
                      "Nonce must be 12 bytes");
            continue;
        }
        ++checked;
        const bool valid = c.result == "valid";
        ASSERT_TRUE(valid || c.result == "invalid") << c.result;

        // Piece by piece: 1 byte, then 17 (across a block edge), then the rest.
        GcmOpener opener(c.iv, c.key, c.aad);
        Bytes plain(c.ct.size());
        std::size_t pos = 0;
        for (std::size_t step : {std::size_t{1}, std::size_t{17}, c.ct.size()}) {
            const std::size_t n = std::min(step, c.ct.size() - pos);
            opener.update(c.ct.data() + pos, plain.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(opener.finish(c.tag), valid);
        if (valid) {
            EXPECT_EQ(to_hex(plain), to_hex(c.msg));
        }

        SecureBytes in_place(c.ct.begin(), c.ct.end());
        if (valid) {
            gcm_open_in_place(c.iv, in_place, c.tag, c.key, c.aad);
            EXPECT_EQ(to_hex(in_place), to_hex(c.msg));
        } else {
            EXPECT_THROW(gcm_open_in_place(c.iv, in_place, c.tag, c.key, c.aad), TagMismatch);
        }

        // Sealing the message under the case's nonce gives the case's ciphertext and tag exactly
        // when the case is valid (an invalid case changed one of them, or the nonce, on the way).
        auto sealer = GcmSealerTestAccess::with_nonce(c.key, c.aad, c.iv);
        EXPECT_EQ(sealer->nonce(), c.iv);
        Bytes sealed(c.msg.size());
        sealer->update(c.msg.data(), sealed.data(), c.msg.size());
        const Bytes tag = sealer->finish();
        EXPECT_EQ(to_hex(sealed) + to_hex(tag) == to_hex(c.ct) + to_hex(c.tag), valid);
    }
    EXPECT_EQ(checked, 39 + 27);
}

// Any range of a sealed stream decrypts on its own to the same bytes as the whole stream: ranges
// that start and end inside a block, on an edge, span many blocks, or are empty.
TEST(GcmRange, EveryRangeDecryptsAsTheWholeStreamDoes) {
    const Bytes key(CryptoManager::KEY_SIZE, 0x5a);
    Bytes plain(70000);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    }
    GcmSealer sealer(key, as_bytes(std::string_view("aad")));
    Bytes sealed(plain.size());
    sealer.update(plain.data(), sealed.data(), plain.size());
    const struct {
        std::size_t offset, size;
    } ranges[] = {{0, 0},   {0, 1},       {0, 16},    {5, 11},     {15, 2},   {16, 16},
                  {17, 33}, {1000, 4096}, {69999, 1}, {31, 69969}, {0, 70000}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
        Bytes out(r.size, 0xEE);
        gcm_decrypt_range(key, sealer.nonce(), r.offset, sealed.data() + r.offset, out.data(),
                          r.size);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + r.offset));
    }
    // Another nonce or key gives other bytes; a wrong length of either is refused.
    Bytes other_nonce = sealer.nonce();
    other_nonce[0] ^= 1;
    Bytes out(64);
    gcm_decrypt_range(key, other_nonce, 0, sealed.data(), out.data(), out.size());
    EXPECT_FALSE(std::equal(out.begin(), out.end(), plain.begin()));
    EXPECT_EQ(
        crypto_error_of([&] { gcm_decrypt_range(key, Bytes(8), 0, sealed.data(), out.data(), 1); }),
        "Nonce must be 12 bytes");
    EXPECT_EQ(crypto_error_of([&] {
                  gcm_decrypt_range(Bytes(16), sealer.nonce(), 0, sealed.data(), out.data(), 1);
              }),
              "Key must be 32 bytes");
}

// ---- integer coders ----

// A piece read back is taken only when its tag matches: any other bytes, and the same bytes
// under another tag's nonce, must not.
TEST(PieceTags, MatchOnlyTheBytesTheyWereMadeOf) {
    std::vector<std::uint8_t> bytes(100000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    const PieceTag tag = piece_tag(bytes);
    EXPECT_TRUE(piece_tag_matches(tag, bytes));

    for (const std::size_t at :
         {std::size_t{0}, std::size_t{15}, std::size_t{16}, bytes.size() / 2, bytes.size() - 1}) {
        for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            std::vector<std::uint8_t> changed = bytes;
            changed[at] ^= mask;
            EXPECT_FALSE(piece_tag_matches(tag, changed)) << at << " " << int(mask);
        }
    }
    const ByteView all(bytes);
    EXPECT_FALSE(piece_tag_matches(tag, all.first(bytes.size() - 1)));
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(piece_tag_matches(tag, longer));
    EXPECT_FALSE(piece_tag_matches(tag, {}));

    // Each tag has a nonce of its own, so two tags of the same bytes differ, and each holds.
    const PieceTag again = piece_tag(bytes);
    EXPECT_NE(again.nonce, tag.nonce);
    EXPECT_NE(again.mac, tag.mac);
    EXPECT_TRUE(piece_tag_matches(again, bytes));
    PieceTag moved = tag;
    moved.nonce = again.nonce;
    EXPECT_FALSE(piece_tag_matches(moved, bytes));

    const PieceTag empty = piece_tag({});
    EXPECT_TRUE(piece_tag_matches(empty, {}));
    EXPECT_FALSE(piece_tag_matches(empty, all.first(1)));
}

TEST(IntegerCoders, PackAndUnpackBigEndian) {
    EXPECT_EQ(pack_uint32(1), from_hex("00000001"));
    EXPECT_EQ(pack_uint32(0xFFFFFFFF), from_hex("ffffffff"));
    EXPECT_EQ(pack_uint16(0), from_hex("0000"));
    EXPECT_EQ(pack_uint16(65535), from_hex("ffff"));
    EXPECT_EQ(pack_uint16(0x0102), from_hex("0102"));
    EXPECT_EQ(unpack_uint16(from_hex("0100")), 256);
    EXPECT_EQ(unpack_uint32(from_hex("00000200")), 512U);
    EXPECT_EQ(unpack_uint32(from_hex("ffffffff")), 0xFFFFFFFFU);
}

TEST(IntegerCoders, RefuseValuesAndWidthsThatDoNotFit) {
    const std::function<void()> refused[] = {
        [] { (void)pack_uint16(65536); },      [] { (void)pack_uint16(-1); },
        [] { (void)pack_uint32(-1); },         [] { (void)pack_uint32(0x100000000LL); },
        [] { (void)unpack_uint16(Bytes(1)); }, [] { (void)unpack_uint16(Bytes(3)); },
        [] { (void)unpack_uint32(Bytes(2)); }, [] { (void)unpack_uint32(Bytes(5)); },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(i);
        try {
            refused[i]();
            ADD_FAILURE() << "not refused";
        } catch (const CryptoError&) {
            ADD_FAILURE() << "a coder failure must not be a CryptoError";
        } catch (const std::exception& e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
}

}  // namespace
}  // namespace dolbrix
