/*
 * Audits an index in two passes, gathering findings as sentences instead of stopping at the first.
 * The first pass judges each entry of "files" and keeps the byte ranges that fit in the blob; the
 * second walks those ranges by offset to find overlaps and gaps. An entry whose range is not kept
 * can therefore cause a second finding, a gap where its bytes lie. Only an index without a "files"
 * object ends the audit early.
 */
#include "core/vfs/index_check.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/codec/packed_entry.h"
#include "core/vfs/extraction_name.h"

namespace dolbrix {
namespace {

// How a key is named in a report; the empty key would otherwise vanish from it.
std::string shown(std::string_view key) {
    return key.empty() ? std::string("(the empty key)") : std::string(key);
}

std::string json_quoted(std::string_view name) {
    // The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw and end
    // the audit; quotes and line breaks come out escaped, so a name cannot break up the report.
    return std::string(IndexJson(name).dump(-1, ' ', false, IndexJson::error_handler_t::replace));
}

std::string repeat_problem(const codec::RepeatedMember& repeat) {
    std::string where = "the index";
    if (!repeat.parents.empty()) {
        where.clear();
        for (const std::string& parent : repeat.parents) {
            where += (where.empty() ? "" : " > ") + json_quoted(parent);
        }
    }
    return "member " + json_quoted(repeat.name) + " of " + where +
           " appears more than once; only its last value is read";
}

// A non-negative integer member, or nothing (with the problem recorded).
std::optional<std::uint64_t> size_member(const IndexJson& entry, const char* name,
                                         std::string_view key, std::vector<std::string>& problems) {
    const auto it = entry.find(name);
    if (it == entry.end()) {
        problems.push_back(shown(key) + ": missing '" + name + "'");
        return std::nullopt;
    }
    // Unsigned is tested first because is_number_integer is true for it as well, and a value above
    // the int64 maximum would turn negative in the conversion below.
    if (it->is_number_unsigned()) {
        return it->get<std::uint64_t>();
    }
    // A value set in memory rather than read from text may be a signed integer of 0 or more.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    // A number such as 3.0 is held as floating point, so it falls to the other branch although its
    // value is whole.
    if (it->is_number_integer()) {
        problems.push_back(shown(key) + ": '" + name + "' is negative");
    } else {
        problems.push_back(shown(key) + ": '" + name + "' is not a whole number");
    }
    return std::nullopt;
}

// Checks presence and type only: an empty text or a malformed date passes.
void text_member(const IndexJson& entry, const char* name, std::string_view key,
                 std::vector<std::string>& problems) {
    const auto it = entry.find(name);
    if (it == entry.end()) {
        problems.push_back(shown(key) + ": missing '" + name + "'");
    } else if (!it->is_string()) {
        problems.push_back(shown(key) + ": '" + name + "' is not a text");
    }
}

}  // namespace

std::vector<std::string> check_index(const IndexJson& metadata, std::uint64_t blob_size,
                                     const std::vector<codec::RepeatedMember>& repeated) {
    std::vector<std::string> problems;
    for (const auto& repeat : repeated) {
        problems.push_back(repeat_problem(repeat));
    }
    if (!metadata.is_object()) {
        problems.emplace_back("the index is not a JSON object");
        return problems;
    }
    const auto files = metadata.find("files");
    if (files == metadata.end() || !files->is_object()) {
        problems.emplace_back("the index has no 'files' object");
        return problems;
    }
    // (offset, size, key) of every entry whose range could be read.
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string_view>> ranges;
    for (const auto& [key, entry] : files->items()) {
        // A bad key does not skip the entry: its range still counts, so its bytes are not reported
        // as a gap too.
        if (const auto problem = extraction_problem(key)) {
            problems.push_back(shown(key) + ": " + *problem);
        }
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> size;
        if (codec::is_packed_entry(entry)) {
            // Packed only with every member present and of its kind.
            const codec::PackedEntry packed = codec::read_packed(entry);
            offset = packed.offset;
            size = packed.size;
        } else if (!entry.is_object()) {
            problems.push_back(shown(key) + ": the entry is not a JSON object");
            continue;
        } else {
            offset = size_member(entry, "offset", key, problems);
            size = size_member(entry, "size", key, problems);
            text_member(entry, "created", key, problems);
            text_member(entry, "modified", key, problems);
            text_member(entry, "mime_type", key, problems);
        }
        // size_member has already recorded why a value is absent.
        if (!offset || !size) {
            continue;
        }
        // Subtracts because offset + size could wrap: with a 100-byte blob, offset 90 and size
        // 2^64 - 80 add up to 10 and would pass. The first test keeps the subtraction itself from
        // wrapping.
        if (*offset > blob_size || *size > blob_size - *offset) {
            problems.push_back(shown(key) + ": bytes " + std::to_string(*offset) + "+" +
                               std::to_string(*size) + " reach past the end of the " +
                               std::to_string(blob_size) + "-byte blob");
            continue;
        }
        // The key is a view into metadata, not a copy, so metadata must outlive ranges.
        ranges.push_back({{*offset, *size}, key});
    }
    // Stable, so entries with equal offsets stay in index order and the later one is named in an
    // overlap.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& a, const auto& b) { return a.first.first < b.first.first; });
    // The furthest end reached so far. For ranges 0+40, 30+20 and 60+40, the second overlaps (30 <
    // 40) and moves this to 50, then the third reports the gap 50 to 60.
    std::uint64_t covered_to = 0;
    for (const auto& [range, key] : ranges) {
        const auto [offset, size] = range;
        // An empty file holds no bytes, so it may lie inside another's range.
        if (offset < covered_to && size > 0) {
            problems.push_back(shown(key) + ": bytes " + std::to_string(offset) + "+" +
                               std::to_string(size) + " overlap another file");
        } else if (offset > covered_to) {
            problems.push_back("bytes " + std::to_string(covered_to) + " to " +
                               std::to_string(offset) + " of the blob belong to no file");
        }
        // The maximum keeps a range nested in a longer one from pulling the mark back; the sum
        // cannot wrap, as every kept range ends within the blob.
        covered_to = std::max(covered_to, offset + size);
    }
    // Also reports the whole of a non-empty blob when no range was kept.
    if (covered_to < blob_size) {
        problems.push_back("bytes " + std::to_string(covered_to) + " to " +
                           std::to_string(blob_size) + " of the blob belong to no file");
    }
    return problems;
}

}  // namespace dolbrix
