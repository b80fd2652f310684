#pragma once
// Positions of names, hashed by SipHash under the process's key: open addressing in one array,
// no allocation per name, and no name copied. The names stay where their owner keeps them; a
// probe asks for the name at a position only where the whole hash matches. A crafted index
// cannot choose names that collide without the key.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/keyed_hash.h"

namespace dolbrix::v2 {

class NameTable {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit NameTable(std::size_t expected = 0) { resize(slots_for(expected)); }

    // The position of `name`, or npos; `name_at(pos)` gives the name at a position added.
    template <class NameAt>
    std::size_t find(std::string_view name, const NameAt& name_at) const {
        const std::uint64_t hash = hash_of(name);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.pos == kEmpty) {
                return npos;
            }
            if (slot.pos != kGone && slot.hash == hash && name_at(slot.pos) == name) {
                return slot.pos;
            }
        }
    }

    // Adds `pos` under `name`, which the table does not hold.
    void add(std::string_view name, std::size_t pos) {
        if (2 * (used_ + 1) > slots_.size()) {
            grow();
        }
        place(hash_of(name), pos);
        ++used_;
    }

    // Forgets `pos`, found under `name`.
    void remove(std::string_view name, std::size_t pos) {
        const std::uint64_t hash = hash_of(name);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].pos == pos) {
                slots_[i].pos = kGone;  // later probes still pass it
                return;
            }
        }
    }

  private:
    static constexpr std::size_t kEmpty = npos;
    static constexpr std::size_t kGone = npos - 1;
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t pos = kEmpty;
    };

    static std::uint64_t hash_of(std::string_view name) noexcept {
        return siphash24(process_hash_key(), name);
    }
    static std::size_t slots_for(std::size_t names) noexcept {
        std::size_t slots = 16;
        while (slots < 2 * names) {
            slots *= 2;
        }
        return slots;
    }
    void resize(std::size_t slots) {
        slots_.assign(slots, Slot{});
        mask_ = slots - 1;
    }
    void place(std::uint64_t hash, std::size_t pos) {
        std::size_t i = hash & mask_;
        while (slots_[i].pos != kEmpty) {
            i = (i + 1) & mask_;
        }
        slots_[i] = {hash, pos};
    }
    // Doubles the room, dropping the slots of removed names.
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        std::size_t live = 0;
        for (const Slot& slot : old) {
            live += slot.pos != kEmpty && slot.pos != kGone;
        }
        resize(slots_for(live + 1));
        used_ = live;
        for (const Slot& slot : old) {
            if (slot.pos != kEmpty && slot.pos != kGone) {
                place(slot.hash, slot.pos);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;  // slots not empty (removed ones included)
};

}  // namespace dolbrix::v2
