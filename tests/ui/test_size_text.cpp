// The size text every window shows: binary units, one decimal, the unit chosen by the size
// itself (so a size just below a step still reads in the smaller unit), and no overflow at the
// largest size an index can name.
#include <gtest/gtest.h>

#include "ui/size_text.h"

namespace dolbrix {
namespace {

struct SizeCase {
    std::uint64_t size;
    const char* text;
};

// Readable case names in test listings.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class SizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, RoundsLikeFixedPointFormatting) {
    EXPECT_EQ(size_text(GetParam().size), QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeText,
    ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{1024, "1.0 KB"},
                      SizeCase{1076, "1.1 KB"}, SizeCase{1280, "1.2 KB"}, SizeCase{1792, "1.8 KB"},
                      SizeCase{1048575, "1024.0 KB"}, SizeCase{1048576, "1.0 MB"},
                      SizeCase{1572864, "1.5 MB"}, SizeCase{(1ull << 30) - 1, "1024.0 MB"},
                      SizeCase{1ull << 30, "1.0 GB"}, SizeCase{5ull << 30, "5.0 GB"},
                      SizeCase{16ull << 30, "16.0 GB"},
                      SizeCase{18446744073709551615ull, "17179869184.0 GB"}));

}  // namespace
}  // namespace dolbrix
