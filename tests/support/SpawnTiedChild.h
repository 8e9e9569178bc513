#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts arguments[0] (a path) with the arguments, its standard input,
// output and error on the given descriptors (-1: the test's own), and asks
// the kernel to kill it when the thread that started it ends. A test that
// crashes or is killed by a timeout never runs its destructors; without
// this its peers would go on holding ports and namespaces, and a later run
// would meet them. The process leads a process group of its own, so that
// the test can end what it starts in turn with it. The signal follows the starting thread, not the whole
// process, so start a peer on the thread that outlives it (the test's).
// The child's environment is environment's entries ("NAME=value"), or
// this process's own when it is null.
// Returns the process id, or -1 with errno set when the program could not
// be started.
[[nodiscard]] pid_t spawnTiedChild(const std::vector<std::string>& arguments, int input, int output, int error,
    const std::vector<std::string>* environment = nullptr);
