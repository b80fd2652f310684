// The start-up component check: the real probes on this machine, and the report when
// components are missing (with probes replaced).
#include <gtest/gtest.h>
#include <sstream>

#include "ui/gui/dependency_check.h"

namespace dolbrix {
namespace {

TEST(DependencyProbes, EveryRealProbeFindsItsComponent) {
    const std::vector<DependencyProbe> probes = default_dependency_probes();
    // Fatal, because the loop below uses the probe's index in a list of four expected names.
    ASSERT_EQ(probes.size(), 4u);
    // Probe order: cipher library, widget toolkit, Argon2, image support.
    const char* expected_order[] = {"OpenSSL", "Qt 6 Widgets", "argon2", "PNG"};
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Looks for a part of the name, so a probe's name may hold more than the word listed here.
        EXPECT_NE(probes[i].name.find(expected_order[i]), std::string::npos) << probes[i].name;
        EXPECT_FALSE(probes[i].packages.empty()) << probes[i].name;
        // Calling an empty std::function throws, so the test has to stop before the next line if a
        // probe has none.
        ASSERT_TRUE(probes[i].present) << probes[i].name;
        EXPECT_TRUE(probes[i].present()) << probes[i].name;
    }
    std::ostringstream out;
    EXPECT_TRUE(check_dependencies(probes, out));
    EXPECT_EQ(out.str(), "");
}

// present holds the answer of each probe in order, and report the exact text expected for those
// answers.
struct ReportCase {
    const char* name;
    std::vector<bool> present;
    std::string report;  // empty: the check passes
};

// Readable case names in test listings.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingComponents : public ::testing::TestWithParam<ReportCase> {};

TEST_P(MissingComponents, ReportListsThemInProbeOrderAfterRunningEveryProbe) {
    const ReportCase& c = GetParam();
    std::vector<int> runs(c.present.size(), 0);
    std::vector<DependencyProbe> probes;
    const char* names[] = {"Alfa", "Beta", "Gamma", "Delta"};
    // Gamma has no package on purpose, so that the cases cover a missing component that no install
    // command can name.
    const char* packages[] = {"pkg-alfa", "pkg-beta", "", "pkg-delta"};
    for (std::size_t i = 0; i < c.present.size(); ++i) {
        // The index is captured by value, since it changes with each turn of the loop. The
        // counters and the case are captured by reference and outlive the probes.
        probes.push_back({names[i], packages[i], [&runs, &c, i] {
                              ++runs[i];
                              return bool(c.present[i]);
                          }});
    }
    std::ostringstream out;
    // The check returns true exactly when the case expects no report.
    EXPECT_EQ(check_dependencies(probes, out), c.report.empty());
    EXPECT_EQ(out.str(), c.report);
    EXPECT_EQ(runs, std::vector<int>(c.present.size(), 1)) << "every probe runs once";
}

// With Alfa and Gamma missing, both are listed but the command names just pkg-alfa, as Gamma has
// no package. With Gamma alone there is nothing to put in a command, so a general sentence takes
// its place. The last argument turns each case name into a test name, for which gtest allows no
// spaces and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingComponents,
    ::testing::Values(ReportCase{"AllPresent", {true, true, true, true}, ""},
                      ReportCase{"TwoMissing",
                                 {false, true, false, true},
                                 "Error: Missing required dependencies:\n"
                                 "  - Alfa\n"
                                 "  - Gamma\n"
                                 "\n"
                                 "Install them and start Dolbrix again, for example with:\n"
                                 "  sudo apt-get install pkg-alfa\n"},
                      ReportCase{"LastMissing",
                                 {true, true, true, false},
                                 "Error: Missing required dependencies:\n"
                                 "  - Delta\n"
                                 "\n"
                                 "Install them and start Dolbrix again, for example with:\n"
                                 "  sudo apt-get install pkg-delta\n"},
                      ReportCase{"OnlyOneWithoutPackage",
                                 {true, true, false, true},
                                 "Error: Missing required dependencies:\n"
                                 "  - Gamma\n"
                                 "\n"
                                 "Install the missing components and start Dolbrix again.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MissingComponents, AProbeWithoutFunctionCountsAsMissing) {
    std::ostringstream out;
    // The empty braces give an empty std::function. The check must report the component as missing
    // and not call it.
    EXPECT_FALSE(check_dependencies({{"Tom", "pkg-tom", {}}}, out));
    EXPECT_NE(out.str().find("  - Tom\n"), std::string::npos);
}

}  // namespace
}  // namespace dolbrix
