#include "core/codec/json_build.h"

#include "core/codec/json_numbers.h"
#include "core/codec/packed_entry.h"

#include <cassert>
#include <string_view>
#include <utility>

namespace dolbrix::codec {
namespace {

// Up to this many members a walk is faster than hashing the names.
constexpr std::size_t kWalkLimit = 16;
// The members an object has room for from the start: exactly an index entry's five, since
// every entry keeps its room for as long as the vault is open.
constexpr std::size_t kFirstMembers = 5;
// What the values cost, as the budget reckons it: an array's element (its vector, when it grows,
// holds the old room and twice as much for a moment), an object's member past the room it starts
// with (its name and value, likewise), the block an object or array keeps its members in with its
// allocation's overhead, and a string's own block.
constexpr std::size_t kElementCost = 3 * sizeof(IndexJson);
constexpr std::size_t kMemberCost = sizeof(IndexJson::object_t::value_type);
constexpr std::size_t kContainerCost = 32;
constexpr std::size_t kBlockOverhead = 16;
constexpr std::size_t kInlineString = 15;

std::string_view view_of(const IndexJson::string_t& text) {
    return std::string_view(text.data(), text.size());
}

}  // namespace

// Finds where the next value goes: the root, a new element at the end of the open array, or the
// member chosen by key(). The pointers kept in levels_ stay good because a container gains no
// element while one of its children is open, so its storage does not move under that child.
IndexJson* JsonBuilder::slot_for_value() {
    if (levels_.empty()) {
        return &root_;
    }
    IndexJson& parent = *levels_.back().value;
    if (parent.is_array()) {
        parent.get_ref<IndexJson::array_t&>().emplace_back();
        return &parent.get_ref<IndexJson::array_t&>().back();
    }
    assert(member_slot_ != nullptr);
    IndexJson* slot = member_slot_;
    // Cleared so that a second value without a key() between trips the assertion above.
    member_slot_ = nullptr;
    return slot;
}

bool JsonBuilder::place(IndexJson&& value) {
    charge_slot();
    *slot_for_value() = std::move(value);
    return true;
}

void JsonBuilder::charge_slot() {
    // A member's value lies in its member, counted with its name.
    if (!levels_.empty() && levels_.back().value->is_array()) {
        charge(kElementCost);
    }
}

std::size_t JsonBuilder::string_cost(std::size_t size) noexcept {
    const std::size_t object = sizeof(string_t) + kBlockOverhead;
    return size <= kInlineString ? object : object + size + 1 + kBlockOverhead;
}

void JsonBuilder::charge(std::size_t bytes) {
    if (bytes > budget_) {
        throw JsonError("Invalid vault metadata: the index would take more than " +
                        std::to_string(max_memory_) + " bytes of memory");
    }
    budget_ -= bytes;
}

// The reader matches doubles to literals by counting them, so each double must be passed to it
// once, in text order, before being stored.
bool JsonBuilder::place_double(number_float_t value) {
    IndexJson parsed(value);
    if (big_integers_ != nullptr) {
        big_integers_->on_value(parsed);
    }
    return place(std::move(parsed));
}

void JsonBuilder::open(IndexJson::value_t type) {
    // The JSON library writes, copies and compares values recursively.
    if (levels_.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) {
        throw JsonError("Invalid vault metadata: JSON nested deeper than " +
                        std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    charge_slot();
    charge(kContainerCost + kBlockOverhead +
           (type == IndexJson::value_t::object ? kFirstMembers * kMemberCost : 0));
    IndexJson* slot = slot_for_value();
    *slot = IndexJson(type);
    if (type == IndexJson::value_t::object) {
        // Room for an index entry's members at once: growing one member at a time would
        // allocate, copy and wipe the vector four times per entry on the way to the same size.
        slot->get_ref<IndexJson::object_t&>().reserve(kFirstMembers);
    }
    Level level;
    level.value = slot;
    levels_.push_back(std::move(level));
}

bool JsonBuilder::start_object(std::size_t /*elements*/) {
    open(IndexJson::value_t::object);
    return true;
}

bool JsonBuilder::start_array(std::size_t /*elements*/) {
    open(IndexJson::value_t::array);
    return true;
}

bool JsonBuilder::end_object() {
    assert(!levels_.empty());
    if ((pack_entries_ && in_files_entry()) || (pack_record_entries_ && in_record_entry())) {
        pack_entry(*levels_.back().value);
    }
    levels_.pop_back();
    return true;
}

bool JsonBuilder::end_array() {
    assert(!levels_.empty());
    levels_.pop_back();
    return true;
}

// Walks while the object has at most 16 members. The first lookup that finds 17 builds the
// KeyIndex, and later lookups in that object use it. Returns KeyIndex::npos for a new name.
std::size_t JsonBuilder::find_member(Level& level, std::string_view name) {
    const auto& members = level.value->get_ref<const IndexJson::object_t&>();
    if (level.names.object() == nullptr && members.size() <= kWalkLimit) {
        for (std::size_t pos = 0; pos < members.size(); ++pos) {
            if (view_of((members.begin() + static_cast<std::ptrdiff_t>(pos))->first) == name) {
                return pos;
            }
        }
        return KeyIndex::npos;
    }
    if (level.names.object() == nullptr) {
        level.names.rebuild(members);
    }
    return level.names.find(name);
}

bool JsonBuilder::key(string_t& name) {
    assert(!levels_.empty() && levels_.back().value->is_object());
    Level& level = levels_.back();
    auto& members = level.value->get_ref<IndexJson::object_t&>();
    std::size_t pos = find_member(level, view_of(name));
    if (pos != KeyIndex::npos) {
        // As the library's own reading does: the last value wins, at the first one's place.
        report_repeat(view_of(name));
    } else {
        // Past the room an object starts with, its vector may hold twice what it uses.
        charge((members.size() < kFirstMembers ? 0 : 3 * kMemberCost) + string_cost(name.size()) -
               sizeof(string_t) - kBlockOverhead);
        if (members.size() == members.capacity() && members.size() >= kFirstMembers) {
            grow(members);
        }
        members.emplace_back(std::move(name), nullptr);
        pos = members.size() - 1;
        if (level.names.object() != nullptr) {
            level.names.add_last();
        }
    }
    level.last_key = pos;
    member_slot_ = &(members.begin() + static_cast<std::ptrdiff_t>(pos))->second;
    return true;
}

void JsonBuilder::grow(IndexJson::object_t& members) {
    // A member's name is const, which makes the vector copy every member, value and all, when it
    // grows: for the index's "files", a second copy of every entry for a moment. Here only the
    // names are copied and the values moved.
    IndexJson::object_t grown;
    grown.reserve(2 * members.size());
    for (auto& member : members) {
        grown.emplace_back(member.first, std::move(member.second));
    }
    members.swap(grown);
}

bool JsonBuilder::in_files_entry() const noexcept {
    if (levels_.size() != 3 || !root_.is_object() || !levels_[1].value->is_object()) {
        return false;
    }
    const auto& top = root_.get_ref<const IndexJson::object_t&>();
    return view_of((top.begin() + static_cast<std::ptrdiff_t>(levels_[0].last_key))->first) ==
           "files";
}

bool JsonBuilder::in_record_entry() const noexcept {
    // root { "files": [ [key, entry ...
    if (levels_.size() != 4 || !root_.is_object() || !levels_[1].value->is_array() ||
        !levels_[2].value->is_array() || levels_[2].value->size() != 2 ||
        !(*levels_[2].value)[0].is_string()) {
        return false;
    }
    const auto& top = root_.get_ref<const IndexJson::object_t&>();
    const auto name =
        view_of((top.begin() + static_cast<std::ptrdiff_t>(levels_[0].last_key))->first);
    return name == "files" || name == "ops";
}

void JsonBuilder::report_repeat(std::string_view name) {
    if (repeated_ == nullptr) {
        return;
    }
    RepeatedMember repeat;
    // Each level's name is the member of the level above whose value is being read (the top
    // level has none): looked up only when there is something to report.
    for (std::size_t i = 1; i < levels_.size(); ++i) {
        const Level& parent = levels_[i - 1];
        if (parent.value->is_object()) {
            const auto& members = parent.value->get_ref<const IndexJson::object_t&>();
            repeat.parents.emplace_back(
                view_of((members.begin() + static_cast<std::ptrdiff_t>(parent.last_key))->first));
        } else {
            repeat.parents.emplace_back("[]");
        }
    }
    repeat.name = std::string(name);
    repeated_->push_back(std::move(repeat));
}

}  // namespace dolbrix::codec
