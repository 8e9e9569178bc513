#pragma once

// The records of what the client shows: devices and server connections, as
// they travel on the bus and in the client-state report.
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
