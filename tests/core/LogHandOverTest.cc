#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogHandOver.h"

namespace {

LogHandOver::Line lineOf(const std::string& text)
{
    return LogHandOver::Line { .level = wxLOG_Error, .text = wxString::FromUTF8(text), .info = {} };
}

std::vector<std::string> textsOf(const std::deque<LogHandOver::Line>& lines)
{
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(line.text.utf8_string());
    return texts;
}

TEST(LogHandOverTest, linesWithinTheBoundArriveInOrderAndOnlyTheFirstWakes)
{
    LogHandOver handOver { 10, 1 << 20 };
    EXPECT_TRUE(handOver.push(lineOf("one")));
    EXPECT_FALSE(handOver.push(lineOf("two")));
    std::deque<LogHandOver::Line> taken;
    EXPECT_EQ(handOver.take(1, taken), 0u);
    EXPECT_EQ(handOver.take(10, taken), 0u);
    EXPECT_EQ(textsOf(taken), (std::vector<std::string> { "one", "two" }));
    EXPECT_TRUE(handOver.empty());
    EXPECT_TRUE(handOver.push(lineOf("three"))) << "empty again: the next line wakes the main thread";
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
        LogHandOver handOver { row.maxLines, row.maxBytes };
        for (int n = 10; n < 60; ++n)
            handOver.push(lineOf("line " + std::to_string(n)));
        std::deque<LogHandOver::Line> taken;
        EXPECT_EQ(handOver.take(1000, taken), 50u - row.kept);
        ASSERT_EQ(taken.size(), row.kept);
        EXPECT_EQ(taken.front().text, "line 10");
        // Counted once: the next take starts from nothing.
        EXPECT_EQ(handOver.take(1000, taken), 0u);
    }
}

TEST(LogHandOverTest, manyProducersNeverPassTheBound)
{
    LogHandOver handOver { 100, 1 << 20 };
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
    for (int round = 0; round < 200; ++round) {
        std::deque<LogHandOver::Line> taken;
        leftOut += handOver.take(1000, taken);
        EXPECT_LE(taken.size(), 100u);
        takenCount += taken.size();
    }
    for (auto& producer : producers)
        producer.join();
    std::deque<LogHandOver::Line> rest;
    leftOut += handOver.take(1000, rest);
    takenCount += rest.size();
    EXPECT_LE(rest.size(), 100u);
    // Nothing is lost without being counted.
    EXPECT_EQ(takenCount + leftOut, std::uint64_t { kProducers } * kLines);
}

} // namespace
