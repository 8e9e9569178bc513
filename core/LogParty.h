#pragma once

#include <string>
#include <string_view>

// Names, for as long as it lives, the party on whose behalf this thread
// works (the local client whose request the main thread serves), so that
// lines which that party's input causes deep in shared code (reading a
// payload's XML) count against its own rate, not one that every party
// shares: one client's flood then leaves another's lines and count lines
// in the log. Per thread; the innermost scope counts.
class LogParty {
public:
    explicit LogParty(std::string name);
    ~LogParty();

    LogParty(const LogParty&) = delete;
    LogParty& operator=(const LogParty&) = delete;
    LogParty(LogParty&&) = delete;
    LogParty& operator=(LogParty&&) = delete;

    // The limiter's source for a line of that work: "payload XML of local
    // client of user 1000", or the work alone when no party is named.
    [[nodiscard]] static std::string sourceFor(std::string_view work);

private:
    const std::string name_;
    const LogParty* const outer_;
};
