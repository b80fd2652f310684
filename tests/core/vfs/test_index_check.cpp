// The index audit behind `dolbrix-cli verify`: it reports exactly the stored keys that
// extraction refuses, and member names that the index's JSON text repeats.

#include "core/vfs/index_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/format/pieces.h"
#include "core/vfs/extraction_name.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using codec::RepeatedMember;

// One key and the wording of its refusal, or nullopt where extraction accepts it. The same table
// drives the rule itself, the index audit and real extraction, so a key whose treatment differs
// between them fails a test.
struct KeyCase {
    std::string key;
    std::optional<std::string> problem;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << IndexJson(c.key).dump(-1, ' ', true);
}

// Each refused key lists the single problem expected, which also fixes which one wins: a NUL in
// the file name has its own message, while a NUL in a folder name counts as a control character.
// Dots are refused only as the last component, so "/a/../b" passes and "/a/.." does not. Keys with
// an embedded NUL need their length spelled out, or the string would end there.
std::vector<KeyCase> key_cases() {
    const std::string not_normalized = "not a normalized vault path";
    return {
        {"/a.txt", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/../x", std::nullopt},
        {"/dir//c", std::nullopt},
        {"/sp ace", std::nullopt},
        {"/å ä ö", std::nullopt},
        {std::string("/").append(255, 'n'), std::nullopt},
        {"//abs", not_normalized},
        {"no-slash", not_normalized},
        {"/evil\\", not_normalized},
        {"/trailing/", not_normalized},
        {"/", not_normalized},
        {"", "its file name is empty"},
        {"/..", "its file name \"..\" names a folder"},
        {"/a/..", "its file name \"..\" names a folder"},
        {"/foo/.", "its file name \".\" names a folder"},
        {std::string("/nul\0name", 9), "its file name holds a NUL character"},
        {std::string("/").append(256, 'n'), "its file name is longer than 255 bytes"},
        {std::string("/").append(5000, 'x'), "its file name is longer than 255 bytes"},
        // Names the file system would take, but that add refuses: they would reach a terminal.
        {"/tab\there", "it holds a control character"},
        {"/esc\x1b]0;x\x07\n", "it holds a control character"},
        {"/del\x7f", "it holds a control character"},
        {"/csi\xc2\x9bJ", "it holds a control character"},
        {std::string("/dir\0/x", 7), "it holds a control character"},
        {"/bell\a/in-a-folder.txt", "it holds a control character"},
    };
}

TEST(ExtractionRule, NamesEachKeyThatCannotComeBackOut) {
    for (const KeyCase& c : key_cases()) {
        SCOPED_TRACE(::testing::PrintToString(c));
        EXPECT_EQ(extraction_problem(c.key), c.problem);
    }
}

using IndexAudit = testing::MemoryVaultTest;

TEST_F(IndexAudit, ReportsExactlyTheKeysThatExtractionRefuses) {
    const auto cases = key_cases();
    for (const KeyCase& c : cases) {
        // The offset is the blob's size before this entry's byte is appended below: with n bytes
        // present, the entry covers byte n alone. The spans therefore neither overlap nor leave
        // gaps, and only the keys are left to report.
        VirtualFileSystemTestAccess::metadata(vfs)["files"][std::string_view(c.key)] = {
            {"offset", VirtualFileSystemTestAccess::file_data(vfs).size()},
            {"size", 1},
            {"created", "t"},
            {"modified", "t"},
            {"mime_type", "m"}};
        VirtualFileSystemTestAccess::file_data(vfs).append(as_bytes("x"));
    }
    // Built in table order, since the comparison is ordered: the audit has to report keys in the
    // order they were inserted. An empty key would leave nothing before the colon, so it gets a
    // label.
    std::vector<std::string> expected;
    for (const KeyCase& c : cases) {
        if (c.problem) {
            expected.push_back((c.key.empty() ? "(the empty key)" : c.key) + ": " + *c.problem);
        }
    }
    EXPECT_EQ(check_index(VirtualFileSystemTestAccess::metadata(vfs),
                          VirtualFileSystemTestAccess::file_data(vfs).size()),
              expected);

    // Extracting each key as the window does refuses exactly those.
    const fs::path out = dir / "out";
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        // Joined as text, because the path operator "/" drops its left side when the right side is
        // absolute.
        const fs::path destination = out.string() + "/" + extraction_file_name(c.key);
        const std::string error =
            testing::vfs_error_of([&] { vfs.extract_file(c.key, destination); });
        // Only an error starting with one of these two prefixes counts as a refusal; any other
        // error text does not.
        const bool refused = error.rfind("Unsafe extraction path: ", 0) == 0 ||
                             error.rfind("File not found in vault: ", 0) == 0;
        EXPECT_EQ(refused, c.problem.has_value()) << error;
    }
}

// Repeats at several depths: "/a" within the first "files", "size" within the second "/a", "k" in
// an object inside an array, and "files" itself at the top.
const char* const kRepeatingText =
    R"({"files":{"/a":{"offset":0,"size":1},"/a":{"offset":0,"size":2,"size":3}},)"
    R"("list":[{"k":1,"k":2}],"files":{"/b":{"offset":0,"size":4}}})";

// Each entry is the path of the enclosing object, then the repeated name. "[]" stands for a step
// into an array and an empty path means the top level. The order is that in which the second
// occurrences appear in the text, so "/a" precedes the "size" inside it.
std::vector<RepeatedMember> expected_repeats() {
    return {{{"files"}, "/a"}, {{"files", "/a"}, "size"}, {{"list", "[]"}, "k"}, {{}, "files"}};
}

// The view borrows the string's bytes and must not outlive it.
ByteView bytes_of(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(RepeatedMembers, ReadingKeepsTheLastValueAndNamesEveryRepeat) {
    std::vector<RepeatedMember> repeated;
    // The literal becomes a temporary string that lives until this statement ends, long enough for
    // the parse; a view kept in a variable would dangle.
    const IndexJson parsed = codec::parse_json(bytes_of(kRepeatingText), &repeated);
    EXPECT_EQ(repeated, expected_repeats());
    // What opening does with them, unchanged: the last value, at the first one's place.
    EXPECT_EQ(parsed.dump(), R"({"files":{"/b":{"offset":0,"size":4}},"list":[{"k":2}]})");
}

TEST(RepeatedMembers, TheAuditReportsEachFirst) {
    // An empty index with an empty blob, so the messages come from the repeats passed in.
    const IndexJson metadata = {{"files", IndexJson::object()}};
    EXPECT_EQ(
        check_index(metadata, 0, expected_repeats()),
        (std::vector<std::string>{
            R"(member "/a" of "files" appears more than once; only its last value is read)",
            R"(member "size" of "files" > "/a" appears more than once; only its last value is read)",
            R"(member "k" of "list" > "[]" appears more than once; only its last value is read)",
            R"(member "files" of the index appears more than once; only its last value is read)",
        }));
}

TEST(RepeatedMembers, AStreamReadInOnePassKeepsThem) {
    const std::string text = kRepeatingText;
    const std::string blob = "bbbb";
    // Payload layout: the JSON text's length, the text, then the blob, all compressed as one
    // stream.
    Bytes head = pack_uint32(static_cast<std::int64_t>(text.size()));
    head.insert(head.end(), text.begin(), text.end());
    head.insert(head.end(), blob.begin(), blob.end());
    const SecureBytes stream = codec::compress(head);

    const auto inflated = testing::read_payload_stream(stream);
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(inflated->repeated, expected_repeats());
}

TEST(RepeatedMembers, AVaultThatRepeatsThemStillOpensAndTheContainerKeepsThem) {
    testing::TempDir dir;
    const testing::ImageSealer sealer("pw-repeat");
    const fs::path path = dir / "repeat.vault";
    testing::write_bytes(path, sealer.seal_payload(testing::make_payload(kRepeatingText, "bbbb")));

    // The container is opened before the file system takes ownership of it, and load needs the
    // password the sealer was given.
    auto container = std::make_unique<VaultContainer>(path);
    container->open();
    VirtualFileSystem vfs(std::move(container));
    vfs.load("pw-repeat");

    EXPECT_EQ(vfs.list_files(), std::vector<std::string>{"/b"});
    EXPECT_EQ(VirtualFileSystemTestAccess::container(vfs).repeated_members(), expected_repeats());

    // The file system's own audit reports them first, then what the index itself lacks.
    const std::vector<std::string> problems = vfs.audit();
    EXPECT_EQ(problems, check_index(VirtualFileSystemTestAccess::metadata(vfs), vfs.blob_size(),
                                    expected_repeats()));
    // Requires at least one finding beyond the four repeats, and stops the test before front()
    // could be called on an empty list.
    ASSERT_GT(problems.size(), expected_repeats().size());
    EXPECT_EQ(problems.front(),
              R"(member "/a" of "files" appears more than once; only its last value is read)");
    EXPECT_EQ(vfs.blob_size(), 4u);
}

}  // namespace
}  // namespace dolbrix
