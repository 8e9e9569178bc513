#include "ClientDriver.h"

#include "Bus.h"

void ClientDriver::handleShutdown(wxThreadEvent&)
{
    // Unbound first: a second exit request during the chain posts this step
    // again, and it must then reach nobody.
    bindings_.unbindAll();
    shutdownDriver();
    Bus::post(BUS_SHUTDOWN_CONNECTIONS);
}
