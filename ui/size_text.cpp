/*
 * Writes whole bytes below 1024 and otherwise divides by the largest unit the size reaches.
 */
#include "ui/size_text.h"

#include <cstdio>

namespace dolbrix {

QString size_text(std::uint64_t bytes) {
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    struct Unit {
        std::uint64_t scale;
        const char* format;
    };
    // Must stay in descending order, since the loop stops at the first scale reached: 1536 passes
    // over GB and MB and gives "1.5 KB".
    static constexpr Unit UNITS[] = {
        {1ull << 30, "%.1f GB"}, {1ull << 20, "%.1f MB"}, {1ull << 10, "%.1f KB"}};
    // printf's fixed-point conversion rounds the binary quotient correctly, ties to even.
    char buffer[64] = {};
    for (const Unit& unit : UNITS) {
        if (bytes >= unit.scale) {
            std::snprintf(buffer, sizeof buffer, unit.format,
                          static_cast<double>(bytes) / static_cast<double>(unit.scale));
            break;
        }
    }
    return QString::fromLatin1(buffer);
}

}  // namespace dolbrix
