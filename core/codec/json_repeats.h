#pragma once
// Finds member names that a JSON object repeats, from the events of the JSON library's parser
// callback (which itself keeps only the last value of a repeated name, without a word).

#include <functional>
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
        // Names from the index (every stored file's among them), so in cleansing storage.
        SecureString name;      // this object's or array's own name in the level above
        SecureString last_key;  // the member whose value is being read
        std::unordered_set<SecureString, SecureStringHash, std::equal_to<SecureString>,
                           SecureAllocator<SecureString>>
            keys;
    };
    void open(bool object);

    std::vector<RepeatedMember>* out_;
    std::vector<Level, SecureAllocator<Level>> levels_;
};

}  // namespace dolbrix::codec
