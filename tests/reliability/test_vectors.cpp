// The published vault vectors (tests/data/vectors, and tests/data/vectors/format2 for format 2):
// every one is read by this engine exactly as its vectors.json says. The vectors never change, so
// this also holds every later version to them.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "core/vfs/extraction_name.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/test_text.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

using testing::sha256_hex;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The build must define the macro as a path. kVectors2 further down is built from this constant,
// so this definition has to come first: constants in one source file are initialised in the order
// they are written.
const fs::path kVectors = DOLBRIX_VECTORS_DIR;

// Parses the list anew on each call and returns a copy, which a caller's range-for keeps alive for
// its loop. An absent vectors.json makes the parse throw. A file without the "vectors" member
// yields null, which loops zero times, so the fixed counts in the tests are what catch it.
Json vectors() {
    std::ifstream in(kVectors / "vectors.json");
    return Json::parse(in)["vectors"];
}

// The kind and message of the failure of `load`, or ("none", "").
std::pair<std::string, std::string> load_failure(const fs::path& vault, const std::string& pw) {
    // Both objects are made outside the try, so a failure to open the file is not turned into a
    // kind: it leaves the function and fails the test. The same goes for an exception of a type
    // not caught below.
    VaultContainer container(vault);
    OpenContainer open(container);
    try {
        open->load(pw);
    } catch (const ContainerError& e) {
        return {"ContainerError", e.what()};
    } catch (const TagMismatch& e) {
        return {"TagMismatch", e.what()};
    } catch (const DecompressionError& e) {
        return {"DecompressionError", e.what()};
    } catch (const Utf8Error& e) {
        return {"Utf8Error", e.what()};
    } catch (const JsonError& e) {
        return {"JsonError", e.what()};
    }
    return {"none", ""};
}

TEST(VaultVectors, EveryVaultFileInTheFolderIsListedOnce) {
    // Multisets, so that a repeat counts: a file listed twice is there two times in the list but
    // once in the folder, and the two differ.
    std::multiset<std::string> listed;
    for (const auto& v : vectors()) {
        listed.insert(v["file"].get<std::string>());
    }
    std::multiset<std::string> present;
    // The iterator does not go down into subfolders, so the format 2 vectors are left to their own
    // test.
    for (const auto& entry : fs::directory_iterator(kVectors)) {
        if (entry.path().extension() == ".vault") {
            present.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(listed, present);
    // Two empty sets would be equal too; the lower bound keeps the test from passing on nothing.
    EXPECT_GE(listed.size(), 23U);
}

TEST(VaultVectors, EachVectorOpensOrFailsAsPublished) {
    testing::TempDir tmp;
    int opened = 0, failed = 0;
    for (const auto& v : vectors()) {
        const std::string name = v["file"].get<std::string>();
        const std::string password = v["password"].get<std::string>();
        SCOPED_TRACE(name + ": " + v["about"].get<std::string>());
        // A copy: the engine opens its vault for writing, and the published files stay as
        // they are even in a read-only checkout.
        const fs::path vault = tmp / name;
        // All copies share one folder and copy_file throws if its target exists, so a name listed
        // twice stops the test here.
        fs::copy_file(kVectors / name, vault);

        if (v["expect"] == "open") {
            ++opened;
            // The container is opened before it is handed over; after the move this pointer is
            // null, and the file system owns it.
            auto container = std::make_unique<VaultContainer>(vault);
            container->open();
            VirtualFileSystem vfs(std::move(container));
            ASSERT_NO_THROW(vfs.load(password));
            std::map<std::string, std::pair<std::uint64_t, std::string>> expected;
            for (const auto& f : v["files"]) {
                expected[f["path"].get<std::string>()] = {f["size"].get<std::uint64_t>(),
                                                          f["sha256"].get<std::string>()};
            }
            const auto listed = vfs.list_files();
            // Compares only the number of distinct names. The names themselves are checked one by
            // one with file_exists below.
            EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), expected.size());
            int n = 0;
            for (const auto& [path, want] : expected) {
                SCOPED_TRACE(path);
                EXPECT_TRUE(vfs.file_exists(path));
                EXPECT_EQ(vfs.get_file_size(path), want.first);
                // A numbered folder for each file, so that the path inside the vault has no part
                // in where the bytes land. The test does not create the folder; extract_file has
                // to.
                const fs::path out = tmp / ("out-" + std::to_string(n++)) / "file";
                if (extraction_problem(path)) {
                    // Listed, but a name that add refuses (a tab) is not extracted either.
                    EXPECT_EQ(testing::vfs_error_of([&] { vfs.extract_file(path, out); }),
                              "Unsafe extraction path: " + out.string());
                    EXPECT_FALSE(fs::exists(out));
                    continue;
                }
                ASSERT_NO_THROW(vfs.extract_file(path, out));
                const std::string bytes = testing::read_file(out);
                // The size above is what the index claims; this one is counted from the bytes
                // written.
                EXPECT_EQ(bytes.size(), want.first);
                EXPECT_EQ(sha256_hex(bytes), want.second);
            }
        } else {
            ++failed;
            const auto [kind, message] = load_failure(vault, password);
            EXPECT_EQ(kind, v["kind"].get<std::string>());
            // A null message means that only the kind is fixed. The member must still be present,
            // since [] on a const JSON object may not be used with a missing key.
            if (!v["message"].is_null()) {
                EXPECT_EQ(message, v["message"].get<std::string>());
            }
            // Loading never writes: the copy is still the published file.
            EXPECT_EQ(testing::read_file(vault), testing::read_file(kVectors / name));
        }
    }
    // Exact counts, 5 + 18 = 23: any "expect" other than "open" is taken as a failure, so a
    // misspelt one shows up here. A new vector needs its count raised.
    EXPECT_EQ(opened, 5);
    EXPECT_EQ(failed, 18);
}

// Format 2 (tests/data/vectors/format2). Read in order, so that an index's members are compared
// in the order a conversion must keep.
using Json2 = nlohmann::ordered_json;
const fs::path kVectors2 = kVectors / "format2";

Json2 vectors2() {
    std::ifstream in(kVectors2 / "vectors.json");
    return Json2::parse(in)["vectors"];
}

Json2 as_json(const IndexJson& value) {
    // The text is kept in a variable because both iterators must come from the same string; two
    // calls of dump() would give two.
    const auto text = value.dump();
    return Json2::parse(text.begin(), text.end());
}

// The index's top level as it is stored, without its files.
Json2 stored_top(const fs::path& vault, const std::string& password) {
    VaultContainer container(vault);
    OpenContainer open(container, OpenMode::read_only);
    Json2 top = as_json(open->load(password).first);
    // The files are compared one by one in expect_opens, so they are dropped here.
    top.erase("files");
    return top;
}

// Opens `vault` and reads it as the vector `v` says it must be read.
void expect_opens(const Json2& v, const fs::path& vault, const fs::path& tmp) {
    const std::string password = v["password"].get<std::string>();
    if (v.contains("top")) {
        // Objects of this JSON type are equal only if their members also come in the same order:
        // {"a":1,"b":2} differs from {"b":2,"a":1}.
        EXPECT_EQ(stored_top(vault, password), v["top"]);
    }
    auto container = std::make_unique<VaultContainer>(vault);
    container->open();
    VirtualFileSystem vfs(std::move(container));
    ASSERT_NO_THROW(vfs.load(password));
    EXPECT_EQ(vfs.format_version(), 2);
    // A vector that names no warnings expects none, so an unexpected warning fails.
    EXPECT_EQ(Json2(vfs.load_warnings()), v.value("warnings", Json2::array()));

    const auto damaged = v.value("damaged", std::vector<std::string>{});
    // A damaged file is still listed, so the expected names are the damaged ones and the readable
    // ones together.
    std::set<std::string> expected(damaged.begin(), damaged.end());
    for (const auto& f : v["files"]) {
        expected.insert(f["path"].get<std::string>());
    }
    const auto listed = vfs.list_files();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
    // The set above hides repeats: a name listed twice would pass there and fails here.
    EXPECT_EQ(listed.size(), expected.size());

    int n = 0;
    for (const auto& f : v["files"]) {
        const std::string path = f["path"].get<std::string>();
        SCOPED_TRACE(path);
        EXPECT_EQ(vfs.get_file_size(path), f["size"].get<std::uint64_t>());
        if (f.contains("entry")) {
            const auto info = vfs.get_file_info(path);
            ASSERT_TRUE(info.has_value());
            Json2 entry = as_json(*info);
            // The published entry must carry no offset; all its other members must match in value
            // and order.
            entry.erase("offset");
            EXPECT_EQ(entry, f["entry"]);
        }
        const fs::path out = tmp / ("out-" + std::to_string(n++)) / "file";
        ASSERT_NO_THROW(vfs.extract_file(path, out));
        const std::string bytes = testing::read_file(out);
        EXPECT_EQ(bytes.size(), f["size"].get<std::uint64_t>());
        EXPECT_EQ(sha256_hex(bytes), f["sha256"].get<std::string>());
    }

    const auto found = vfs.damaged_files();
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              std::set<std::string>(damaged.begin(), damaged.end()));
    for (const std::string& path : damaged) {
        SCOPED_TRACE(path);
        // The numbering goes on from the loop above: after two readable files the first damaged
        // one gets out-2. Starting again at 0 would find a file already extracted there, and the
        // check that none exists would fail.
        const fs::path out = tmp / ("out-" + std::to_string(n++)) / "file";
        EXPECT_EQ(testing::vfs_error_of([&] { vfs.extract_file(path, out); }),
                  "Failed to extract file: " + v["damage_message"].get<std::string>());
        EXPECT_FALSE(fs::exists(out)) << "unauthenticated bytes reached the destination";
    }
}

TEST(VaultVectorsFormat2, EveryVaultFileInTheFolderIsListedOnce) {
    std::multiset<std::string> listed;
    for (const auto& v : vectors2()) {
        listed.insert(v["file"].get<std::string>());
    }
    std::multiset<std::string> present;
    for (const auto& entry : fs::directory_iterator(kVectors2)) {
        if (entry.path().extension() == ".vault") {
            present.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(listed, present);
    EXPECT_GE(listed.size(), 26U);
}

TEST(VaultVectorsFormat2, EachVectorOpensOrFailsAsPublished) {
    testing::TempDir tmp;
    int opened = 0, failed = 0;
    for (const auto& v : vectors2()) {
        const std::string name = v["file"].get<std::string>();
        SCOPED_TRACE(name + ": " + v["about"].get<std::string>());
        // A copy: the published files stay as they are even in a read-only checkout.
        const fs::path vault = tmp / name;
        fs::copy_file(kVectors2 / name, vault);
        if (v["expect"] == "open") {
            ++opened;
            // A failed ASSERT in there ends only that function, so the byte comparison below and
            // the remaining vectors still run.
            expect_opens(v, vault, tmp / (name + ".out"));
        } else {
            ++failed;
            const auto [kind, message] = load_failure(vault, v["password"].get<std::string>());
            EXPECT_EQ(kind, v["kind"].get<std::string>());
            // Unlike in the first format's test, each failing vector must give its message as
            // text; a null would throw here.
            EXPECT_EQ(message, v["message"].get<std::string>());
        }
        // Neither opening nor failing writes: a torn tail is cut only by the next change.
        EXPECT_EQ(testing::read_file(vault), testing::read_file(kVectors2 / name));
    }
    // Together 26, the lower bound in the listing test.
    EXPECT_EQ(opened, 10);
    EXPECT_EQ(failed, 16);
}

}  // namespace
}  // namespace dolbrix
