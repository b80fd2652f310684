// Numbered names for files of one name extracted into one folder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/io/file_name.h"
#include "core/io/numbered_name.h"

namespace dolbrix {
namespace {

// Tables of input and expected output check how a number is put into a file name and how a list of
// picked names is made distinct. The first test also holds each numbered result against
// file_name_problem. The second gives distinct_file_names a callback that plays the folder,
// answering from a set and logging what it was asked, so no real files are needed.
struct NumberCase {
    std::string name;
    unsigned number;
    std::string expected;
};

TEST(NumberedFileName, PutsTheNumberBeforeTheLastExtension) {
    const std::string long_stem(250, 'a');
    std::string long_extension(253, 'e');
    // The extension is 253 bytes with its dot. Adding the 4 bytes of the number gives 257, over
    // the 255 that the expected names keep to, so this row expects the name to be cut as if it had
    // no extension: 251 bytes, then the number.
    long_extension[0] = '.';
    // "å" is two bytes; 125 of them and ".txt" leave room for 247 bytes before the number,
    // which would end inside a character.
    std::string wide;
    for (int i = 0; i < 125; ++i) {
        wide += "å";
    }
    // The cut falls back from 247 to 246 bytes, 123 whole characters, and the result is 254 bytes
    // long.
    const std::string wide_name = wide + ".txt";
    for (const NumberCase& c : std::vector<NumberCase>{
             {"rapport.txt", 2, "rapport (2).txt"},
             {"rapport.txt", 3, "rapport (3).txt"},
             {"rapport.txt", 12, "rapport (12).txt"},
             {"arkiv.tar.gz", 2, "arkiv.tar (2).gz"},
             {"README", 2, "README (2)"},
             {".bashrc", 2, ".bashrc (2)"},
             {".bashrc.bak", 2, ".bashrc (2).bak"},
             {"...", 2, ".. (2)."},
             {"slut.", 2, "slut (2)."},
             {"a b.c d", 2, "a b (2).c d"},
             {long_stem + ".txt", 2, std::string(247, 'a') + " (2).txt"},
             {long_stem + ".txt", 100, std::string(245, 'a') + " (100).txt"},
             {"a" + long_extension, 2, ("a" + long_extension).substr(0, 251) + " (2)"},
             {wide_name, 2, wide.substr(0, 246) + " (2).txt"},
         }) {
        SCOPED_TRACE(c.name.substr(0, 40) + " #" + std::to_string(c.number));
        const std::string numbered = numbered_file_name(c.name, c.number);
        EXPECT_EQ(numbered, c.expected);
        // The streamed dereference runs only when the check fails, so there is a problem to print.
        EXPECT_FALSE(file_name_problem(numbered)) << *file_name_problem(numbered);
    }
}

struct DistinctCase {
    const char* what;
    std::vector<std::string> names;
    std::set<std::string> on_disk;
    std::vector<std::string> expected;
};

TEST(DistinctFileNames, LaterNamesOfOneKindAreNumbered) {
    for (const DistinctCase& c : std::vector<DistinctCase>{
             {"all different", {"a.txt", "b.txt"}, {}, {"a.txt", "b.txt"}},
             {"a pair", {"rapport.txt", "rapport.txt"}, {}, {"rapport.txt", "rapport (2).txt"}},
             {"three of one name",
              {"r.txt", "x", "r.txt", "r.txt"},
              {},
              {"r.txt", "x", "r (2).txt", "r (3).txt"}},
             {"a number that is also a picked name",
              {"r.txt", "r.txt", "r (2).txt"},
              {},
              {"r.txt", "r (3).txt", "r (2).txt"}},
             {"a number already in the folder",
              {"r.txt", "r.txt"},
              {"r.txt", "r (2).txt"},
              {"r.txt", "r (3).txt"}},
             {"the first keeps its name even when it is in the folder",
              {"README", "README"},
              {"README"},
              {"README", "README (2)"}},
             {"case differs", {"A.txt", "a.txt"}, {}, {"A.txt", "a.txt"}},
             {"none", {}, {}, {}},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        // The callback knows only the folder. Clashes between picked names must be found in the
        // list itself: in the row that also picks r (2).txt the folder is empty, yet the second
        // r.txt must go on to 3.
        const auto names = distinct_file_names(c.names, [&](const std::string& name) {
            asked.push_back(name);
            return c.on_disk.count(name) != 0;
        });
        EXPECT_EQ(names, c.expected);
        // Only numbered candidates are looked up: a picked name's own question is the caller's.
        for (const std::string& name : asked) {
            EXPECT_NE(name.find(" ("), std::string::npos) << name;
        }
    }
}

}  // namespace
}  // namespace dolbrix
