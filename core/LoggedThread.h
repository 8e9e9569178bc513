#pragma once

#include <functional> // for std::invoke
#include <thread>
#include <type_traits>
#include <utility>

#include "ThreadLogTarget.h"

// Starts a thread as std::thread does, whose body first installs a
// ThreadLogTarget, so that whatever the thread logs reaches the main
// thread through the bounded hand-over. Every thread the program starts
// is started this way.
template <class Function, class... Arguments>
[[nodiscard]] std::thread startLoggedThread(Function&& function, Arguments&&... arguments)
{
    return std::thread(
        [](std::decay_t<Function> body, std::decay_t<Arguments>... values) {
            const ThreadLogTarget target;
            std::invoke(std::move(body), std::move(values)...);
        },
        std::forward<Function>(function), std::forward<Arguments>(arguments)...);
}
