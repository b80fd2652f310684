#include "core/codec/key_index.h"

#include <utility>

namespace dolbrix::codec {

void KeyIndex::rebuild(const Object& object) {
    std::unordered_set<std::size_t, Hash, Equal> positions(object.size(), Hash{&object},
                                                           Equal{&object});
    for (std::size_t pos = 0; pos < object.size(); ++pos) {
        positions.insert(pos);  // a repeated name keeps its first position
    }
    // Emptied first: moving a table over a non-empty one may hash its old positions, which can
    // lie past the end of the object by now.
    positions_.clear();
    positions_ = std::move(positions);
    object_ = &object;
}

void KeyIndex::clear() noexcept {
    positions_.clear();
    positions_ = {};
    object_ = nullptr;
}

std::size_t KeyIndex::find(std::string_view name) const {
    if (object_ == nullptr) {
        return npos;
    }
    const auto it = positions_.find(name);
    return it == positions_.end() ? npos : *it;
}

bool KeyIndex::add_last() {
    if (object_ == nullptr || object_->empty()) {
        return false;
    }
    return positions_.insert(object_->size() - 1).second;
}

}  // namespace dolbrix::codec
