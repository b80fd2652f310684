// A hostile index is refused before it costs more than its bound: a text longer than the longest
// read is refused before a byte of it is parsed, and any shape of values (many empty objects,
// long strings, many members) is refused once what it would take passes the memory budget,
// which is no less than what the parse really takes. An index as this program writes it, of
// many entries, fits the default budget with room to spare.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/codec/payload_codec.h"
#include "support/child_memory.h"

namespace dolbrix {
namespace {

ByteView view_of(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string message_of(const std::string& text, std::size_t budget) {
    try {
        (void)codec::parse_json(view_of(text), nullptr, budget);
    } catch (const JsonError& e) {
        return e.what();
    }
    return {};
}

// Texts of a few MiB whose values would take far more than the text: each shape a hostile
// writer could repeat, `share` parts of a million of it.
std::vector<std::pair<const char*, std::string>> hostile_texts(std::size_t share = 1000000) {
    const auto of = [share](std::size_t n) {
        return std::max<std::size_t>(1, n * share / 1000000);
    };
    std::vector<std::pair<const char*, std::string>> texts;
    const auto repeated = [](const std::string& open, const std::string& item, std::size_t n,
                             const std::string& close) {
        std::string text = open;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) {
                text += ',';
            }
            text += item;
        }
        return text + close;
    };
    texts.emplace_back("empty objects", repeated("[", "{}", of(1000000), "]"));
    texts.emplace_back("empty arrays", repeated("[", "[]", of(1000000), "]"));
    texts.emplace_back("numbers", repeated("[", "0", of(1000000), "]"));
    texts.emplace_back("strings", repeated("[", "\"2026-12-16 10:00:00\"", of(200000), "]"));
    std::string members = "{\"files\":{";
    for (std::size_t i = 0; i < of(300000); ++i) {
        members += i == 0 ? "\"" : ",\"";
        members += std::to_string(i);
        members += "\":{}";
    }
    texts.emplace_back("entries", members + "}}");
    return texts;
}

TEST(IndexBounds, EveryHostileShapeIsRefusedAtTheBudget) {
    constexpr std::size_t kBudget = 16 << 20;
    for (const auto& [name, text] : hostile_texts()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(message_of(text, kBudget),
                  "Invalid vault metadata: the index would take more than 16777216 bytes of "
                  "memory");
    }
    // The same shapes, a little of each, are indexes like any other.
    for (const auto& [name, text] : hostile_texts(100)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(message_of(text, kBudget), "");
    }
}

// The budget reckons at least what the parse takes: parsing each shape up to just below the
// budget never grows the process by more than the budget.
TEST(IndexBounds, TheBudgetIsNoLessThanWhatTheParseTakes) {
#if defined(__SANITIZE_ADDRESS__)
    // The reckoning follows the C library's allocator; AddressSanitizer's redzones and
    // quarantine make every block larger than any reckoning of the program's own would say.
    GTEST_SKIP() << "memory growth is not the program's own under AddressSanitizer";
#endif
    for (const auto& [name, text] : hostile_texts()) {
        SCOPED_TRACE(name);
        struct Report {
            bool parsed = false;
            std::size_t budget = 0;
        };
        const auto run = testing::run_in_child<Report>([&text = text](Report& report) {
            // The least budget that takes the whole text, found by halving.
            std::size_t low = 0;
            std::size_t high = std::size_t{1} << 31;
            while (high - low > (1 << 20)) {
                const std::size_t mid = low + (high - low) / 2;
                (message_of(text, mid).empty() ? high : low) = mid;
            }
            report.budget = high;
            report.parsed = true;
        });
        ASSERT_TRUE(run.reported && run.report.parsed);
        const auto measured = testing::run_in_child<Report>([&text = text, &run](Report& report) {
            const IndexJson parsed = codec::parse_json(view_of(text), nullptr, run.report.budget);
            report.parsed = parsed.is_array() || parsed.is_object();
        });
        ASSERT_TRUE(measured.reported && measured.report.parsed);
        EXPECT_LE(static_cast<std::size_t>(measured.growth_kib) * 1024, run.report.budget)
            << "grew by " << measured.growth_kib << " KiB";
    }
}

// The length is checked before the text is read: a text one byte too long is refused without a
// page of it touched (the mapping below is never backed by memory).
TEST(IndexBounds, ATextLongerThanTheBoundIsRefusedUnread) {
    const std::size_t size = codec::MAX_INDEX_TEXT + 1;
    void* pages = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    try {
        (void)codec::parse_json(ByteView(static_cast<const std::uint8_t*>(pages), size));
        ADD_FAILURE() << "a text over the bound was parsed";
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid vault metadata: the index text is longer than 1073741824 bytes");
    }
    ::munmap(pages, size);
}

// 200,000 entries as this program writes them take a sixteenth of the default budget: millions
// of them fit.
TEST(IndexBounds, AnIndexOfManyEntriesFitsTheDefaultBudget) {
    std::string text = "{\"files\":{";
    for (std::size_t i = 0; i < 200000; ++i) {
        text += i == 0 ? "\"/folder/file" : ",\"/folder/file";
        text += std::to_string(i);
        text += ".txt\":{\"offset\":";
        text += std::to_string(i);
        text +=
            ",\"size\":1,\"created\":\"2026-12-16 10:00:00\",\"modified\":\"2026-12-16 "
            "10:00:00\",\"mime_type\":\"text/plain\"}";
    }
    text += "}}";
    EXPECT_EQ(message_of(text, codec::MAX_INDEX_MEMORY / 16), "");
}

}  // namespace
}  // namespace dolbrix
