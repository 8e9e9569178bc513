#pragma once

#include "HidService.h"
#include "ServiceIterator.h"

// The HID devices of a first-match registration that its client has not
// taken yet.
class HidServiceIterator : public ServiceIterator<HidService> { };

extern template class ServiceIterator<HidService>;
