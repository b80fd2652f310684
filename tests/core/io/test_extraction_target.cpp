// Where an extracted file would land with every link on the way followed: inside the chosen
// folder or not.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/io/extraction_target.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

TEST(ExtractionTarget, KeepsTargetsInsideTheFolder) {
    const testing::TempDir tmp;
    const auto out = tmp / "out";
    std::filesystem::create_directories(out / "sub");
    std::filesystem::create_directories(tmp / "out2");
    std::filesystem::create_directories(tmp / "elsewhere");
    std::filesystem::create_symlink(tmp / "elsewhere", out / "link_out");
    std::filesystem::create_symlink(out / "sub", out / "link_in");
    std::filesystem::create_symlink("../elsewhere/x", out / "relative_out");
    std::filesystem::create_symlink("loop_b", out / "loop_a");
    std::filesystem::create_symlink("loop_a", out / "loop_b");
    std::filesystem::create_symlink(out, tmp / "out_link");

    struct Case {
        std::string name;
        std::filesystem::path dir;
        bool inside;
    };
    const Case cases[] = {
        {"report.txt", out, true},
        {"räksmörgås 😀.txt", out, true},
        {"", out, true},  // the target is the folder itself
        {".", out, true},
        {"../x", out, false},
        {"..", out, false},
        {"sub/../a.txt", out, true},
        {"missing/../../x", out, false},
        {"../out2/a", out, false},  // shares its first characters with the folder only
        {"../out/a", out, true},
        {(tmp / "elsewhere" / "a").string(), out, false},  // absolute replaces the folder
        {(out / "a").string(), out, true},
        {"link_out", out, false},  // a link inside pointing outside
        {"link_out/a", out, false},
        {"relative_out", out, false},
        {"link_in/a", out, true},
        {"missing/../link_out", out, false},   // the link is resolved after a popped component
        {"loop_a", out, false},                // a link loop is an operating-system failure
        {std::string("a\0b", 3), out, false},  // NUL
        {"a.txt", tmp / "out_link", true},     // the folder given through a link
        {"a.txt", tmp / "out" / "sub" / "..", true},
        {"a.txt", tmp / "missing_dir", true},
        {"../missing_dir2", tmp / "missing_dir", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.dir.string());
        EXPECT_EQ(stays_inside_after_links(c.name, c.dir), c.inside);
    }
}

TEST(ExtractionTarget, ResolvesRelativePathsAgainstTheWorkingDirectory) {
    const testing::TempDir tmp;
    std::filesystem::create_directories(tmp / "out");
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    EXPECT_TRUE(stays_inside_after_links("a", "out"));
    EXPECT_TRUE(stays_inside_after_links("a", ""));
    EXPECT_FALSE(stays_inside_after_links("../a", ""));
    EXPECT_TRUE(stays_inside_after_links((tmp / "out" / "a").string(), "out"));
    EXPECT_FALSE(stays_inside_after_links("a", std::string("o\0ut", 4)));
    std::filesystem::current_path(saved);
}

}  // namespace
}  // namespace dolbrix
