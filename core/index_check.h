#pragma once
// A full audit of a loaded vault's index against its file blob. Loading accepts an index
// without checking it; this finds every way in which one is not sound.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dolbrix {

// Every problem found, one English sentence each, in index order; empty when the index is
// sound: an object with a "files" object whose keys are normalized vault paths and whose entries
// have integer offset and size (0 or more), text created/modified/mime_type, and byte ranges that
// lie inside the blob, do not overlap and together cover it without gaps.
std::vector<std::string> check_index(const nlohmann::ordered_json& metadata,
                                     std::uint64_t blob_size);

}  // namespace dolbrix
