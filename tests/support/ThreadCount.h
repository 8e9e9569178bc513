#pragma once

// The threads this process runs now, the main thread among them, as the
// kernel lists them.
int threadsOfThisProcess();
