#pragma once
// The JSON value type of a vault's index, in one place: every layer that reads, changes or
// writes the index uses this type.
//
// The index names every stored file, so all of its storage is cleansed when freed: the values,
// the members' vectors and every string (a short string lives inline in its value, a longer one
// in a cleansing block of its own). Its string type is therefore not std::string: keys compare
// with std::string_view, and text leaves the index through an explicit conversion.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memory/secure_buffer.h"

namespace dolbrix {

using IndexJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecureString, bool,
                                       std::int64_t, std::uint64_t, double, SecureAllocator>;

}  // namespace dolbrix
