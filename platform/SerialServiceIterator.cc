#include "SerialServiceIterator.h"

// Compiled once here rather than in every client of the serial registry.
template class ServiceIterator<SerialService>;
