// The program's counted texts read right for one as for many: "1 minuts", "10 minuters".
#include <gtest/gtest.h>
#include <QString>

#include "ui/gui/counted_text.h"

namespace dolbrix {
namespace {

// Pins the exact Swedish wording of the counted texts. A table gives each count its two whole
// sentences, and a second test calls the helper that picks between a singular and a plural form
// directly, with forms of its own.
TEST(CountedText, EveryCountedTextReadsRightForZeroOneTwoAndTen) {
    struct Case {
        int n;
        const char* idle_lock;
        const char* question;
    };
    const Case cases[] = {
        {0, "Låst efter 0 minuters inaktivitet",
         "Vill du säkerhetsradera de 0 originalfilerna från systemet?"},
        {1, "Låst efter 1 minuts inaktivitet",
         "Vill du säkerhetsradera originalfilen från systemet?"},
        {2, "Låst efter 2 minuters inaktivitet",
         "Vill du säkerhetsradera de 2 originalfilerna från systemet?"},
        {10, "Låst efter 10 minuters inaktivitet",
         "Vill du säkerhetsradera de 10 originalfilerna från systemet?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // The table holds no negative count, which this cast would turn into a huge one.
        const auto files = static_cast<std::size_t>(c.n);
        EXPECT_EQ(counted::idle_lock(c.n), QString::fromUtf8(c.idle_lock));
        EXPECT_EQ(counted::secure_delete_question(files), QString::fromUtf8(c.question));
    }
}

TEST(CountedText, OneFormIsForExactlyOne) {
    const QString one = QStringLiteral("%1 dag");
    const QString many = QStringLiteral("%1 dagar");
    EXPECT_EQ(counted::text(1, one, many), QStringLiteral("1 dag"));
    // The sign does not matter for the plural, nor does the last digit: -1, 11 and 21 all take the
    // second form.
    EXPECT_EQ(counted::text(-1, one, many), QStringLiteral("-1 dagar"));
    EXPECT_EQ(counted::text(11, one, many), QStringLiteral("11 dagar"));
    EXPECT_EQ(counted::text(21, one, many), QStringLiteral("21 dagar"));
}

}  // namespace
}  // namespace dolbrix
