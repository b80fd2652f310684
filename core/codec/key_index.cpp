/*
 * Lets a JSON object's members be found by name through a table of positions, the names themselves
 * being read from the object through object_. rebuild sizes the table and inserts each member,
 * add_last takes one more, and both go through insert, where probe picks the slot. The indexed
 * object must stay at its address, and once a member is removed or moved the positions hold again
 * only after another rebuild.
 */
#include "core/codec/key_index.h"

#include "core/keyed_hash.h"

#include <utility>

namespace dolbrix::codec {
namespace {

// At most this share of the slots is taken (in quarters): probes stay short.
constexpr std::size_t kMaxLoadQuarters = 3;
constexpr std::size_t kFirstSlots = 16;

// Sixteen slots take 12 names (48 <= 48); the 13th doubles them. With no slots even one name fails
// the test, which is how make_room creates the first table.
bool within_load(std::size_t names, std::size_t slots) noexcept {
    return names * 4 <= slots * kMaxLoadQuarters;
}

}  // namespace

KeyIndex::KeyIndex(KeyIndex&& other) noexcept
    : key_(other.key_),
      object_(std::exchange(other.object_, nullptr)),
      slots_(std::move(other.slots_)),
      count_(std::exchange(other.count_, 0)) {
    other.slots_.clear();
}

// key_ stays as it is: the hashes taken over remain valid because both sides use the process's
// key.
KeyIndex& KeyIndex::operator=(KeyIndex&& other) noexcept {
    if (this != &other) {
        clear();
        object_ = std::exchange(other.object_, nullptr);
        slots_.swap(other.slots_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

std::string_view KeyIndex::name_at(std::size_t pos) const noexcept {
    const auto& name = (object_->begin() + static_cast<std::ptrdiff_t>(pos))->first;
    return std::string_view(name.data(), name.size());
}

std::uint64_t KeyIndex::hash_of(std::string_view name) const noexcept {
    return siphash24(key_, name);
}

// Needs a table that is not empty. The load limit keeps some slots free, and a free slot is what
// ends the walk for an absent name.
std::size_t KeyIndex::probe(std::string_view name, std::uint64_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.pos == npos || (slot.hash == hash && name_at(slot.pos) == name)) {
            return i;
        }
    }
}

void KeyIndex::make_room() {
    if (within_load(count_ + 1, slots_.size())) {
        return;
    }
    Slots grown(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    const std::size_t mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.pos == npos) {
            continue;
        }
        std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
        while (grown[i].pos != npos) {
            i = (i + 1) & mask;
        }
        grown[i] = slot;
    }
    slots_.swap(grown);
}

bool KeyIndex::insert(std::size_t pos) {
    // Must come before probe, since growing replaces the array that the slot reference points
    // into.
    make_room();
    const std::string_view name = name_at(pos);
    const std::uint64_t hash = hash_of(name);
    Slot& slot = slots_[probe(name, hash)];
    if (slot.pos != npos) {
        return false;
    }
    slot = {hash, pos};
    ++count_;
    return true;
}

void KeyIndex::rebuild(const Object& object) {
    clear();
    object_ = &object;
    std::size_t slots = kFirstSlots;
    while (!within_load(object.size(), slots)) {
        slots *= 2;
    }
    slots_.resize(slots);
    for (std::size_t pos = 0; pos < object.size(); ++pos) {
        (void)insert(pos);  // a repeated name keeps its first position
    }
}

void KeyIndex::clear() noexcept {
    Slots().swap(slots_);
    count_ = 0;
    object_ = nullptr;
}

std::size_t KeyIndex::find(std::string_view name) const {
    if (object_ == nullptr || slots_.empty()) {
        return npos;
    }
    // A miss ends on a free slot, whose pos is already npos.
    return slots_[probe(name, hash_of(name))].pos;
}

bool KeyIndex::add_last() {
    if (object_ == nullptr || object_->empty()) {
        return false;
    }
    return insert(object_->size() - 1);
}

}  // namespace dolbrix::codec
