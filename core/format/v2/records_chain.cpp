// Replaying a chain of index records: a checkpoint's state, then each delta in order.

#include <algorithm>
#include <cassert>
#include <string>
#include <string_view>

#include "core/format/v2/records.h"

namespace dolbrix::v2 {
namespace {

std::string_view view_of(const SecureString& text) noexcept {
    return {text.data(), text.size()};
}

}  // namespace

// The key is read back from `files_.back()` because `file` has just been moved from. A position in
// `at_` is an index into `files_` and `live_`, which grow together. The table adds without looking
// for a duplicate, so `start` must hold each key once.
ChainState::ChainState(IndexState start) : top_(std::move(start.top)), at_(start.files.size()) {
    for (FileRecord& file : start.files) {
        files_.push_back(std::move(file));
        live_.push_back(true);
        at_.add(view_of(files_.back().key), files_.size() - 1);
    }
}

// Runs the ops one by one against the state the earlier ops left, so a key may be removed and put
// again within one delta.
void ChainState::apply(const Record& delta) {
    assert(!delta.checkpoint && delta.removes.size() == delta.files.size());
    if (delta.top) {
        top_ = *delta.top;
    }
    const auto key_at = [this](std::size_t i) { return view_of(files_[i].key); };
    for (std::size_t i = 0; i < delta.files.size(); ++i) {
        const FileRecord& op = delta.files[i];
        const std::size_t at = at_.find(view_of(op.key), key_at);
        if (delta.removes[i]) {
            if (at == NameTable::npos) {
                throw RecordError("op " + std::to_string(i + 1) +
                                  " removes a key that is not there");
            }
            // The element stays in `files_`, as erasing it would shift every later position held
            // in `at_`. A later put of the same key finds nothing and appends: from a, b, c,
            // removing b and putting it again gives a, c, b.
            live_[at] = false;
            at_.remove(view_of(op.key), at);
        } else if (at != NameTable::npos) {
            FileRecord& file = files_[at];
            file.entry = op.entry;
            file.chunks = op.chunks;
        } else {
            files_.push_back(op);
            live_.push_back(true);
            at_.add(view_of(files_.back().key), files_.size() - 1);
        }
    }
}

// Gathers the live records in their order, then empties the table too, since its positions would
// otherwise point into the cleared `files_`.
IndexState ChainState::take() {
    IndexState state;
    state.top = std::move(top_);
    state.files.reserve(static_cast<std::size_t>(std::count(live_.begin(), live_.end(), true)));
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (live_[i]) {
            state.files.push_back(std::move(files_[i]));
        }
    }
    at_ = NameTable();
    files_.clear();
    live_.clear();
    return state;
}

// `state` is moved from before the delta runs, so a throw from `apply` leaves it without its
// entries.
void apply_delta(IndexState& state, const Record& delta) {
    ChainState chain(std::move(state));
    chain.apply(delta);
    state = chain.take();
}

IndexState state_of_checkpoint(Record checkpoint) {
    assert(checkpoint.checkpoint && checkpoint.top);
    IndexState state;
    state.top = std::move(*checkpoint.top);
    state.files = std::move(checkpoint.files);
    return state;
}

}  // namespace dolbrix::v2
