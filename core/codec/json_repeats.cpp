/*
 * Follows the parser's events with a stack of open containers and records a name when an object
 * gives it again. Each object level keeps the set of names seen so far, and the names of the
 * levels on the stack make up the path in the report.
 */
#include "core/codec/json_repeats.h"

#include <cassert>

namespace dolbrix::codec {

using Event = IndexJson::parse_event_t;

void RepeatTracker::on_event(Event event, const IndexJson& parsed) {
    if (out_ == nullptr) {
        return;
    }
    switch (event) {
        case Event::object_start:
            open(true);
            break;
        case Event::array_start:
            open(false);
            break;
        case Event::object_end:
        case Event::array_end:
            assert(!levels_.empty());
            levels_.pop_back();
            break;
        case Event::key: {
            assert(!levels_.empty() && levels_.back().object && parsed.is_string());
            Level& level = levels_.back();
            const SecureString& key = parsed.get_ref<const SecureString&>();
            // insert() fails for a name already in the set, so a name given three times is
            // reported twice.
            if (!level.keys.insert(key).second) {
                RepeatedMember repeat;
                // The top level has no name of its own.
                for (std::size_t i = 1; i < levels_.size(); ++i) {
                    repeat.parents.emplace_back(levels_[i].name);
                }
                repeat.name.assign(key);
                out_->push_back(std::move(repeat));
            }
            // Set for repeated names too, since a container opened next takes its own name from
            // here.
            level.last_key = key;
            break;
        }
        case Event::value:
            break;
    }
}

void RepeatTracker::open(bool object) {
    Level level;
    level.object = object;
    if (!levels_.empty()) {
        level.name = levels_.back().object ? levels_.back().last_key : "[]";
    }
    levels_.push_back(std::move(level));
}

}  // namespace dolbrix::codec
