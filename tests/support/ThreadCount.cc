#include "ThreadCount.h"

#include <filesystem>
#include <iterator> // for std::distance

int threadsOfThisProcess()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}
