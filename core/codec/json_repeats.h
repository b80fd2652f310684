#pragma once
// Finds member names that a JSON object repeats, from the events of the JSON library's parser
// callback (which itself keeps only the last value of a repeated name, without a word).

#include <string>
#include <unordered_set>
#include <vector>

#include "core/codec/index_json.h"

#include "core/codec/payload_codec.h"

namespace dolbrix::codec {

class RepeatTracker {
  public:
    // Appends each repetition to `out`; does nothing at all when `out` is null.
    explicit RepeatTracker(std::vector<RepeatedMember>* out) : out_(out) {}

    void on_event(IndexJson::parse_event_t event, const IndexJson& parsed);

  private:
    struct Level {
        bool object = false;
        std::string name;      // this object's or array's own name in the level above
        std::string last_key;  // the member whose value is being read
        std::unordered_set<std::string> keys;
    };
    void open(bool object);

    std::vector<RepeatedMember>* out_;
    std::vector<Level> levels_;
};

}  // namespace dolbrix::codec
