/*
 * Judges how a program stood up to a flood by its log, its answers, its memory and its exit. The
 * log checks count lines through CountedLines; the others work on the running process.
 */
#include "FloodChecks.h"

#include <csignal>
#include <iostream>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientControl.h"
#include "CountedLines.h"
#include "MessageFloodServer.h"
#include "ServiceProbe.h"

namespace FloodChecks {

void expectFirstLinesAndCounts(const std::string& log, const std::string& line)
{
    const CountedLines seen = CountedLines::ofText(log, line);
    EXPECT_FALSE(seen.countedFirst) << log;
    EXPECT_GE(seen.written, kLinesPerSecond) << log;
    ASSERT_GE(seen.countLines, 1u) << log;
    // Each second passes at most the rate; the last may end without its
    // count line when the process does.
    EXPECT_LE(seen.written, (seen.countLines + 1) * kLinesPerSecond) << log;
    // More lines counted than written shows that the flood really went past the limit.
    EXPECT_GT(seen.counted, seen.written) << log;
}

void expectLastSecondCounted(const std::string& log, const std::string& line)
{
    EXPECT_TRUE(CountedLines::ofText(log, line).countedLast) << log;
}

void expectServiceWithstands(
    const std::string& socketPath, ChildProcess& program, const char* name, std::chrono::milliseconds time)
{
    const ServiceProbe::Watch watch = ServiceProbe::watchFor(socketPath, program.pid(), time, kListAnswerLimit);
    // The shift by 20 turns bytes into whole MiB: 157286400 prints as 150.
    std::cout << name << ": " << watch.answered << " requests answered, peak resident memory "
              << (watch.peakBytes >> 20) << " MiB\n";
    ASSERT_TRUE(watch.allAnswered) << "request " << watch.answered + 1
                                   << " was not answered within a second\n"
                                   << program.output();
    EXPECT_LT(watch.peakBytes, MessageFloodServer::kClientMemoryBound);
    // One more request after the watch, to show that the program still answers once it ends.
    const ClientControl::Reply list = ClientControl::control("LIST");
    EXPECT_EQ(list.status, 0) << list.output;
}

// The exit status must be 0 within the limit, so a program that the signal simply kills fails too.
void expectTermEndsIt(ChildProcess& program)
{
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.wait(MessageFloodServer::kTermLimit), 0) << program.output();
}

} // namespace FloodChecks
