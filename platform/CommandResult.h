#pragma once

// How a command that the program ran went, in the terms its callers report
// it: it could not be started, it could not be waited for, or it ended
// with an exit status.
struct CommandResult {
    bool started = false;
    // Meaningful once started: false when waiting for the command failed.
    bool waited = false;
    // The system error number of the step that failed; for a command that
    // ended, the error number it stands for when there is one (0 otherwise).
    int error = 0;
    // The command's exit status once waited for; 128 plus the signal
    // number when a signal ended it, as shells report it.
    int exitStatus = -1;
    // The status as waitpid gave it, for callers that report it raw as
    // std::system does.
    int waitStatus = 0;

    [[nodiscard]] bool succeeded() const { return started && waited && exitStatus == 0; }
};
