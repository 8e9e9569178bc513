#pragma once

#include <functional> // for std::invoke
#include <memory>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "ThreadCensus.h"

// Starts a thread as std::thread does, counted in the ThreadCensus while
// it runs (under its body's type: a lambda's names the function it was
// made in). Every thread the program starts is started this way. Its lines
// go through LogFront, which hands them to the main thread; it installs no
// log target of its own, for the toolkit would keep a record of the thread
// for that until the process ends.
template <class Function, class... Arguments>
[[nodiscard]] std::thread startLoggedThread(Function&& function, Arguments&&... arguments)
{
    return std::thread(
        [](const std::unique_ptr<ThreadCensus::Member>& member, std::decay_t<Function> body,
            std::decay_t<Arguments>... values) {
            member->running();
            std::invoke(std::move(body), std::move(values)...);
        },
        std::make_unique<ThreadCensus::Member>(typeid(std::decay_t<Function>).name()),
        std::forward<Function>(function), std::forward<Arguments>(arguments)...);
}
