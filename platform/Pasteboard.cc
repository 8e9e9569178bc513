/*
 * Creates the process's single clipboard counter on the first call.
 */
#include "Pasteboard.h"

Pasteboard& Pasteboard::instance()
{
    static Pasteboard pasteboard;
    return pasteboard;
}
