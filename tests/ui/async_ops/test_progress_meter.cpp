// The progress meter: nothing in the first second, a percentage that only grows, the time left
// from the second second on, and the texts the user reads.

#include <gtest/gtest.h>
#include <chrono>
#include <optional>
#include <vector>

#include "ui/async_ops/progress_meter.h"

namespace dolbrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A meter on a clock that the test moves by hand, recording every figure it shows.
class MeterTest : public ::testing::Test {
  protected:
    MeterTest()
        : meter({1000ms, 2000ms, [this] { return now; }},
                [this](const ProgressFigure& figure) { shown.push_back(figure); }) {}

    void at(std::chrono::milliseconds since_start, double fraction) {
        now = start + since_start;
        meter.update(fraction);
    }

    Clock::time_point start = Clock::time_point{} + 1h;
    Clock::time_point now = start;
    ProgressMeter meter;
    std::vector<ProgressFigure> shown;
};

TEST_F(MeterTest, WorkUnderASecondShowsNothingNotEvenItsEnd) {
    at(100ms, 0.2);
    at(500ms, 0.7);
    now = start + 900ms;
    meter.finish();
    EXPECT_TRUE(shown.empty());
}

TEST_F(MeterTest, PercentFromTheFirstSecondAndTheEstimateFromTheSecond) {
    at(500ms, 0.10);  // too early
    at(1000ms, 0.25);
    at(1500ms, 0.374);
    at(2000ms, 0.50);  // 2 s for half: 2 s left
    at(3000ms, 0.75);  // 3 s for three quarters: 1 s left
    now = start + 4000ms;
    meter.finish();
    const std::vector<ProgressFigure> expected{
        {25, std::nullopt}, {37, std::nullopt}, {50, 2}, {75, 1}, {100, std::nullopt}};
    EXPECT_EQ(shown, expected);
}

TEST_F(MeterTest, WhatIsShownNeverGoesBackAndRepeatsAreDropped) {
    at(1000ms, 0.40);
    at(1100ms, 0.30);   // a lower report is kept back
    at(1200ms, 0.405);  // the same percentage again
    at(1300ms, 0.41);
    at(1400ms, -1.0);  // nonsense is ignored
    at(1500ms, 7.0);   // and more than all is all
    const std::vector<ProgressFigure> expected{
        {40, std::nullopt}, {41, std::nullopt}, {100, std::nullopt}};
    EXPECT_EQ(shown, expected);
}

TEST_F(MeterTest, TheEstimateFollowsTheRateAndNothingIsEstimatedBeforeAnyWorkIsDone) {
    at(2500ms, 0.0);   // nothing done: no estimate
    at(10000ms, 0.1);  // 10 s for a tenth: 90 s left
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0], (ProgressFigure{0, std::nullopt}));
    EXPECT_EQ(shown[1], (ProgressFigure{10, 90}));
}

TEST(ProgressTexts, PercentAndTimeLeftAreWrittenTheSwedishWay) {
    struct Case {
        ProgressFigure figure;
        const char* text;
    };
    const Case cases[] = {
        {{0, std::nullopt}, "0 %"},
        {{42, 12}, "42 %, cirka 12 s kvar"},
        {{99, 0}, "99 %, cirka 1 s kvar"},
        {{10, 119}, "10 %, cirka 119 s kvar"},
        {{10, 120}, "10 %, cirka 2 min kvar"},
        {{3, 209}, "3 %, cirka 3 min kvar"},
        {{3, 211}, "3 %, cirka 4 min kvar"},
        {{100, std::nullopt}, "100 %"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(figure_text(c.figure).toStdString(), c.text);
    }
}

}  // namespace
}  // namespace dolbrix
