// Where the index says the stored files lie, and the piece cuts made from those ranges.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/format/index_schema.h"
#include "core/format/pieces.h"

namespace dolbrix {
namespace {

using Json = IndexJson;

// Checks the two steps that turn an index into piece boundaries: entry_ranges reads begin and end
// positions from the index JSON, and blob_cuts turns such ranges and a blob size into the
// ascending positions where pieces end. Both tests walk a table of cases under SCOPED_TRACE, so a
// failure names its case. flat lays the ranges out as plain numbers, which lets one comparison
// cover both their values and their order.
std::vector<std::uint64_t> flat(const std::vector<index_schema::EntryRange>& ranges) {
    std::vector<std::uint64_t> out;
    for (const auto& r : ranges) {
        out.push_back(r.begin);
        out.push_back(r.end);
    }
    return out;
}

TEST(EntryRanges, TakeWellFormedEntriesInOrderAndSkipTheRest) {
    struct Case {
        const char* name;
        const char* index;
        std::vector<std::uint64_t> ranges;  // begin, end, begin, end, ...
    };
    // A size of zero is still well formed, so offset 2 with size 0 stays as the pair 2, 2. An end
    // that would overflow is clamped: 18446744073709551615 plus 10 would wrap to 9 and put the end
    // before the begin.
    const Case cases[] = {
        {"no files member", R"({"timestamp":1})", {}},
        {"files not an object", R"({"files":[{"offset":0,"size":1}]})", {}},
        {"index not an object", R"([1,2])", {}},
        {"in the index's order",
         R"({"files":{"/b":{"offset":5,"size":2},"/a":{"offset":0,"size":5}}})",
         {5, 7, 0, 5}},
        {"malformed entries left out",
         R"({"files":{"/s":"x","/n":{"size":3},"/neg":{"offset":-1,"size":3},)"
         R"("/f":{"offset":1.5,"size":3},"/t":{"offset":"1","size":3},"/ok":{"offset":2,"size":0}}})",
         {2, 2}},
        {"end saturates",
         R"({"files":{"/big":{"offset":18446744073709551615,"size":10}}})",
         {UINT64_MAX, UINT64_MAX}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flat(index_schema::entry_ranges(Json::parse(c.index))), c.ranges);
    }
}

TEST(BlobCuts, CutAtEveryRangeEdgeWithinTheBlobAndEveryPieceSize) {
    using pieces::PIECE_SIZE;
    struct Case {
        const char* name;
        std::vector<pieces::FileRange> ranges;
        std::size_t blob_size;
        std::vector<std::size_t> cuts;
    };
    // Full pieces are counted from the last range edge, not from the start of the blob: after the
    // cut at 1 come 1 + PIECE_SIZE and 1 + 2 * PIECE_SIZE, and the last 4 bytes form a short
    // piece.
    const Case cases[] = {
        {"empty blob", {}, 0, {}},
        {"no ranges", {}, 10, {10}},
        {"edges, duplicates and an empty range", {{0, 4}, {4, 10}, {4, 4}}, 10, {4, 10}},
        {"ranges past the end are cut there", {{3, 100}, {50, 60}}, 10, {3, 10}},
        {"long stretches in pieces",
         {{0, 1}},
         2 * PIECE_SIZE + 5,
         {1, 1 + PIECE_SIZE, 1 + 2 * PIECE_SIZE, 2 * PIECE_SIZE + 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pieces::blob_cuts(c.ranges, c.blob_size), c.cuts);
    }
}

}  // namespace
}  // namespace dolbrix
