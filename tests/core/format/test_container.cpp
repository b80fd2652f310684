// VaultContainer on real files: open and close, create_new, load and save, the order of
// load's tests, and the failures that pass through. Fast mode throughout (each load, save and
// create_new costs one fast derivation); standard-mode headers are checked in
// test_container_format.cpp without deriving.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/format/container.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using testing::message_of;
using testing::text_of;

using Access = VaultContainerTestAccess;
using Json = IndexJson;
using testing::ImageSealer;
using testing::make_payload;
using testing::mode_of;
using testing::read_bytes;
using testing::write_bytes;

constexpr const char* kPw = "pw-one";
constexpr const char* kOtherPw = "pw-two";

Json sample_metadata() {
    Json metadata = Json::object();
    metadata["timestamp"] = 1700000000.5;
    metadata["files"] = Json::object();
    metadata["files"]["/räksmörgås/😀 notes.txt"] = {{"offset", 0}, {"size", 5}};
    metadata["files"]["/a.bin"] = {{"offset", 5}, {"size", 3}};
    metadata["unknown"] = {"kept", 1};
    return metadata;
}

class Container : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    std::filesystem::path vault = tmp / "test.vault";

    // A new fast-mode vault, open.
    std::unique_ptr<VaultContainer> create(const std::string& password = kPw) {
        auto c = std::make_unique<VaultContainer>(vault);
        c->open();
        c->create_new(password, true);
        return c;
    }
    std::pair<Json, SecureBytes> load_fresh(const std::string& password) {
        VaultContainer c(vault);
        OpenContainer open(c);
        return dolbrix::testing::load_bytes(*open, password);
    }
};

// Shared by the tests that craft images: the fast key of kPw for a fixed salt, derived once.
const ImageSealer& sealer() {
    static const ImageSealer instance(kPw);
    return instance;
}

// ---- open, close, closed containers ----

TEST_F(Container, OpenCreatesAnEmptyOwnerOnlyFileAndLoadFindsItTooSmall) {
    VaultContainer c(vault);
    EXPECT_FALSE(c.is_open());
    EXPECT_FALSE(std::filesystem::exists(vault));  // the constructor touches no file
    c.open();
    EXPECT_TRUE(c.is_open());
    ASSERT_TRUE(std::filesystem::is_regular_file(vault));
    EXPECT_EQ(std::filesystem::file_size(vault), 0U);
    EXPECT_EQ(mode_of(vault), 0600U);
    EXPECT_EQ(message_of<ContainerError>([&] { (void)dolbrix::testing::load_bytes(c, kPw); }),
              "Invalid vault file: too small");
    EXPECT_EQ(message_of<ContainerError>([&] { c.save(kPw, Json::object(), {}); }),
              "Invalid header size: 0");
    EXPECT_TRUE(c.is_open());
    c.close();
    EXPECT_TRUE(std::filesystem::exists(vault));
    EXPECT_EQ(std::filesystem::file_size(vault), 0U);
}

TEST_F(Container, OpenKeepsAnExistingFileAsItIs) {
    write_bytes(vault, as_bytes("existing content"));
    ::chmod(vault.c_str(), 0644);
    VaultContainer c(vault);
    c.open();
    EXPECT_EQ(text_of(read_bytes(vault)), "existing content");
    EXPECT_EQ(mode_of(vault), 0644U);
}

TEST_F(Container, OpenFailuresKeepTheContainerAsItWas) {
    std::filesystem::create_directories(tmp / "a_folder");
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    const Case cases[] = {
        {tmp / "missing" / "x.vault", "Failed to open vault file: No such file or directory"},
        {tmp / "a_folder", "Failed to open vault file: Is a directory"},
        {"/dev/null", "Failed to open vault file: not a regular file"},
        {std::string("bad\0name.vault", 14),
         "Failed to open vault file: the path contains a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        VaultContainer container(c.path);
        EXPECT_EQ(message_of<ContainerError>([&] { container.open(); }), c.message);
        EXPECT_FALSE(container.is_open());
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "missing"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "bad"));
}

TEST_F(Container, ClosedContainerRefusesEveryFileStep) {
    VaultContainer c(vault);
    const std::function<void()> steps[] = {
        [&] { c.create_new(kPw, true); },
        [&] { (void)dolbrix::testing::load_bytes(c, kPw); },
        [&] { c.save(kPw, Json::object(), {}); },
    };
    for (int round = 0; round < 2; ++round) {  // never opened, then opened and closed
        for (const auto& step : steps) {
            EXPECT_EQ(message_of<ContainerError>(step), "File not opened");
        }
        c.open();
        c.close();
        c.close();  // any number of times
    }
    EXPECT_EQ(std::filesystem::file_size(vault), 0U);
}

TEST_F(Container, ScopeBoundUseClosesOnEveryExit) {
    VaultContainer c(vault);
    {
        OpenContainer open(c);
        EXPECT_TRUE(open->is_open());
        EXPECT_EQ(&*open, &c);
    }
    EXPECT_FALSE(c.is_open());
    try {
        OpenContainer open(c);
        (void)dolbrix::testing::load_bytes(*open, kPw);  // fails: the file is empty
        ADD_FAILURE() << "load of an empty file succeeded";
    } catch (const ContainerError& e) {
        EXPECT_STREQ(e.what(), "Invalid vault file: too small");  // passes on after the close
    }
    EXPECT_FALSE(c.is_open());
}

// ---- create_new, load, save ----

TEST_F(Container, CreateNewWritesAnEmptyFastVault) {
    const auto before = std::chrono::system_clock::now();
    auto c = create();
    const Bytes image = read_bytes(vault);
    ASSERT_GE(image.size(), 66U);
    EXPECT_EQ(text_of(Bytes(image.begin(), image.begin() + 8)), "ZQVAULT2");
    EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 10), (Bytes{0, 1}));
    EXPECT_EQ(Bytes(image.begin() + 26, image.begin() + 38),
              (Bytes{0, 0, 0, 2, 0, 0, 0, 0x40, 0, 0, 0, 2}));
    EXPECT_EQ(mode_of(vault), 0600U);

    const auto [metadata, blob] = dolbrix::testing::load_bytes(*c, kPw);
    ASSERT_TRUE(metadata.is_object());
    ASSERT_EQ(metadata.size(), 2U);
    EXPECT_EQ(metadata.begin().key(), "timestamp");
    ASSERT_TRUE(metadata["timestamp"].is_number_float());
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double then = std::chrono::duration<double>(before.time_since_epoch()).count();
    EXPECT_GE(metadata["timestamp"].get<double>(), then - 1);
    EXPECT_LE(metadata["timestamp"].get<double>(), now + 1);
    EXPECT_EQ(metadata["files"], Json::object());
    EXPECT_TRUE(blob.empty());
    // 66 bytes around the compressed payload (compression is deterministic).
    const Bytes nonce(image.begin() + 38, image.begin() + 50);
    EXPECT_EQ(image.size(), 66 + Access::serialize_payload(metadata, {}, nonce).size());
}

TEST_F(Container, SaveAndLoadRoundTripContentAndKeepTheHeader) {
    auto c = create();
    const Bytes created = read_bytes(vault);
    const Json metadata = sample_metadata();
    const std::string blob("hello\0\1\2", 8);
    dolbrix::testing::save_bytes(*c, kPw, metadata, as_bytes(blob));
    const Bytes first = read_bytes(vault);
    dolbrix::testing::save_bytes(*c, kPw, metadata, as_bytes(blob));
    const Bytes second = read_bytes(vault);

    // The header stays byte for byte; nonce, ciphertext and tag change; the length changes by
    // no more than the deflated nonce in the index's piece table may.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 38),
              Bytes(created.begin(), created.begin() + 38));
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 38), Bytes(first.begin(), first.begin() + 38));
    EXPECT_NEAR(static_cast<double>(first.size()), static_cast<double>(second.size()), 4.0);
    EXPECT_NE(Bytes(first.begin() + 38, first.begin() + 50),
              Bytes(second.begin() + 38, second.begin() + 50));
    EXPECT_NE(Bytes(first.begin() + 50, first.end()), Bytes(second.begin() + 50, second.end()));
    EXPECT_NE(Bytes(first.end() - 16, first.end()), Bytes(second.end() - 16, second.end()));

    // Another container (another handle) reads the same content back, names outside ASCII
    // and members the program does not know included, in their order. The first lets go of
    // the vault before: its lock would keep the other out.
    c->close();
    const auto [loaded, loaded_blob] = load_fresh(kPw);
    EXPECT_EQ(loaded.dump(), metadata.dump());
    EXPECT_EQ(text_of(loaded_blob), blob);
}

TEST_F(Container, NamesOutsideAsciiStandAsUtf8InThePayload) {
    const SecureBytes compressed = Access::serialize_payload(sample_metadata(), {});
    const std::string payload = text_of(codec::decompress(compressed, 1 << 20));
    EXPECT_NE(payload.find("\"/räksmörgås/😀 notes.txt\":"), std::string::npos);
    EXPECT_EQ(payload.find("\\u"), std::string::npos);
}

TEST_F(Container, ShorterAndLongerSavesAndCreateOverALongerFile) {
    write_bytes(vault, Bytes(100000, 0x5A));  // some longer file, not a vault
    auto c = std::make_unique<VaultContainer>(vault);
    c->open();
    c->create_new(kPw, true);
    const auto created_size = std::filesystem::file_size(vault);
    EXPECT_LT(created_size, 1000U);  // only the new image is left

    Bytes big(20000);
    std::mt19937 random(42);
    for (auto& b : big) {
        b = static_cast<std::uint8_t>(random());  // incompressible
    }
    dolbrix::testing::save_bytes(*c, kPw, sample_metadata(), big);
    const auto long_size = std::filesystem::file_size(vault);
    EXPECT_GT(long_size, created_size + 19000);
    dolbrix::testing::save_bytes(*c, kPw, sample_metadata(), as_bytes("abc"));
    const auto short_size = std::filesystem::file_size(vault);
    EXPECT_LT(short_size, 1000U);
    const auto [metadata, blob] = dolbrix::testing::load_bytes(*c, kPw);
    const Bytes image = read_bytes(vault);
    const Bytes nonce(image.begin() + 38, image.begin() + 50);
    EXPECT_EQ(short_size, 66 + Access::serialize_payload(metadata, blob, nonce).size());
    EXPECT_EQ(text_of(blob), "abc");
}

TEST_F(Container, SaveWithAnotherPasswordRekeysTheVault) {
    auto c = create(kPw);
    dolbrix::testing::save_bytes(*c, kOtherPw, sample_metadata(), as_bytes("xyz"));
    EXPECT_THROW((void)dolbrix::testing::load_bytes(*c, kPw), TagMismatch);
    const auto [metadata, blob] = dolbrix::testing::load_bytes(*c, kOtherPw);
    EXPECT_EQ(metadata.dump(), sample_metadata().dump());
    EXPECT_EQ(text_of(blob), "xyz");
}

TEST_F(Container, WrongPasswordIsTagMismatchWithAnEmptyMessage) {
    auto c = create(kPw);
    try {
        (void)dolbrix::testing::load_bytes(*c, kOtherPw);
        ADD_FAILURE() << "loaded with a wrong password";
    } catch (const ContainerError&) {
        ADD_FAILURE() << "a wrong password must not be a ContainerError";
    } catch (const TagMismatch& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

// ---- load's tests, in their order ----

TEST_F(Container, LoadRefusesBadFilesBeforeAnyKeyDerivation) {
    // Each file carries a standard-mode time cost: a derivation would take 512 MiB and seconds.
    const Bytes header = sealer().header(false);
    const auto file = [&](std::size_t size, std::function<void(Bytes&)> change) {
        Bytes image = header;
        image.resize(size, 0x11);
        change(image);
        return image;
    };
    const auto none = [](Bytes&) {};
    struct Case {
        const char* name;
        Bytes image;
        const char* message;
    };
    const Case cases[] = {
        {"1 byte", Bytes(1, 'Z'), "Invalid vault file: too small"},
        {"38 bytes, a whole header", file(38, none), "Invalid vault file: too small"},
        {"49 bytes", file(49, none), "Invalid vault file: too small"},
        {"49 bytes, no magic", file(49, [](Bytes& b) { b[0] = 'X'; }),
         "Invalid vault file: too small"},
        {"50 bytes, no magic", file(50, [](Bytes& b) { b[0] = 'X'; }),
         "Invalid vault file: wrong magic bytes"},
        {"long, no magic", file(5000, [](Bytes& b) { b[3] = 0; }),
         "Invalid vault file: wrong magic bytes"},
        // A version-2 header is read as format 2, whose header pages a short file lacks.
        {"version 2", file(100, [](Bytes& b) { b[9] = 2; }), "Invalid vault file: too small"},
        {"version 256",
         file(100,
              [](Bytes& b) {
                  b[8] = 1;
                  b[9] = 0;
              }),
         "Unsupported vault version: 256"},
    };
    VaultContainer c(vault);
    c.open();
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        write_bytes(vault, t.image);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(message_of<ContainerError>([&] { (void)dolbrix::testing::load_bytes(c, kPw); }),
                  t.message);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000))
            << "looks like a key derivation ran";
        EXPECT_EQ(read_bytes(vault), t.image);  // load changes nothing on disk
    }
}

TEST_F(Container, FilesUpTo65BytesFailAfterTheDerivationAsTooShortForTheTag) {
    VaultContainer c(vault);
    c.open();
    for (std::size_t size : {50U, 65U}) {
        SCOPED_TRACE(size);
        Bytes image = sealer().header(true);
        image.resize(size, 0x22);
        write_bytes(vault, image);
        EXPECT_EQ(message_of<ContainerError>([&] { (void)dolbrix::testing::load_bytes(c, kPw); }),
                  "Failed to decrypt vault: Ciphertext too short for auth tag");
    }
}

TEST_F(Container, FastCostsAreUsedWheneverTheTimeCostIsTwo) {
    // time_cost 2 with the standard memory and lane fields: derived with the fast constants.
    Bytes header = sealer().header(false);
    header[29] = 2;
    const Bytes image =
        sealer().seal(codec::compress(make_payload(R"({"files":{}})", "blob")), header);
    write_bytes(vault, image);
    const auto [metadata, blob] = load_fresh(kPw);
    EXPECT_EQ(metadata.dump(), R"({"files":{}})");
    EXPECT_EQ(text_of(blob), "blob");
}

TEST_F(Container, AnyChangedByteIsTagMismatch) {
    const Bytes payload = make_payload("{}", "data");
    const Bytes fast_image = sealer().seal_payload(payload);
    // A standard-mode header sealed with the fast key: changing its time cost to 2 makes load
    // derive that fast key, and authentication fails all the same through the header.
    const Bytes standard_header_image =
        sealer().seal(codec::compress(payload), sealer().header(false));
    struct Case {
        const char* name;
        const Bytes* image;
        std::size_t offset;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"time_cost 4 to 2", &standard_header_image, 29, 2},
        {"memory field", &fast_image, 33, 0x41},
        {"parallelism field", &fast_image, 37, 4},
        {"salt", &fast_image, 10, 0x00},
        {"nonce", &fast_image, 40, 0x00},
        {"encrypted payload", &fast_image, 50, 0x00},
        {"tag", &fast_image, fast_image.size() - 1, 0x00},
    };
    VaultContainer c(vault);
    c.open();
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Bytes image = *t.image;
        image[t.offset] =
            image[t.offset] == t.value ? static_cast<std::uint8_t>(~t.value) : t.value;
        write_bytes(vault, image);
        EXPECT_THROW((void)dolbrix::testing::load_bytes(c, kPw), TagMismatch);
    }
    write_bytes(vault, fast_image);  // unchanged, it loads
    EXPECT_EQ(text_of(dolbrix::testing::load_bytes(c, kPw).second), "data");
}

// A check that load fails with kind E and a message beginning with `prefix`.
template <class E>
std::function<void(VaultContainer&)> expect_kind(std::string prefix) {
    return [prefix](VaultContainer& c) {
        const std::string message =
            message_of<E>([&] { (void)dolbrix::testing::load_bytes(c, kPw); });
        EXPECT_EQ(message.rfind(prefix, 0), 0U) << message;
    };
}

// What a decrypted payload can be: the failures of the codings inside it leave load as their own
// kinds, not as ContainerError; the payload's own length tests are ContainerError.
TEST_F(Container, CraftedPayloadsFailWithTheirOwnKinds) {
    const auto compressed = [](const Bytes& payload) {
        const SecureBytes z = codec::compress(payload);
        return Bytes(z.begin(), z.end());
    };
    struct Case {
        const char* name;
        Bytes plaintext;  // what the GCM layer holds: normally a zlib stream
        std::function<void(VaultContainer&)> check;
    };
    const Case cases[] = {
        {"not zlib", Bytes(40, 0x33),
         expect_kind<DecompressionError>("Failed to decompress vault payload: ")},
        {"3-byte payload", compressed(Bytes{0, 0, 0}),
         expect_kind<ContainerError>("Invalid payload: too small")},
        {"metadata_len one more", compressed(make_payload("{}", "", 3)),
         expect_kind<ContainerError>("Invalid payload: metadata size mismatch")},
        {"invalid UTF-8", compressed(make_payload("{\"\xC0\xAF\":1}")),
         expect_kind<Utf8Error>("Invalid UTF-8 in vault metadata: ")},
        {"not JSON", compressed(make_payload("{files}")),
         expect_kind<JsonError>("Invalid vault metadata: ")},
    };
    VaultContainer c(vault);
    c.open();
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        write_bytes(vault, sealer().seal(t.plaintext, sealer().header(true)));
        t.check(c);
    }
}

TEST_F(Container, ADecompressionBombIsRefusedWithoutExhaustingMemory) {
    // 64 MiB of spaces in the index text of a payload of some 64 KiB; the container accepts at
    // most 1 MiB here.
    const std::string index = "{" + std::string(64 << 20, ' ') + "}";
    write_bytes(vault, sealer().seal_payload(make_payload(index, "")));
    VaultContainer c(vault);
    c.open();
    Access::set_max_payload_size(c, 1 << 20);
    const std::string message = message_of<DecompressionError>([&] { (void)c.load(kPw); });
    EXPECT_EQ(
        message,
        "Failed to decompress vault payload: the payload inflates to more than 1048576 bytes");
}

TEST_F(Container, ABlobThatInflatesFarOpensWithoutBeingHeld) {
    // The same ratio in the blob: it is never held, so the bound on what is held does not apply.
    const std::string blob(64 << 20, '\0');
    write_bytes(vault, sealer().seal_payload(make_payload(R"({"files":{}})", blob)));
    VaultContainer c(vault);
    c.open();
    Access::set_max_payload_size(c, 1 << 20);
    const auto [metadata, stored] = c.load(kPw);
    EXPECT_EQ(stored.size(), blob.size());
    EXPECT_EQ(stored.memory_size(), 0u);
}

}  // namespace
}  // namespace dolbrix
