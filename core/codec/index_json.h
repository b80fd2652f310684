#pragma once
// The JSON value type of a vault's index, in one place: every layer that reads, changes or
// writes the index uses this type.

#include <nlohmann/json.hpp>

namespace dolbrix {

using IndexJson = nlohmann::ordered_json;

}  // namespace dolbrix
