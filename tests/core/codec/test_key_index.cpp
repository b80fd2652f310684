// The name index of a large object finds each member where a walk from the front would: the
// first of a repeated name, nothing for a name not there, and every member still after the
// table has grown many times over.

#include "core/codec/key_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dolbrix::codec {
namespace {

IndexJson::object_t object_of(const std::vector<std::string>& names) {
    IndexJson::object_t object;
    for (std::size_t i = 0; i < names.size(); ++i) {
        object.emplace_back(IndexJson::string_t(names[i].data(), names[i].size()),
                            IndexJson(static_cast<std::uint64_t>(i)));
    }
    return object;
}

// Where a walk from the front finds each name: its first position.
std::map<std::string, std::size_t> first_positions(const std::vector<std::string>& names) {
    std::map<std::string, std::size_t> first;
    for (std::size_t pos = 0; pos < names.size(); ++pos) {
        first.emplace(names[pos], pos);  // a later repeat does not replace it
    }
    return first;
}

std::string numbered(const char* prefix, std::size_t i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

TEST(KeyIndex, FindsWhatAWalkFindsInObjectsOfEverySize) {
    for (const std::size_t count : {0u, 1u, 11u, 12u, 13u, 1000u, 100000u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            // Long shared prefixes, and every seventh name a repeat of an earlier one.
            names.push_back(i % 7 == 6 ? names[i / 2]
                                       : numbered("/folder/with/a/long/shared/prefix/file", i));
        }
        const IndexJson::object_t object = object_of(names);
        KeyIndex index;
        index.rebuild(object);
        ASSERT_EQ(index.object(), &object);
        const std::map<std::string, std::size_t> first = first_positions(names);
        for (const std::string& name : names) {
            ASSERT_EQ(index.find(name), first.at(name)) << name;
        }
        EXPECT_EQ(index.size(), first.size());
        for (const char* absent : {"", "/", "/folder/with/a/long/shared/prefix/file",
                                   "/folder/with/a/long/shared/prefix/file-1"}) {
            EXPECT_EQ(index.find(absent), KeyIndex::npos) << absent;
        }
    }
}

TEST(KeyIndex, AddsNamesOneByOneAndRefusesARepeat) {
    IndexJson::object_t object;
    KeyIndex index;
    index.rebuild(object);
    EXPECT_FALSE(index.add_last());  // nothing appended yet
    for (std::size_t i = 0; i < 5000; ++i) {
        const std::string name = numbered("n", i);
        object.emplace_back(IndexJson::string_t(name.data(), name.size()), nullptr);
        ASSERT_TRUE(index.add_last()) << name;
    }
    object.emplace_back(IndexJson::string_t("n17"), nullptr);
    EXPECT_FALSE(index.add_last());
    EXPECT_EQ(index.size(), 5000u);
    for (std::size_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(index.find(numbered("n", i)), i);
    }

    KeyIndex moved(std::move(index));
    EXPECT_EQ(moved.find("n4999"), 4999u);
    EXPECT_EQ(index.find("n1"), KeyIndex::npos);  // NOLINT(bugprone-use-after-move): left empty
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.object(), nullptr);

    moved.clear();
    EXPECT_EQ(moved.find("n1"), KeyIndex::npos);
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_FALSE(moved.add_last());
}

}  // namespace
}  // namespace dolbrix::codec
