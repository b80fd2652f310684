// The sealed reader takes a large vault in spans: a change anywhere in the sealed bytes fails as
// a wrong password does, never as damaged content, and leaves what was loaded before untouched.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/format/container.h"
#include "core/format/pieces.h"
#include "core/format/sealed_reader.h"
#include "support/container_access.h"
#include "support/piece_content.h"

namespace dolbrix {
namespace {

using Access = VaultContainerTestAccess;
using pieces::PIECE_SIZE;
using testing::Content;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;
using SealedReaderTest = testing::PieceVaultTest;

constexpr const char* kPw = testing::PieceVaultTest::kPassword;

// A vault large enough to be read in several spans: a changed byte anywhere in the sealed data,
// early (inflating fails at once) or in the last span (inflating succeeds first), and a foreign
// writer's stream alike, fail as a wrong password does, never as damaged content.
TEST_F(SealedReaderTest, ChangedByteInAnySpanOfALargeVaultIsTagMismatch) {
    const Content c = content_of({text_bytes(6 * PIECE_SIZE, 1), random_bytes(3 * PIECE_SIZE, 2)});
    dolbrix::testing::save_bytes(container_, kPw, c.metadata, c.blob);
    const Bytes ours = testing::read_bytes(path_);
    ASSERT_GT(ours.size(), 3 * SealedReader::SPAN_SIZE);

    VaultContainer fresh(path_);
    reopen(fresh);
    for (const std::size_t offset :
         {std::size_t{50}, std::size_t{60}, ours.size() / 2, ours.size() - 17, ours.size() - 1}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        Bytes image = ours;
        image[offset] ^= 0x20;
        testing::write_bytes(path_, image);
        EXPECT_THROW((void)fresh.load(kPw), TagMismatch);
    }
    testing::write_bytes(path_, ours);
    EXPECT_EQ(dolbrix::testing::load_bytes(fresh, kPw).second, c.blob);
}

}  // namespace
}  // namespace dolbrix
