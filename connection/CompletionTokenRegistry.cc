/*
 * Maps tokens to routines under one mutex, which is released before a routine is called.
 */
#include "CompletionTokenRegistry.h"

#include "MutexLock.h"

CompletionTokenRegistry& CompletionTokenRegistry::instance()
{
    static CompletionTokenRegistry registry;
    return registry;
}

std::uint64_t CompletionTokenRegistry::add(Routine routine)
{
    MutexLock lock(mutex_);
    std::uint64_t token = nextToken_++;
    // After the largest 64-bit value the counter wraps to 0, which is skipped for 1.
    if (token == 0)
        token = nextToken_++;
    routines_.emplace(token, std::move(routine));
    return token;
}

void CompletionTokenRegistry::remove(std::uint64_t token)
{
    MutexLock lock(mutex_);
    routines_.erase(token);
}

bool CompletionTokenRegistry::run(std::uint64_t token, const Message& reply) const
{
    if (token == 0)
        return false;
    Routine routine;
    {
        MutexLock lock(mutex_);
        const auto found = routines_.find(token);
        if (found == routines_.end())
            return false;
        // The copy keeps the routine alive if it is removed meanwhile, so it may still run after
        // remove() returns.
        routine = found->second;
    }
    routine(reply);
    return true;
}
