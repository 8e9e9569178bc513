/*
 * Checks the bounded queue that carries log lines between threads, by pushing lines and comparing
 * what take() hands out with the number it returns as left out. Most cases run on one thread, so
 * their counts are exact; one lets several producers race a consumer and checks totals instead.
 * The hand-over must be open before it accepts lines, which the small subclass here sees to.
 */
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogHandOver.h"

namespace {

LogHandOver::Line lineOf(const std::string& text, LogHandOver::Share share = LogHandOver::Share::Own)
{
    return LogHandOver::Line {
        .level = wxLOG_Error, .text = wxString::FromUTF8(text), .info = {}, .share = share
    };
}

std::vector<std::string> textsOf(const std::deque<LogHandOver::Line>& lines)
{
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(line.text.utf8_string());
    return texts;
}

// A hand-over open for lines.
class OpenHandOver : public LogHandOver {
public:
    OpenHandOver(std::size_t maxLines, std::size_t maxBytes)
        : LogHandOver(maxLines, maxBytes)
    {
        // A new hand-over starts closed and would answer each push with Closed.
        open();
    }
};

TEST(LogHandOverTest, linesWithinTheBoundArriveInOrderAndOnlyTheFirstWakes)
{
    OpenHandOver handOver { 10, 1 << 20 };
    EXPECT_EQ(handOver.push(lineOf("one")), LogHandOver::Pushed::First);
    EXPECT_EQ(handOver.push(lineOf("two")), LogHandOver::Pushed::Queued);
    std::deque<LogHandOver::Line> taken;
    // Both takes append to the same deque, so one line from the first call and one from the second
    // add up to the full order.
    EXPECT_EQ(handOver.take(1, taken), 0u);
    EXPECT_EQ(handOver.take(10, taken), 0u);
    EXPECT_EQ(textsOf(taken), (std::vector<std::string> { "one", "two" }));
    EXPECT_TRUE(handOver.empty());
    EXPECT_EQ(handOver.push(lineOf("three")), LogHandOver::Pushed::First)
        << "empty again: the next line wakes the main thread";
}

TEST(LogHandOverTest, linesPastEitherBoundAreCountedAndWhatWaitsStaysTheFirst)
{
    struct Row {
        const char* name;
        std::size_t maxLines;
        std::size_t maxBytes;
        std::size_t kept;
    };
    const LogHandOver::Line probe = lineOf("line 00");
    const std::size_t oneLine = sizeof(LogHandOver::Line) + probe.text.length() * sizeof(wxChar);
    for (const Row& row : {
             Row { .name = "lines", .maxLines = 4, .maxBytes = 1 << 20, .kept = 4 },
             Row { .name = "bytes", .maxLines = 1000, .maxBytes = 3 * oneLine, .kept = 3 },
         }) {
        SCOPED_TRACE(row.name);
        OpenHandOver handOver { row.maxLines, row.maxBytes };
        for (int n = 10; n < 60; ++n)
            handOver.push(lineOf("line " + std::to_string(n)));
        std::deque<LogHandOver::Line> taken;
        // Fifty lines are pushed, so 46 are left out under the line bound of 4 and 47 under the
        // byte bound that fits 3.
        EXPECT_EQ(handOver.take(1000, taken), 50u - row.kept);
        ASSERT_EQ(taken.size(), row.kept);
        EXPECT_EQ(taken.front().text, "line 10");
        // Counted once: the next take starts from nothing.
        EXPECT_EQ(handOver.take(1000, taken), 0u);
    }
}

TEST(LogHandOverTest, manyProducersNeverPassTheBound)
{
    OpenHandOver handOver { 100, 1 << 20 };
    constexpr int kProducers = 4;
    constexpr int kLines = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int n = 0; n < kLines; ++n)
                handOver.push(lineOf("flood"));
        });
    std::uint64_t leftOut = 0;
    std::size_t takenCount = 0;
    // These takes run while the producers push. Asking for 1000 is more than the bound of 100, so
    // the limit on the batch comes from the queue and not from the request.
    for (int round = 0; round < 200; ++round) {
        std::deque<LogHandOver::Line> taken;
        leftOut += handOver.take(1000, taken);
        EXPECT_LE(taken.size(), 100u);
        takenCount += taken.size();
    }
    for (auto& producer : producers)
        producer.join();
    // The rounds may finish before the producers do, so one more take after the joins collects
    // what still waits and the last count; without it the total of 80,000 could fall short.
    std::deque<LogHandOver::Line> rest;
    leftOut += handOver.take(1000, rest);
    takenCount += rest.size();
    EXPECT_LE(rest.size(), 100u);
    // Nothing is lost without being counted.
    EXPECT_EQ(takenCount + leftOut, std::uint64_t { kProducers } * kLines);
}

TEST(LogHandOverTest, eachShareHasItsOwnBoundAndAllKeepOneOrder)
{
    OpenHandOver handOver { 3, 1 << 20 };
    for (int n = 0; n < 10; ++n)
        handOver.push(lineOf("outside", LogHandOver::Share::Outside));
    // Three of the ten outside lines fill that share and seven are counted, yet this line still
    // gets in. It is Queued and not First because the outside lines are already waiting.
    EXPECT_EQ(handOver.push(lineOf("own", LogHandOver::Share::Own)), LogHandOver::Pushed::Queued);
    EXPECT_EQ(handOver.push(lineOf("count", LogHandOver::Share::Counts)), LogHandOver::Pushed::Queued);
    std::deque<LogHandOver::Line> taken;
    EXPECT_EQ(handOver.take(100, taken), 7u);
    EXPECT_EQ(textsOf(taken), (std::vector<std::string> { "outside", "outside", "outside", "own", "count" }));
}

TEST(LogHandOverTest, aClosedHandOverTakesNothingAndSaysSo)
{
    LogHandOver handOver { 10, 1 << 20 };
    EXPECT_EQ(handOver.push(lineOf("before it opens")), LogHandOver::Pushed::Closed);
    handOver.open();
    EXPECT_EQ(handOver.push(lineOf("while open")), LogHandOver::Pushed::First);
    handOver.close();
    EXPECT_EQ(handOver.push(lineOf("after it closed")), LogHandOver::Pushed::Closed);
    std::deque<LogHandOver::Line> taken;
    // Closing keeps the line that already waits, and the two pushes refused as Closed do not enter
    // the left-out count.
    EXPECT_EQ(handOver.take(100, taken), 0u);
    EXPECT_EQ(textsOf(taken), (std::vector<std::string> { "while open" }));
}

} // namespace
