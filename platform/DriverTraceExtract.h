#pragma once

#include <string>
#include <string_view>

// Copies the client driver's trace of one debug session out of the system
// log into a file of its own, for the user to send in. The driver frames
// its trace with a line holding the session's marker followed by ", 1" and
// one holding it followed by ", 0"; every such run of lines is copied, each
// from its opening line to its closing one. A run that is never closed is
// copied to the end of the log.
class DriverTraceExtract {
public:
    // Where this system keeps its text log: the first of the usual files
    // that exists, or the first of them when none does (opening it then
    // fails with the reason).
    [[nodiscard]] static std::string defaultSystemLog();

    // The lines of log that belong to the sessions marked by marker, with
    // their line ends. No file, no thread: the part that decides.
    [[nodiscard]] static std::string extractLines(std::string_view log, std::string_view marker);

    // Reads systemLog and writes the extract to destination, replacing a
    // regular file of this user that an earlier session left there. The
    // file is made anew with mode 0600 and never through a link, so another
    // user cannot redirect the write in a shared directory. Returns 0, or
    // the error number of the step that failed; nothing is logged here.
    [[nodiscard]] static int write(
        const std::string& systemLog, std::string_view marker, const std::string& destination);
};
