#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "Mutex.h"
#include "ThreadAnnotations.h"

class Message;

// The completion routines of asynchronous requests to a server, each named
// by a token that travels in the request's requestTag and comes back in the
// reply. A token from the wire is only ever a key into this table, never
// something to call: a reply naming no registered routine runs nothing.
class CompletionTokenRegistry {
public:
    // Runs on the protocol handler's worker with the reply; it reads the
    // reply and must not keep it.
    using Routine = std::function<void(const Message& reply)>;

    // The registry of the process.
    static CompletionTokenRegistry& instance();

    CompletionTokenRegistry() = default;
    CompletionTokenRegistry(const CompletionTokenRegistry&) = delete;
    CompletionTokenRegistry& operator=(const CompletionTokenRegistry&) = delete;

    // The token under which the routine now runs; never 0, which means "no
    // routine" on the wire.
    [[nodiscard]] std::uint64_t add(Routine routine);
    void remove(std::uint64_t token);

    // Runs the routine of the token with the reply; false when the token is
    // 0 or names no routine. The routine runs with no lock held, so it may
    // add or remove routines itself.
    bool run(std::uint64_t token, const Message& reply) const;

private:
    mutable Mutex mutex_;
    std::unordered_map<std::uint64_t, Routine> routines_ QV_GUARDED_BY(mutex_);
    std::uint64_t nextToken_ QV_GUARDED_BY(mutex_) = 1;
};
