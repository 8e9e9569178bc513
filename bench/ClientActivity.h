#pragma once

#include <cstdint>
#include <optional>

// What the benchmark process itself costs the system while it runs: its
// context switches (voluntary and involuntary, all threads, from
// getrusage) and its futex calls (all threads, from the kernel's futex
// tracepoint through a performance counter). The counter is opened before
// main, on the first thread, and inherited by every thread created after
// it but by no child process, so a peer the benchmark starts is not
// counted. Where the kernel refuses the counter (no tracepoint access),
// futex calls are not known.
class ClientActivity {
public:
    struct Sample {
        std::int64_t contextSwitches = 0;
        std::optional<std::int64_t> futexCalls;
    };

    static ClientActivity& instance();

    ~ClientActivity();
    ClientActivity(const ClientActivity&) = delete;
    ClientActivity& operator=(const ClientActivity&) = delete;
    ClientActivity(ClientActivity&&) = delete;
    ClientActivity& operator=(ClientActivity&&) = delete;

    [[nodiscard]] Sample sample() const;
    [[nodiscard]] bool countsFutexCalls() const { return futexCounter_ >= 0; }

private:
    ClientActivity();

    int futexCounter_ = -1;
};
