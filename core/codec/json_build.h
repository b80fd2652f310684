#pragma once
// Builds the index's JSON value from the JSON library's parse events. The library's own builder
// looks every member name up by walking the object it is filling, which costs time growing with
// the square of a large object's size; this one finds names through a KeyIndex once an object
// holds more than a few members. It also enforces the depth bound and reports repeated names.

#include <cstddef>
#include <string>
#include <vector>

#include "core/codec/index_json.h"
#include "core/codec/key_index.h"
#include "core/codec/payload_codec.h"

namespace dolbrix::codec {

class BigIntegerReader;

class JsonBuilder {
  public:
    using number_integer_t = IndexJson::number_integer_t;
    using number_unsigned_t = IndexJson::number_unsigned_t;
    using number_float_t = IndexJson::number_float_t;
    using string_t = IndexJson::string_t;
    using binary_t = IndexJson::binary_t;

    // Appends each repeated member name to `repeated` when it is not null; hands every double
    // to `big_integers` (when not null), which may turn it back into the integer it was read as.
    // Refuses (JsonError) once the values built would take more than `max_memory`. With
    // Entries::packed, each entry of the top-level "files" object is packed as soon as it is read
    // (see packed_entry.h), so an index never holds all of its entries as objects at once.
    explicit JsonBuilder(std::vector<RepeatedMember>* repeated,
                         BigIntegerReader* big_integers = nullptr,
                         std::size_t max_memory = MAX_INDEX_MEMORY,
                         Entries entries = Entries::as_objects)
        : repeated_(repeated),
          big_integers_(big_integers),
          budget_(max_memory),
          pack_entries_(entries == Entries::packed),
          pack_record_entries_(entries == Entries::packed_in_records) {}
    JsonBuilder(const JsonBuilder&) = delete;
    JsonBuilder& operator=(const JsonBuilder&) = delete;

    bool null() { return place(IndexJson(nullptr)); }
    bool boolean(bool value) { return place(IndexJson(value)); }
    bool number_integer(number_integer_t value) { return place(IndexJson(value)); }
    bool number_unsigned(number_unsigned_t value) { return place(IndexJson(value)); }
    // A template: the library's binary readers, instantiated beside the text reader, hand the
    // text of a number as a std::string rather than as the index's own string type.
    template <class Text>
    bool number_float(number_float_t value, const Text& /*text*/) {
        return place_double(value);
    }
    bool string(string_t& value) {
        charge(string_cost(value.size()));
        return place(IndexJson(std::move(value)));
    }
    bool binary(binary_t& value) { return place(IndexJson::binary(std::move(value))); }
    bool start_object(std::size_t elements);
    bool key(string_t& name);
    bool end_object();
    bool start_array(std::size_t elements);
    bool end_array();
    // The library's own exception, so its message reaches the caller unchanged.
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const Exception& error) {
        throw error;
    }

    // The value built; only once the parse has succeeded.
    IndexJson take() { return std::move(root_); }

  private:
    struct Level {
        IndexJson* value = nullptr;
        KeyIndex names;            // built once the object outgrows a walk
        std::size_t last_key = 0;  // the member whose value is being read (objects)
    };
    bool place(IndexJson&& value);
    bool place_double(number_float_t value);
    IndexJson* slot_for_value();
    void open(IndexJson::value_t type);
    std::size_t find_member(Level& level, std::string_view name);
    void report_repeat(std::string_view name);
    // Whether the innermost level is an entry of the top-level "files" object.
    bool in_files_entry() const noexcept;
    // Whether the object being closed is the entry of a [key, entry, chunks] element of the
    // top-level "files" or "ops" array.
    bool in_record_entry() const noexcept;
    // Doubles the room of a full object's members without copying their values.
    static void grow(IndexJson::object_t& members);
    // What a string of `size` bytes costs beyond the value holding it: its own object and, past
    // the length kept inline, a block of its own.
    static std::size_t string_cost(std::size_t size) noexcept;
    // Counts `bytes` more against the budget; throws once it is spent.
    void charge(std::size_t bytes);
    // Counts the place of the value about to be made.
    void charge_slot();

    std::vector<RepeatedMember>* repeated_;
    BigIntegerReader* big_integers_;
    IndexJson root_;
    std::vector<Level> levels_;
    IndexJson* member_slot_ = nullptr;  // set by key(), taken by the member's value
    std::size_t budget_;                // bytes the values may still take
    std::size_t max_memory_ = budget_;
    bool pack_entries_;
    bool pack_record_entries_;
};

}  // namespace dolbrix::codec
