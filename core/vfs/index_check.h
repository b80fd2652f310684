#pragma once
// A full audit of a loaded vault's index against its file blob. Loading accepts an index
// without checking it; this finds every way in which one is not sound.

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/index_json.h"

#include "core/codec/payload_codec.h"

namespace dolbrix {

// Every problem found, one English sentence each, in index order; empty when the index is
// sound: an object with a "files" object whose keys can all be extracted (extraction_problem
// decides, as it does for extraction itself) and whose entries have integer offset and size (0
// or more), text created/modified/mime_type, and byte ranges that lie inside the blob, do not
// overlap and together cover it without gaps. `repeated` are the member names that the index's
// JSON text repeats (see VaultContainer::repeated_members); each is a problem of its own, listed
// first.
std::vector<std::string> check_index(const IndexJson& metadata, std::uint64_t blob_size,
                                     const std::vector<codec::RepeatedMember>& repeated = {});

}  // namespace dolbrix
