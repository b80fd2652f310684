// The index names every stored file: its values, keys and strings live in cleansing storage, so
// a freed index leaves none of them in the heap. This test runs without the programs' wiping
// free, so only the index's own storage can have wiped the blocks. Freed memory is read back
// through /proc/self/mem, never through a pointer.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/index_json.h"
#include "core/codec/payload_codec.h"

namespace dolbrix {
namespace {

// Whether `text` still lies at `address`, past the first 16 bytes, which the allocator reuses.
bool still_there(const char* address, std::string_view text) {
    constexpr std::size_t kAllocatorWords = 16;
    std::vector<char> seen(text.size());
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    const ssize_t got = ::pread(mem, seen.data(), seen.size(),
                                static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address)));
    ::close(mem);
    EXPECT_EQ(got, static_cast<ssize_t>(seen.size()));
    return std::string_view(seen.data(), seen.size()).substr(kAllocatorWords) ==
           text.substr(kAllocatorWords);
}

TEST(IndexStorage, AFreedIndexLeavesNoNameOrTextInTheHeap) {
    const std::string name = "/semester/rapport-om-hemligheterna-2026.txt";
    const std::string mime = "application/x-en-mycket-lang-och-unik-typ";
    const std::string text = R"({"files":{")" + name + R"(":{"offset":0,"size":1,"mime_type":")" +
                             mime + R"("}},"timestamp":1.5})";
    struct Case {
        const char* how;
        IndexJson (*make)(const std::string& text);
    };
    const Case cases[] = {
        {"parsed", [](const std::string& t) { return codec::parse_json(as_bytes(t)); }},
        {"parsed, repeats tracked",
         [](const std::string& t) {
             std::vector<codec::RepeatedMember> repeated;
             return codec::parse_json(as_bytes(t), &repeated);
         }},
        {"copied", [](const std::string& t) { return IndexJson(codec::parse_json(as_bytes(t))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const char* key_at = nullptr;
        const char* mime_at = nullptr;
        {
            const IndexJson index = c.make(text);
            const auto& files = index.at("files");
            ASSERT_EQ(files.size(), 1u);
            const SecureString& key = files.begin().key();
            ASSERT_EQ(std::string_view(key), name);
            key_at = key.data();
            const SecureString& type =
                files.begin()->at("mime_type").get_ref<const SecureString&>();
            mime_at = type.data();
            // Both are longer than a string's own buffer, so they are blocks of their own.
            ASSERT_TRUE(still_there(key_at, name));
            ASSERT_TRUE(still_there(mime_at, mime));
        }
        EXPECT_FALSE(still_there(key_at, name));
        EXPECT_FALSE(still_there(mime_at, mime));
    }
}

TEST(IndexStorage, WrittenTextGoesOnlyToTheCleansingOutput) {
    const std::string name = "/resor/biljett-till-ett-hemligt-resmal.pdf";
    IndexJson index = IndexJson::object();
    index["files"][std::string_view(name)] = {{"offset", 0}, {"size", 0}};
    SecureBytes out;
    codec::append_json(index, out);
    const std::string written(out.begin(), out.end());
    EXPECT_EQ(written, R"({"files":{")" + name + R"(":{"offset":0,"size":0}}})");
}

}  // namespace
}  // namespace dolbrix
