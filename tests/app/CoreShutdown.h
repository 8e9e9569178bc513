#pragma once

#include <memory>

class ConnectionManager;
class LocalApplication;
class WxLoopTest;

// A test core shut down in the product's order: the client driver first,
// so that no transfer is left waiting on a connection, then every
// connection, pumped until the manager has none. The manager is deleted;
// the application keeps its driver for the caller to delete.
void shutDownDriverThenConnections(
    WxLoopTest& test, LocalApplication* app, std::unique_ptr<ConnectionManager>& manager);
