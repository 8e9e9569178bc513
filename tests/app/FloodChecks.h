#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "MessageFloodServer.h"

class ChildProcess;

// What every flood row asks of the built program while an outside party
// floods it with input that each time costs a line in the log, whichever
// the source: the local interface answering, memory bounded, SIGTERM
// obeyed, and the log holding the flood's first lines and its count lines.
namespace FloodChecks {

inline constexpr auto kListAnswerLimit = std::chrono::seconds { 1 };
// The client's own limit: lines of one source and kind per second.
inline constexpr std::size_t kLinesPerSecond = 10;

// The log of a flood: the first lines of the kind as they came, then per
// second at most the rate of them and one count line for the rest. The
// count lines say how much was left out, which is the bulk of the flood.
void expectFirstLinesAndCounts(const std::string& log, const std::string& line);
// The log of a flood that went on until the program ended: the second the
// end cut short has its count line too, the kind's last line.
void expectLastSecondCounted(const std::string& log, const std::string& line);

// What a flood may do to the program: every "LIST" of the watch (over the
// local interface at socketPath, for the flood's time) answered within a
// second, memory within the flood bound, and "-t LIST" working; time is
// how long the watch lasts.
void expectServiceWithstands(const std::string& socketPath, ChildProcess& program, const char* name,
    std::chrono::milliseconds time = MessageFloodServer::kFloodTime);

// SIGTERM ends the program with status 0 within the flood bound's limit
// while the flood goes on.
void expectTermEndsIt(ChildProcess& program);

} // namespace FloodChecks
