#pragma once
// Finds a member of a JSON object by name in constant time. The object keeps its members in a
// vector, in their order, and finds a name by walking it; this table holds the members' positions,
// hashed by their names, so no name is copied and the object's order is untouched. Open
// addressing in one array: an index of millions of names costs no allocation per name, and a
// probe compares a name only where its whole (keyed) hash matches.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/codec/index_json.h"
#include "core/keyed_hash.h"

namespace dolbrix::codec {

class KeyIndex {
  public:
    using Object = IndexJson::object_t;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    KeyIndex() = default;
    // The positions refer to one object; a copy would silently refer to the same one.
    KeyIndex(const KeyIndex&) = delete;
    KeyIndex& operator=(const KeyIndex&) = delete;
    // The one moved from is left empty.
    KeyIndex(KeyIndex&& other) noexcept;
    KeyIndex& operator=(KeyIndex&& other) noexcept;

    // Indexes every member of `object`; where a name occurs twice the first one is found, as a
    // walk from the front would find it.
    void rebuild(const Object& object);
    void clear() noexcept;
    // The object indexed, or null.
    const Object* object() const noexcept { return object_; }
    std::size_t size() const noexcept { return count_; }

    // The position of the member named `name`, or npos.
    std::size_t find(std::string_view name) const;
    // Records the object's last member, just appended; false (and nothing recorded) when its
    // name was already there.
    bool add_last();

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t pos = npos;  // npos: free
    };
    using Slots = std::vector<Slot, SecureAllocator<Slot>>;

    std::string_view name_at(std::size_t pos) const noexcept;
    std::uint64_t hash_of(std::string_view name) const noexcept;
    // The slot holding `name` (whose hash is `hash`), or the free slot where it would go.
    std::size_t probe(std::string_view name, std::uint64_t hash) const noexcept;
    // Room for one more name within the load factor.
    void make_room();
    // Puts `pos` into the table unless its name is there already.
    bool insert(std::size_t pos);

    // Names are hashed under a key the process drew, so no index can be made whose names
    // collide here.
    SipKey key_ = process_hash_key();
    const Object* object_ = nullptr;
    Slots slots_;  // a power of two long, or empty
    std::size_t count_ = 0;
};

}  // namespace dolbrix::codec
