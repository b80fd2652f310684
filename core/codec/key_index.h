#pragma once
// Finds a member of a JSON object by name in constant time. The object keeps its members in a
// vector, in their order, and finds a name by walking it; this set holds the members' positions,
// hashed by their names, so no name is copied and the object's order is untouched.

#include <cstddef>
#include <string_view>
#include <unordered_set>

#include "core/codec/index_json.h"

namespace dolbrix::codec {

namespace key_index_detail {

using Object = IndexJson::object_t;

inline std::string_view name_at(const Object* object, std::size_t pos) noexcept {
    const auto& name = (object->begin() + static_cast<std::ptrdiff_t>(pos))->first;
    return std::string_view(name.data(), name.size());
}

// Hash and equality of positions by the names stored there, and of names given as text.
struct Hash {
    using is_transparent = void;
    const Object* object = nullptr;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
    std::size_t operator()(std::size_t pos) const noexcept { return (*this)(name_at(object, pos)); }
};

struct Equal {
    using is_transparent = void;
    const Object* object = nullptr;
    std::string_view view(std::size_t pos) const noexcept { return name_at(object, pos); }
    static std::string_view view(std::string_view name) noexcept { return name; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return view(a) == view(b);
    }
};

}  // namespace key_index_detail

class KeyIndex {
  public:
    using Object = IndexJson::object_t;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    KeyIndex() = default;
    // The positions refer to one object; a copy would silently refer to the same one.
    KeyIndex(const KeyIndex&) = delete;
    KeyIndex& operator=(const KeyIndex&) = delete;
    KeyIndex(KeyIndex&&) = default;
    KeyIndex& operator=(KeyIndex&&) = default;

    // Indexes every member of `object`; where a name occurs twice the first one is found, as a
    // walk from the front would find it.
    void rebuild(const Object& object);
    void clear() noexcept;
    // The object indexed, or null.
    const Object* object() const noexcept { return object_; }
    std::size_t size() const noexcept { return positions_.size(); }

    // The position of the member named `name`, or npos.
    std::size_t find(std::string_view name) const;
    // Records the object's last member, just appended; false (and nothing recorded) when its
    // name was already there.
    bool add_last();

  private:
    using Hash = key_index_detail::Hash;
    using Equal = key_index_detail::Equal;

    const Object* object_ = nullptr;
    std::unordered_set<std::size_t, Hash, Equal> positions_;
};

}  // namespace dolbrix::codec
