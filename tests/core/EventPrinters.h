#pragma once

#include <ostream>

#include "Events.h"

// Field-by-field output of the event records, so that a failed comparison in
// a test names the field that differs instead of dumping object bytes.
void PrintTo(const DeviceEvent& record, std::ostream* os);
void PrintTo(const ConnectionEvent& record, std::ostream* os);
