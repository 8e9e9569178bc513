#pragma once

#include "SerialService.h"
#include "ServiceIterator.h"

// The serial ports of a first-match registration that its client has not
// taken yet.
class SerialServiceIterator : public ServiceIterator<SerialService> { };

extern template class ServiceIterator<SerialService>;
