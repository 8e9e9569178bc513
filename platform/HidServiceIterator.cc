#include "HidServiceIterator.h"

// Compiled once here rather than in every client of the HID registry.
template class ServiceIterator<HidService>;
