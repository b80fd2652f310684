#pragma once
// The one way a size is written for the user, in every window and status text: binary units
// ("B", "KB", "MB", "GB", each step 1024 times the one before) with one decimal above bytes,
// so that a file's size in the list and the same size in a question or a progress text read
// the same.

#include <QString>
#include <cstdint>

namespace dolbrix {

// "512 B", "1.2 KB", "5.0 MB", "16.0 GB"; a size is written in the largest unit it reaches, and
// "GB" is the largest.
QString size_text(std::uint64_t bytes);

}  // namespace dolbrix
