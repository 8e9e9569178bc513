#pragma once

#include <string>
#include <vector>

// The threads the program started itself and that still run. Every thread
// of ours (each is started by startLoggedThread) carries a Member for its
// whole life, so the census knows them exactly, without mistaking the
// desktop's or the GL driver's workers, which run beside ours in the same
// process, for a thread left running.
// A thread that was joined has left the census before its join returned.
class ThreadCensus {
public:
    // Counts one thread in the census from before it starts to the end of
    // its body: made by the thread that starts it, handed to the new
    // thread and destroyed there last, so that no thread of ours is
    // missed while it starts or ends. what says whose thread it is: a
    // name, or a type's mangled name (shown demangled); it must live as
    // long as the program, as literals and type names do.
    class Member {
    public:
        explicit Member(const char* what);
        ~Member();

        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        Member(Member&&) = delete;
        Member& operator=(Member&&) = delete;

        // Called first on the new thread: its id, for the report.
        void running();

    private:
        unsigned long long serial_;
    };

    // Each thread of ours still running, as "<thread id> <what>" (the id
    // 0 when it has not run yet).
    static std::vector<std::string> threadsStillRunning();

    // When a thread of ours still runs: says each on standard error, after
    // where ("at the end of main"), and ends the process at once with
    // status. Not through exit: static destructors and the leak check would
    // race the thread, which ends up in what they tear down; its crash
    // report then waited for ever on the leak check's lock, and the process
    // hung instead of failing. Returns when none runs.
    static void endProcessIfThreadsRemain(const char* where, int status);
};
