// The format-2 reader's own checks of what it decodes: a record's rules, a deflated body's end.

#include <gtest/gtest.h>

#include <zlib.h>

#include "cli_vault.h"

namespace reader2 {
namespace {

// The rules a hostile record must meet, each broken once in a record lying at 20000 whose one
// stored chunk lies right after the header pages.
TEST(Reader2Records, EveryRuleOfARecordIsChecked) {
    const std::string entry = R"({"offset":0,"size":5,"mime_type":"text/plain"})";
    // Three big-endian numbers in lower-case hex: 16 digits for the offset, 8 for the sealed
    // length L and 8 for the plain length. L is one more than the 5 stored bytes because of the
    // encoding byte.
    const std::string ref = "00000000000030000000000600000005";  // 12288, L 6, 5 bytes
    // Wraps a files array in an otherwise valid checkpoint, so that a case built with it breaks
    // only what it puts in the array.
    const auto checkpoint = [&](const std::string& files) {
        return R"({"seq":3,"kind":"checkpoint","top":{"timestamp":1.5,"files":null},"files":)" +
               files + "}";
    };
    const std::string good = checkpoint(R"([["/a",)" + entry + R"(,")" + ref + R"("]])");
    // The unbroken record must pass first, or the refusals below would prove nothing.
    const Record r = decode_record(good, 20000);
    ASSERT_EQ(r.ops.size(), 1u);
    EXPECT_EQ(r.ops[0].entry.chunks.at(0).offset, 12288u);
    // Both kinds of op: one item removes a path, three set it. The entry 7 is no object and has no
    // size, which is allowed as long as its chunk text is empty.
    const Record d = decode_record(
        R"({"seq":4,"kind":"delta","prev":[12300,100],"ops":[["/a"],["/b",7,""]]})", 20000);
    EXPECT_EQ(d.prev_offset, 12300u);
    // A chunk may end exactly where its record begins (19966 + 28 + 6 = 20000).
    EXPECT_NO_THROW((void)decode_record(
        checkpoint(R"([["/a",{"size":5},"0000000000004dfe0000000600000005"]])"), 20000));
    // A delta may leave out top, and the reader then reports none instead of an empty one.
    EXPECT_FALSE(d.top);

    // The other values are kept valid so that one rule decides. The overlong slash is 0xC0 0xAF,
    // two bytes for a character that must take one. Offset 0x4e0f is 19983, and 19983 + 28 + 6 =
    // 20017 runs past the record at 20000. The chunk over 1 MiB has a size that agrees with its
    // plain length, 1048577, so only the limit can refuse it.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"not JSON", good.substr(0, good.size() - 1)},
        {"a member name twice",
         R"({"seq":3,"seq":3,"kind":"checkpoint","top":{"files":null},"files":[]})"},
        {"members out of order",
         R"({"kind":"checkpoint","seq":3,"top":{"files":null},"files":[]})"},
        {"a member too many", checkpoint("[]").insert(1, R"("x":1,)")},
        {"unknown kind", R"({"seq":3,"kind":"other","top":{"files":null},"files":[]})"},
        {"seq not an integer",
         R"({"seq":3.0,"kind":"checkpoint","top":{"files":null},"files":[]})"},
        {"top files not null", R"({"seq":3,"kind":"checkpoint","top":{"files":{}},"files":[]})"},
        {"invalid UTF-8 in a key", checkpoint("[[\"/\xc3\x28\",7,\"\"]]")},
        {"an overlong slash", checkpoint("[[\"\xc0\xaf\",7,\"\"]]")},
        {"upper-case hex",
         checkpoint(R"([["/a",)" + entry + R"(,"000000000000300A0000000600000005"]])")},
        {"a short reference",
         checkpoint(R"([["/a",)" + entry + R"(,")" + ref.substr(1) + R"("]])")},
        {"size and chunks disagree", checkpoint(R"([["/a",{"size":6},")" + ref + R"("]])")},
        {"chunks without an integer size", checkpoint(R"([["/a",{"size":"5"},")" + ref + R"("]])")},
        {"a chunk before the frames",
         checkpoint(R"([["/a",{"size":5},"00000000000020000000000600000005"]])")},
        {"a chunk not wholly before the record",
         checkpoint(R"([["/a",{"size":5},"0000000000004e0f0000000600000005"]])")},
        {"a chunk of L 0", checkpoint(R"([["/a",{"size":5},"00000000000030000000000000000005"]])")},
        {"a chunk over 1 MiB",
         checkpoint(R"([["/a",{"size":1048577},"00000000000030000010000200100001"]])")},
        {"a key twice", checkpoint(R"([["/a",1,""],["/a",2,""]])")},
        {"prev after the delta", R"({"seq":4,"kind":"delta","prev":[19990,100],"ops":[]})"},
        {"prev before the frames", R"({"seq":4,"kind":"delta","prev":[12000,10],"ops":[]})"},
        {"a remove without a string key",
         R"({"seq":4,"kind":"delta","prev":[12300,10],"ops":[[7]]})"},
        {"an op of two items", R"({"seq":4,"kind":"delta","prev":[12300,10],"ops":[["/a",7]]})"},
    };
    for (const auto& [what, text] : broken) {
        SCOPED_TRACE(what);
        EXPECT_THROW((void)decode_record(text, 20000), Damage) << text;
    }
}

// A chunk's body is raw deflate without its final block, and must inflate to exactly its
// plain length with every byte used.
TEST(Reader2Records, ADeflatedBodyMustEndWhereItsPlainLengthDoes) {
    const std::string plain = text(5000);
    const auto deflate_raw = [&](int flush) {
        z_stream z{};
        // Window bits of -15 ask for raw deflate, with no zlib header or checksum around it.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Room for the whole result, because deflate is called only once.
        Bytes out(plain.size() + 100);
        // zlib declares next_in without const, but does not write to the input.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    };
    // A full flush ends on a byte boundary with an empty stored block that is not final, which is
    // the form a chunk's body has.
    const Bytes flushed = deflate_raw(Z_FULL_FLUSH);
    const auto ok = inflate_exact(flushed, plain.size());
    // Fatal, since the result is dereferenced next.
    ASSERT_TRUE(ok);
    EXPECT_EQ(text_of(*ok), plain);
    // One byte less and the output does not fit; one more and the input ends too soon. Both must
    // fail rather than give a shortened or padded result.
    EXPECT_FALSE(inflate_exact(flushed, plain.size() - 1));
    EXPECT_FALSE(inflate_exact(flushed, plain.size() + 1));
    EXPECT_FALSE(inflate_exact(deflate_raw(Z_FINISH), plain.size())) << "a final block of its own";
    Bytes longer = flushed;
    // A spare byte after a complete body: the plain text is all there, but not every byte is used.
    longer.push_back(0);
    EXPECT_FALSE(inflate_exact(longer, plain.size()));
    // The flush ends in the four bytes 00 00 FF FF. Cutting three of them loses no plain text, so
    // the right output length alone must not be enough.
    EXPECT_FALSE(inflate_exact(std::span(flushed).first(flushed.size() - 3), plain.size()));
}

}  // namespace
}  // namespace reader2
