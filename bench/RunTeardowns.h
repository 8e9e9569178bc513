#pragma once

#include <functional>
#include <memory>
#include <utility> // for std::move
#include <vector>

// What the rows build once and share for the whole run: a client with its
// connections, the servers and peers it talks to, their processes. A row
// builds such a thing when it first needs it and registers its end here;
// runSelectedRows() ends them all after the last row, on the main thread
// and while the toolkit still runs. Left to the process's exit instead, a
// client's threads outlived the toolkit, logged into it and crashed while
// the sanitizer's exit scan held every other thread, and the run hung.
//
// Main thread only: rows build what they share on the main thread.
class RunTeardowns {
public:
    // Clients end before the peers they talk to, whichever the rows built
    // first, so that no connection sees its server go while it is being
    // closed. Within a side, the last built ends first, as it may use what
    // was built before it.
    enum class Side { Client, Peer };

    // Registers what ends a shared resource.
    static void add(Side side, std::function<void()> teardown)
    {
        teardowns(side).push_back(std::move(teardown));
    }

    // Keeps the object until the run ends and gives it back; it is
    // destroyed with the teardowns of its side.
    template <class T> static T& keep(Side side, std::unique_ptr<T> object)
    {
        T& kept = *object;
        std::shared_ptr<T> owner(std::move(object));
        add(side, [owner]() mutable { owner.reset(); });
        return kept;
    }

    // Runs every teardown, clients first, each side in the reverse order of
    // registration. Whatever a teardown registers in turn runs too.
    static void runAll()
    {
        for (const Side side : { Side::Client, Side::Peer }) {
            std::vector<std::function<void()>>& pending = teardowns(side);
            while (!pending.empty()) {
                std::function<void()> teardown = std::move(pending.back());
                pending.pop_back();
                teardown();
            }
        }
    }

private:
    static std::vector<std::function<void()>>& teardowns(Side side)
    {
        static std::vector<std::function<void()>> clients;
        static std::vector<std::function<void()>> peers;
        return side == Side::Client ? clients : peers;
    }
};
